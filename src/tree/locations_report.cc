// One line per occurrence, as compilers print them: `NAME:LINE:COLUMN: xchat_ -> hexchat_`,
// coloured on a terminal as grep-like tools colour their matches; with -0 a NUL follows the name
// where the first `:` would, as grep -Z has it. A name lengthened by --rename is a line of its
// own at the entry: `OLD: renamed to NEW`.
#include <string>

#include "output_colour.h"
#include "output_formats.h"
#include "report_text.h"

namespace {

class locations_writer final : public report_writer {
 public:
  locations_writer(const tree_options& options, std::FILE* out)
      : report_writer(out, every_result_kind),
        null_ends_(options.null_ends),
        coloured_(options.coloured),
        converting_(options.mode == tree_mode::convert) {}

  void renamed(const name_change& change, bool /*made*/) override {
    lines_.clear();
    if (coloured_) {
      painted(colour::name, change.shown_from);
    } else {
      lines_ += change.shown_from;
    }
    lines_ += null_ends_ ? '\0' : ':';
    lines_ += converting_ ? " renamed to " : " would be renamed to ";
    lines_ += change.shown_to;
    lines_ += '\n';
    write(lines_);
  }

  void file(std::string_view name, const file_result& result) override {
    if (result.kind != file_result_kind::converted && result.kind != file_result_kind::would_change) return;
    lines_.clear();
    for (const prefix_location& location : result.locations) {
      if (coloured_) {
        append_coloured(name, location);
      } else {
        append_plain(name, location);
      }
    }
    write(lines_);
  }

 private:
  void append_plain(std::string_view name, const prefix_location& location) {
    lines_ += name;
    lines_ += null_ends_ ? '\0' : ':';
    lines_ += std::to_string(location.line) + ":" + std::to_string(location.column) + ": " + change_message(location);
    lines_ += '\n';
  }

  void append_coloured(std::string_view name, const prefix_location& location) {
    painted(colour::name, name);
    lines_ += null_ends_ ? '\0' : ':';
    painted(colour::number, std::to_string(location.line));
    lines_ += ':';
    painted(colour::number, std::to_string(location.column));
    lines_ += ": ";
    painted(colour::match, found_text(*location.rule));
    lines_ += " -> " + converted_text(*location.rule) + "\n";
  }

  void painted(std::string_view escape, std::string_view text) {
    lines_ += escape;
    lines_ += text;
    lines_ += colour::reset;
  }

  bool null_ends_;
  bool coloured_;
  bool converting_;
  std::string lines_;  // of the file being written, kept from file to file so that its room is had once
};

}  // namespace

std::unique_ptr<report_writer> locations_report(const tree_options& options, std::FILE* out) {
  return std::make_unique<locations_writer>(options, out);
}
