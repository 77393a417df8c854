/*
 * Keeps a count of bytes in use under one mutex, where take waits until its bytes fit and every
 * successful take or try_take needs a give_back of the same size.
 */
#include "memory_budget.h"

bool memory_budget::try_take(std::uint64_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!fits(bytes)) return false;
  in_use_ += bytes;
  return true;
}

bool memory_budget::take(std::uint64_t bytes, const std::atomic<bool>& stop, const std::function<bool()>& may_exceed) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The callbacks run with the mutex held, so they must not call back into this budget.
  freed_.wait(lock, [&] { return fits(bytes) || stop.load() || (may_exceed && may_exceed()); });
  if (stop.load()) return false;
  in_use_ += bytes;
  return true;
}

bool memory_budget::wait_until(const std::atomic<bool>& stop, const std::function<bool()>& ready) {
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return stop.load() || ready(); });
  return !stop.load();
}

void memory_budget::give_back(std::uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    in_use_ -= bytes;
  }
  freed_.notify_all();
}

// Passing through the mutex makes sure that a waiter which checked `stop` just before it was set
// is already asleep, and so gets the notification.
void memory_budget::wake_all() {
  { const std::lock_guard<std::mutex> lock(mutex_); }
  freed_.notify_all();
}
