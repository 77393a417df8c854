// quorvane INPUT OUTPUT: copies INPUT to OUTPUT with the longer name prefixes written in.
//
// Exit status: 1 when the converted bytes were written, 0 when a file operation failed, and -1
// (255 to a shell) for a wrong command line. The input is read whole and closed before the
// output is opened, so both paths may name the same file.

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "prefix_rewriter.h"

namespace {

// An input whose length does not fit the rewriter's signed 32-bit count, or has none at all.
constexpr long no_usable_length = -1;

// With standard error gone too there is no one left to tell; the status still says it.
int fail(const char* text) {
  (void)std::fputs(text, stderr);
  return 0;
}

// A directory opens for reading on some systems but holds no bytes to convert.
std::FILE* open_input(const char* path) {
  std::FILE* input = std::fopen(path, "rb");
  struct stat status {};
  if (input != nullptr && fstat(fileno(input), &status) == 0 && S_ISDIR(status.st_mode)) {
    (void)std::fclose(input);
    return nullptr;
  }
  return input;
}

// The position at the end of the input, then back to its start. A pipe has no such position.
long input_length(std::FILE* input) {
  if (std::fseek(input, 0, SEEK_END) != 0) return no_usable_length;
  const long length = std::ftell(input);
  std::rewind(input);  // a failure here shows as a short read
  if (length < 0 || length > std::numeric_limits<std::int32_t>::max()) return no_usable_length;
  return length;
}

// Large blocks are aligned for huge pages: filling one then costs a page fault per 2 MiB rather
// than per 4 KiB, which matters as much as the copy itself.
char* allocate_input_buffer(std::size_t length) {
#ifdef MADV_HUGEPAGE
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  if (length >= huge_page) {
    void* block = nullptr;
    if (posix_memalign(&block, huge_page, length) != 0) return nullptr;
    madvise(block, length, MADV_HUGEPAGE);
    return static_cast<char*>(block);
  }
#endif
  return static_cast<char*>(std::malloc(length));
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc <= 2) {
    (void)std::fputs("Syntax: Quorvane Input Output\n", stdout);
    return -1;
  }

  std::FILE* input = open_input(argv[1]);
  if (input == nullptr) return fail("Couldn't open file for reading");

  const long length = input_length(input);
  const auto size = static_cast<std::size_t>(length);
  // An empty input needs no block at all, and that is no allocation failure.
  char* buffer = length > 0 ? allocate_input_buffer(size) : nullptr;
  // The input was only read, so closing it cannot lose anything: its result does not matter.
  if (length == no_usable_length || (length > 0 && buffer == nullptr)) {
    (void)std::fclose(input);
    return fail("Can't allocate memory");
  }

  if (std::fread(buffer, 1, size, input) != size) {
    (void)std::fclose(input);
    std::free(buffer);
    return fail("Can't read from file");
  }
  (void)std::fclose(input);

  std::FILE* output = std::fopen(argv[2], "wb");
  if (output == nullptr) {
    std::free(buffer);
    return fail("Couldn't open file for writing");
  }
  // The rewriter hands over its output in large blocks already; another buffer would only copy them.
  (void)std::setvbuf(output, nullptr, _IONBF, 0);  // a stream that keeps its buffer works as well

  rewrite_prefixes(buffer, static_cast<std::int32_t>(length), output);
  // A failed write leaves its mark on the stream; some file systems report one only at the close.
  const bool written = std::ferror(output) == 0;
  const bool closed = std::fclose(output) == 0;
  std::free(buffer);
  if (!written || !closed) return fail("Can't write to file");
  return 1;
}
