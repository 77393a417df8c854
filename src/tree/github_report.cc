// GitHub Actions workflow commands, which GitHub shows on the lines they name: each occurrence
// an error where a check fails on it and a notice where a conversion was made; a file or PATH
// that failed an error on the file; a name lengthened by --rename at its entry, as its file's
// occurrences are.
#include <string>

#include "output_formats.h"
#include "report_text.h"

namespace {

class github_writer final : public report_writer {
 public:
  github_writer(const tree_options& options, std::FILE* out)
      : report_writer(out, every_result_kind),
        level_(options.mode == tree_mode::convert ? "::notice file=" : "::error file=") {}

  void problem(std::string_view name, std::string_view what) override { write_error(name, what); }

  void renamed(const name_change& change, bool made) override {
    lines_ = level_ + github_property(change.shown_from) + "::" +
             github_message((made ? "renamed to " : "would be renamed to ") + change.shown_to) + "\n";
    write(lines_);
  }

  void file(std::string_view name, const file_result& result) override {
    if (result.kind == file_result_kind::failed) {
      write_error(name, result.failure);
      return;
    }
    if (result.kind != file_result_kind::converted && result.kind != file_result_kind::would_change) return;
    const std::string file = github_property(name);
    lines_.clear();
    for (const prefix_location& location : result.locations) {
      lines_ += level_ + file + ",line=" + std::to_string(location.line) + ",col=" + std::to_string(location.column) +
                "::" + github_message(change_message(location)) + "\n";
    }
    write(lines_);
  }

 private:
  void write_error(std::string_view name, std::string_view what) {
    lines_ = "::error file=" + github_property(name) + "::" + github_message(what) + "\n";
    write(lines_);
  }

  const char* level_;
  std::string lines_;  // kept from file to file, so that its room is had once
};

}  // namespace

std::unique_ptr<report_writer> github_report(const tree_options& options, std::FILE* out) {
  return std::make_unique<github_writer>(options, out);
}
