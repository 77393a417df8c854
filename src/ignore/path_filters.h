// What the --include, --exclude and --exclude-dir globs of a walk let through. A glob with a `/`
// matches the path below the PATH, in the pattern language of .gitignore (`**`, a leading `/`
// anchors, a trailing `/` takes folders only); one without matches the base name, as grep's do.
// Each glob remembers whether it matched anything, so that one that never did can be named.
#ifndef QUORVANE_PATH_FILTERS_H_
#define QUORVANE_PATH_FILTERS_H_

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ignore_rules.h"

class path_filters {
 public:
  path_filters(const std::vector<std::string>& includes, const std::vector<std::string>& excludes,
               const std::vector<std::string>& exclude_dirs);

  // True when some glob matches paths, so that callers need give `below` (the path below the
  // PATH, with `/` between names); else only the base name is read.
  bool reads_paths() const { return reads_paths_; }

  // With `fold_case`, as a work tree with core.ignoreCase asks, case is folded as in its ignore files.
  bool takes_file(std::string_view base, std::string_view below, bool fold_case = false) const;
  bool enters_folder(std::string_view base, std::string_view below, bool fold_case = false) const;

  // Why a file or folder that is not taken was left out: "excluded by --exclude=GLOB", or
  // "matched by no --include".
  std::string why_file_left_out(std::string_view base, std::string_view below, bool fold_case = false) const;
  std::string why_folder_left_out(std::string_view base, std::string_view below, bool fold_case = false) const;

  // Each glob that matched nothing, as given: "--include=GLOB". Any thread may have matched.
  std::vector<std::string> unused() const;

 private:
  struct glob {
    std::string option;  // as the command line named it
    std::string text;
    bool by_path = false;
    ignore_list as_path;  // the glob as a .gitignore line, where by_path
  };
  enum class family { include, exclude, exclude_dir };

  void add(const std::vector<std::string>& texts, family kind, const char* option);
  bool any_matches(family kind, std::string_view base, std::string_view below, bool folder, bool fold_case) const;
  const glob* first_match(family kind, std::string_view base, std::string_view below, bool folder,
                          bool fold_case) const;
  static bool matches(const glob& g, std::string_view base, std::string_view below, bool folder, bool fold_case);

  std::vector<glob> globs_;
  std::vector<family> families_;
  std::unique_ptr<std::atomic<bool>[]> used_;
  bool has_includes_ = false;
  bool reads_paths_ = false;
};

#endif  // QUORVANE_PATH_FILTERS_H_
