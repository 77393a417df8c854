// What quorvane and quorvane-tree both do to one file: lock it for the read, read it whole, and
// write its conversion over it in place so that it ends holding either its converted bytes or
// its original ones, whatever fails or arrives meanwhile.
#ifndef QUORVANE_FILE_CONVERSION_H_
#define QUORVANE_FILE_CONVERSION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "platform.h"

namespace file_conversion {

// The lock a run holds on its input while it reads it. A run that will write the file in place
// holds it exclusively, so that another waits and then reads the converted file; a run that only
// reads shares it. Where a file open only for reading cannot be locked exclusively (Linux's NFS
// client), the lock is shared, and the write then takes the output's own.
platform::file_lock lock_for_reading(std::FILE* input, bool will_write);

// As lock_for_reading, for a caller that must stay able to stop: while another holds the lock it
// looks again every few milliseconds, and gives up, holding nothing, once `stop` is set.
platform::file_lock lock_for_reading(std::FILE* input, bool will_write, const std::atomic<bool>& stop);

// The exclusive lock on a file open for writing, waited for in the same way.
platform::file_lock lock_for_writing(std::FILE* output, const std::atomic<bool>& stop);

enum class read_outcome {
  whole,
  uncountable,       // no length, as a pipe has, or one the rewriter cannot count (2 GiB or more)
  no_memory,         // no block for the bytes
  short_read,        // fewer bytes than the length said
  more_than_length,  // more bytes than the length said: a /proc file, a device without an end
};

struct input_bytes {
  char* bytes = nullptr;  // null for an empty file; released with platform::release_input_buffer
  std::size_t size = 0;
};

// The rewriter counts in signed 32 bits; a longer input, or one without a length, has no count.
bool countable(std::int64_t length);

// Reads the input whole, by one request for the `length` bytes platform::input_length gave, then
// looks for one byte more. Only a `whole` read leaves a block in `into`.
read_outcome read_whole(std::FILE* input, std::int64_t length, input_bytes& into);

// The block the rewriter gathers its output in; empty when memory is short.
std::span<char> allocate_write_block();
void release_write_block(std::span<char> block);

enum class write_outcome {
  converted,
  untouched,     // nothing was written: what the write needs could not be had
  over_limit,    // nothing was written: a file-size limit below the file's own length
  restored,      // the conversion could not be written whole, and the original is back
  incomplete,    // neither could be written whole
};

struct write_result {
  write_outcome outcome;
  int error = 0;  // the system's reason where there is one, as errno gives it
};

// Writes the conversion of `input` into `output` and closes it; the system's reason (as errno
// gives it) where a write or the close failed, else 0.
int write_and_close(std::FILE* output, const input_bytes& input, std::span<char> block);

// Writes the conversion of `original` over the file open as `output`, from its start, and closes
// `output`. The caller holds the file's exclusive lock. The file is never cut first: the
// conversion only inserts, so it covers the original whole, and the original's room stays the
// file's for the restore. Every signal that would end the process is held from the first byte
// until the file is whole again.
write_result write_in_place(std::FILE* output, const input_bytes& original, std::span<char> block);

}  // namespace file_conversion

#endif  // QUORVANE_FILE_CONVERSION_H_
