/*
 * Puts a file's backup back over it and answers with the reason it could not, or with an empty
 * string when it did. The path given may name the file or its whole backup; it is resolved to the
 * file itself, whose folder is opened, and the work is then done by folder handle and base name.
 * The file is checked for a backup, opened for writing and locked before the restore begins.
 */
#include "restore_files.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "backup_restore.h"
#include "backups_beside.h"
#include "error_words.h"
#include "failure_words.h"
#include "file_conversion.h"
#include "file_lock.h"
#include "platform_files.h"
#include "platform_folders.h"
#include "platform_paths.h"

namespace {

// Where the last part of the path starts: 4 for "src/a.c", 0 where there is no separator.
std::size_t base_at(std::string_view path) {
  std::size_t base = path.size();
  while (base > 0 && !platform::is_path_separator(path[base - 1])) --base;
  return base;
}

// An empty answer means success. Each other one says what state the file and its backup are left
// in, as the user's next step depends on it.
std::string restore_failure(const file_conversion::restore_result& restored, const std::string& backup) {
  using file_conversion::restore_outcome;
  const std::string reason = error_words(restored.error);
  switch (restored.outcome) {
    case restore_outcome::restored:
      return {};
    case restore_outcome::no_backup:
      return "no backup beside it (" + backup + "); nothing to put back";
    case restore_outcome::backup_unreadable:
      return backup + " cannot be read (" + reason + "); both left alone";
    case restore_outcome::backup_untrusted:
      return untrusted_backup_failure(backup, restored.error);
    case restore_outcome::untouched:
      return "cannot be written (" + reason + "); both left alone";
    case restore_outcome::incomplete:
      break;
  }
  return "its original could not be written back whole (" + reason + "); it is still kept in " + backup;
}

// Opens, locks and restores the file `base` of `folder`.
std::string restore_in(platform::folder_handle folder, const char* base, const std::string& backup) {
  int error = 0;
  // A file with nothing to put back is named so, whether or not it may be written.
  if (std::FILE* looked = platform::open_file_in(folder, base, false, {}, error)) {
    const bool beside = file_conversion::backup_lies_beside({folder, base}, looked);
    (void)std::fclose(looked);
    if (!beside) return "no backup beside it (" + backup + "); nothing to put back";
  }
  std::FILE* file = platform::open_file_in(folder, base, true, {}, error);
  if (file == nullptr) return "cannot be opened for writing (" + error_words(error) + "); its original is kept in " + backup;
  // Another run on the file ends first, as the restore writes it whole.
  file_conversion::file_lock lock = file_conversion::lock_for_reading(file, true);
  if (lock.state() == file_conversion::lock_state::failed) {
    (void)std::fclose(file);
    return "cannot be locked; its original is kept in " + backup;
  }
  // The restore runs and its outcome is put into words while the lock is still held.
  std::string problem = restore_failure(file_conversion::restore_from_backup(file, {folder, base}), backup);
  lock.release();
  return problem;
}

}  // namespace

std::string restore_file(const std::string& given) {
  std::string named = given;
  // A backup's own path is exchanged for that of the file it was made of, so both ways of naming
  // it go on alike.
  if (names_whole_backup(given)) {
    named = file_of_backup_path(given);
    if (named.empty()) return "no file beside it is the one this backup was made of; nothing to put back";
  }
  int error = 0;
  char* itself = platform::path_of_file_itself(named.c_str(), error);
  if (itself == nullptr) return error_words(error);
  const std::string path = itself;
  std::free(itself);
  // This path is for the messages; the restore is handed the folder and the base name instead.
  const std::string backup = path.substr(0, base_at(path)) + file_conversion::backup_name(path.substr(base_at(path)));
  const char* base = nullptr;
  const platform::folder_handle folder = platform::open_folder_of(path.c_str(), base, error);
  if (folder == platform::no_folder) return error_words(error);
  // Every return in there comes back here, so the folder is closed whether or not the restore
  // worked.
  std::string problem = restore_in(folder, base, backup);
  platform::close_folder(folder);
  return problem;
}
