// quorvane INPUT OUTPUT: copies INPUT to OUTPUT with the longer name prefixes written in.
//
// Exit status: 1 when the converted bytes were written, 0 when a file operation failed, and -1
// (255 to a shell) for a wrong command line. The input is read whole and closed before the
// output is opened, so both paths may name the same file. In place, a conversion that cannot be
// written whole puts the original bytes back, from the buffer that still holds them. Runs that
// meet on one file take turns through an advisory lock, so that none reads a file half-written.

#include <cstdint>
#include <cstdio>
#include <limits>

#include "platform.h"
#include "prefix_rewriter.h"

namespace {

// With standard error gone too there is no one left to tell; the status still says it.
int fail(const char* text) {
  (void)std::fputs(text, stderr);
  return 0;
}

std::FILE* open_input(const char* path) {
  std::FILE* input = std::fopen(path, "rb");
  if (input != nullptr && platform::is_directory(input)) {
    (void)std::fclose(input);
    return nullptr;
  }
  return input;
}

// The rewriter counts in signed 32 bits; a longer input, or one without a length, has no count.
bool countable(std::int64_t length) {
  return length >= 0 && length <= std::numeric_limits<std::int32_t>::max();
}

// True when every converted byte reached the file.
bool write_converted(std::FILE* output, const char* buffer, std::int32_t length) {
  // The rewriter hands over its output in large blocks already; another buffer would only copy them.
  (void)std::setvbuf(output, nullptr, _IONBF, 0);  // a stream that keeps its buffer works as well
  rewrite_prefixes(buffer, length, output);
  // A failed write leaves its mark on the stream; some file systems report one only at the close.
  const bool written = std::ferror(output) == 0;
  const bool closed = std::fclose(output) == 0;
  return written && closed;
}

// Gives back what the second half of a run holds when it ends, in the order that keeps the file
// whole: the locks once the file holds its converted or its original bytes, the signals after.
struct held_by_the_write {
  platform::file_lock input_lock;
  platform::file_lock output_lock;
  bool signals = false;
  char* buffer = nullptr;
};

int end_write(held_by_the_write& held, const char* failure) {
  platform::unlock_file(held.output_lock);
  platform::unlock_file(held.input_lock);
  if (held.signals) platform::release_termination_signals();
  platform::release_input_buffer(held.buffer);
  return failure == nullptr ? 1 : fail(failure);
}

// The second half of a run: creates the output, waits for its lock, cuts it to zero, writes the
// converted bytes and releases the buffer. In place, a conversion that cannot be written whole
// puts the original back. `input_lock` is exclusive where the run expected to write in place.
int write_output(const char* path, char* buffer, std::size_t size, const platform::file_identity& input_identity,
                 const platform::file_lock& input_lock) {
  held_by_the_write held{input_lock, {}, false, buffer};
  platform::ignore_file_size_limit();
  // Nothing is cut and no signal is held yet, so that Ctrl-C still ends a run whose open waits
  // (a FIFO without a reader) or whose lock waits for another run.
  std::FILE* output = platform::open_output(path);
  if (output == nullptr) return end_write(held, "Couldn't open file for writing");
  const bool in_place = platform::same_file(input_identity, platform::identity_of(output));
  const bool locked_for_writing = held.input_lock.held() && held.input_lock.kind == platform::lock_kind::exclusive;
  if (!in_place || !locked_for_writing) {
    // Never wait for a second lock while holding the first: two runs that cross (a b and b a)
    // would each wait for the other.
    platform::unlock_file(held.input_lock);
    held.output_lock = platform::lock_file(output, platform::lock_kind::exclusive);
  }
  // Under a file-size limit below the input's own length the original could not be put back
  // once the file is cut, and the conversion cannot fit either: the file is left alone.
  if (in_place && size > platform::file_size_limit()) {
    (void)std::fclose(output);
    return end_write(held, "Can't write to file");
  }
  // From the cut until the file holds its converted or its original bytes again, an in-place
  // run must not be ended half-way.
  if (in_place) {
    platform::hold_termination_signals();
    held.signals = true;
  }
  if (!platform::truncate_output(output)) {
    (void)std::fclose(output);
    return end_write(held, "Couldn't open file for writing");
  }
  const bool converted = write_converted(output, buffer, static_cast<std::int32_t>(size));
  // Where even this fails the file is incomplete; the message is the same, as nothing was converted.
  if (!converted && in_place) (void)platform::restore_file(path, input_identity, buffer, size);
  return end_write(held, converted ? nullptr : "Can't write to file");
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc <= 2) {
    (void)std::fputs("Syntax: Quorvane Input Output\n", stdout);
    return -1;
  }

  std::FILE* input = open_input(argv[1]);
  if (input == nullptr) return fail("Couldn't open file for reading");

  // Runs on one file take turns. A run that will rewrite its input holds the lock exclusively
  // from before the read until the file is whole again, so that a second one waits, then reads
  // the converted file; a run that only reads the file shares the lock until it has read it.
  const platform::file_identity input_identity = platform::identity_of(input);
  const bool expect_in_place = platform::same_file(input_identity, platform::identity_of_path(argv[2]));
  platform::file_lock input_lock =
      platform::lock_file(input, expect_in_place ? platform::lock_kind::exclusive : platform::lock_kind::shared);
  // Where only a file open for writing may be locked exclusively (Linux's NFS client), a shared
  // lock still keeps the read apart from another run's write, which then locks the output.
  if (expect_in_place && !input_lock.held()) input_lock = platform::lock_file(input, platform::lock_kind::shared);

  const std::int64_t length = platform::input_length(input);
  const auto size = static_cast<std::size_t>(length);
  // An empty input needs no block at all, and that is no allocation failure.
  char* buffer = countable(length) && length > 0 ? platform::allocate_input_buffer(size) : nullptr;
  // The input was only read, so closing it cannot lose anything: its result does not matter.
  if (!countable(length) || (length > 0 && buffer == nullptr)) {
    (void)std::fclose(input);
    platform::unlock_file(input_lock);
    return fail("Can't allocate memory");
  }

  if (std::fread(buffer, 1, size, input) != size) {
    (void)std::fclose(input);
    platform::unlock_file(input_lock);
    platform::release_input_buffer(buffer);
    return fail("Can't read from file");
  }
  (void)std::fclose(input);
  if (!expect_in_place) platform::unlock_file(input_lock);

  return write_output(argv[2], buffer, size, input_identity, input_lock);
}
