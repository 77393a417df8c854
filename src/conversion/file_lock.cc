/*
 * Supplies the sequences in lock_steps with what a caller that is never asked to stop needs:
 * lock_waiting to take a lock, or a stop test that is always false. The single try at a lock and
 * the repeated read are defined here too.
 */
#include "file_lock.h"

#include "file_conversion.h"
#include "lock_steps.h"
#include "platform_locks.h"

namespace file_conversion {

namespace {

file_lock lock_waiting(std::FILE* stream, platform::lock_kind kind) {
  return file_lock(platform::lock_file(stream, kind));
}

}  // namespace

write_lock_result lock_steps::read_again(const input_again& again, input_bytes& bytes) {
  std::FILE* input = again.open(again.context);
  if (input == nullptr) return {write_lock_outcome::not_reopened};
  // read_whole_again closes the input, so neither return below has to.
  const read_outcome read = read_whole_again(input, bytes);
  if (read != read_outcome::whole) return {write_lock_outcome::not_read_again, read};
  return {write_lock_outcome::ready};
}

file_lock lock_steps::try_lock(std::FILE* input, bool will_write, bool& busy) {
  file_lock lock(platform::lock_file_unless_busy(input, will_write ? platform::lock_kind::exclusive : platform::lock_kind::shared, busy));
  // A busy lock also reads as not_held, so `busy` must be ruled out before falling back to a
  // shared lock; a failed one is returned as it is.
  if (will_write && !busy && lock.state() == lock_state::not_held) {
    lock = file_lock(platform::lock_file_unless_busy(input, platform::lock_kind::shared, busy));
  }
  return lock;
}

locked_input open_and_lock(const input_opener& opener, bool will_write) {
  return lock_steps::open_and_lock(opener, will_write, [] { return false; });
}

file_lock lock_for_reading(std::FILE* input, bool will_write) {
  return lock_steps::lock_for_reading(input, will_write, lock_waiting);
}

write_lock_result lock_for_writing(file_lock& lock, std::FILE* output, const input_again* again, input_bytes& bytes) {
  return lock_steps::lock_for_writing(lock, output, again, bytes, lock_waiting);
}

}  // namespace file_conversion
