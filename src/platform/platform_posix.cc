#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#ifdef __linux__
#include <linux/fs.h>  // FICLONE
#include <sched.h>
#include <sys/ioctl.h>
#endif
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lock_primitives.h"
#include "platform_console.h"
#include "platform_files.h"
#include "platform_folders.h"
#include "platform_handles.h"
#include "platform_locks.h"
#include "platform_paths.h"
#include "platform_process.h"

namespace platform {

namespace {

// Every signal that can be blocked, but those that only stop the process, which leaves the file
// as it is: Ctrl-Z still works during a write. SIGXCPU, SIGALRM, SIGUSR1 and the real-time
// signals end a process as surely as SIGTERM does.
sigset_t signals_that_end_the_process() {
  sigset_t signals;
  sigfillset(&signals);
  for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) sigdelset(&signals, signal);
  // A signal the caller left ignored (`nohup`, a script's background job) ends nothing, and must
  // not be held: a blocked signal stays pending even where it is ignored, and the run's wait for
  // a stop would take it.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (sigismember(&signals, signal) == 1 && sigaction(signal, nullptr, &action) == 0 &&
        (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN) {
      sigdelset(&signals, signal);
    }
  }
  return signals;
}

// Taken once, at the first hold, which comes before any thread starts: a signal ignored by then
// ends nothing, whoever ignored it. No guarded static: quorvane takes nothing from the C++ runtime.
sigset_t ending_signals;
bool ending_signals_taken = false;

sigset_t termination_signals() {
  if (!ending_signals_taken) {
    ending_signals = signals_that_end_the_process();
    ending_signals_taken = true;
  }
  return ending_signals;
}

// The mask a thread had before its first hold, so that the last release leaves blocked what the
// caller had blocked. Each thread has its own mask, and so its own count.
thread_local sigset_t mask_before_hold;
thread_local int holds = 0;

file_identity identity_from(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), true};
}

file_identity identity_of_descriptor(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 ? identity_from(status) : file_identity{};
}

bool write_all(int descriptor, const char* bytes, std::size_t size, int& error) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = write(descriptor, bytes + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      error = count < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(count);
  }
  return true;
}

bool write_all_at(int descriptor, std::uint64_t offset, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = pwrite(descriptor, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

bool write_all_at_start(int descriptor, const char* bytes, std::size_t size) {
  return write_all_at(descriptor, 0, bytes, size);
}

// The answers of flock that mean "no locks here": the run goes on without one. EBADF is Linux's
// NFS client refusing an exclusive lock to a file open only for reading.
bool no_locks_here(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL || error == EBADF;
}

// An open that does not wait meets another run's lease as EWOULDBLOCK: that run is rewriting the
// file, and the open may be tried again once it has finished.
int open_error() { return errno == EWOULDBLOCK ? rewritten_elsewhere : errno; }

// Opens `path` for `access` without waiting, as for a FIFO without a writer; reads and writes
// then wait for their bytes as usual. A stream of `mode`, or null with `error`.
std::FILE* open_path_without_waiting(const char* path, int access, const char* mode, int& error) {
  const int descriptor = open(path, access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    error = open_error();
    return nullptr;
  }
  const int flags = fcntl(descriptor, F_GETFL);
  std::FILE* stream = flags >= 0 && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(descriptor, mode) : nullptr;
  if (stream == nullptr) {
    error = errno;
    (void)close(descriptor);
  }
  return stream;
}

}  // namespace

std::FILE* open_input(const char* path, int& error) { return open_path_without_waiting(path, O_RDONLY, "rb", error); }

std::FILE* open_input(const char* path) {
  int error = 0;
  return open_input(path, error);
}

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
  // A regular file says its length; a device's is found at its end.
  struct stat status {};
  if (fstat(fileno(input), &status) == 0 && S_ISREG(status.st_mode)) {
    std::rewind(input);
    return static_cast<std::int64_t>(status.st_size);
  }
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
  if (holds++ > 0) return;
  const sigset_t signals = termination_signals();
  (void)pthread_sigmask(SIG_BLOCK, &signals, &mask_before_hold);
}

