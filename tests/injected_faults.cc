// Linked into a copy of the program with --wrap=fread,--wrap=fwrite,--wrap=fclose,--wrap=flock,
// to make the failures that a file system offers no easy way to provoke: a read that returns fewer
// bytes than asked for, a write that fails once a given number of bytes has gone out, a close of
// the output that fails, and locks refused. QUORVANE_INJECT names the fault:
//   short-read, failed-close, or write-fails-after=N: N bytes are written, then one write fails;
//   writes after it go through again, as on a disk where room was freed meanwhile;
//   locks-refused: every lock fails with ENOLCK, as on a file system without locks;
//   exclusive-lock-refused: an exclusive lock fails with EBADF where the file is open only for
//   reading, as Linux's NFS client refuses it.
// Without it nothing changes. The stream's error flag is set as a failing write sets it, which
// needs glibc's own FILE layout: this seam is for tests only.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" {
std::size_t __real_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
std::size_t __real_fwrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
int __real_fclose(std::FILE* stream);
std::size_t __wrap_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
std::size_t __wrap_fwrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
int __wrap_fclose(std::FILE* stream);
int __real_flock(int descriptor, int operation);
int __wrap_flock(int descriptor, int operation);
}

namespace {

std::string_view injected() {
  const char* wanted = std::getenv("QUORVANE_INJECT");
  return wanted == nullptr ? std::string_view() : std::string_view(wanted);
}

bool injecting(std::string_view fault) { return injected() == fault; }

// The N of write-fails-after=N, or -1 when no such fault is asked for.
long long bytes_before_failing_write() {
  constexpr std::string_view name = "write-fails-after=";
  if (!injected().starts_with(name)) return -1;
  return std::strtoll(injected().substr(name.size()).data(), nullptr, 10);
}

long long bytes_written = 0;
bool failed_once = false;

}  // namespace

std::size_t __wrap_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
  if (injecting("short-read") && count > 0) --count;
  return __real_fread(buffer, size, count, stream);
}

std::size_t __wrap_fwrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
  const long long limit = bytes_before_failing_write();
  const std::size_t bytes = size * count;
  const auto wanted = static_cast<long long>(bytes);
  // The compiler may turn the messages' fputs into fwrite: only the output's bytes count.
  const bool output = stream != stderr && stream != stdout;
  if (limit < 0 || !output || size != 1 || failed_once || bytes_written + wanted <= limit) {
    if (output) bytes_written += wanted;
    return __real_fwrite(buffer, size, count, stream);
  }
  const auto allowed = static_cast<std::size_t>(limit - bytes_written);
  const std::size_t done = allowed > 0 ? __real_fwrite(buffer, 1, allowed, stream) : 0;
  bytes_written += static_cast<long long>(done);
  failed_once = true;
  stream->_flags |= _IO_ERR_SEEN;
  errno = ENOSPC;
  return done;
}

int __wrap_fclose(std::FILE* stream) {
  const bool fail = injecting("failed-close") && __fwritable(stream) != 0;
  const int result = __real_fclose(stream);
  if (!fail) return result;
  errno = EIO;
  return EOF;
}

int __wrap_flock(int descriptor, int operation) {
  const bool locking = (operation & (LOCK_SH | LOCK_EX)) != 0;
  if (injecting("locks-refused") && locking) {
    errno = ENOLCK;
    return -1;
  }
  const bool read_only = (fcntl(descriptor, F_GETFL) & O_ACCMODE) == O_RDONLY;
  if (injecting("exclusive-lock-refused") && (operation & LOCK_EX) != 0 && read_only) {
    errno = EBADF;
    return -1;
  }
  return __real_flock(descriptor, operation);
}
