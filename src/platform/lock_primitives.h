// The part of the advisory locks that each system does in its own way, in platform_posix.cc and
// platform_windows.cc; platform_locks.cc builds the locks of platform_locks.h on it, the same on
// both. Only the platform's own sources use it.
#ifndef QUORVANE_LOCK_PRIMITIVES_H_
#define QUORVANE_LOCK_PRIMITIVES_H_

#include <cstdint>
#include <cstdio>

#include "platform_locks.h"

namespace platform::lock_primitive {

// What a stream's file asks of the locks: one that is read or written once, as a FIFO or a socket
// is, has nothing to keep apart (each system says which those are); one whose kind cannot be
// told has failed.
enum class lock_need { lock, none, unknown };
lock_need need_of(std::FILE* stream);

// A handle of its own on the stream's file, which keeps the file open, and the lock with it, past
// the stream's close; -1 where none can be had.
std::intptr_t duplicate_for_lock(std::FILE* stream);

// What the system answers a request for the lock: `busy` only where the caller does not wait.
enum class lock_answer { granted, busy, no_locks_here, refused };
lock_answer request(std::intptr_t handle, lock_kind kind, bool wait);

// Gives back the lock granted on `handle`; the handle stays open.
void release(std::intptr_t handle);
void close_handle(std::intptr_t handle);

}  // namespace platform::lock_primitive

#endif  // QUORVANE_LOCK_PRIMITIVES_H_