void release_termination_signals() {
  if (holds == 0 || --holds > 0) return;
  (void)pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

std::FILE* open_temporary_file(int& error) {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  char name[PATH_MAX];
  if (std::snprintf(name, sizeof name, "%s/.quorvane-tree-XXXXXX", folder) >= static_cast<int>(sizeof name)) {
    error = ENAMETOOLONG;
    return nullptr;
  }
  const int descriptor = mkstemp(name);
  if (descriptor < 0) {
    error = errno;
    return nullptr;
  }
  (void)unlink(name);  // gone with its last descriptor, whatever ends the run
  std::FILE* file = fdopen(descriptor, "w+b");
  if (file == nullptr) {
    error = errno;
    (void)close(descriptor);
  }
  return file;
}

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

std::FILE* open_to_rewrite(const char* path, int& error) { return open_path_without_waiting(path, O_RDWR, "r+b", error); }

// A duplicate, not a second open: the lease counts opens, and a duplicate is the same one.
std::FILE* write_stream_over(std::FILE* rewritten, int& error) {
  const int descriptor = fcntl(fileno(rewritten), F_DUPFD_CLOEXEC, 0);
  std::FILE* stream = descriptor >= 0 && lseek(descriptor, 0, SEEK_SET) == 0 ? fdopen(descriptor, "wb") : nullptr;
  if (stream == nullptr) {
    error = errno;
    if (descriptor >= 0) (void)close(descriptor);
  }
  return stream;
}

// The lease's news that another program waits to open the file comes as SIGURG, which ends
// nothing whether it is held, caught or left to its default, and which the tree command's signal
// thread does not wait for: SIGIO, the default, would end the process or stop the tree. Nothing
// is done with the news: the lease is given back once the file is whole, as it would be anyway.
others_out keep_others_out(std::intptr_t handle) {
#ifdef F_SETLEASE
  const int descriptor = static_cast<int>(handle);
  if (fcntl(descriptor, F_SETSIG, SIGURG) != 0) return others_out::cannot;
  if (fcntl(descriptor, F_SETLEASE, F_WRLCK) == 0) return others_out::kept_out;
  return errno == EAGAIN ? others_out::busy : others_out::cannot;
#else
  (void)handle;
  return others_out::cannot;
#endif
}

void let_others_in(std::intptr_t handle) {
#ifdef F_SETLEASE
  (void)fcntl(static_cast<int>(handle), F_SETLEASE, F_UNLCK);
#else
  (void)handle;
#endif
}

// flock rather than fcntl's record locks: a record lock is dropped when any descriptor of the file
// closes, and the run closes its input before it opens the output, which in place is the same
// file; and an exclusive record lock (POSIX or open-file-description) needs a descriptor open for
// writing, which the input's is not. A flock belongs to the open file description, so a duplicate
// of the input's descriptor keeps it past the input's close. It is taken on every file that can
// be rewritten in place, devices too; a FIFO or a socket is read or written once, and has nothing
// to keep apart. Where flock says the file system has no locks (ENOLCK, EOPNOTSUPP, EINVAL, or
// EBADF from Linux's NFS client, which turns an exclusive flock into a record lock and so wants a
// descriptor open for writing) no lock is held: advice that could not be given, which the run
// goes on without. Any other refusal, a duplicate that cannot be made among them, is a failure.
namespace lock_primitive {

lock_need need_of(std::FILE* stream) {
  struct stat status {};
  if (fstat(fileno(stream), &status) != 0) return lock_need::unknown;
  return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ? lock_need::none : lock_need::lock;
}

std::intptr_t duplicate_for_lock(std::FILE* stream) { return fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0); }

lock_answer request(std::intptr_t handle, lock_kind kind, bool wait) {
  const int operation = (kind == lock_kind::exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  int result = 0;
  do {
    result = flock(static_cast<int>(handle), operation);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return lock_answer::granted;
  const int error = errno;
  if (error == EWOULDBLOCK) return lock_answer::busy;
  return no_locks_here(error) ? lock_answer::no_locks_here : lock_answer::refused;
}

void release(std::intptr_t handle) { (void)flock(static_cast<int>(handle), LOCK_UN); }

void close_handle(std::intptr_t handle) { (void)close(static_cast<int>(handle)); }

}  // namespace lock_primitive

std::intptr_t keep_handle_for_restore(std::FILE* output) { return fcntl(fileno(output), F_DUPFD_CLOEXEC, 0); }

bool restore_through(std::intptr_t handle, const char* bytes, std::size_t size) {
  const int descriptor = static_cast<int>(handle);
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !write_all_at_start(descriptor, bytes, size)) return false;
  // A device keeps its size: the original's bytes at its start are all there is to put back.
  return !S_ISREG(status.st_mode) || ftruncate(descriptor, static_cast<off_t>(size)) == 0;
}

bool close_kept_handle(std::intptr_t handle) { return close(static_cast<int>(handle)) == 0; }

// O_APPEND only for this write: on Linux a pwrite through an open that appends goes to the end.
bool append_through(std::intptr_t handle, const char* bytes, std::size_t size, std::int64_t& end, int& error) {
  const int descriptor = static_cast<int>(handle);
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_APPEND) != 0) {
    error = errno;
    return false;
  }
  const bool written = write_all(descriptor, bytes, size, error);
  const off_t at = lseek(descriptor, 0, SEEK_CUR);
  if (fcntl(descriptor, F_SETFL, flags) != 0 && written) {
    error = errno;
    return false;
  }
  end = at;
  return written && at >= 0;
}

bool write_start_through(std::intptr_t handle, const char* bytes, std::size_t size) {
  return write_all_at_start(static_cast<int>(handle), bytes, size);
}

bool write_at_through(std::intptr_t handle, std::uint64_t offset, const char* bytes, std::size_t size) {
  return write_all_at(static_cast<int>(handle), offset, bytes, size);
}

