#include "name_filters.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "error_words.h"
#include "git_config.h"
#include "path_filters.h"
#include "platform_files.h"
#include "platform_folders.h"
#include "platform_paths.h"
#include "work_tree.h"

namespace {

// A name as the globs read it: its folders and base name, without a leading "./", and with `/`
// between them whatever separator it was written with.
struct name_parts {
  std::vector<std::string> folders;  // each folder's path as the globs read it
  std::string base;
  std::string below;  // the whole path as the globs read it
};

name_parts parts_of(const std::string& name) {
  name_parts parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !platform::is_path_separator(name[end])) ++end;
    const std::string component = name.substr(start, end - start);
    if (end == name.size()) {
      parts.base = component;
    } else if (!component.empty() && component != ".") {
      parts.below += component;
      parts.folders.push_back(parts.below);
      parts.below += '/';
    }
    start = end + 1;
  }
  parts.below += parts.base;
  return parts;
}

std::string_view base_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Why the globs leave the name out, as the walk says it; empty where they take it.
std::string excluded_by_globs(const name_parts& parts, const path_filters& filters, bool fold_case) {
  for (const std::string& folder : parts.folders) {
    if (!filters.enters_folder(base_of(folder), folder, fold_case)) {
      return filters.why_folder_left_out(base_of(folder), folder, fold_case);
    }
  }
  if (filters.takes_file(parts.base, parts.below, fold_case)) return {};
  return filters.why_file_left_out(parts.base, parts.below, fold_case);
}

// Only `/` and `\\` may be separators, and only where the system says so is `\\` one.
std::size_t last_separator(std::string_view path) {
  for (std::size_t at = path.find_last_of("/\\"); at != std::string_view::npos; at = path.find_last_of("/\\", at - 1)) {
    if (path[at] == '/' || platform::is_path_separator(path[at])) return at;
    if (at == 0) break;
  }
  return std::string_view::npos;
}

// The rules of each folder the names lie in, read once for all its names.
class folder_rules {
 public:
  explicit folder_rules(bool ignore_files) : ignore_files_(ignore_files) {}

  // Null where the folder's rules could not all be read; `problems` then names the files. A
  // folder's rules come from its parent's as written, where that leads down and not up, so that
  // a work tree is found out once for all its folders.
  const name_folder_rules* of(const std::string& folder, std::vector<walk_problem>& problems) {
    if (const auto found = rules_.find(folder); found != rules_.end()) {
      return found->second.readable ? &found->second.rules : nullptr;
    }
    read_rules read;
    if (ignore_files_) {
      std::vector<unreadable_file> unreadable;
      const std::size_t slash = last_separator(folder);
      const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
      const std::string parent = slash == std::string::npos ? "" : folder.substr(0, slash);
      const bool derived = !folder.empty() && !name.empty() && name != "." && name != ".." &&
                           !is_absolute_path(folder) && folder.find("..") == std::string::npos;
      const name_folder_rules* above = derived ? of(parent, problems) : nullptr;
      if (derived && above == nullptr) {
        read.readable = false;
      } else {
        read.rules = above != nullptr ? project_rules_within(*above, folder, name, unreadable)
                                      : project_rules_of(folder, unreadable);
      }
      for (const unreadable_file& file : unreadable) {
        problems.push_back({file.name, file.reason.empty() ? error_words(file.error) : file.reason});
      }
      read.readable = read.readable && unreadable.empty();
    }
    const auto added = rules_.emplace(folder, std::move(read)).first;
    return added->second.readable ? &added->second.rules : nullptr;
  }

 private:
  struct read_rules {
    name_folder_rules rules;
    bool readable = true;
  };
  bool ignore_files_;
  std::map<std::string, read_rules> rules_;
};

// Why the folder's rules leave out the file `base` in it; empty where they take it.
std::string ignored_by(const name_folder_rules& rules, const std::string& base) {
  if (!rules.ignored_by.empty()) return rules.ignored_by;
  const folder_ignores& ignores = rules.ignores;
  if (!may_ignore(ignores)) return {};
  const std::string path = path_from_top(ignores, base);
  if (!is_ignored(ignores, path, false)) return {};
  return described_pattern(pattern_deciding(ignores, path, false));
}

bool is_regular_file(const std::string& name) {
  platform::file_identity identity;
  int error = 0;
  return platform::kind_of_path(name.c_str(), identity, error) == platform::entry_kind::regular && error == 0;
}

// The folder a name lies in as written, its separator at `slash`; empty for the current folder.
std::string_view folder_of(std::string_view name, std::size_t slash) {
  if (slash == std::string_view::npos) return {};
  return name.substr(0, slash == 0 ? 1 : slash);
}

// The name at `at` as the folder's rules, then the globs (where given), leave it out; nothing
// where they take it.
std::optional<filtered_name> left_out(std::size_t at, const std::string& name, std::size_t slash,
                                      const name_folder_rules& here, const path_filters* filters) {
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (std::string why = ignored_by(here, base); !why.empty()) {
    return filtered_name{at, {}, "ignored", "ignored by " + why, true};
  }
  if (filters == nullptr) return std::nullopt;
  const bool fold_case = here.ignores.work_tree && here.ignores.work_tree->fold_case;
  std::string excluded = excluded_by_globs(parts_of(name), *filters, fold_case);
  if (excluded.empty()) return std::nullopt;
  return filtered_name{at, {}, "excluded", std::move(excluded)};
}

}  // namespace

names_filtered names_left_out(const std::vector<std::string>& names, const walk_rules& rules, bool files_only) {
  names_filtered filtered;
  const path_filters filters(rules.includes, rules.excludes, rules.exclude_dirs);
  const bool has_globs = !rules.includes.empty() || !rules.excludes.empty() || !rules.exclude_dirs.empty();
  if (!has_globs && !rules.ignore_files) return filtered;
  folder_rules folders(rules.ignore_files);
  // A list names the files of one folder one after another, as git and find give them.
  std::string last_folder;
  const name_folder_rules* last_rules = nullptr;
  for (std::size_t at = 0; at < names.size(); ++at) {
    const std::string& name = names[at];
    if (files_only && !is_regular_file(name)) continue;
    const std::size_t slash = last_separator(name);
    if (const std::string_view folder = folder_of(name, slash); last_rules == nullptr || folder != last_folder) {
      last_folder = folder;
      last_rules = folders.of(last_folder, filtered.problems);
    }
    if (last_rules == nullptr) {
      filtered.passed.push_back({at, {}});
    } else if (std::optional<filtered_name> passed = left_out(at, name, slash, *last_rules, has_globs ? &filters : nullptr)) {
      filtered.passed.push_back(std::move(*passed));
    }
  }
  filtered.unused_globs = filters.unused();
  return filtered;
}

std::vector<filtered_name> merged_filters(std::vector<filtered_name> first, std::vector<filtered_name> second) {
  std::vector<filtered_name> merged;
  merged.reserve(first.size() + second.size());
  auto a = first.begin();
  auto b = second.begin();
  while (a != first.end() || b != second.end()) {
    if (b == second.end() || (a != first.end() && a->at <= b->at)) {
      if (b != second.end() && b->at == a->at) ++b;
      merged.push_back(std::move(*a++));
    } else {
      merged.push_back(std::move(*b++));
    }
  }
  return merged;
}
