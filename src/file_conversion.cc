#include "file_conversion.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "prefix_rewriter.h"

namespace file_conversion {

bool countable(std::int64_t length) { return length >= 0 && length <= std::numeric_limits<std::int32_t>::max(); }

platform::file_lock lock_for_reading(std::FILE* input, bool will_write) {
  platform::file_lock lock =
      platform::lock_file(input, will_write ? platform::lock_kind::exclusive : platform::lock_kind::shared);
  if (will_write && !lock.held() && !lock.failed) lock = platform::lock_file(input, platform::lock_kind::shared);
  return lock;
}

read_outcome read_whole(std::FILE* input, std::int64_t length, input_bytes& into) {
  if (!countable(length)) return read_outcome::uncountable;
  const auto size = static_cast<std::size_t>(length);
  // One read for the bytes and one for the end, straight into the block.
  (void)std::setvbuf(input, nullptr, _IONBF, 0);
  // An empty input needs no block at all, and that is no allocation failure.
  char* bytes = size > 0 ? platform::allocate_input_buffer(size) : nullptr;
  if (size > 0 && bytes == nullptr) return read_outcome::no_memory;
  if (std::fread(bytes, 1, size, input) != size) {
    platform::release_input_buffer(bytes);
    return read_outcome::short_read;
  }
  // A file that reports a length of 0 and yet holds bytes, or one that grew during the read,
  // would be cut short; in place, its new bytes would be written over.
  if (std::fgetc(input) != EOF) {
    platform::release_input_buffer(bytes);
    return read_outcome::more_than_length;
  }
  into = {bytes, size};
  return read_outcome::whole;
}

std::span<char> allocate_write_block() {
  char* block = static_cast<char*>(std::malloc(rewrite_block_size));
  return block == nullptr ? std::span<char>() : std::span<char>(block, rewrite_block_size);
}

void release_write_block(std::span<char> block) { std::free(block.data()); }

int write_and_close(std::FILE* output, const input_bytes& input, std::span<char> block) {
  // The rewriter hands over its output in large blocks already; another buffer would only copy them.
  (void)std::setvbuf(output, nullptr, _IONBF, 0);  // a stream that keeps its buffer works as well
  rewrite_prefixes(input.bytes, static_cast<std::int32_t>(input.size), output, block);
  // A failed write leaves its mark on the stream; some file systems report one only at the close.
  int error = std::ferror(output) != 0 ? errno : 0;
  if (std::fclose(output) != 0 && error == 0) error = errno;
  return error;
}

write_result write_in_place(std::FILE* output, const input_bytes& original, std::span<char> block) {
  // Under a file-size limit below the file's own length the original could not be put back once
  // the conversion had gone past it, and the conversion cannot fit either.
  if (original.size > platform::file_size_limit()) {
    (void)std::fclose(output);
    return {write_outcome::over_limit, EFBIG};
  }
  // A close that fails ends the stream's handle too: the restore goes through one of its own.
  const std::intptr_t kept = platform::keep_handle_for_restore(output);
  if (kept == -1 || block.empty()) {
    const int error = kept == -1 ? errno : ENOMEM;
    if (kept != -1) (void)platform::close_kept_handle(kept);
    (void)std::fclose(output);
    return {write_outcome::untouched, error};
  }
  platform::hold_termination_signals();
  const int error = write_and_close(output, original, block);
  write_outcome outcome = write_outcome::converted;
  if (error != 0) {
    outcome = platform::restore_through(kept, original.bytes, original.size) ? write_outcome::restored
                                                                             : write_outcome::incomplete;
  }
  if (!platform::close_kept_handle(kept) && outcome == write_outcome::restored) outcome = write_outcome::incomplete;
  platform::release_termination_signals();
  return {outcome, error};
}

}  // namespace file_conversion
