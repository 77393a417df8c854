// Names alone, one a line (or each ending in a NUL, with -0), as grep -l and find print them:
// the files that would change, and with --list those converted. With --diff, what would change
// as a unified diff in place of the names.
#include <string>

#include "output_colour.h"
#include "output_formats.h"

namespace {

class names_writer final : public report_writer {
 public:
  names_writer(const tree_options& options, std::FILE* out)
      : report_writer(out, handed(options)),
        diff_(options.mode == tree_mode::diff),
        null_ends_(options.null_ends),
        coloured_(options.coloured) {}

  void file(std::string_view name, const file_result& result) override {
    if (result.kind != file_result_kind::converted && result.kind != file_result_kind::would_change) return;
    if (result.kind == file_result_kind::converted || !diff_) {
      write_name(name);
    } else if (coloured_) {
      coloured_diff_.clear();
      append_coloured_diff(coloured_diff_, result.diff);
      write(coloured_diff_);
    } else {
      write(result.diff);
    }
  }

 private:
  static result_kinds handed(const tree_options& options) {
    if (!options.list) return kinds_of({file_result_kind::would_change});
    return kinds_of({file_result_kind::would_change, file_result_kind::converted});
  }

  void write_name(std::string_view name) const {
    write(name);
    write(null_ends_ ? std::string_view("\0", 1) : std::string_view("\n"));
  }

  bool diff_;
  bool null_ends_;
  bool coloured_;
  std::string coloured_diff_;  // kept from file to file, so that its room is had once
};

}  // namespace

std::unique_ptr<report_writer> names_report(const tree_options& options, std::FILE* out) {
  return std::make_unique<names_writer>(options, out);
}
