// The lock waits of a caller that must stay able to stop, apart from the rest so that a program
// that only waits in the usual way takes in nothing of the threads library.
#include <chrono>
#include <thread>

#include "file_lock.h"
#include "lock_steps.h"
#include "platform_locks.h"

namespace file_conversion {

namespace {

// A lock not had while a stop was asked for is stopped, busy or not: the caller leaves the file.
file_lock lock_unless_stopped(std::FILE* stream, platform::lock_kind kind, const std::atomic<bool>& stop) {
  for (;;) {
    bool busy = false;
    const platform::file_lock lock = platform::lock_file_unless_busy(stream, kind, busy);
    if (!busy) return file_lock(lock, !lock.held() && stop.load());
    if (stop.load()) return file_lock({}, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

locked_input open_and_lock(const input_opener& opener, bool will_write, const std::atomic<bool>& stop) {
  return lock_steps::open_and_lock(opener, will_write, [&stop] { return stop.load(); });
}

file_lock lock_for_reading(std::FILE* input, bool will_write, const std::atomic<bool>& stop) {
  return lock_steps::lock_for_reading(input, will_write, [&stop](std::FILE* stream, platform::lock_kind kind) {
    return lock_unless_stopped(stream, kind, stop);
  });
}

write_lock_result lock_for_writing(file_lock& lock, std::FILE* output, const input_again* again, input_bytes& bytes,
                                   const std::atomic<bool>& stop) {
  return lock_steps::lock_for_writing(lock, output, again, bytes, [&stop](std::FILE* stream, platform::lock_kind kind) {
    return lock_unless_stopped(stream, kind, stop);
  });
}

}  // namespace file_conversion
