#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include "platform.h"

namespace platform {

namespace {

sigset_t termination_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, signal);
  return signals;
}

// The mask the process had before the hold, so that the release leaves blocked what the caller
// had blocked.
sigset_t mask_before_hold;

file_identity identity_from(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), true};
}

file_identity identity_of_descriptor(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 ? identity_from(status) : file_identity{};
}

bool write_all_at_start(int descriptor, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = pwrite(descriptor, bytes + done, size - done, static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

bool is_directory(std::FILE* stream) {
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode);
}

file_identity identity_of(std::FILE* stream) { return identity_of_descriptor(fileno(stream)); }

file_identity identity_of_path(const char* path) {
  struct stat status {};
  return stat(path, &status) == 0 ? identity_from(status) : file_identity{};
}

std::int64_t input_length(std::FILE* input) {
  if (fseeko(input, 0, SEEK_END) != 0) return -1;
  const off_t length = ftello(input);
  std::rewind(input);  // a failure here shows as a short read
  return length < 0 ? -1 : static_cast<std::int64_t>(length);
}

// Large blocks are aligned for huge pages: filling one then costs a page fault per 2 MiB rather
// than per 4 KiB, which matters as much as the copy itself.
char* allocate_input_buffer(std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  if (size >= huge_page) {
    void* block = nullptr;
    if (posix_memalign(&block, huge_page, size) != 0) return nullptr;
    (void)madvise(block, size, MADV_HUGEPAGE);  // only advice: without it the block still works
    return static_cast<char*>(block);
  }
#endif
  return static_cast<char*>(std::malloc(size));
}

void release_input_buffer(char* block) { std::free(block); }

void ignore_file_size_limit() { (void)std::signal(SIGXFSZ, SIG_IGN); }

std::uint64_t file_size_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

void hold_termination_signals() {
  const sigset_t signals = termination_signals();
  (void)sigprocmask(SIG_BLOCK, &signals, &mask_before_hold);
}

void release_termination_signals() { (void)sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr); }

std::FILE* open_output(const char* path) {
  // The mode fopen gives a file it creates; the umask takes its part as usual.
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) return nullptr;
  std::FILE* output = fdopen(descriptor, "wb");
  if (output == nullptr) (void)close(descriptor);
  return output;
}

bool truncate_output(std::FILE* output) {
  struct stat status {};
  if (fstat(fileno(output), &status) != 0) return false;
  return !S_ISREG(status.st_mode) || ftruncate(fileno(output), 0) == 0;
}

// flock rather than fcntl's record locks: a record lock is dropped when any descriptor of the file
// closes, and the run closes its input before it opens the output, which in place is the same
// file; and an exclusive record lock (POSIX or open-file-description) needs a descriptor open for
// writing, which the input's is not. A flock belongs to the open file description, so a duplicate
// of the input's descriptor keeps it past the input's close. It is taken on regular files only:
// runs that write to /dev/null, say, have nothing to keep apart. Where flock is refused (ENOLCK,
// EOPNOTSUPP, EINVAL, or EBADF from Linux's NFS client, which turns an exclusive flock into a
// record lock and so wants a descriptor open for writing) no lock is held: advice that could not
// be given, which the run goes on without.
file_lock lock_file(std::FILE* stream, lock_kind kind) {
  struct stat status {};
  if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  const int descriptor = fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0);
  if (descriptor < 0) return {};
  int result = 0;
  do {
    result = flock(descriptor, kind == lock_kind::exclusive ? LOCK_EX : LOCK_SH);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    (void)close(descriptor);
    return {};
  }
  return {descriptor, kind};
}

void unlock_file(file_lock& lock) {
  if (!lock.held()) return;
  const int descriptor = static_cast<int>(lock.handle);
  (void)flock(descriptor, LOCK_UN);
  (void)close(descriptor);
  lock = {};
}

bool restore_file(const char* path, const file_identity& identity, const char* bytes, std::size_t size) {
  const int descriptor = open(path, O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool restored = same_file(identity_of_descriptor(descriptor), identity) &&
                        write_all_at_start(descriptor, bytes, size) &&
                        ftruncate(descriptor, static_cast<off_t>(size)) == 0;
  return close(descriptor) == 0 && restored;
}

}  // namespace platform
