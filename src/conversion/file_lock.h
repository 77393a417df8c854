// The locks a run holds on a file while it reads it and while it writes it in place, taken in the
// same steps by both programs, each lock saying in one value what became of it.
#ifndef QUORVANE_FILE_LOCK_H_
#define QUORVANE_FILE_LOCK_H_

#include <atomic>
#include <cstdio>

#include "file_conversion.h"
#include "platform_locks.h"

namespace file_conversion {

enum class lock_state {
  held,
  not_held,  // none asked for yet or given back, or none to be had where the file system has no
             // locks or the file is a FIFO or a socket: the run goes on without one
  failed,    // it could not be had for another reason (no descriptor left, say): the file is left alone
  stopped,   // the run was asked to stop before it had the lock: the file is left alone
};

class file_lock {
 public:
  file_lock() = default;
  // What the system's lock says of itself; a lock not had once a stop was asked for is stopped.
  explicit file_lock(platform::file_lock taken, bool stop_asked = false)
      : taken_(taken),
        state_(taken.held()     ? lock_state::held
               : taken.failed ? lock_state::failed
               : stop_asked   ? lock_state::stopped
                              : lock_state::not_held) {}

  lock_state state() const { return state_; }
  // The lock a write in place needs.
  bool exclusive() const { return state_ == lock_state::held && taken_.kind == platform::lock_kind::exclusive; }
  // Gives the lock back where it is held; it is not held afterwards.
  void release() {
    platform::unlock_file(taken_);
    state_ = lock_state::not_held;
  }

 private:
  platform::file_lock taken_;
  lock_state state_ = lock_state::not_held;
};

// The lock a run holds on its input while it reads it. A run that will write the file in place
// holds it exclusively, so that another waits and then reads the converted file; a run that only
// reads shares it. Where a file open only for reading cannot be locked exclusively (Linux's NFS
// client), the lock is shared, and the write then takes the output's own.
file_lock lock_for_reading(std::FILE* input, bool will_write);

// As lock_for_reading, for a caller that must stay able to stop: while another holds the lock it
// looks again every few milliseconds, and gives up, stopped, once `stop` is set.
file_lock lock_for_reading(std::FILE* input, bool will_write, const std::atomic<bool>& stop);

// How a run opens its input for each try at its lock: `open` is given `context`, and gives the
// input open, or null with `error` (platform_files.h's reasons).
struct input_opener {
  std::FILE* (*open)(const void* context, int& error);
  const void* context;
};

// What open_and_lock found: the input open and its lock, or no input, with the open's `error`
// where it failed (a stop while the lock was waited for leaves none either).
struct locked_input {
  std::FILE* input = nullptr;
  file_lock lock;
  int error = 0;
};

// Opens the input and locks it as lock_for_reading does, but never waits with the file open:
// while another run holds the lock, or keeps other programs out of the file while it rewrites it,
// the input is closed, and opened again a little later. A run that waited with the file open
// would keep the run ahead from keeping other programs out (platform::keep_others_out), which is
// granted only to a file that no one else has open.
locked_input open_and_lock(const input_opener& opener, bool will_write);

// As open_and_lock, for a caller that must stay able to stop: the lock is stopped once `stop` is
// set while another holds it.
locked_input open_and_lock(const input_opener& opener, bool will_write, const std::atomic<bool>& stop);

// How the input is opened again for a read under the write's lock: `open` is given `context`, and
// gives the input open for reading, or null where it cannot be opened or is no longer the file
// that was read.
struct input_again {
  std::FILE* (*open)(const void* context);
  const void* context;
};

enum class write_lock_outcome {
  ready,           // the write may begin, under its lock where the file system has locks
  lock_failed,     // the output's lock could not be had
  stopped,         // the run was asked to stop while it waited for the output's lock
  not_reopened,    // the input could not be opened again, to be read under the output's lock
  not_read_again,  // nor read whole again: `read` says why
};

struct write_lock_result {
  write_lock_outcome outcome;
  read_outcome read = read_outcome::whole;
};

// Turns `lock`, the read's, into the write's: the read's where it is exclusive on the file to be
// written, else the output's own exclusive lock, asked for once the read's is given back, as two
// runs that cross (a b and b a) and each waited for a second lock while holding the first would
// wait for ever. `again` is given where the output is the input: another run may then have written
// the file between the read's shared lock and the output's, and the file is read again under the
// output's, in place of `bytes`, so that what is converted is what it holds.
write_lock_result lock_for_writing(file_lock& lock, std::FILE* output, const input_again* again, input_bytes& bytes);

// As lock_for_writing, waiting for the output's lock as the stoppable lock_for_reading does.
write_lock_result lock_for_writing(file_lock& lock, std::FILE* output, const input_again* again, input_bytes& bytes,
                                   const std::atomic<bool>& stop);

}  // namespace file_conversion

#endif  // QUORVANE_FILE_LOCK_H_
