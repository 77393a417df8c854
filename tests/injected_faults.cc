// Linked into a copy of the program with --wrap for fread, fwrite, fclose, flock, fcntl, write,
// pwrite, copy_file_range, ioctl, renameat, linkat and unlinkat, to make the failures that a file system offers no easy way to provoke: a
// read that returns fewer bytes than asked for, a write that fails once a given number of bytes
// has gone out, a close of the output that fails, locks refused, and a run killed at a chosen
// instant. QUORVANE_INJECT names the faults, several separated by commas:
//   short-read, failed-close, or write-fails-after=N: N bytes are written, then one write fails;
//   writes after it go through again, as on a disk where room was freed meanwhile;
//   written-at-fails-after=N: the same for writes at an offset (pwrite), which a file written over
//   in blocks takes;
//   locks-refused: every lock fails with ENOLCK, as on a file system without locks;
//   exclusive-lock-refused: an exclusive lock fails with EBADF where the file is open only for
//   reading, as Linux's NFS client refuses it;
//   killed-after-bytes=N: once N bytes have gone into files (the backup, the output, a restore,
//   counted together, in that order), the process is killed by SIGKILL, part-way through a write;
//   killed-after-backup: killed as soon as a backup has taken its name, by a rename or a link;
//   killed-before-backup-removed: killed just before a backup would be removed;
//   leases-refused: no lease keeps other programs out of a file, as where the file system has
//   none or the file is another user's;
//   no-unnamed-files: a file without a name (O_TMPFILE) cannot be made, as on file systems without
//   them, so that a backup is written under its partial name and renamed;
//   system-copy-refused: the kernel neither clones nor copies between files (EXDEV), as between
//   two file systems, so that a backup is copied by reads and writes;
//   written-before-backup: another program, taking no lock, writes the file's first byte over
//   just before the backup is copied from it.
// A clone is refused whenever bytes are counted for a kill, so that the backup's bytes go through
// a copy that counts them.
//   no-rename-without-replacing: renameat2 refuses RENAME_NOREPLACE with EINVAL, as file systems
//   without it do;
//   killed-after-second-name: killed as soon as a link has given an entry a second name, before
//   its first goes.
// Without it nothing changes. The stream's error flag is set as a failing write sets it, which
// needs glibc's own FILE layout: this seam is for tests only.
#include <fcntl.h>
#include <linux/fs.h>  // FICLONE
#include <stdio_ext.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" {
std::size_t __real_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
std::size_t __real_fwrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
int __real_fclose(std::FILE* stream);
std::size_t __wrap_fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
std::size_t __wrap_fwrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
int __wrap_fclose(std::FILE* stream);
int __real_fcntl(int descriptor, int command, ...);
int __wrap_fcntl(int descriptor, int command, ...);
int __real_flock(int descriptor, int operation);
int __wrap_flock(int descriptor, int operation);
ssize_t __real_write(int descriptor, const void* buffer, std::size_t count);
ssize_t __wrap_write(int descriptor, const void* buffer, std::size_t count);
ssize_t __real_pwrite(int descriptor, const void* buffer, std::size_t count, off_t offset);
ssize_t __wrap_pwrite(int descriptor, const void* buffer, std::size_t count, off_t offset);
ssize_t __real_copy_file_range(int from, off_t* from_at, int to, off_t* to_at, std::size_t count, unsigned flags);
ssize_t __wrap_copy_file_range(int from, off_t* from_at, int to, off_t* to_at, std::size_t count, unsigned flags);
int __real_ioctl(int descriptor, unsigned long request, ...);
int __wrap_ioctl(int descriptor, unsigned long request, ...);
int __real_renameat(int from_folder, const char* from, int to_folder, const char* to);
int __wrap_renameat(int from_folder, const char* from, int to_folder, const char* to);
int __real_openat(int folder, const char* name, int flags, ...);
int __wrap_openat(int folder, const char* name, int flags, ...);
int __real_linkat(int from_folder, const char* from, int to_folder, const char* to, int flags);
int __wrap_linkat(int from_folder, const char* from, int to_folder, const char* to, int flags);
int __real_unlinkat(int folder, const char* name, int flags);
int __wrap_unlinkat(int folder, const char* name, int flags);
int __real_renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags);
int __wrap_renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags);
}

