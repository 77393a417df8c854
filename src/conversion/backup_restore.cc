#include "backup_restore.h"

#include <cerrno>

#include "platform_files.h"
#include "platform_process.h"

namespace file_conversion {

namespace {

// The backup's name beside the file, as backup_name makes it, of fixed length where the plain one
// would be too long, without a string of the library's, which quorvane does not link.
class backup_name_of {
 public:
  explicit backup_name_of(const char* file_name) { (void)write_backup_name(file_name, backup_suffix, text_); }
  const char* c_str() const { return text_; }

 private:
  char text_[longest_name + 1] = {};
};

}  // namespace

bool backup_lies_beside(file_place place, std::FILE* file) {
  const backup_name_of name(place.name);
  int error = 0;
  std::FILE* backup = platform::open_backup_in(place.folder, name.c_str(), file, error);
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
  const backup_name_of name(place.name);
  int error = 0;
  // Only what a run makes there is ever written over the file: anyone who may write in the folder
  // could have put anything else there.
  std::FILE* backup = platform::open_backup_in(place.folder, name.c_str(), file, error);
  if (backup == nullptr) {
    restore_outcome outcome = restore_outcome::backup_unreadable;
    if (error == ENOENT) outcome = restore_outcome::no_backup;
    if (is_untrusted_backup(error)) outcome = restore_outcome::backup_untrusted;
    return left_as_they_were(file, outcome, error);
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
  if (whole) (void)platform::remove_in(place.folder, name.c_str(), ignored);
  platform::release_termination_signals();
  platform::release_input_buffer(original.bytes);
  return {whole ? restore_outcome::restored : restore_outcome::incomplete, error};
}

}  // namespace file_conversion
