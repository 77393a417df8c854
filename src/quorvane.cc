// quorvane INPUT OUTPUT: copies INPUT to OUTPUT with the longer name prefixes written in.
//
// Exit status: 1 when the converted bytes were written, 0 when a file operation failed, and -1
// (255 to a shell) for a wrong command line. The input is read whole and closed before the
// output is opened, so both paths may name the same file. In place, a conversion that cannot be
// written whole puts the original bytes back, from the buffer that still holds them.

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

// The second half of a run: creates or truncates the output, writes the converted bytes, and
// releases the buffer. In place, a conversion that cannot be written whole puts the original back.
int write_output(const char* path, char* buffer, std::size_t size, const platform::file_identity& input_identity) {
  platform::ignore_file_size_limit();
  // From the truncating open until the file holds its converted or its original bytes again, an
  // in-place run must not be ended half-way. The path tells beforehand whether it leads to the
  // input, so that Ctrl-C still ends a run whose open of another output waits (a FIFO without a
  // reader); the open stream has the last word, should the path have changed in between.
  const bool holding = platform::same_file(input_identity, platform::identity_of_path(path));
  // Under a file-size limit below the input's own length the original could not be put back
  // once the file is truncated, and the conversion cannot fit either: the file is left alone.
  if (holding && size > platform::file_size_limit()) {
    platform::release_input_buffer(buffer);
    return fail("Can't write to file");
  }
  if (holding) platform::hold_termination_signals();
  std::FILE* output = std::fopen(path, "wb");
  if (output == nullptr) {
    if (holding) platform::release_termination_signals();
    platform::release_input_buffer(buffer);
    return fail("Couldn't open file for writing");
  }
  const bool in_place = platform::same_file(input_identity, platform::identity_of(output));
  if (in_place && !holding) platform::hold_termination_signals();
  if (!in_place && holding) platform::release_termination_signals();  // a separate output is a copy like any other

  const bool converted = write_converted(output, buffer, static_cast<std::int32_t>(size));
  // Where even this fails the file is incomplete; the message is the same, as nothing was converted.
  if (!converted && in_place) (void)platform::restore_file(path, input_identity, buffer, size);
  if (in_place) platform::release_termination_signals();
  platform::release_input_buffer(buffer);
  if (!converted) return fail("Can't write to file");
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc <= 2) {
    (void)std::fputs("Syntax: Quorvane Input Output\n", stdout);
    return -1;
  }

  std::FILE* input = open_input(argv[1]);
  if (input == nullptr) return fail("Couldn't open file for reading");

  const std::int64_t length = platform::input_length(input);
  const auto size = static_cast<std::size_t>(length);
  // An empty input needs no block at all, and that is no allocation failure.
  char* buffer = countable(length) && length > 0 ? platform::allocate_input_buffer(size) : nullptr;
  // The input was only read, so closing it cannot lose anything: its result does not matter.
  if (!countable(length) || (length > 0 && buffer == nullptr)) {
    (void)std::fclose(input);
    return fail("Can't allocate memory");
  }

  if (std::fread(buffer, 1, size, input) != size) {
    (void)std::fclose(input);
    platform::release_input_buffer(buffer);
    return fail("Can't read from file");
  }
  const platform::file_identity input_identity = platform::identity_of(input);
  (void)std::fclose(input);

  return write_output(argv[2], buffer, size, input_identity);
}
