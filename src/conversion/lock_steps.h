// The steps of the lock sequence, the same whichever way a lock is waited for while another holds
// it: as long as it takes (file_lock.cc) or until a stop (file_lock_waits.cc), which are apart so
// that a program that only waits in the usual way takes in nothing of the threads library. Only
// the conversion's own sources use it.
#ifndef QUORVANE_LOCK_STEPS_H_
#define QUORVANE_LOCK_STEPS_H_

#include <cstdio>

#include "file_conversion.h"
#include "file_lock.h"
#include "platform_handles.h"
#include "platform_locks.h"
#include "platform_process.h"

namespace file_conversion::lock_steps {

// `wait(stream, kind)` gives the lock on the stream's file, as it was had.
template <typename wait_for_lock>
file_lock lock_for_reading(std::FILE* input, bool will_write, wait_for_lock wait) {
  file_lock lock = wait(input, will_write ? platform::lock_kind::exclusive : platform::lock_kind::shared);
  if (will_write && lock.state() == lock_state::not_held) lock = wait(input, platform::lock_kind::shared);
  return lock;
}

// How long a run waits before it opens its file again for another try at its lock.
inline constexpr unsigned milliseconds_between_tries = 2;

// One try at the lock of a file just opened, without waiting: a lock another holds is busy. A
// run that will write takes a shared lock where there is no exclusive one to be had.
file_lock try_lock(std::FILE* input, bool will_write, bool& busy);

// `stopped()` says whether the caller has been asked to stop: a try that finds the lock busy then
// ends, stopped, with nothing open.
template <typename stop_asked>
locked_input open_and_lock(const input_opener& opener, bool will_write, stop_asked stopped) {
  for (;;) {
    locked_input opened;
    opened.input = opener.open(opener.context, opened.error);
    bool busy = opened.input == nullptr && opened.error == platform::rewritten_elsewhere;
    if (opened.input != nullptr) {
      opened.lock = try_lock(opened.input, will_write, busy);
      if (!busy) return opened;
      (void)std::fclose(opened.input);
    }
    if (!busy) return opened;
    if (stopped()) return {nullptr, file_lock({}, true), 0};
    platform::pause_for(milliseconds_between_tries);
  }
}

write_lock_result read_again(const input_again& again, input_bytes& bytes);

template <typename wait_for_lock>
write_lock_result lock_for_writing(file_lock& lock, std::FILE* output, const input_again* again, input_bytes& bytes,
                                   wait_for_lock wait) {
  if (again != nullptr && lock.exclusive()) return {write_lock_outcome::ready};
  lock.release();
  lock = wait(output, platform::lock_kind::exclusive);
  if (lock.state() == lock_state::failed) return {write_lock_outcome::lock_failed};
  if (lock.state() == lock_state::stopped) return {write_lock_outcome::stopped};
  return again == nullptr ? write_lock_result{write_lock_outcome::ready} : read_again(*again, bytes);
}

}  // namespace file_conversion::lock_steps

#endif  // QUORVANE_LOCK_STEPS_H_
