// The advisory locks that keep two runs on one file apart.
#ifndef QUORVANE_PLATFORM_LOCKS_H_
#define QUORVANE_PLATFORM_LOCKS_H_

#include <cstdint>
#include <cstdio>

namespace platform {

// An advisory lock between runs of this program on one file: others that ask for it wait, but
// nothing else is kept from the file. It lives on its own handle, so that it outlives the stream
// it was taken through, and it is given back by unlock_file. Where the file system has no locks,
// or the file is a FIFO or a socket, the lock is not held and the run goes on without it; where
// it could not be had for another reason (no descriptor left, say), it has failed, and the run
// must not go on as if nothing had been asked.
enum class lock_kind { shared, exclusive };
struct file_lock {
  std::intptr_t handle = -1;
  lock_kind kind = lock_kind::shared;
  bool failed = false;
  bool held() const { return handle != -1; }
};

// Waits until the lock is granted. The wait can be ended by any signal, as the run's other waits.
file_lock lock_file(std::FILE* stream, lock_kind kind);
void unlock_file(file_lock& lock);

// As lock_file, but returns at once with `busy` set where another holds the lock, for a caller
// that waits in its own way.
file_lock lock_file_unless_busy(std::FILE* stream, lock_kind kind, bool& busy);

// Whether other programs are kept from a file while this run rewrites it in place, asked through
// a handle of the one open the run holds (open_to_rewrite). Linux grants a write lease only where
// no other open of the file exists: then another program's open waits until the lease is given
// back, and this run is told by a signal that ends nothing. `busy` where another open exists;
// `cannot` where no lease is to be had (a file system without them, a file that this user does
// not own, without the right to lease it): the run then goes on with the checks that find another
// program's bytes. On Windows the open itself keeps every other writer out (write_stream_over).
enum class others_out { kept_out, busy, cannot };
others_out keep_others_out(std::intptr_t handle);
void let_others_in(std::intptr_t handle);

}  // namespace platform

#endif  // QUORVANE_PLATFORM_LOCKS_H_
