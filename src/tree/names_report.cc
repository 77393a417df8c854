// Names alone, one a line (or each ending in a NUL, with -0), as grep -l and find print them:
// the files that would change, and with --list those converted. With --diff, what would change
// as a unified diff in place of the names. With --rename, each name lengthened as `OLD -> NEW`
// (with -0, each of the two ending in a NUL), and a diff in git's form, whose rename headers
// git apply and patch -p1 both follow.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "output_colour.h"
#include "output_formats.h"
#include "platform_paths.h"

namespace {

class names_writer final : public report_writer {
 public:
  names_writer(const tree_options& options, std::FILE* out)
      : report_writer(out, handed(options)),
        diff_(options.mode == tree_mode::diff),
        null_ends_(options.null_ends),
        coloured_(options.coloured),
        renames_shown_(options.mode == tree_mode::check || (options.mode == tree_mode::convert && options.list)),
        git_form_(options.rename && options.mode == tree_mode::diff) {}

  void renames_ahead(const rename_plan& plan) override {
    if (!git_form_) return;
    moved_.insert(plan.moved_files.begin(), plan.moved_files.end());
    links_ = plan.moved_links;
  }

  void file(std::string_view name, const file_result& result) override {
    if (result.kind != file_result_kind::converted && result.kind != file_result_kind::would_change) return;
    if (result.kind == file_result_kind::converted || !diff_) {
      write_name(name);
    } else if (git_form_) {
      write_diff(in_git_form(name, result.diff));
    } else {
      write_diff(result.diff);
    }
  }

  void renamed(const name_change& change, bool /*made*/) override {
    if (!renames_shown_) return;
    write(change.shown_from);
    write(null_ends_ ? std::string_view("\0", 1) : std::string_view(" -> "));
    write_name(change.shown_to);
  }

  // A file moved whose bytes stay is a rename alone, after the files whose bytes change; a link is
  // shown as git shows one, its target as its one line without a line end.
  void end(const run_counts& /*counts*/, int /*signal*/) override {
    if (!git_form_) return;
    std::vector<std::pair<std::string, std::string>> left;
    for (const auto& [from, to] : moved_) {
      if (!diffed_.contains(from)) left.emplace_back(from, to);
    }
    std::sort(left.begin(), left.end());
    for (const auto& [from, to] : left) write_diff(git_header(from, to, true));
    for (const moved_link& link : links_) write_diff(link_diff(link));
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

  void write_diff(const std::string& diff) {
    if (!coloured_) {
      write(diff);
      return;
    }
    coloured_diff_.clear();
    append_coloured_diff(coloured_diff_, diff);
    write(coloured_diff_);
  }

  // A name as git writes it, with `/` between its folders on every system.
  static std::string git_path(std::string_view name) {
    std::string path(name);
    for (char& c : path) {
      if (platform::is_path_separator(c)) c = '/';
    }
    return path;
  }

  static std::string git_header(std::string_view shown_from, std::string_view shown_to, bool whole) {
    const std::string from = git_path(shown_from);
    const std::string to = git_path(shown_to);
    std::string header = "diff --git a/";
    header += from;
    header += " b/";
    header += to;
    header += '\n';
    if (from == to) return header;
    if (whole) header += "similarity index 100%\n";
    header += "rename from ";
    header += from;
    header += "\nrename to ";
    header += to;
    header += '\n';
    return header;
  }

  static std::string link_line(char sign, std::string_view target) {
    std::string line(1, sign);
    line += target;
    line += "\n\\ No newline at end of file\n";
    return line;
  }

  static std::string link_diff(const moved_link& link) {
    const std::string from = git_path(link.from);
    const std::string to = git_path(link.to);
    if (from == to) {
      return "diff --git a/" + from + " b/" + to + "\nold mode 120000\nnew mode 120000\n--- a/" + from + "\n+++ b/" + to +
             "\n@@ -1 +1 @@\n" + link_line('-', link.old_target) + link_line('+', link.new_target);
    }
    return "diff --git a/" + from + " b/" + from + "\ndeleted file mode 120000\n--- a/" + from +
           "\n+++ /dev/null\n@@ -1 +0,0 @@\n" + link_line('-', link.old_target) + "diff --git a/" + to + " b/" + to +
           "\nnew file mode 120000\n--- /dev/null\n+++ b/" + to + "\n@@ -0,0 +1 @@\n" + link_line('+', link.new_target);
  }

  // The diff with git's header in place of its own two lines, under the file's new name.
  std::string in_git_form(std::string_view name, const std::string& diff) {
    std::string from(name);
    const auto moved = moved_.find(from);
    const std::string to = moved == moved_.end() ? from : moved->second;
    diffed_.insert(from);
    std::string text = git_header(from, to, false);
    text += "--- a/" + git_path(from) + "\n+++ b/" + git_path(to) + "\n";
    const std::size_t first = diff.find('\n');
    const std::size_t second = first == std::string::npos ? first : diff.find('\n', first + 1);
    if (second != std::string::npos) text.append(diff, second + 1);
    return text;
  }

  bool diff_;
  bool null_ends_;
  bool coloured_;
  bool renames_shown_;
  bool git_form_;
  std::unordered_map<std::string, std::string> moved_;
  std::vector<moved_link> links_;
  std::unordered_set<std::string> diffed_;
  std::string coloured_diff_;  // kept from file to file, so that its room is had once
};

}  // namespace

std::unique_ptr<report_writer> names_report(const tree_options& options, std::FILE* out) {
  return std::make_unique<names_writer>(options, out);
}
