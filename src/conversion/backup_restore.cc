#include "backup_restore.h"

#include <cerrno>
#include <cstring>

#include "platform_files.h"
#include "platform_process.h"

namespace file_conversion {

namespace {

// The backup's name beside the file, as backup_name makes it, without a string of the library's,
// which quorvane does not link: false where it passes the longest name any file system takes.
bool backup_name_of(const char* file_name, char (&name)[1024]) {
  const std::size_t length = std::strlen(file_name);
  if (1 + length + backup_suffix.size() >= sizeof name) return false;
  name[0] = '.';
  std::memcpy(name + 1, file_name, length);
  std::memcpy(name + 1 + length, backup_suffix.data(), backup_suffix.size());
  name[1 + length + backup_suffix.size()] = '\0';
  return true;
}

}  // namespace

bool backup_lies_beside(file_place place) {
  char name[1024];
  if (!backup_name_of(place.name, name)) return false;
  int error = 0;
  std::FILE* backup = platform::open_file_in(place.folder, name, false, {}, error);
  if (backup != nullptr) (void)std::fclose(backup);
  return backup != nullptr || error != ENOENT;
}

namespace {

restore_result left_as_they_were(std::FILE* file, restore_outcome outcome, int error) {
  (void)std::fclose(file);
  return {outcome, error};
}

}  // namespace

restore_result restore_from_backup(std::FILE* file, file_place place) {
  char name[1024];
  if (!backup_name_of(place.name, name)) return left_as_they_were(file, restore_outcome::no_backup, ENAMETOOLONG);
  int error = 0;
  std::FILE* backup = platform::open_file_in(place.folder, name, false, {}, error);
  if (backup == nullptr) {
    return left_as_they_were(file, error == ENOENT ? restore_outcome::no_backup : restore_outcome::backup_unreadable,
                             error);
  }
  input_bytes original;
  const read_outcome read = read_whole(backup, platform::input_length(backup), original);
  (void)std::fclose(backup);
  if (read != read_outcome::whole) {
    return left_as_they_were(file, restore_outcome::backup_unreadable, read == read_outcome::no_memory ? ENOMEM : EIO);
  }
  const std::intptr_t kept = platform::keep_handle_for_restore(file);
  if (kept == -1) {
    error = errno;
    platform::release_input_buffer(original.bytes);
    return left_as_they_were(file, restore_outcome::untouched, error);
  }
  (void)std::fclose(file);
  platform::hold_termination_signals();
  // Where the file cannot take the original whole, the backup still holds it.
  bool whole = platform::restore_through(kept, original.bytes, original.size);
  if (!whole) error = errno;
  if (!platform::close_kept_handle(kept) && whole) {
    whole = false;
    error = errno;
  }
  int ignored = 0;
  if (whole) (void)platform::remove_in(place.folder, name, ignored);
  platform::release_termination_signals();
  platform::release_input_buffer(original.bytes);
  return {whole ? restore_outcome::restored : restore_outcome::incomplete, error};
}

}  // namespace file_conversion
