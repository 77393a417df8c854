#include "backups_beside.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "file_conversion.h"
#include "name_filters.h"
#include "platform_folders.h"
#include "platform_paths.h"

namespace {

std::string_view base_of(std::string_view path) {
  std::size_t base = path.size();
  while (base > 0 && !platform::is_path_separator(path[base - 1])) --base;
  return path.substr(base);
}

// True where `backup` is the fixed-length name of the backup, or partial backup, of `file`.
bool is_backup_of(std::string_view backup, std::string_view file) {
  const std::string_view suffix =
      backup.starts_with(file_conversion::backup_suffix) ? file_conversion::backup_suffix : file_conversion::partial_backup_suffix;
  // Only a name too long for its backup's plain form has a backup of fixed length.
  return 1 + file.size() + suffix.size() > file_conversion::longest_name && file_conversion::backup_name(file, suffix) == backup;
}

// True for a whole backup, not the start of one.
bool is_whole_backup(std::string_view name) {
  const std::string_view file = file_conversion::file_of_backup(name);
  if (!file.empty()) return name == file_conversion::backup_name(file);
  return file_conversion::is_long_name_backup(name) && name.starts_with(file_conversion::backup_suffix);
}

// The name within its folder that `path` has where it lies in `folder`, else empty.
std::string_view name_within(std::string_view path, std::string_view folder) {
  if (path.size() <= folder.size() || !path.starts_with(folder)) return {};
  const std::string_view base = base_of(path);
  return base.size() == path.size() - folder.size() ? base : std::string_view();
}

// A whole backup, not the start of one, whose file the list does not name.
bool is_unclaimed_backup(const std::string& name, const std::vector<std::string>& names) {
  const std::string_view base = base_of(name);
  if (!is_whole_backup(base)) return false;
  const std::string_view folder = std::string_view(name).substr(0, name.size() - base.size());
  const std::string_view file = file_conversion::file_of_backup(base);
  if (!file.empty()) return std::find(names.begin(), names.end(), std::string(folder).append(file)) == names.end();
  return std::none_of(names.begin(), names.end(), [&](const std::string& other) {
    const std::string_view other_base = name_within(other, folder);
    return !other_base.empty() && is_backup_of(base, other_base);
  });
}

bool is_backup(std::string_view name) {
  return !file_conversion::file_of_backup(name).empty() || file_conversion::is_long_name_backup(name);
}

// The file among a folder's entries that the backup `name` is of; empty where none is.
std::string_view file_among(std::string_view name, std::span<const listed_entry> entries) {
  const std::string_view file = file_conversion::file_of_backup(name);
  if (!file.empty()) return file;
  for (const listed_entry& entry : entries) {
    if (is_backup_of(name, entry.name)) return entry.name;
  }
  return {};
}

// Where a long name's backup lies, among the entries of its folder.
struct long_name_search {
  std::string_view backup;
  std::string file;
};

void find_long_name_file(void* context, const platform::folder_entry& entry) {
  auto* search = static_cast<long_name_search*>(context);
  if (search->file.empty() && is_backup_of(search->backup, entry.name)) search->file = entry.name;
}

// The name of the file beside the backup of fixed length `backup` in the folder at `folder` ("" for
// the current one) whose backup it is; empty where none is, or the folder cannot be listed.
std::string long_name_file_in(std::string_view folder, std::string_view backup) {
  int error = 0;
  const platform::folder_handle handle = platform::open_folder(folder.empty() ? "." : std::string(folder).c_str(), error);
  if (handle == platform::no_folder) return {};
  long_name_search search{backup, {}};
  (void)platform::list_folder(handle, find_long_name_file, &search, error, true);
  platform::close_folder(handle);
  return search.file;
}

// True where something lies at `path` itself.
bool lies_at(const std::string& path) {
  platform::file_identity identity;
  int error = 0;
  (void)platform::kind_of_named_entry(path.c_str(), identity, error);
  return error == 0;
}

// What a whole backup named alone, without its file, says to its user.
std::string named_backup_problem(const std::string& name) {
  const std::string file = file_of_backup_path(name);
  return unclaimed_backup_problem(file, !file.empty() && lies_at(file), file);
}

}  // namespace

std::string unclaimed_backup_problem(std::string_view file, bool beside, std::string_view restore_by) {
  std::string problem = "the original of a file an interrupted conversion left, whose file is not taken; it is never "
                        "converted: ";
  if (beside) {
    return problem.append("name ").append(file).append(" to finish its conversion, or put the original back into it "
                                                       "with quorvane-tree --restore ").append(restore_by);
  }
  // Only where the file is gone from beside its backup does a move of the backup lose nothing of it.
  const std::string name = file.empty() ? std::string("the name its file had") : std::string(file);
  return problem.append("no file ").append(file.empty() ? "of it" : name).append(" lies beside it; if that file lost its "
         "name after the interrupted conversion, mv this backup to ").append(name).append(" to have its original back, "
         "else remove it");
}

bool names_whole_backup(std::string_view path) { return is_whole_backup(base_of(path)); }

std::string file_of_backup_path(const std::string& path) {
  const std::string_view base = base_of(path);
  if (!is_whole_backup(base)) return {};
  const std::string_view folder = std::string_view(path).substr(0, path.size() - base.size());
  const std::string_view file = file_conversion::file_of_backup(base);
  if (!file.empty()) return std::string(folder).append(file);
  const std::string long_name = long_name_file_in(folder, base);
  return long_name.empty() ? std::string() : std::string(folder).append(long_name);
}

std::vector<filtered_name> backups_named(const std::vector<std::string>& names) {
  std::vector<filtered_name> backups;
  for (std::size_t at = 0; at < names.size(); ++at) {
    if (!is_backup(base_of(names[at]))) continue;
    backups.push_back({at, is_unclaimed_backup(names[at], names) ? named_backup_problem(names[at]) : ""});
  }
  return backups;
}

std::vector<filtered_entry> backups_among(std::span<const listed_entry> entries) {
  std::vector<filtered_entry> backups;
  for (std::size_t at = 0; at < entries.size(); ++at) {
    const std::string& name = entries[at].name;
    if (!is_backup(name)) continue;
    const std::string_view file = file_among(name, entries);
    const bool whole = is_whole_backup(name);
    const std::string of = file.empty() ? "a file of a long name that is not beside it" : std::string(file);
    const bool beside = !file.empty() && std::any_of(entries.begin(), entries.end(), [&](const listed_entry& entry) {
      return entry.name == file;
    });
    backups.push_back({at, "backup",
                       std::string(whole ? "the original " : "the start of the original ") +
                           "that an interrupted conversion left of " + of,
                       std::string(file), whole ? unclaimed_backup_problem(file, beside, "given this backup") : ""});
  }
  return backups;
}

tree_listing list_named_files_but_backups(const std::vector<std::string>& names,
                                          const std::vector<platform::file_identity>& own_output,
                                          const walk_rules* filters) {
  if (filters == nullptr) return list_named_files(names, own_output, backups_named);
  names_filtered left_out = names_left_out(names, *filters);
  tree_listing listing = list_named_files(names, own_output, [&](const std::vector<std::string>& listed) {
    return merged_filters(backups_named(listed), std::move(left_out.passed));
  });
  listing.problems.insert(listing.problems.end(), left_out.problems.begin(), left_out.problems.end());
  listing.unused_globs = std::move(left_out.unused_globs);
  return listing;
}
