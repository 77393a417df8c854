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

// The separator the folder's entries are shown with (`\` on Windows unless its PATH was written
// with `/`), which the paths printed beside them take too, so that a line holds one style.
char separator_shown(const std::string& shown) {
  if (!shown.empty() && platform::is_path_separator(shown.back())) return shown.back();
  const char separator = shown.empty() ? '\0' : platform::separator_after(shown.data(), shown.size());
  return separator != '\0' ? separator : platform::separator_after(".", 1);
}

// The path the globs read, with `/` between its names as they are written with it, whatever the
// separator the names are printed with.
std::string path_below(const std::string& folder_below, const std::string& name) {
  return folder_below.empty() ? name : folder_below + '/' + name;
}

// The globs fold case where the work tree's ignore files do.
bool folds_case(const folder_ignores& rules) { return rules.work_tree && rules.work_tree->fold_case; }

// Kept, with why, only where the context explains.
void pass_by(const folder_context& context, const std::string& name, std::string_view reason, std::string why,
             sorted_entries& sorted) {
  if (context.explain) sorted.passed.push_back({joined(context.folder.shown, name), std::string(reason), std::move(why)});
}

// Whether git tracks the entry at `from_top`: a file its index holds, or a folder that holds what
// it tracks, which the walk must enter for it.
bool tracked(const folder_ignores& here, const std::string& from_top, bool is_folder) {
  const tracked_paths& tracked = here.work_tree->tracked;
  return !tracked.empty() && (is_folder ? tracked.holds_folder(from_top) : tracked.holds_file(from_top));
}

// Whether a pattern leaves the entry out: one that matches it, or one that ignores a folder above
// it, which is walked only for what it tracks.
bool ignored_by_pattern(const folder_ignores& here, const std::string& from_top, bool is_folder) {
  return !here.ignored_folder.empty() || is_ignored(here, from_top, is_folder);
}

// What git leaves out below a work tree: what a pattern ignores, unless git tracks it.
bool left_out(const folder_ignores& here, const std::string& from_top, bool is_folder) {
  return ignored_by_pattern(here, from_top, is_folder) && !tracked(here, from_top, is_folder);
}

// The pattern that leaves out the entry at `from_top`: its own, or its ignored folder's.
std::string why_ignored(const folder_ignores& here, const std::string& from_top, bool is_folder, char separator) {
  const bool within = !here.ignored_folder.empty();
  return "ignored by " + described_pattern(pattern_deciding(here, within ? here.ignored_folder : from_top, within || is_folder),
                                           separator);
}

// What could not be looked at may be a file of the tree: passing it by would let --check pass
// over it. Only where the rules leave it out as a file and as a folder alike is it nothing of the
// run's.
void sort_out_unlooked(const listed_entry& entry, const folder_context& context, sorted_entries& sorted) {
  const folder_ignores& here = context.ignores;
  const std::string from_top = here.work_tree ? path_from_top(here, entry.name) : "";
  if (!here.work_tree || !left_out(here, from_top, false) || !left_out(here, from_top, true)) {
    sorted.problems.push_back({joined(context.folder.shown, entry.name), error_words(entry.error)});
  } else if (here.ignored_folder.empty()) {
    ++sorted.ignored_unknown;  // within a folder left out, it is counted with the folder
  }
}

// True where the rules pass the entry by: other version control folders and what the globs leave
// out. `below` is its path below the PATH, where the globs read it.
bool passed_by_globs(const listed_entry& entry, const std::string& below, const folder_context& context,
                     sorted_entries& sorted) {
  const path_filters& filters = context.filters;
  const bool is_folder = entry.kind == platform::entry_kind::folder;
  const bool fold = folds_case(context.ignores);
  if (is_folder && version_control_folder(entry.name)) {
    pass_by(context, entry.name, "version_control", "a version control folder", sorted);
    return true;
  }
  if (is_folder && !filters.enters_folder(entry.name, below, fold)) {
    if (context.explain) {
      pass_by(context, entry.name, "excluded", filters.why_folder_left_out(entry.name, below, fold), sorted);
    }
    return true;
  }
  if (entry.kind == platform::entry_kind::regular && !filters.takes_file(entry.name, below, fold)) {
    if (context.explain) {
      pass_by(context, entry.name, "excluded", filters.why_file_left_out(entry.name, below, fold), sorted);
    }
    return true;
  }
  return false;
}

// An entry the rules let through: a file or a folder of the tree, or a link or special file,
// which is skipped. `ignored_folder` is the folder a pattern ignores that it lies within, or is
// (folder_ignores), where there is one.
void take_entry(listed_entry& entry, std::string&& below, std::string&& ignored_folder, const folder_context& context,
                sorted_entries& sorted) {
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
      folder_ignores ignores{here.work_tree, here.levels, here.work_tree ? path_from_top(here, entry.name) : "",
                             std::move(ignored_folder)};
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

// Tells why a pattern would leave the entry out, and where git tracks it, that it is taken all
// the same.
void tell_ignored(const folder_context& context, const std::string& name, const std::string& from_top, bool is_folder,
                  bool is_tracked, sorted_entries& sorted) {
  std::string why = why_ignored(context.ignores, from_top, is_folder, separator_shown(context.folder.shown));
  if (is_tracked) {
    pass_by(context, name, "tracked", "tracked, though " + why, sorted);
  } else {
    pass_by(context, name, "ignored", std::move(why), sorted);
  }
}

// True where a pattern leaves the entry out and git does not track it: it is ignored. A tracked
// folder a pattern ignores is entered for what it tracks, and `ignored_folder` is then the
// folder it lies within, or is, that a pattern ignores.
bool left_out_untracked(listed_entry& entry, const folder_context& context, std::string& ignored_folder,
                        sorted_entries& sorted) {
  const folder_ignores& here = context.ignores;
  const bool is_folder = entry.kind == platform::entry_kind::folder;
  const std::string from_top = path_from_top(here, entry.name);
  if (!ignored_by_pattern(here, from_top, is_folder)) return false;
  const bool is_tracked =
      tracked(here, from_top, is_folder) && !from_project_ignore(pattern_deciding(here, from_top, is_folder));
  // A folder entered is told by the files it is entered for.
  if (context.explain && !(is_tracked && is_folder)) tell_ignored(context, entry.name, from_top, is_folder, is_tracked, sorted);
  const bool within = !here.ignored_folder.empty();
  // What a folder left out holds is counted with it, as where the folder is not entered at all.
  if (!is_tracked) {
    if (!within) sorted.ignored.push_back(std::move(entry));
    return true;
  }
  if (is_folder && !within) sorted.ignored.push_back(entry);
  if (is_folder) ignored_folder = within ? here.ignored_folder : from_top;
  return false;
}

void sort_out(listed_entry& entry, const folder_context& context, sorted_entries& sorted) {
  const folder_ignores& here = context.ignores;
  if (names_git(entry.name, here)) {
    pass_by(context, entry.name, "version_control", "git's repository", sorted);
    return;
  }
  if (entry.error != 0) {
    sort_out_unlooked(entry, context, sorted);
    return;
  }
  std::string ignored_folder;
  if ((may_ignore(here) || !here.ignored_folder.empty()) && left_out_untracked(entry, context, ignored_folder, sorted)) {
    return;
  }
  std::string below = context.filters.reads_paths() ? path_below(context.folder.below, entry.name) : std::string();
  if (!passed_by_globs(entry, below, context, sorted)) {
    take_entry(entry, std::move(below), std::move(ignored_folder), context, sorted);
  }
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
