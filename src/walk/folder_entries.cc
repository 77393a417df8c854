#include "folder_entries.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "error_words.h"
#include "platform_paths.h"

namespace {

// .git is passed by earlier, whatever its kind (names_git).
bool version_control_folder(const std::string& name) { return name == ".hg" || name == ".svn"; }

// git keeps its repository there, even where it is a file naming it: never a file of the tree. Where
// the work tree folds case, git takes the name in any case.
bool names_git(const std::string& name, const folder_ignores& rules) {
  if (name == ".git") return true;
  if (!rules.work_tree || !rules.work_tree->fold_case || name.size() != 4 || name[0] != '.') return false;
  return std::equal(name.begin() + 1, name.end(), "git", [](char a, char b) { return (a | 0x20) == b; });
}

// Kept, with why, only where the context explains.
void pass_by(const folder_context& context, const std::string& name, std::string_view reason, std::string why,
             sorted_entries& sorted) {
  if (context.explain) sorted.passed.push_back({joined(context.folder.shown, name), std::string(reason), std::move(why)});
}

// What could not be looked at may be a file of the tree: passing it by would let --check pass
// over it. Only where the rules leave it out as a file and as a folder alike is it nothing of the
// run's.
void sort_out_unlooked(const listed_entry& entry, const folder_context& context, sorted_entries& sorted) {
  const folder_ignores& here = context.ignores;
  const std::string from_top = here.work_tree ? path_from_top(here, entry.name) : "";
  if (!here.work_tree || !is_ignored(here, from_top, false) || !is_ignored(here, from_top, true)) {
    sorted.problems.push_back({joined(context.folder.shown, entry.name), error_words(entry.error)});
  } else {
    ++sorted.ignored_unknown;
  }
}

// True where the rules pass the entry by: other version control folders and what the globs leave
// out. `below` is its path below the PATH, where the globs read it.
bool passed_by_globs(const listed_entry& entry, const std::string& below, const folder_context& context,
                     sorted_entries& sorted) {
  const path_filters& filters = context.filters;
  const bool is_folder = entry.kind == platform::entry_kind::folder;
  if (is_folder && version_control_folder(entry.name)) {
    pass_by(context, entry.name, "version_control", "a version control folder", sorted);
    return true;
  }
  if (is_folder && !filters.enters_folder(entry.name, below)) {
    if (context.explain) pass_by(context, entry.name, "excluded", filters.why_folder_left_out(entry.name, below), sorted);
    return true;
  }
  if (entry.kind == platform::entry_kind::regular && !filters.takes_file(entry.name, below)) {
    if (context.explain) pass_by(context, entry.name, "excluded", filters.why_file_left_out(entry.name, below), sorted);
    return true;
  }
  return false;
}

// An entry the rules let through: a file or a folder of the tree, or a link or special file,
// which is skipped.
void take_entry(listed_entry& entry, std::string&& below, const folder_context& context, sorted_entries& sorted) {
  const std::string& shown = context.folder.shown;
  switch (entry.kind) {
    case platform::entry_kind::regular: {
      std::string name = joined(shown, entry.name);
      const auto base_at = static_cast<std::uint32_t>(name.size() - entry.name.size());
      sorted.files.push_back({std::move(name), context.index, base_at, entry.identity, entry.size});
      sorted.files.back().links_for_walk = entry.links;
      return;
    }
    case platform::entry_kind::folder: {
      const folder_ignores& here = context.ignores;
      folder_ignores ignores{here.work_tree, here.levels, here.work_tree ? path_from_top(here, entry.name) : ""};
      std::string name_shown = joined(shown, entry.name);
      sorted.folders.push_back(
          {context.index, std::move(entry.name), std::move(name_shown), entry.identity, std::move(ignores), std::move(below)});
      return;
    }
    case platform::entry_kind::link:
      pass_by(context, entry.name, "link", "a symbolic link, not followed", sorted);
      if (context.keep_links) {
        std::string name = joined(shown, entry.name);
        const auto base_at = static_cast<std::uint32_t>(name.size() - entry.name.size());
        sorted.links.push_back({std::move(name), context.index, base_at, entry.identity});
      }
      break;
    case platform::entry_kind::other:
      pass_by(context, entry.name, "special", "not a regular file or folder", sorted);
      break;
  }
  sorted.skipped.push_back(entry.identity);
}

void sort_out(listed_entry& entry, const folder_context& context, sorted_entries& sorted) {
  const folder_ignores& here = context.ignores;
  const bool is_folder = entry.kind == platform::entry_kind::folder;
  if (names_git(entry.name, here)) {
    pass_by(context, entry.name, "version_control", "git's repository", sorted);
    return;
  }
  if (entry.error != 0) {
    sort_out_unlooked(entry, context, sorted);
    return;
  }
  if (here.work_tree && is_ignored(here, path_from_top(here, entry.name), is_folder)) {
    if (context.explain) {
      pass_by(context, entry.name, "ignored",
              "ignored by " + described_pattern(pattern_deciding(here, path_from_top(here, entry.name), is_folder)),
              sorted);
    }
    sorted.ignored.push_back(std::move(entry));
    return;
  }
  std::string below = context.filters.reads_paths() ? joined(context.folder.below, entry.name) : std::string();
  if (!passed_by_globs(entry, below, context, sorted)) take_entry(entry, std::move(below), context, sorted);
}

// An entry passed by for the caller; the file it goes with is flagged where it is taken.
void sort_out_filtered(const std::string& name, const filtered_entry& filtered, const folder_context& context,
                       sorted_entries& sorted) {
  std::vector<tree_entry>& files = sorted.files;
  const auto file = filtered.goes_with.empty()
                        ? files.end()
                        : std::lower_bound(files.begin(), files.end(), filtered.goes_with,
                                           [](const tree_entry& entry, const std::string& base) { return entry.base() < base; });
  if (file != files.end() && file->base() == filtered.goes_with) {
    file->flagged = true;
  } else if (!filtered.problem_alone.empty()) {
    sorted.problems.push_back({joined(context.folder.shown, name), filtered.problem_alone});
  }
  if (context.explain) pass_by(context, name, filtered.reason, filtered.why, sorted);
}

}  // namespace

std::string joined(const std::string& shown, const std::string& name) {
  if (shown.empty()) return name;
  const char separator = platform::separator_after(shown.data(), shown.size());
  return separator == '\0' ? shown + name : shown + separator + name;
}

sorted_entries classify(std::vector<listed_entry> entries, std::span<const filtered_entry> filtered,
                        const folder_context& context) {
  sorted_entries sorted;
  sorted.files.reserve(entries.size());
  std::size_t next_filtered = 0;
  for (std::size_t at = 0; at < entries.size(); ++at) {
    if (next_filtered < filtered.size() && filtered[next_filtered].at == at) {
      ++next_filtered;
    } else {
      sort_out(entries[at], context, sorted);
    }
  }
  for (const filtered_entry& passed : filtered) sort_out_filtered(entries[passed.at].name, passed, context, sorted);
  return sorted;
}
