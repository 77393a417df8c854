// The locks of platform_locks.h, the same on every system, over each system's primitive.
#include "platform_locks.h"

#include "lock_primitives.h"

namespace platform {

namespace {

// A lock that was not granted gives its handle back at once. Where the file system has no locks
// the run goes on without one; a lock another holds is busy, which is no failure.
file_lock lock_with(std::FILE* stream, lock_kind kind, bool wait, bool& busy) {
  using lock_primitive::lock_answer;
  using lock_primitive::lock_need;
  busy = false;
  const lock_need need = lock_primitive::need_of(stream);
  if (need == lock_need::unknown) return {-1, kind, true};
  if (need == lock_need::none) return {};
  const std::intptr_t handle = lock_primitive::duplicate_for_lock(stream);
  if (handle == -1) return {-1, kind, true};
  const lock_answer answer = lock_primitive::request(handle, kind, wait);
  if (answer == lock_answer::granted) return {handle, kind};
  lock_primitive::close_handle(handle);
  busy = answer == lock_answer::busy;
  return {-1, kind, answer == lock_answer::refused};
}

}  // namespace

file_lock lock_file(std::FILE* stream, lock_kind kind) {
  bool busy = false;
  return lock_with(stream, kind, true, busy);
}

file_lock lock_file_unless_busy(std::FILE* stream, lock_kind kind, bool& busy) {
  return lock_with(stream, kind, false, busy);
}

// Given back before its handle closes: where the lock belongs to the open file, as a flock does,
// another handle of the file may still be open and would keep it.
void unlock_file(file_lock& lock) {
  if (!lock.held()) return;
  lock_primitive::release(lock.handle);
  lock_primitive::close_handle(lock.handle);
  lock = {};
}

}  // namespace platform