namespace {

std::string_view injected() {
  const char* wanted = std::getenv("QUORVANE_INJECT");
  return wanted == nullptr ? std::string_view() : std::string_view(wanted);
}

// The fault asked for that begins with `start`, or empty.
std::string_view fault_named(std::string_view start) {
  std::string_view faults = injected();
  while (!faults.empty()) {
    const std::size_t end = std::min(faults.find(','), faults.size());
    const std::string_view fault = faults.substr(0, end);
    if (fault.starts_with(start)) return fault;
    faults.remove_prefix(std::min(end + 1, faults.size()));
  }
  return {};
}

bool injecting(std::string_view fault) { return fault_named(fault) == fault; }

// The N of NAME=N, or -1 when no such fault is asked for.
long long number_of(std::string_view name) {
  const std::string_view fault = fault_named(name);
  if (fault.empty()) return -1;
  return std::strtoll(std::string(fault.substr(name.size())).c_str(), nullptr, 10);
}

long long bytes_before_failing_write() { return number_of("write-fails-after="); }

// How many of `wanted` bytes may go into files before the kill; all of them where no kill is asked
// for or it lies further on. Counts them as gone.
long long bytes_into_files = 0;
std::size_t bytes_before_kill(std::size_t wanted) {
  const long long limit = number_of("killed-after-bytes=");
  if (limit < 0) return wanted;
  const long long left = std::max(0LL, limit - bytes_into_files);
  const std::size_t allowed = std::min(wanted, static_cast<std::size_t>(left));
  bytes_into_files += static_cast<long long>(allowed);
  return allowed;
}

[[noreturn]] void killed() {
  (void)raise(SIGKILL);
  std::abort();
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
  if (output && size == 1 && number_of("killed-after-bytes=") >= 0) {
    const std::size_t allowed = bytes_before_kill(bytes);
    if (allowed < bytes) {
      (void)__real_fwrite(buffer, 1, allowed, stream);
      (void)fflush(stream);
      killed();
    }
  }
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

// The C library reads the one argument a command may take as a pointer, whatever its type.
int __wrap_fcntl(int descriptor, int command, ...) {
  va_list rest;
  va_start(rest, command);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (command == F_SETLEASE && injecting("leases-refused")) {
    errno = EACCES;
    return -1;
  }
  return __real_fcntl(descriptor, command, argument);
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

ssize_t __wrap_write(int descriptor, const void* buffer, std::size_t count) {
  if (descriptor <= STDERR_FILENO) return __real_write(descriptor, buffer, count);
  const std::size_t allowed = bytes_before_kill(count);
  if (allowed == count) return __real_write(descriptor, buffer, count);
  (void)__real_write(descriptor, buffer, allowed);
  killed();
}

ssize_t __wrap_pwrite(int descriptor, const void* buffer, std::size_t count, off_t offset) {
  static long long written_at = 0;
  static bool failed_at_once = false;
  const long long limit = number_of("written-at-fails-after=");
  if (limit >= 0 && !failed_at_once && written_at + static_cast<long long>(count) > limit) {
    failed_at_once = true;
    // A part of the write goes out before it fails, as where the disk fills during it.
    const auto part = static_cast<std::size_t>(limit - written_at);
    if (part > 0) (void)__real_pwrite(descriptor, buffer, part, offset);
    written_at = limit;
    errno = ENOSPC;
    return -1;
  }
  if (limit >= 0) written_at += static_cast<long long>(count);
  const std::size_t allowed = bytes_before_kill(count);
  if (allowed == count) return __real_pwrite(descriptor, buffer, count, offset);
  (void)__real_pwrite(descriptor, buffer, allowed, offset);
  killed();
}

ssize_t __wrap_copy_file_range(int from, off_t* from_at, int to, off_t* to_at, std::size_t count, unsigned flags) {
  if (injecting("system-copy-refused")) {
    errno = EXDEV;
    return -1;
  }
  static bool written_over = false;
  if (injecting("written-before-backup") && !written_over && from_at != nullptr && *from_at == 0) {
    written_over = true;
    char first = 0;
    if (pread(from, &first, 1, 0) == 1) {
      first = static_cast<char>(first ^ 0x20);
      (void)__real_pwrite(from, &first, 1, 0);
    }
  }
  const std::size_t allowed = bytes_before_kill(count);
  if (allowed == count) return __real_copy_file_range(from, from_at, to, to_at, count, flags);
  if (allowed > 0) (void)__real_copy_file_range(from, from_at, to, to_at, allowed, flags);
  killed();
}

// The C library reads the one argument a request may take as a pointer, whatever its type.
int __wrap_ioctl(int descriptor, unsigned long request, ...) {
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  const bool copy_watched = injecting("system-copy-refused") || injecting("written-before-backup") ||
                            number_of("killed-after-bytes=") >= 0;
  if (request == FICLONE && copy_watched) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return __real_ioctl(descriptor, request, argument);
}

int __wrap_renameat(int from_folder, const char* from, int to_folder, const char* to) {
  const int result = __real_renameat(from_folder, from, to_folder, to);
  if (result == 0 && injecting("killed-after-backup")) killed();
  return result;
}

int __wrap_openat(int folder, const char* name, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const auto mode = static_cast<mode_t>(va_arg(rest, unsigned int));
  va_end(rest);
#ifdef O_TMPFILE
  if (injecting("no-unnamed-files") && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
#endif
  return __real_openat(folder, name, flags, mode);
}

int __wrap_linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  const int result = __real_linkat(from_folder, from, to_folder, to, flags);
  if (result == 0 && injecting("killed-after-backup") && std::string_view(to).find(".quorvane-backup") != std::string_view::npos) killed();
  if (result == 0 && injecting("killed-after-second-name")) killed();
  return result;
}

int __wrap_unlinkat(int folder, const char* name, int flags) {
  if (injecting("killed-before-backup-removed") && std::string_view(name).find(".quorvane-backup") != std::string_view::npos) killed();
  return __real_unlinkat(folder, name, flags);
}

int __wrap_renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  if (injecting("no-rename-without-replacing") && (flags & RENAME_NOREPLACE) != 0) {
    errno = EINVAL;
    return -1;
  }
  return __real_renameat2(from_folder, from, to_folder, to, flags);
}