bool cut_through(std::intptr_t handle, std::int64_t length) {
  return ftruncate(static_cast<int>(handle), static_cast<off_t>(length)) == 0;
}

std::int64_t length_through(std::intptr_t handle) {
  struct stat status {};
  if (fstat(static_cast<int>(handle), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

bool sync_through(std::intptr_t handle) { return fsync(static_cast<int>(handle)) == 0; }

namespace {

// The names a file has, as far as they can be counted.
std::uint32_t links_of(const struct stat& status) {
  return static_cast<std::uint32_t>(std::min<nlink_t>(status.st_nlink, UINT32_MAX));
}

entry_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return entry_kind::regular;
  if (S_ISDIR(mode)) return entry_kind::folder;
  if (S_ISLNK(mode)) return entry_kind::link;
  return entry_kind::other;
}

// Opens with O_NONBLOCK, so that a FIFO put in a file's place cannot make the open wait. It may
// stay set: only regular files and folders are kept, on which it changes nothing.
int open_without_waiting(int folder, const char* name, int flags, int& error) {
  const int descriptor = openat(folder, name, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) error = open_error();
  return descriptor;
}

// Keeps `descriptor` when it is of `kind` and, where `expected` is known, of that identity; and
// tells what it found where `found` asks for it.
int checked(int descriptor, entry_kind kind, const file_identity& expected, int& error, opened_file* found = nullptr) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    error = errno;
  } else if (kind_of(status.st_mode) != kind) {
    error = kind == entry_kind::regular ? not_a_regular_file : ENOTDIR;
  } else if (expected.known && !same_file(identity_from(status), expected)) {
    error = replaced_meanwhile;
  } else {
    if (found != nullptr) {
      *found = {static_cast<std::int64_t>(status.st_size), identity_from(status), links_of(status)};
    }
    return descriptor;
  }
  (void)close(descriptor);
  return -1;
}

}  // namespace

folder_handle open_folder(const char* path, int& error) {
  // O_DIRECTORY takes nothing but a folder; its identity is the caller's to check.
  const int descriptor = open_without_waiting(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, error);
  return descriptor < 0 ? no_folder : descriptor;
}

folder_handle open_folder_in(folder_handle parent, const char* name, const file_identity& expected, int& error) {
  const int descriptor =
      open_without_waiting(static_cast<int>(parent), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, error);
  if (descriptor < 0) {
    // A link where a folder was listed is a folder replaced meanwhile.
    struct stat status {};
    if ((error == ENOTDIR || error == ELOOP) && fstatat(static_cast<int>(parent), name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      error = replaced_meanwhile;
    }
    return no_folder;
  }
  const int kept = checked(descriptor, entry_kind::folder, expected, error);
  return kept < 0 ? no_folder : kept;
}

file_identity identity_of_folder(folder_handle folder) { return identity_of_descriptor(static_cast<int>(folder)); }

void close_folder(folder_handle folder) {
  if (folder != no_folder) (void)close(static_cast<int>(folder));
}

namespace {

// What the entry `name` is, as its own status tells.
folder_entry entry_from(const char* name, const struct stat& status) {
  return {name, kind_of(status.st_mode), identity_from(status), 0, static_cast<std::uint64_t>(status.st_size),
          links_of(status)};
}

// Hands one listed name to the visitor, with the entry's own status, not what a link leads to:
// the listing's inode numbers are not always the files' own (overlay file systems), so the
// identity comes from here too. A regular file is left unlooked where the caller asks.
void visit_listed(int folder, const char* name, bool listed_regular, folder_visitor visit, void* context) {
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
  if (listed_regular) {
    visit(context, {name, entry_kind::regular, {}});
    return;
  }
  struct stat status {};
  if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) visit(context, {name, entry_kind::other, {}, errno});  // else removed since it was listed
    return;
  }
  visit(context, entry_from(name, status));
}

}  // namespace

#ifdef __linux__

// Linux lists a folder through its own descriptor, from wherever that stands: no second
// descriptor and no stream over it, which a walk pays for in every folder.
bool list_folder(folder_handle folder, folder_visitor visit, void* context, int& error, bool regular_files_unlooked) {
  const int descriptor = static_cast<int>(folder);
  if (lseek(descriptor, 0, SEEK_SET) != 0) {
    error = errno;
    return false;
  }
  alignas(dirent64) char block[32768];
  for (;;) {
    const ssize_t got = getdents64(descriptor, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      return false;
    }
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(block + at);
      visit_listed(descriptor, entry->d_name, regular_files_unlooked && entry->d_type == DT_REG, visit, context);
      at += entry->d_reclen;
    }
  }
}

#else

bool list_folder(folder_handle folder, folder_visitor visit, void* context, int& error, bool regular_files_unlooked) {
  // The listing takes a descriptor of its own, so that the folder's stays with the caller.
  const int descriptor = fcntl(static_cast<int>(folder), F_DUPFD_CLOEXEC, 0);
  DIR* listing = descriptor < 0 ? nullptr : fdopendir(descriptor);
  if (listing == nullptr) {
    error = errno;
    if (descriptor >= 0) (void)close(descriptor);
    return false;
  }
  rewinddir(listing);
  bool whole = true;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) {
        error = errno;
        whole = false;
      }
      break;
    }
