#include "backups_beside.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "file_conversion.h"
#include "platform_paths.h"

namespace {

// What a backup whose file the run does not take says to its user.
constexpr const char* unclaimed_backup =
    "the original of a file an interrupted conversion left, whose file is not taken: move it back to its "
    "file's name if that file lost it, else remove it";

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

// What a whole backup named alone, without its file, says to its user.
std::string named_backup_problem(const std::string& name) {
  const std::string_view base = base_of(name);
  const std::string_view file = file_conversion::file_of_backup(base);
  if (file.empty()) return unclaimed_backup;
  const std::string file_path = name.substr(0, name.size() - base.size()) + std::string(file);
  return std::string(unclaimed_backup) + "; it is never converted: name " + file_path +
         " to finish its conversion, or put the original back with quorvane-tree --restore " + file_path;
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

}  // namespace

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
    backups.push_back({at, "backup",
                       std::string(whole ? "the original " : "the start of the original ") +
                           "that an interrupted conversion left of " + of,
                       std::string(file), whole ? unclaimed_backup : ""});
  }
  return backups;
}

tree_listing list_named_files_but_backups(const std::vector<std::string>& names,
                                          const std::vector<platform::file_identity>& own_output) {
  return list_named_files(names, own_output, backups_named);
}
