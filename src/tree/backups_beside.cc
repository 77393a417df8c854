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

// What a whole backup, not the start of one, whose file is not named too, says to its user;
// nothing for any other backup.
std::string unclaimed_named_backup(const std::string& name, const std::vector<std::string>& names) {
  const std::string_view base = base_of(name);
  const std::string_view file = file_conversion::file_of_backup(base);
  if (file.empty() || base != file_conversion::backup_name(file)) return {};
  const std::string file_path = name.substr(0, name.size() - base.size()) + std::string(file);
  if (std::find(names.begin(), names.end(), file_path) != names.end()) return {};
  return std::string(unclaimed_backup) + "; it is never converted: name " + file_path +
         " to finish its conversion, or put the original back with quorvane-tree --restore " + file_path;
}

}  // namespace

std::vector<filtered_name> backups_named(const std::vector<std::string>& names) {
  std::vector<filtered_name> backups;
  for (std::size_t at = 0; at < names.size(); ++at) {
    if (file_conversion::file_of_backup(base_of(names[at])).empty()) continue;
    backups.push_back({at, unclaimed_named_backup(names[at], names)});
  }
  return backups;
}

std::vector<filtered_entry> backups_among(std::span<const listed_entry> entries) {
  std::vector<filtered_entry> backups;
  for (std::size_t at = 0; at < entries.size(); ++at) {
    const std::string& name = entries[at].name;
    const std::string_view file = file_conversion::file_of_backup(name);
    if (file.empty()) continue;
    const bool whole = name == file_conversion::backup_name(file);
    backups.push_back({at, "backup",
                       std::string(whole ? "the original " : "the start of the original ") +
                           "that an interrupted conversion left of " + std::string(file),
                       std::string(file), whole ? unclaimed_backup : ""});
  }
  return backups;
}

tree_listing list_named_files_but_backups(const std::vector<std::string>& names,
                                          const std::vector<platform::file_identity>& own_output) {
  return list_named_files(names, own_output, backups_named);
}
