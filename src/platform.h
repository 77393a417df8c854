// What the run needs of the operating system beyond standard C and C++: the length and the
// identity of an open file, a block for a large input, the means to keep a file whole while it is
// rewritten in place, and locks that keep two runs on one file apart. Each system has one source
// file that implements all of it.
#ifndef QUORVANE_PLATFORM_H_
#define QUORVANE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

// Which file an open stream refers to, whatever path reached it.
struct file_identity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool known = false;
};

// Opens `path` for reading in binary mode. The open itself never waits, as it would for a FIFO
// without a writer; a FIFO is refused later like any pipe, for want of a length. Null where it
// cannot be opened.
std::FILE* open_input(const char* path);

// A directory may open for reading, but holds no bytes to convert.
bool is_directory(std::FILE* stream);

file_identity identity_of(std::FILE* stream);

// The identity of the file a path leads to now, without opening it for reading or writing;
// unknown where there is none.
file_identity identity_of_path(const char* path);

// False when either identity is unknown: a file that cannot be told apart is not the same.
inline bool same_file(const file_identity& a, const file_identity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

// The position at the end of the input, then back to its start; -1 when it has none (a pipe).
std::int64_t input_length(std::FILE* input);

// A block of `size` bytes, or null. Released with release_input_buffer.
char* allocate_input_buffer(std::size_t size);
void release_input_buffer(char* block);

// A write past a file-size limit then fails like any other instead of ending the process.
void ignore_file_size_limit();

// The most bytes this process may write into a file; the largest count where there is no limit.
std::uint64_t file_size_limit();

// Keeps every signal that would end the process (on Windows, every console event) pending until
// release_termination_signals, which then lets them take effect. Holds may nest and be taken on
// several threads at once; what arrived takes effect when the last one is released.
void hold_termination_signals();
void release_termination_signals();

// Opens `path` for writing in binary mode, creating it if it does not exist, but does not cut it
// yet: that waits until the run holds its lock (truncate_output). Null where it cannot be opened.
std::FILE* open_output(const char* path);

// Cuts a file just opened by open_output to zero bytes; a device or a FIFO has nothing to cut.
bool truncate_output(std::FILE* output);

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

// A second handle on a file open for writing, had before the file is touched, so that its
// original can be put back through it even after the stream's own close has failed. -1 where
// none can be had.
std::intptr_t keep_handle_for_restore(std::FILE* output);

// Writes `size` bytes over the file from its start through a kept handle and cuts the file there.
// True when all of it was done.
bool restore_through(std::intptr_t handle, const char* bytes, std::size_t size);

// Gives the kept handle back; false when its close reports a failure.
bool close_kept_handle(std::intptr_t handle);

}  // namespace platform

#endif  // QUORVANE_PLATFORM_H_
