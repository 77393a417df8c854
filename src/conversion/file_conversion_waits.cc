// The lock waits of a caller that must stay able to stop, apart from the rest so that a program
// that only waits in the usual way takes in nothing of the threads library.
#include <chrono>
#include <thread>

#include "file_conversion.h"
#include "platform_locks.h"

namespace file_conversion {

namespace {

platform::file_lock lock_unless_stopped(std::FILE* stream, platform::lock_kind kind, const std::atomic<bool>& stop) {
  for (;;) {
    bool busy = false;
    platform::file_lock lock = platform::lock_file_unless_busy(stream, kind, busy);
    if (!busy) return lock;
    if (stop.load()) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

platform::file_lock lock_for_reading(std::FILE* input, bool will_write, const std::atomic<bool>& stop) {
  platform::file_lock lock =
      lock_unless_stopped(input, will_write ? platform::lock_kind::exclusive : platform::lock_kind::shared, stop);
  if (will_write && !lock.held() && !lock.failed && !stop.load()) {
    lock = lock_unless_stopped(input, platform::lock_kind::shared, stop);
  }
  return lock;
}

platform::file_lock lock_for_writing(std::FILE* output, const std::atomic<bool>& stop) {
  return lock_unless_stopped(output, platform::lock_kind::exclusive, stop);
}

}  // namespace file_conversion