#ifdef DT_REG
    const bool listed_regular = regular_files_unlooked && entry->d_type == DT_REG;
#else
    const bool listed_regular = false;
#endif
    visit_listed(dirfd(listing), entry->d_name, listed_regular, visit, context);
  }
  (void)closedir(listing);
  return whole;
}

#endif

bool look_at_entry(folder_handle folder, folder_entry& entry, int& error) {
  struct stat status {};
  if (fstatat(static_cast<int>(folder), entry.name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
    return false;
  }
  entry = entry_from(entry.name, status);
  return true;
}

namespace {

// What `look` (stat or lstat) finds at `path`.
entry_kind kind_found(int (*look)(const char*, struct stat*), const char* path, file_identity& identity, int& error) {
  struct stat status {};
  if (look(path, &status) != 0) {
    error = errno;
    identity = {};
    return entry_kind::other;
  }
  identity = identity_from(status);
  return kind_of(status.st_mode);
}

}  // namespace

entry_kind kind_of_path(const char* path, file_identity& identity, int& error) {
  return kind_found(stat, path, identity, error);
}

entry_kind kind_of_named_entry(const char* path, file_identity& identity, int& error) {
  return kind_found(lstat, path, identity, error);
}

namespace {

// Opens the regular file `name` of `folder` (or the path, for no_folder) as the listing saw it,
// for `access` (O_RDONLY, O_WRONLY or O_RDWR): not through a link, and, where `expected` is
// known, of that identity.
int open_file_checked(folder_handle folder, const char* name, int access, const file_identity& expected, int& error,
                      opened_file* found = nullptr) {
  const int flags = access | (folder == no_folder ? 0 : O_NOFOLLOW);
  int descriptor = open_without_waiting(folder == no_folder ? AT_FDCWD : static_cast<int>(folder), name, flags, error);
  if (descriptor >= 0) descriptor = checked(descriptor, entry_kind::regular, expected, error, found);
  // A link where a file was listed is a file replaced meanwhile.
  if (descriptor < 0 && error == ELOOP && folder != no_folder) error = replaced_meanwhile;
  return descriptor;
}

// A read, made again where a signal cut it short: the count, or -1 with `error`.
template <typename read_once>
std::int64_t read_retried(read_once read, int& error) {
  for (;;) {
    const ssize_t count = read();
    if (count >= 0) return count;
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

}  // namespace

std::FILE* open_file_in(folder_handle folder, const char* name, bool for_writing, const file_identity& expected,
                        int& error) {
  const int descriptor = open_file_checked(folder, name, for_writing ? O_WRONLY : O_RDONLY, expected, error);
  if (descriptor < 0) return nullptr;
  std::FILE* stream = fdopen(descriptor, for_writing ? "wb" : "rb");
  if (stream == nullptr) {
    error = errno;
    (void)close(descriptor);
  }
  return stream;
}

std::FILE* open_file_in_to_rewrite(folder_handle folder, const char* name, const file_identity& expected, int& error) {
  const int descriptor = open_file_checked(folder, name, O_RDWR, expected, error);
  if (descriptor < 0) return nullptr;
  std::FILE* stream = fdopen(descriptor, "r+b");
  if (stream == nullptr) {
    error = errno;
    (void)close(descriptor);
  }
  return stream;
}

file_identity identity_of_entry(folder_handle folder, const char* name) {
  struct stat status {};
  const int at = folder == no_folder ? AT_FDCWD : static_cast<int>(folder);
  return fstatat(at, name, &status, folder == no_folder ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? identity_from(status)
                                                                                          : file_identity{};
}

file_handle open_file_to_look_at(folder_handle folder, const char* name, const file_identity& expected,
                                 opened_file& found, int& error) {
  const int descriptor = open_file_checked(folder, name, O_RDONLY, expected, error, &found);
  return descriptor < 0 ? no_file : descriptor;
}

namespace {

// The reason an entry of `status` beside the file open as `file` is not what this program makes
// there, or an errno value, or 0. A backup is given to the file's owner where the run may do so,
// and is else the run's own: only a run that may write the file could have made that one.
int untrusted_beside(const struct stat& status, int file) {
  struct stat file_status {};
  if (fstat(file, &file_status) != 0) return errno;
  const int access = fcntl(file, F_GETFL);
  const bool file_writable = access != -1 && (access & O_ACCMODE) != O_RDONLY;
  if (!S_ISREG(status.st_mode)) return not_a_regular_file;
  if (status.st_nlink != 1) return more_than_one_name;
  if (status.st_uid != file_status.st_uid && !(file_writable && status.st_uid == geteuid())) return owned_by_another;
  if ((status.st_mode & 07777) != 0600) return not_private;
  return 0;
}

}  // namespace

std::FILE* open_backup_in(folder_handle folder, const char* name, std::FILE* file, int& error) {
  const int at = folder == no_folder ? AT_FDCWD : static_cast<int>(folder);
  // Most files have nothing beside them, and a look by name costs what an open would.
  struct stat status {};
  error = fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) != 0 ? errno : untrusted_beside(status, fileno(file));
  if (error != 0) return nullptr;
  // What was looked at may be replaced before the open: the open neither follows a link nor waits,
  // and what it opened is looked at again.
  const int descriptor = open_without_waiting(at, name, O_RDONLY | O_NOFOLLOW, error);
  if (descriptor < 0) {
    if (error == ELOOP) error = not_a_regular_file;
    return nullptr;
  }
  error = fstat(descriptor, &status) != 0 ? errno : untrusted_beside(status, fileno(file));
  std::FILE* stream = error == 0 ? fdopen(descriptor, "rb") : nullptr;
  if (stream == nullptr) {
    if (error == 0) error = errno;
    (void)close(descriptor);
  }
  return stream;
}

std::int64_t read_from(file_handle file, char* into, std::size_t size, int& error) {
  return read_retried([&] { return read(static_cast<int>(file), into, size); }, error);
}

void close_file(file_handle file) {
  if (file != no_file) (void)close(static_cast<int>(file));
}

std::int64_t read_at(std::FILE* stream, std::uint64_t offset, char* into, std::size_t size, int& error) {
  return read_retried([&] { return pread(fileno(stream), into, size, static_cast<off_t>(offset)); }, error);
}

namespace {

// A folder that may be written and searched but not listed (`d-wx`) still takes a file's backup,
// as it takes sed -i's new file: what is done in it goes by name, which O_PATH's descriptor
// serves. Only its sync needs a folder that may be read, and fails with EBADF without one.
folder_handle open_folder_by_path(const char* path, int& error) {
  const folder_handle readable = open_folder(path, error);
#ifdef O_PATH
  if (readable == no_folder && error == EACCES) {
    const int descriptor = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) return descriptor;
    error = errno;
  }
#endif
  return readable;
}

}  // namespace

folder_handle open_folder_of(const char* path, const char*& base, int& error) {
  const char* last = std::strrchr(path, '/');
  base = last == nullptr ? path : last + 1;
  if (*base == '\0') {
    error = EISDIR;
    return no_folder;
  }
  if (last == nullptr) return open_folder_by_path(".", error);
  if (last == path) return open_folder_by_path("/", error);
  char* folder = strndup(path, static_cast<std::size_t>(last - path));
  if (folder == nullptr) {
    error = ENOMEM;
    return no_folder;
  }
  const folder_handle handle = open_folder_by_path(folder, error);
  std::free(folder);
  return handle;
}

namespace {

// Made by root for another user's file, a private file is that user's, who alone may read it:
// only root may give a file away, and a refusal leaves it the run's own, as private.
void give_to_owner_of(int descriptor, std::FILE* like) {
  struct stat owner {};
  if (fstat(fileno(like), &owner) == 0 && (owner.st_uid != geteuid() || owner.st_gid != getegid())) {
    (void)fchown(descriptor, owner.st_uid, owner.st_gid);
  }
}

// What a new private file is to hold: `size` bytes from memory, or, where `copied_from` is a
// descriptor, the first `size` bytes of the file open there.
struct private_content {
  const char* bytes;
  std::uint64_t size;
  int copied_from = -1;
};

// The answers of the system's copy that mean "not between these two files": a file system or
// kernel without it, two file systems, a file it will not take. The copy then goes by reads and
// writes.
bool copy_refused(int error) {
  return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EBADF ||
         error == EPERM || error == ETXTBSY || error == EOVERFLOW;
}

// Copies bytes [done, size) of `from` to the same place in `to` by reads and writes, through a
// block of its own where one can be had, else a small one on the stack.
bool copy_by_reads(int from, int to, std::uint64_t done, std::uint64_t size, int& error) {
  constexpr std::size_t large = std::size_t{1} << 20;
  char small[4096];
  char* const own = static_cast<char*>(std::malloc(large));
  char* const block = own != nullptr ? own : small;
  const std::size_t room = own != nullptr ? large : sizeof small;
  bool copied = true;
  while (copied && done < size) {
    const std::size_t wanted = size - done < room ? static_cast<std::size_t>(size - done) : room;
    const std::int64_t count = read_retried([&] { return pread(from, block, wanted, static_cast<off_t>(done)); }, error);
    // A file that ends before `size` bytes has changed since its length was had.
    if (count == 0) error = EIO;
    copied = count > 0 && write_all(to, block, static_cast<std::size_t>(count), error);
    if (copied) done += static_cast<std::uint64_t>(count);
  }
  std::free(own);
  return copied;
}

// Copies the first `size` bytes of `from` into the empty file `to`: shared blocks where the file
// system clones, else the kernel's copy, else reads and writes. A short copy is a failure.
bool copy_start(int from, int to, std::uint64_t size, int& error) {
  if (size == 0) return true;
#ifdef __linux__
  // A clone takes the whole file, which may hold more than `size` bytes by now.
  struct stat cloned {};
  if (ioctl(to, FICLONE, from) == 0 && fstat(to, &cloned) == 0 && static_cast<std::uint64_t>(cloned.st_size) >= size) {
    if (ftruncate(to, static_cast<off_t>(size)) == 0) return true;
    error = errno;
    return false;
  }
  // What a clone that fell short left goes; the copy starts again.
  if (ftruncate(to, 0) != 0) {
    error = errno;
    return false;
  }
  off_t in_at = 0;
  off_t out_at = 0;
  while (static_cast<std::uint64_t>(in_at) < size) {
    const std::uint64_t left = size - static_cast<std::uint64_t>(in_at);
    const std::size_t wanted = left < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(left) : std::size_t{1} << 30;
    const ssize_t count = copy_file_range(from, &in_at, to, &out_at, wanted, 0);
    if (count > 0) continue;
    if (count == 0) {
      error = EIO;
      return false;
    }
    if (errno == EINTR) continue;
    if (!copy_refused(errno)) {
      error = errno;
      return false;
    }
    if (lseek(to, out_at, SEEK_SET) != out_at) {
      error = errno;
      return false;
    }
    return copy_by_reads(from, to, static_cast<std::uint64_t>(in_at), size, error);
  }
  return true;
#else
  return copy_by_reads(from, to, 0, size, error);
#endif
}

bool fill_with(int descriptor, const private_content& content, int& error) {
  if (content.copied_from >= 0) return copy_start(content.copied_from, descriptor, content.size, error);
  return write_all(descriptor, content.bytes, static_cast<std::size_t>(content.size), error);
}

// Fills a new private file; false with `error` where any of it failed.
bool fill(int descriptor, std::FILE* like, const private_content& content, bool sync, int& error) {
  give_to_owner_of(descriptor, like);
  if (!fill_with(descriptor, content, error)) return false;
  if (sync && fsync(descriptor) != 0) {
    error = errno;
    return false;
  }
  return true;
}

// Gives the file open as `descriptor`, made without a name, the name `name`: through /proc, as any
// user may, else by the descriptor itself, as a privileged one may. An errno value, or 0. The path
// is the calling thread's own: /proc/self would name the first thread's descriptors, which are
// not this one's where it has a table of its own, and could be another file by that number.
int link_unnamed(int descriptor, int folder, const char* name) {
  char path[48];
  (void)std::snprintf(path, sizeof path, "/proc/thread-self/fd/%d", descriptor);
  if (linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  return linkat(descriptor, "", folder, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

enum class unnamed { made, failed, not_here };

// Linux makes a file without a name, which a process killed while it writes leaves nowhere, and
// names it in one step that never replaces an entry. not_here where this system or file system
// has no such file, or cannot name one: the caller then goes by a partial name.
unnamed publish_unnamed(int folder, const char* name, std::FILE* like, const private_content& content, bool sync,
                        int& error) {
#if defined(__linux__) && defined(O_TMPFILE)
  const int descriptor = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) return unnamed::not_here;
    error = errno;
    return unnamed::failed;
  }
  const bool filled = fill(descriptor, like, content, sync, error);
  const int linked = filled ? link_unnamed(descriptor, folder, name) : 0;
  (void)close(descriptor);
  if (!filled) return unnamed::failed;
  if (linked == 0) return unnamed::made;
  if (linked != EEXIST) return unnamed::not_here;
  error = EEXIST;
  return unnamed::failed;
#else
  (void)folder, (void)name, (void)like, (void)content, (void)sync, (void)error;
  return unnamed::not_here;
#endif
}

// Gives `partial` the name `name`, never in place of an entry of that name.
bool rename_without_replacing(int folder, const char* partial, const char* name, int& error) {
  if (linkat(folder, partial, folder, name, 0) == 0) {
    (void)unlinkat(folder, partial, 0);
    return true;
  }
  if (errno == EEXIST) {
    error = EEXIST;
    return false;
  }
  // A file system without hard links (FAT, some FUSE ones): the caller holds the file's lock, so
  // only a run that disregards it could make the name between the look and the rename.
  struct stat existing {};
  if (fstatat(folder, name, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    error = EEXIST;
    return false;
  }
  if (renameat(folder, partial, folder, name) == 0) return true;
  error = errno;
  return false;
}

bool publish_under_partial(int folder, const char* name, const char* partial, std::FILE* like,
                           const private_content& content, bool sync, int& error) {
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  // O_EXCL refuses a link in the name's place too, wherever it leads. A partial file left by a run
  // killed while it wrote it goes first.
  int descriptor = openat(folder, partial, flags, 0600);
  if (descriptor < 0 && errno == EEXIST && unlinkat(folder, partial, 0) == 0) descriptor = openat(folder, partial, flags, 0600);
  if (descriptor < 0) {
    error = errno;
    return false;
  }
  bool made = fill(descriptor, like, content, sync, error);
  if (close(descriptor) != 0 && made) {
    error = errno;
    made = false;
  }
  if (made) made = rename_without_replacing(folder, partial, name, error);
  if (!made) (void)unlinkat(folder, partial, 0);
  return made;
}

bool publish(folder_handle folder, const char* name, const char* partial, std::FILE* like,
             const private_content& content, bool sync, int& error) {
  const int at = static_cast<int>(folder);
  const unnamed tried = publish_unnamed(at, name, like, content, sync, error);
  if (tried == unnamed::failed) return false;
  if (tried == unnamed::not_here && !publish_under_partial(at, name, partial, like, content, sync, error)) {
    return false;
  }
  if (sync && fsync(at) != 0) {
    // A folder that may not be read cannot be synced, and the backup's name would not be sure.
    error = errno == EBADF ? EACCES : errno;
    (void)unlinkat(at, name, 0);
    return false;
  }
  return true;
}

}  // namespace

bool publish_private_file(folder_handle folder, const char* name, const char* partial, std::FILE* like,
                          const char* bytes, std::size_t size, bool sync, int& error) {
  return publish(folder, name, partial, like, {bytes, size}, sync, error);
}

bool publish_private_copy(folder_handle folder, const char* name, const char* partial, std::FILE* file,
                          std::uint64_t size, bool sync, int& error) {
  return publish(folder, name, partial, file, {nullptr, size, fileno(file)}, sync, error);
}

bool remove_in(folder_handle folder, const char* name, int& error) {
  if (unlinkat(static_cast<int>(folder), name, 0) == 0 || errno == ENOENT) return true;
  error = errno;
  return false;
}

namespace {

// The rename that never replaces: true where done, false with `error`; ENOSYS or EINVAL where the
// file system has no such step.
bool rename_never_replacing(int at, const char* from, const char* to, int& error) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(at, from, at, to, RENAME_NOREPLACE) == 0) return true;
  error = errno;
#else
  (void)at;
  (void)from;
  (void)to;
  error = ENOSYS;
#endif
  return false;
}

// Two names of one file, which a rename by a second name leaves where it is stopped between its
// steps: the first name goes, as the rename would have taken it.
bool second_name_of_same_file(int at, const char* from, const char* to) {
  struct stat first {};
  struct stat second {};
  return fstatat(at, from, &first, AT_SYMLINK_NOFOLLOW) == 0 && fstatat(at, to, &second, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISDIR(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

bool rename_in(folder_handle folder, const char* from, const char* to, int& error) {
  const int at = static_cast<int>(folder);
  if (rename_never_replacing(at, from, to, error)) return true;
  if (error == EEXIST && second_name_of_same_file(at, from, to)) return unlinkat(at, from, 0) == 0 || errno == ENOENT;
  if (error != ENOSYS && error != EINVAL) return false;
  struct stat status {};
  if (fstatat(at, from, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    error = no_rename_without_replacing;
    return false;
  }
  // linkat fails where `to` is taken, and gives a link a second name of its own, not what it leads to.
  if (linkat(at, from, at, to, 0) != 0) {
    error = errno;
    if (error != EEXIST || !second_name_of_same_file(at, from, to)) return false;
  }
  if (unlinkat(at, from, 0) == 0) return true;
  error = errno;
  return false;
}

std::int64_t read_link_in(folder_handle folder, const char* name, char* into, std::size_t size, int& error) {
  const ssize_t length = readlinkat(static_cast<int>(folder), name, into, size);
  if (length < 0) {
    error = errno;
    return -1;
  }
  if (static_cast<std::size_t>(length) >= size) {
    error = ENAMETOOLONG;
    return -1;
  }
  into[length] = '\0';
  return length;
}

bool make_link_in(folder_handle folder, const char* name, const char* target, int& error) {
  if (symlinkat(target, static_cast<int>(folder), name) == 0) return true;
  error = errno;
  return false;
}

bool exchange_in(folder_handle folder, const char* a, const char* b, int& error) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  const int at = static_cast<int>(folder);
  if (renameat2(at, a, at, b, RENAME_EXCHANGE) == 0) return true;
  error = errno;
#else
  (void)folder;
  (void)a;
  (void)b;
  error = ENOSYS;
#endif
  return false;
}

void leave_room_under_processor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_CPU, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur != limit.rlim_max) return;
  // A second is what the kernel counts in; with a limit of one there is no room to leave.
  if (limit.rlim_cur < 2) return;
  limit.rlim_cur -= 1;
  (void)setrlimit(RLIMIT_CPU, &limit);
}

unsigned processors_available() {
#ifdef __linux__
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

void pause_for(unsigned milliseconds) {
  const timespec pause{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  (void)nanosleep(&pause, nullptr);
}

bool open_standard_descriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is the one closed, as those below it are open by now.
    const int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != descriptor) {
      if (opened >= 0) (void)close(opened);
      return false;
    }
  }
  return true;
}

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;  // what most systems start a process with
  if (limit.rlim_cur != limit.rlim_max) {
    const rlimit raised{limit.rlim_max, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t address_space_left() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  std::uint64_t used = 0;
#ifdef __linux__
  // Its first number is the size of the address space in use, in pages.
  if (std::FILE* statm = std::fopen("/proc/self/statm", "re")) {
    char line[128];
    if (std::fgets(line, sizeof line, statm) != nullptr) {
      used = std::strtoull(line, nullptr, 10) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    }
    (void)std::fclose(statm);
  }
#endif
  const auto allowed = static_cast<std::uint64_t>(limit.rlim_cur);
  return used < allowed ? allowed - used : 0;
}

struct thread {
  pthread_t id;
  void (*run)(void*);
  void* context;
};

namespace {

void* thread_start(void* started) {
  const thread* self = static_cast<const thread*>(started);
  self->run(self->context);
  return nullptr;
}

}  // namespace

// ThreadSanitizer cannot follow a thread's table of its own: it takes the same descriptor number
// in two tables for one descriptor, and reports races that are none. Its build keeps one table.
void own_descriptor_table() {
#if defined(CLONE_FILES) && !defined(QUORVANE_SHARED_DESCRIPTOR_TABLE)
  (void)unshare(CLONE_FILES);  // refused under some sandboxes: the shared table then serves
#endif
}

thread* start_thread(void (*run)(void* context), void* context, std::size_t stack_size) {
  // malloc, not new: quorvane links this file too, and takes nothing from the C++ runtime.
  auto* started = static_cast<thread*>(std::malloc(sizeof(thread)));
  if (started == nullptr) return nullptr;
  started->run = run;
  started->context = context;
  pthread_attr_t attributes;
  bool made = pthread_attr_init(&attributes) == 0;
  if (made) {
    made = pthread_attr_setstacksize(&attributes, stack_size) == 0 &&
           pthread_create(&started->id, &attributes, thread_start, started) == 0;
    (void)pthread_attr_destroy(&attributes);
  }
  if (!made) {
    std::free(started);
    return nullptr;
  }
  return started;
}

void join_thread(thread* started) {
  if (started == nullptr) return;
  (void)pthread_join(started->id, nullptr);
  std::free(started);
}

void write_standard_output_as_bytes() {}

void read_standard_input_as_bytes() {}

// A terminal shows the bytes written to it in the character set it was told, UTF-8 as a rule.
void show_text_on_consoles() {}

bool error_output_is_terminal() { return isatty(STDERR_FILENO) == 1; }

bool standard_output_takes_colour() {
  const char* terminal = std::getenv("TERM");
  return isatty(STDOUT_FILENO) == 1 && !(terminal != nullptr && std::strcmp(terminal, "dumb") == 0);
}

int wait_for_termination_signal() {
  // The hold keeps these back too, but by default they end nothing: a terminal resized, a stop
  // with Ctrl-Z undone by fg, a child's end or urgent data on a socket must not stop a run.
  sigset_t signals = termination_signals();
  for (const int ignored : {SIGWINCH, SIGCONT, SIGCHLD, SIGURG}) sigdelset(&signals, ignored);
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
  return signal;
}

// A name is its bytes, as the program was given them.
char** command_line_arguments(int /*argc*/, char** argv) { return argv; }

char* real_path(const char* path, int& error) {
  char* real = ::realpath(path, nullptr);
  if (real == nullptr) error = errno;
  return real;
}

namespace {

// Where a link at `path` leads, as a path from where `path` is read; malloc'd, null with `error`.
char* link_followed(const char* path, int& error) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path, target, sizeof target);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) {
    error = length < 0 ? errno : ENAMETOOLONG;
    return nullptr;
  }
  const char* last = std::strrchr(path, '/');
  const std::size_t folder = target[0] == '/' || last == nullptr ? 0 : static_cast<std::size_t>(last - path) + 1;
  auto* followed = static_cast<char*>(std::malloc(folder + static_cast<std::size_t>(length) + 1));
  if (followed == nullptr) {
    error = ENOMEM;
    return nullptr;
  }
  std::memcpy(followed, path, folder);
  std::memcpy(followed + folder, target, static_cast<std::size_t>(length));
  followed[folder + static_cast<std::size_t>(length)] = '\0';
  return followed;
}

// As many links as the system itself follows before it calls them a loop.
constexpr int most_links_followed = 40;

}  // namespace

char* path_of_file_itself(const char* path, int& error) {
  char* current = ::strdup(path);
  if (current == nullptr) error = ENOMEM;
  for (int followed = 0; current != nullptr; ++followed) {
    struct stat status{};
    // A name that is not there, or no link, is the file itself as far as a link can tell.
    if (::lstat(current, &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    char* next = followed < most_links_followed ? link_followed(current, error) : nullptr;
    if (followed >= most_links_followed) error = ELOOP;
    std::free(current);
    current = next;
  }
  return nullptr;
}

bool is_path_separator(char c) { return c == '/'; }

char separator_after(const char* shown, std::size_t length) {
  return length > 0 && shown[length - 1] == '/' ? '\0' : '/';
}

char* environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? nullptr : ::strdup(value);
}

char* home_folder() { return environment_value("HOME"); }

}  // namespace platform
