// Which names below a git work tree are ignored, decided from the ignore files as git decides it
// for a file it does not track: the patterns of a .gitignore, of .git/info/exclude and of the
// user's excludes file, with git's pattern language and git's order of precedence.
#ifndef QUORVANE_IGNORE_RULES_H_
#define QUORVANE_IGNORE_RULES_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "git_index.h"

struct ignore_pattern {
  std::string text;             // without its `!` and its trailing `/`
  std::size_t literal_length;   // how much of its start holds no wildcard
  bool negated = false;         // `!`: includes again what an earlier pattern left out
  bool folders_only = false;    // a trailing `/`
  bool base_name_only = false;  // no `/` in it, but for a trailing one: it matches a name at any depth
  bool star_then_literal = false;  // `*` and then no wildcard, as in `*.o`: a name's end is enough
  std::size_t line = 0;         // in its file, from 1
  std::string written = {};     // as the file has it, for telling which pattern decided
};

// The patterns of one file, which apply to paths below `base`: the path of the .gitignore's
// folder from the work tree's top, ending in `/`, or empty at the top and for the exclude files.
struct ignore_list {
  std::string base;
  std::vector<ignore_pattern> patterns;
  std::string source = {};  // the file's path where it is no .gitignore (which is base + ".gitignore")
};

// Reads an ignore file's text: a line per pattern, with a line end of LF or CR LF; blank lines
// and lines starting with `#` say nothing; trailing spaces are dropped unless a `\` escapes them.
ignore_list parse_ignore_list(std::string_view text, std::string base);

enum class ignore_verdict { no_match, ignored, included };

// What the last pattern of `list` that matches `path` says of it. `path` runs from the work tree's
// top, with `/` between its names and none at its end; `folder` says that it names a folder.
ignore_verdict match_ignore_list(const ignore_list& list, std::string_view path, bool folder, bool fold_case);

// Whether `name` matches `pattern` as git's wildmatch has it. With `slashes_separate`, `*`, `?`
// and a set take no `/`, and `**` between slashes (or at an end) takes any number of folders.
bool wildcard_matches(std::string_view pattern, std::string_view name, bool slashes_separate, bool fold_case);

// What applies throughout one work tree: .git/info/exclude, then the user's excludes file, each
// heeded only where no .gitignore has a matching pattern; whether names are compared without
// regard to case, as core.ignorecase asks; and what its index tracks, which no pattern leaves out.
struct work_tree_rules {
  std::vector<ignore_list> exclude_files;  // in the order they are heeded
  bool fold_case = false;
  // False for a project outside any git work tree, whose only rules are its .quorvaneignore files.
  bool git = true;
  tracked_paths tracked = {};
  // Where the index is there but cannot be read, its path and why: the patterns then decide for
  // every file, as they do for untracked ones.
  std::string unreadable_index = {};
  std::string index_problem = {};
};

// The project's own ignore file, read in any folder, in and out of git work trees.
inline constexpr const char* project_ignore_name = ".quorvaneignore";

// The .gitignore files from a work tree's top down to one folder, the deepest first, shared by
// every folder below them. A folder without a .gitignore shares the levels of its parent.
struct ignore_level {
  std::shared_ptr<const ignore_level> above;
  ignore_list list;
};

// What decides for the entries of one folder: nothing is ignored where `work_tree` is null.
struct folder_ignores {
  std::shared_ptr<const work_tree_rules> work_tree;
  std::shared_ptr<const ignore_level> levels;
  std::string from_top;  // the folder's path from the work tree's top; empty at the top
  // Where the folder lies within one a pattern ignores, which is walked only for what it tracks:
  // that folder's path from the top. Nothing untracked below it is taken, as git has it.
  std::string ignored_folder = {};
};

// True where some pattern may ignore an entry of the folder: where none can, the path from the
// top need not be made for each entry.
inline bool may_ignore(const folder_ignores& folder) {
  return folder.work_tree && (folder.levels || !folder.work_tree->exclude_files.empty());
}

// The path from the work tree's top of the entry `name` of the folder.
std::string path_from_top(const folder_ignores& folder, std::string_view name);

// True when git would call the entry at `path` (see path_from_top) ignored: the deepest
// .gitignore with a matching pattern decides, then .git/info/exclude, then the excludes file.
bool is_ignored(const folder_ignores& folder, std::string_view path, bool is_folder);

// The pattern that decides as is_ignored does, and the list that holds it; null where none does.
struct deciding_pattern {
  const ignore_list* list = nullptr;
  const ignore_pattern* pattern = nullptr;
};
deciding_pattern pattern_deciding(const folder_ignores& folder, std::string_view path, bool is_folder);

// True where the deciding pattern comes from a .quorvaneignore: the project's own exclude, which
// leaves out what git tracks too, as a vendored folder is.
inline bool from_project_ignore(const deciding_pattern& decided) {
  return decided.list != nullptr && std::string_view(decided.list->source).ends_with(project_ignore_name);
}

// Where a pattern comes from and what it says, as `git check-ignore -v` prints it: SOURCE:LINE:PATTERN,
// with `separator` between the names of SOURCE, so that it is written in the style of the names
// printed beside it; the pattern stays as its file has it.
std::string described_pattern(const deciding_pattern& decided, char separator = '/');

#endif  // QUORVANE_IGNORE_RULES_H_
