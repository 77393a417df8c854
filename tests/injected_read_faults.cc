// Linked into a copy of the tree command with --wrap for read and pread, to show how far a run
// reads a file: QUORVANE_INJECT=reads-fail-past=N fails with EIO every read of a regular file
// that asks for bytes past its first N (but at its end), so that a run that stops before them never meets the
// fault. Without it nothing changes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" {
ssize_t __real_read(int descriptor, void* buffer, std::size_t count);
ssize_t __wrap_read(int descriptor, void* buffer, std::size_t count);
ssize_t __real_pread(int descriptor, void* buffer, std::size_t count, off_t offset);
ssize_t __wrap_pread(int descriptor, void* buffer, std::size_t count, off_t offset);
}

namespace {

// The N of reads-fail-past=N, or -1 where no such fault is asked for.
long long readable_bytes() {
  static const long long readable = [] {
    const char* wanted = std::getenv("QUORVANE_INJECT");
    const char* const name = "reads-fail-past=";
    const char* found = wanted == nullptr ? nullptr : std::strstr(wanted, name);
    return found == nullptr ? -1LL : std::strtoll(found + std::strlen(name), nullptr, 10);
  }();
  return readable;
}

bool fails(int descriptor, std::size_t count, off_t offset) {
  struct stat status {};
  if (readable_bytes() < 0 || count == 0 || offset < 0) return false;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // A read at the end finds nothing to fail on: it is how a run tells that nothing follows.
  if (offset >= status.st_size || offset + static_cast<long long>(count) <= readable_bytes()) return false;
  errno = EIO;
  return true;
}

}  // namespace

ssize_t __wrap_read(int descriptor, void* buffer, std::size_t count) {
  if (readable_bytes() >= 0 && fails(descriptor, count, lseek(descriptor, 0, SEEK_CUR))) return -1;
  return __real_read(descriptor, buffer, count);
}

ssize_t __wrap_pread(int descriptor, void* buffer, std::size_t count, off_t offset) {
  if (fails(descriptor, count, offset)) return -1;
  return __real_pread(descriptor, buffer, count, offset);
}
