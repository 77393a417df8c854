#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <cwchar>
#include <string>

#include "event_hold.h"
#include "lock_primitives.h"
#include "platform_console.h"
#include "platform_files.h"
#include "platform_folders.h"
#include "platform_handles.h"
#include "platform_locks.h"
#include "platform_paths.h"
#include "platform_process.h"
#include "windows_files.h"

namespace platform {

namespace {

HANDLE handle_of(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

file_identity identity_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &information) == 0) return {};
  const std::uint64_t index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  return {information.dwVolumeSerialNumber, index, true};
}

// The byte that runs lock, at 2^63 - 2: as far past any end as a lock may lie.
constexpr DWORD lock_offset_high = 0x7fffffff;
constexpr DWORD lock_offset_low = 0xfffffffe;

// The holds taken, on any thread, while a console's Ctrl-C, Ctrl-Break or closing must wait, with
// what arrived meanwhile; whether the handler is in place; and the event object that wakes
// wait_for_termination_signal, once that has been called.
event_hold holds;
volatile LONG handler_added = 0;
void* volatile arrival = nullptr;

bool ends_the_session(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// The system ends the process as soon as the handler returns from a closing console, a logoff or
// a shutdown, whatever it answers; so the handler stays there while a hold is taken, until the
// process ends itself (at the last release, or as the waiter's caller decides) or the system's
// time for it runs out (5 s for a closing console).
BOOL WINAPI hold_console_event(DWORD event) {
  if (!holds.arrive(static_cast<int>(event))) return FALSE;  // as if there were no handler
  const auto wake = static_cast<HANDLE>(InterlockedCompareExchangePointer(&arrival, nullptr, nullptr));
  if (wake != nullptr) (void)SetEvent(wake);
  if (ends_the_session(event)) Sleep(INFINITE);
  return TRUE;
}

// The answers of LockFileEx that mean "no locks here": the run goes on without one.
bool no_locks_here(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER ||
         error == ERROR_CALL_NOT_IMPLEMENTED;
}

bool write_from(HANDLE handle, std::uint64_t offset, const char* bytes, std::size_t size) {
  LARGE_INTEGER start{};
  start.QuadPart = static_cast<LONGLONG>(offset);
  if (SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) == 0) return false;
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const DWORD wanted = left > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (WriteFile(handle, bytes + done, wanted, &written, nullptr) == 0 || written == 0) return false;
    done += written;
  }
  return true;
}

bool write_from_start(HANDLE handle, const char* bytes, std::size_t size) { return write_from(handle, 0, bytes, size); }

bool write_all_at_start(HANDLE handle, const char* bytes, std::size_t size) {
  return write_from_start(handle, bytes, size) && SetEndOfFile(handle) != 0;
}

}  // namespace

namespace {

wchar_t* long_path(const char* path, int& error);

int error_from(DWORD error);

// A stream of `mode` over `handle`, which it then owns; null with `error`, and the handle closed.
std::FILE* stream_over(HANDLE handle, DWORD access, const char* mode, int& error) {
  const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle),
                                         (access == GENERIC_READ ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
  if (descriptor < 0) {
    error = EMFILE;
    (void)CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, mode);
  if (stream == nullptr) {
    error = errno;
    (void)_close(descriptor);
  }
  return stream;
}

// Opens `path` (UTF-8, as every name is read here) in the long form, as a stream of `mode`; null
// with `error` where it cannot be opened.
std::FILE* open_stream(const char* path, DWORD access, DWORD disposition, const char* mode, int& error) {
  wchar_t* wide = long_path(path, error);
  if (wide == nullptr) return nullptr;
  const HANDLE handle = CreateFileW(wide, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  std::free(wide);
  if (handle == INVALID_HANDLE_VALUE) {
    error = error_from(GetLastError());
    return nullptr;
  }
  return stream_over(handle, access, mode, error);
}

}  // namespace

// Windows has no FIFO that an open could wait on.
std::FILE* open_input(const char* path, int& error) { return open_stream(path, GENERIC_READ, OPEN_EXISTING, "rb", error); }

std::FILE* open_input(const char* path) {
  int error = 0;
  return open_input(path, error);
}

// Windows deletes the file with its last handle, whatever ends the run.
std::FILE* open_temporary_file(int& error) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD size = GetTempPathW(MAX_PATH + 1, folder);
  if (size == 0 || size > MAX_PATH || GetTempFileNameW(folder, L"qvt", 0, name) == 0) {
    const DWORD last = GetLastError();
    error = last == 0 ? ENAMETOOLONG : error_from(last);
    return nullptr;
  }
  const HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = error_from(GetLastError());
    (void)DeleteFileW(name);
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (descriptor < 0) {
    error = EMFILE;
    (void)CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(descriptor, "w+b");
  if (file == nullptr) {
    error = errno;
    (void)_close(descriptor);
  }
  return file;
}

// Windows has no lease: the open for the write shares no writing instead. Until then the file is
// open for reading only, as other runs waiting for their turn open it, so that no run's write
// meets another run's open for writing.
std::FILE* open_to_rewrite(const char* path, int& error) { return open_input(path, error); }

// A second open of the same file, through the handle: one that shares no writing, which another
// program's open for writing refuses meanwhile and which is refused where one is open already.
std::FILE* write_stream_over(std::FILE* rewritten, int& error) {
  const HANDLE handle =
      ReOpenFile(handle_of(rewritten), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    error = error_from(GetLastError());
    return nullptr;
  }
  return stream_over(handle, GENERIC_WRITE, "wb", error);
}

others_out keep_others_out(std::intptr_t /*handle*/) { return others_out::kept_out; }

void let_others_in(std::intptr_t /*handle*/) {}

bool is_directory(std::FILE* stream) {
  struct _stat64 status {};
  return _fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFDIR) != 0;
}

file_identity identity_of(std::FILE* stream) { return identity_of_handle(handle_of(stream)); }

// `long` has 32 bits here: the length takes the 64-bit position, so that a file of 4 GiB and a
// few bytes is not taken for a few bytes.
std::int64_t input_length(std::FILE* input) {
  if (_fseeki64(input, 0, SEEK_END) != 0) return -1;
  const __int64 length = _ftelli64(input);
  std::rewind(input);  // a failure here shows as a short read
  return length < 0 ? -1 : static_cast<std::int64_t>(length);
}

char* allocate_input_buffer(std::size_t size) { return static_cast<char*>(std::malloc(size)); }

void release_input_buffer(char* block) { std::free(block); }

// Windows has no file-size limit, and so no signal for it.
void ignore_file_size_limit() {}

std::uint64_t file_size_limit() { return UINT64_MAX; }

// A console sends Ctrl-C and its kin to a handler thread; the handler swallows them while a
// file is incomplete, and the last release then ends the process as the default handler would
// have, unless wait_for_termination_signal took the event for its caller to act on. The handler
// stays in place once added: with no hold taken it passes every event on.
void hold_termination_signals() {
  holds.hold();
  if (InterlockedExchange(&handler_added, 1) == 0) (void)SetConsoleCtrlHandler(hold_console_event, TRUE);
}

void release_termination_signals() {
  if (holds.release()) ExitProcess(STATUS_CONTROL_C_EXIT);
}

std::FILE* open_output(const char* path) {
  int error = 0;
  return open_stream(path, GENERIC_WRITE, OPEN_ALWAYS, "wb", error);
}

bool truncate_output(std::FILE* output) {
  return GetFileType(handle_of(output)) != FILE_TYPE_DISK || _chsize_s(_fileno(output), 0) == 0;
}

// A Windows lock is mandatory: a lock over the data, taken on the input's handle, would keep this
// very run from writing the file through the output's. The lock is on one byte far past the end
// of any file instead, which no read or write reaches and every run asks for. It is taken on a
// duplicate of the stream's handle, which keeps the file open, and the lock with it, past the
// stream's close. Windows would end the lock with the file's last handle; it is given back
// explicitly all the same.
namespace lock_primitive {

namespace {

// A lock refused at once because another holds it: ERROR_IO_PENDING where the handle was opened
// for overlapped use.
bool lock_is_busy(DWORD error) { return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING; }

OVERLAPPED lock_place() {
  OVERLAPPED at{};
  at.Offset = lock_offset_low;
  at.OffsetHigh = lock_offset_high;
  return at;
}

}  // namespace

lock_need need_of(std::FILE* stream) {
  const HANDLE original = handle_of(stream);
  if (original == INVALID_HANDLE_VALUE) return lock_need::unknown;
  return GetFileType(original) == FILE_TYPE_DISK ? lock_need::lock : lock_need::none;
}

std::intptr_t duplicate_for_lock(std::FILE* stream) {
  HANDLE handle = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (DuplicateHandle(process, handle_of(stream), process, &handle, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) return -1;
  return reinterpret_cast<std::intptr_t>(handle);
}

lock_answer request(std::intptr_t handle, lock_kind kind, bool wait) {
  OVERLAPPED at = lock_place();
  const DWORD flags =
      (kind == lock_kind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(reinterpret_cast<HANDLE>(handle), flags, 0, 1, 0, &at) != 0) return lock_answer::granted;
  const DWORD error = GetLastError();
  if (!wait && lock_is_busy(error)) return lock_answer::busy;
  return no_locks_here(error) ? lock_answer::no_locks_here : lock_answer::refused;
}

void release(std::intptr_t handle) {
  OVERLAPPED at = lock_place();
  (void)UnlockFileEx(reinterpret_cast<HANDLE>(handle), 0, 1, 0, &at);
}

void close_handle(std::intptr_t handle) { (void)CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace lock_primitive

std::intptr_t keep_handle_for_restore(std::FILE* output) {
  const HANDLE original = handle_of(output);
  HANDLE handle = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (original == INVALID_HANDLE_VALUE ||
      DuplicateHandle(process, original, process, &handle, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    return -1;
  }
  return reinterpret_cast<std::intptr_t>(handle);
}

bool restore_through(std::intptr_t handle, const char* bytes, std::size_t size) {
  return write_all_at_start(reinterpret_cast<HANDLE>(handle), bytes, size);
}

bool close_kept_handle(std::intptr_t handle) { return CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0; }

// Windows keeps other writers out of a file rewritten in place: its end is where it was found.
bool append_through(std::intptr_t handle, const char* bytes, std::size_t size, std::int64_t& end, int& error) {
  const auto file = reinterpret_cast<HANDLE>(handle);
  LARGE_INTEGER at{};
  LARGE_INTEGER none{};
  if (SetFilePointerEx(file, none, &at, FILE_END) == 0) {
    error = error_from(GetLastError());
    return false;
  }
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const DWORD wanted = left > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (WriteFile(file, bytes + done, wanted, &written, nullptr) == 0 || written == 0) {
      error = written == 0 ? EIO : error_from(GetLastError());
      return false;
    }
    done += written;
  }
  end = at.QuadPart + static_cast<std::int64_t>(size);
  return true;
}

bool write_start_through(std::intptr_t handle, const char* bytes, std::size_t size) {
  return write_from_start(reinterpret_cast<HANDLE>(handle), bytes, size);
}

bool write_at_through(std::intptr_t handle, std::uint64_t offset, const char* bytes, std::size_t size) {
  return write_from(reinterpret_cast<HANDLE>(handle), offset, bytes, size);
}

bool cut_through(std::intptr_t handle, std::int64_t length) {
  const auto file = reinterpret_cast<HANDLE>(handle);
  LARGE_INTEGER at{};
  at.QuadPart = length;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(file) != 0;
}

std::int64_t length_through(std::intptr_t handle) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(reinterpret_cast<HANDLE>(handle), &size) != 0 ? static_cast<std::int64_t>(size.QuadPart) : -1;
}

bool sync_through(std::intptr_t handle) { return FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0; }

namespace {

// The errno value closest to a system error, for the messages the C library words, or the reason
// of platform_handles.h that says it better.
int error_from(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:  // a name no file can have
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    // Another program's open, or its lock over the bytes, is no want of permission.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return in_use_by_another_program;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANT_ACCESS_FILE:
      return EACCES;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// A folder held open: its handle, and the whole path that names what lies within it, since Win32
// opens nothing relative to a handle. The handle shares no deletion, so that while it is held no
// one renames or removes the folder (nor, on local file systems, any folder above it): the path
// keeps leading to it.
struct held_folder {
  HANDLE handle;
  wchar_t* path;  // with the \\?\ prefix, which lifts MAX_PATH and leaves names as they are
  std::size_t length;
};

constexpr DWORD folder_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD folder_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD file_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

held_folder* held(folder_handle folder) {
  return folder == no_folder ? nullptr : reinterpret_cast<held_folder*>(folder);
}

// `prefix`, then `name` (UTF-8) as a wide string, null-terminated and malloc'd; null with `error`
// where the name is not UTF-8 or there is no memory for it.
wchar_t* joined(const wchar_t* prefix, std::size_t prefix_length, const char* name, int& error) {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
  if (length <= 0) {
    error = EILSEQ;
    return nullptr;
  }
  const std::size_t size = (prefix_length + static_cast<std::size_t>(length)) * sizeof(wchar_t);
  auto* path = static_cast<wchar_t*>(std::malloc(size));
  if (path == nullptr) {
    error = ENOMEM;
    return nullptr;
  }
  std::memcpy(path, prefix, prefix_length * sizeof(wchar_t));
  (void)MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, path + prefix_length, length);
  return path;
}

wchar_t* prefixed_full_path(const wchar_t* path, std::size_t& length, int& error);

// `path` as a full path in the long form, which opens whatever its length, even where the system
// has not been set to lift MAX_PATH for programs that declare they can.
wchar_t* long_path(const char* path, int& error) {
  wchar_t* wide = joined(L"", 0, path, error);
  if (wide == nullptr) return nullptr;
  std::size_t length = 0;
  wchar_t* whole = prefixed_full_path(wide, length, error);
  std::free(wide);
  return whole;
}

// The path of `name` within `folder`, or `name` itself as a path in the long form where there is
// no folder. An empty name would be the folder itself.
wchar_t* path_in(const held_folder* folder, const char* name, int& error) {
  if (folder == nullptr) return long_path(name, error);
  if (name[0] == '\0') {
    error = ENOENT;
    return nullptr;
  }
  // A root's path ends in its separator already. The copy takes the folder's terminating null
  // where the separator goes.
  const bool separated = folder->length > 0 && folder->path[folder->length - 1] == L'\\';
  wchar_t* path = joined(folder->path, folder->length + (separated ? 0 : 1), name, error);
  if (path != nullptr && !separated) path[folder->length] = L'\\';
  return path;
}

HANDLE open_path(const wchar_t* path, DWORD access, DWORD sharing, DWORD flags, int& error) {
  const HANDLE handle = CreateFileW(path, access, sharing, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) error = error_from(GetLastError());
  return handle;
}

// True where the reparse point that `handle` was opened on names another file; where its tag
// cannot be read, it is taken for one.
bool is_link(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) == 0) return true;
  return windows_files::kind_of_entry(tag.FileAttributes, tag.ReparseTag) == entry_kind::link;
}

file_identity identity_from(const BY_HANDLE_FILE_INFORMATION& information) {
  const std::uint64_t index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  return {information.dwVolumeSerialNumber, index, true};
}

// Keeps `handle` when it is a file of `kind` on a disk and, where `expected` is known, of that
// identity; closes it otherwise. An open that follows links still meets reparse points that are
// not links (a cloud file's placeholder, say): those are taken for what their attributes say.
// `attributes` are the file's, where it is kept.
bool checked(HANDLE handle, entry_kind kind, bool refusing_links, const file_identity& expected, DWORD& attributes,
             int& error) {
  BY_HANDLE_FILE_INFORMATION information{};
  const auto is_folder = [&] { return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; };
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    error = kind == entry_kind::regular ? not_a_regular_file : ENOTDIR;
  } else if (GetFileInformationByHandle(handle, &information) == 0) {
    error = error_from(GetLastError());
  } else if (refusing_links && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link(handle)) {
    error = replaced_meanwhile;
  } else if (is_folder() != (kind == entry_kind::folder)) {
    error = kind == entry_kind::regular ? not_a_regular_file : ENOTDIR;
  } else if (expected.known && !same_file(identity_from(information), expected)) {
    error = replaced_meanwhile;
  } else {
    attributes = information.dwFileAttributes;
    return true;
  }
  (void)CloseHandle(handle);
  return false;
}

// Opens `path` as a file of `kind`, as checked above. Where a link at the last step is refused, a
// reparse point that is none (a cloud file, a deduplicated one) is opened again as any reader
// opens it: through the first handle the placeholder's bytes would be read and written, not the
// file's. The second open must reach the file the first did.
HANDLE open_checked(const wchar_t* path, DWORD access, DWORD sharing, DWORD flags, entry_kind kind,
                    const file_identity& expected, int& error) {
  const bool refusing_links = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  const HANDLE handle = open_path(path, access, sharing, flags, error);
  DWORD attributes = 0;
  if (handle == INVALID_HANDLE_VALUE || !checked(handle, kind, refusing_links, expected, attributes, error)) {
    return INVALID_HANDLE_VALUE;
  }
  if (!refusing_links || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return handle;
  const file_identity first = identity_of_handle(handle);
  const HANDLE presented = open_path(path, access, sharing, flags & ~FILE_FLAG_OPEN_REPARSE_POINT, error);
  (void)CloseHandle(handle);
  if (presented == INVALID_HANDLE_VALUE) return presented;
  if (!first.known) {
    (void)CloseHandle(presented);
    error = replaced_meanwhile;
    return INVALID_HANDLE_VALUE;
  }
  return checked(presented, kind, false, first, attributes, error) ? presented : INVALID_HANDLE_VALUE;
}

// The path a folder's handle has now, links resolved, with the \\?\ prefix; null where the file
// system cannot tell it (some network redirectors and RAM disks).
wchar_t* final_path(HANDLE handle, std::size_t& length) {
  constexpr DWORD form = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  const DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, form);
  auto* path = size == 0 ? nullptr : static_cast<wchar_t*>(std::malloc(size * sizeof(wchar_t)));
  const DWORD got = path == nullptr ? 0 : GetFinalPathNameByHandleW(handle, path, size, form);
  if (got == 0 || got >= size) {
    std::free(path);
    return nullptr;
  }
  length = got;
  return path;
}

// The full path of `path` as the system makes it; false with `error` where there is none.
bool full_path_of(const wchar_t* path, std::wstring& full, int& error) {
  const DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
  full.assign(size, L'\0');
  const DWORD got = size == 0 ? 0 : GetFullPathNameW(path, size, full.data(), nullptr);
  if (got == 0 || got >= size) {
    error = got == 0 ? error_from(GetLastError()) : EIO;
    return false;
  }
  full.resize(got);
  return true;
}

// The full path of `path`, of the file a name such as nul.c names in its folder, where the system
// would make it a device's: in the long form, the name is a file's like any other. A device is
// reached only by a path that names one as such (\\.\NUL).
bool full_path_of_file(const wchar_t* path, std::wstring& full, int& error) {
  if (!full_path_of(path, full, error)) return false;
  const std::wstring_view given(path);
  if (!windows_files::names_a_device(full) || windows_files::names_a_device(given)) return true;
  const std::size_t name_at = windows_files::last_name_at(given);
  const std::wstring folder = name_at == 0 ? std::wstring(L".") : std::wstring(given.substr(0, name_at));
  if (!full_path_of(folder.c_str(), full, error)) return false;
  full = windows_files::full_path_within(full, given.substr(name_at));
  return true;
}

// The full path of `path` in the long form, malloc'd; null with `error` where there is none.
wchar_t* prefixed_full_path(const wchar_t* path, std::size_t& length, int& error) {
  std::wstring full;
  if (!full_path_of_file(path, full, error)) return nullptr;
  const std::wstring whole = windows_files::long_path_form(full);
  auto* copy = static_cast<wchar_t*>(std::malloc((whole.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) {
    error = ENOMEM;
    return nullptr;
  }
  std::memcpy(copy, whole.c_str(), (whole.size() + 1) * sizeof(wchar_t));
  length = whole.size();
  return copy;
}

// Keeps the folder `handle` with its `path` (malloc'd, given over); gives both back where there is
// no path or no memory.
folder_handle hold_folder(HANDLE handle, wchar_t* path, std::size_t length, int& error) {
  auto* folder = path == nullptr ? nullptr : static_cast<held_folder*>(std::malloc(sizeof(held_folder)));
  if (folder == nullptr) {
    error = ENOMEM;
    std::free(path);
    (void)CloseHandle(handle);
    return no_folder;
  }
  *folder = {handle, path, length};
  return reinterpret_cast<folder_handle>(folder);
}

// A folder within a held one is named by the parent's path and its own name, which stays its own
// while both are held; one named on the command line by what its handle says.
folder_handle open_folder_at(const held_folder* parent, const char* name, DWORD flags, const file_identity& expected,
                             int& error) {
  wchar_t* path = path_in(parent, name, error);
  if (path == nullptr) return no_folder;
  const HANDLE handle =
      open_checked(path, folder_access, folder_sharing, FILE_FLAG_BACKUP_SEMANTICS | flags, entry_kind::folder,
                   expected, error);
  if (handle == INVALID_HANDLE_VALUE) {
    std::free(path);
    return no_folder;
  }
  if (parent != nullptr) return hold_folder(handle, path, std::wcslen(path), error);
  std::size_t length = 0;
  wchar_t* whole = final_path(handle, length);
  if (whole == nullptr) return hold_folder(handle, path, std::wcslen(path), error);  // in the long form already
  std::free(path);
  return hold_folder(handle, whole, length, error);
}

// Hands `name` (count wide characters, not terminated) to the visitor in UTF-8; false where there
// is no memory for it. A name that is not valid UTF-16 has no UTF-8 form to open it by: it is
// shown with U+FFFD in its place, as something that is not a file.
bool visit_wide(const wchar_t* name, int count, entry_kind kind, const file_identity& identity,
                std::uint64_t file_size, folder_visitor visit, void* context) {
  if (count == 1 && name[0] == L'.') return true;
  if (count == 2 && name[0] == L'.' && name[1] == L'.') return true;
  char local[1024];
  const std::size_t size = static_cast<std::size_t>(count) * 3 + 1;
  char* utf8 = size <= sizeof local ? local : static_cast<char*>(std::malloc(size));
  if (utf8 == nullptr) return false;
  const int room = static_cast<int>(size);
  int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, count, utf8, room, nullptr, nullptr);
  if (length <= 0 && count > 0) {
    length = WideCharToMultiByte(CP_UTF8, 0, name, count, utf8, room, nullptr, nullptr);
    kind = entry_kind::other;
  }
  if (length >= 0) {
    utf8[length] = '\0';
    visit(context, {utf8, kind, kind == entry_kind::other ? file_identity{} : identity, 0, file_size});
  }
  if (utf8 != local) std::free(utf8);
  return true;
}

// Visits the entries of one block of a listing by file id, on the volume `volume`; false where
// one could not be handed over.
bool visit_block(const void* block, DWORD volume, folder_visitor visit, void* context) {
  for (auto* at = static_cast<const char*>(block);;) {
    const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
    const auto id = static_cast<std::uint64_t>(entry->FileId.QuadPart);
    // 0 and ~0 are the ids of file systems that have none, or none that fits in 64 bits.
    const bool id_known = id != 0 && id != ~std::uint64_t{0};
    const file_identity identity = id_known ? file_identity{volume, id, true} : file_identity{};
    // A reparse point's tag is where the extended attributes' size would be.
    if (!visit_wide(entry->FileName, static_cast<int>(entry->FileNameLength / sizeof(WCHAR)),
                    windows_files::kind_of_entry(entry->FileAttributes, entry->EaSize), identity,
                    static_cast<std::uint64_t>(entry->EndOfFile.QuadPart), visit, context)) {
      return false;
    }
    if (entry->NextEntryOffset == 0) return true;
    at += entry->NextEntryOffset;
  }
}

// The listing that gives each entry's file id, and so its identity, without opening it. False
// with `unsupported` where the file system does not give that listing at all.
bool list_with_ids(const held_folder& folder, folder_visitor visit, void* context, bool& unsupported, int& error) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(folder.handle, &information) == 0) {
    error = error_from(GetLastError());
    return false;
  }
  constexpr DWORD block_size = 64 * 1024;
  void* block = std::malloc(block_size);
  if (block == nullptr) {
    error = ENOMEM;
    return false;
  }
  bool whole = true;
  for (FILE_INFO_BY_HANDLE_CLASS query = FileIdBothDirectoryRestartInfo;; query = FileIdBothDirectoryInfo) {
    if (GetFileInformationByHandleEx(folder.handle, query, block, block_size) == 0) {
      const DWORD failure = GetLastError();
      const bool first = query == FileIdBothDirectoryRestartInfo;
      if (failure == ERROR_NO_MORE_FILES || (first && failure == ERROR_FILE_NOT_FOUND)) break;
      unsupported = first && (failure == ERROR_INVALID_PARAMETER || failure == ERROR_NOT_SUPPORTED ||
                              failure == ERROR_INVALID_FUNCTION || failure == ERROR_INVALID_LEVEL ||
                              failure == ERROR_CALL_NOT_IMPLEMENTED);
      error = error_from(failure);
      whole = false;
      break;
    }
    if (!visit_block(block, information.dwVolumeSerialNumber, visit, context)) {
      error = ENOMEM;
      whole = false;
      break;
    }
  }
  std::free(block);
  return whole;
}

// The listing every file system gives, by the folder's path: the identities stay unknown, and the
// opens check kinds only.
bool list_by_path(const held_folder& folder, folder_visitor visit, void* context, int& error) {
  wchar_t* pattern = path_in(&folder, "*", error);
  if (pattern == nullptr) return false;
  WIN32_FIND_DATAW found{};
  const HANDLE listing = FindFirstFileW(pattern, &found);
  std::free(pattern);
  if (listing == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_NO_MORE_FILES) return true;
    error = error_from(failure);
    return false;
  }
  bool whole = true;
  do {
    if (!visit_wide(found.cFileName, static_cast<int>(std::wcslen(found.cFileName)),
                    windows_files::kind_of_entry(found.dwFileAttributes, found.dwReserved0), {},
                    (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow, visit, context)) {
      error = ENOMEM;
      whole = false;
    }
  } while (whole && FindNextFileW(listing, &found) != 0);
  const DWORD failure = whole ? GetLastError() : ERROR_NO_MORE_FILES;
  if (failure != ERROR_NO_MORE_FILES) {
    error = error_from(failure);
    whole = false;
  }
  (void)FindClose(listing);
  return whole;
}

}  // namespace

folder_handle open_folder(const char* path, int& error) { return open_folder_at(nullptr, path, 0, {}, error); }

folder_handle open_folder_in(folder_handle parent, const char* name, const file_identity& expected, int& error) {
  if (held(parent) == nullptr) {
    error = EBADF;
    return no_folder;
  }
  return open_folder_at(held(parent), name, FILE_FLAG_OPEN_REPARSE_POINT, expected, error);
}

file_identity identity_of_folder(folder_handle folder) {
  return held(folder) == nullptr ? file_identity{} : identity_of_handle(held(folder)->handle);
}

void close_folder(folder_handle folder) {
  held_folder* open = held(folder);
  if (open == nullptr) return;
  (void)CloseHandle(open->handle);
  std::free(open->path);
  std::free(open);
}

// Windows' listing tells every entry's kind and identity: there is nothing to leave unlooked.
bool list_folder(folder_handle folder, folder_visitor visit, void* context, int& error, bool /*regular_files_unlooked*/) {
  const held_folder* open = held(folder);
  if (open == nullptr) {
    error = EBADF;
    return false;
  }
  bool unsupported = false;
  if (list_with_ids(*open, visit, context, unsupported, error)) return true;
  return unsupported && list_by_path(*open, visit, context, error);
}

// No access asked for: only the attributes are read, of a folder too, and the name is read as
// UTF-8 whatever the code page.
file_identity identity_of_path(const char* path) {
  int error = 0;
  wchar_t* wide = path_in(nullptr, path, error);
  if (wide == nullptr) return {};
  const HANDLE handle = open_path(wide, 0, file_sharing, FILE_FLAG_BACKUP_SEMANTICS, error);
  std::free(wide);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const file_identity identity = identity_of_handle(handle);
  (void)CloseHandle(handle);
  return identity;
}

namespace {

// What `path` is, opened with `flags`: with FILE_FLAG_OPEN_REPARSE_POINT a link is seen as one,
// without it what the link leads to.
entry_kind kind_of_opened(const char* path, DWORD flags, file_identity& identity, int& error) {
  identity = {};
  wchar_t* wide = path_in(nullptr, path, error);
  if (wide == nullptr) return entry_kind::other;
  const HANDLE handle = open_path(wide, FILE_READ_ATTRIBUTES, file_sharing, FILE_FLAG_BACKUP_SEMANTICS | flags, error);
  std::free(wide);
  if (handle == INVALID_HANDLE_VALUE) return entry_kind::other;
  entry_kind kind = entry_kind::other;  // a device or a pipe
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) != 0) {
    identity = identity_from(information);
    const bool reparse_point = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0 && reparse_point && is_link(handle)) {
      kind = entry_kind::link;
    } else {
      kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? entry_kind::folder : entry_kind::regular;
    }
  }
  (void)CloseHandle(handle);
  return kind;
}

}  // namespace

entry_kind kind_of_path(const char* path, file_identity& identity, int& error) {
  return kind_of_opened(path, 0, identity, error);
}

// The reparse point itself is opened, so that a link or a junction is seen for what it is.
entry_kind kind_of_named_entry(const char* path, file_identity& identity, int& error) {
  return kind_of_opened(path, FILE_FLAG_OPEN_REPARSE_POINT, identity, error);
}

namespace {

// A stream on the file open as `handle`, which then belongs to it; null with `error`, and the
// handle closed.
std::FILE* stream_of(HANDLE handle, bool for_writing, int& error) {
  return stream_over(handle, for_writing ? GENERIC_WRITE : GENERIC_READ, for_writing ? "wb" : "rb", error);
}

// The reason the entry open as `handle` is not what this program makes beside a file, or an errno
// value, or 0. The system keeps no owner and mode of the POSIX kind: the backup it makes is a
// regular file of one name and no reparse point, and nothing else is taken for one.
int untrusted_beside(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handle) != FILE_TYPE_DISK) return not_a_regular_file;
  if (GetFileInformationByHandle(handle, &information) == 0) return error_from(GetLastError());
  if ((information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return not_a_regular_file;
  }
  return information.nNumberOfLinks == 1 ? 0 : more_than_one_name;
}

}  // namespace

// Opened with FILE_FLAG_BACKUP_SEMANTICS, which lets a folder open, so that it is refused for
// what it is rather than for the access it lacks.
std::FILE* open_file_in(folder_handle folder, const char* name, bool for_writing, const file_identity& expected,
                        int& error) {
  wchar_t* path = path_in(held(folder), name, error);
  if (path == nullptr) return nullptr;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (folder == no_folder ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle =
      open_checked(path, for_writing ? GENERIC_WRITE : GENERIC_READ, file_sharing, flags, entry_kind::regular, expected,
                   error);
  std::free(path);
  return handle == INVALID_HANDLE_VALUE ? nullptr : stream_of(handle, for_writing, error);
}

std::FILE* open_file_in_to_rewrite(folder_handle folder, const char* name, const file_identity& expected, int& error) {
  return open_file_in(folder, name, false, expected, error);
}

// The entry itself where there is a folder: a link there is not followed.
file_identity identity_of_entry(folder_handle folder, const char* name) {
  int error = 0;
  wchar_t* wide = path_in(held(folder), name, error);
  if (wide == nullptr) return {};
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (folder == no_folder ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle = open_path(wide, 0, file_sharing, flags, error);
  std::free(wide);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const file_identity identity = identity_of_handle(handle);
  (void)CloseHandle(handle);
  return identity;
}

file_handle open_file_to_look_at(folder_handle folder, const char* name, const file_identity& expected,
                                 opened_file& found, int& error) {
  wchar_t* path = path_in(held(folder), name, error);
  if (path == nullptr) return no_file;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN | (folder == no_folder ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle = open_checked(path, GENERIC_READ, file_sharing, flags, entry_kind::regular, expected, error);
  std::free(path);
  if (handle == INVALID_HANDLE_VALUE) return no_file;
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle, &information) == 0) {
    error = error_from(GetLastError());
    (void)CloseHandle(handle);
    return no_file;
  }
  found = {static_cast<std::int64_t>((std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow),
           identity_from(information), information.nNumberOfLinks};
  return reinterpret_cast<file_handle>(handle);
}

std::FILE* open_backup_in(folder_handle folder, const char* name, std::FILE* file, int& error) {
  (void)file;
  wchar_t* path = path_in(held(folder), name, error);
  if (path == nullptr) return nullptr;
  // A link, a folder or a placeholder is opened as itself, never through to what it names.
  const HANDLE handle = open_path(path, GENERIC_READ, file_sharing,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, error);
  std::free(path);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  error = untrusted_beside(handle);
  if (error == 0) return stream_of(handle, false, error);
  (void)CloseHandle(handle);
  return nullptr;
}

namespace {

// One ReadFile of at most a GiB, from where the last read ended or at `at`: the count, 0 at the
// end, or -1 with `error`.
std::int64_t read_file(HANDLE file, char* into, std::size_t size, OVERLAPPED* at, int& error) {
  DWORD count = 0;
  const auto asked = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
  if (ReadFile(file, into, asked, &count, at) == 0) {
    const DWORD failure = GetLastError();
    if (failure == ERROR_HANDLE_EOF) return 0;
    error = error_from(failure);
    return -1;
  }
  return static_cast<std::int64_t>(count);
}

}  // namespace

std::int64_t read_from(file_handle file, char* into, std::size_t size, int& error) {
  return read_file(reinterpret_cast<HANDLE>(file), into, size, nullptr, error);
}

void close_file(file_handle file) {
  if (file != no_file) (void)CloseHandle(reinterpret_cast<HANDLE>(file));
}

namespace {

// A read at an offset through a handle opened for synchronous use moves its file pointer, from
// which the stream's own reads go on: the pointer is put back after it. The reads at offsets of
// one handle take turns under one of these locks, so that threads reading one stream at once all
// put back the position it had; the system makes their reads through that handle take turns
// anyway. A handle's value is a multiple of 4. All bits clear is SRWLOCK_INIT.
SRWLOCK pointer_locks[64] = {};

SRWLOCK* pointer_lock_of(HANDLE handle) {
  return &pointer_locks[(reinterpret_cast<std::uintptr_t>(handle) >> 2) % (sizeof pointer_locks / sizeof pointer_locks[0])];
}

std::int64_t read_at_and_back(HANDLE handle, OVERLAPPED& at, char* into, std::size_t size, int& error) {
  const LARGE_INTEGER none{};
  LARGE_INTEGER standing{};
  if (SetFilePointerEx(handle, none, &standing, FILE_CURRENT) == 0) {
    error = error_from(GetLastError());
    return -1;
  }
  const std::int64_t got = read_file(handle, into, size, &at, error);
  if (SetFilePointerEx(handle, standing, nullptr, FILE_BEGIN) == 0) {
    error = error_from(GetLastError());
    return -1;
  }
  return got;
}

}  // namespace

std::int64_t read_at(std::FILE* stream, std::uint64_t offset, char* into, std::size_t size, int& error) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const HANDLE handle = handle_of(stream);
  SRWLOCK* lock = pointer_lock_of(handle);
  AcquireSRWLockExclusive(lock);
  const std::int64_t got = read_at_and_back(handle, at, into, size, error);
  ReleaseSRWLockExclusive(lock);
  return got;
}

namespace {

// A security descriptor whose list grants this process's user everything and no one else
// anything; null where it cannot be made, for the folder's own to apply. LocalFree gives it back.
PSECURITY_DESCRIPTOR private_to_this_user() {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return nullptr;
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const bool known = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
  (void)CloseHandle(token);
  wchar_t* user = nullptr;
  if (!known || ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &user) == 0) return nullptr;
  wchar_t list[256];
  const int length = std::swprintf(list, sizeof list / sizeof list[0], L"D:P(A;;FA;;;%ls)", user);
  (void)LocalFree(user);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (length <= 0 ||
      ConvertStringSecurityDescriptorToSecurityDescriptorW(list, SDDL_REVISION_1, &descriptor, nullptr) == 0) {
    return nullptr;
  }
  return descriptor;
}

}  // namespace

folder_handle open_folder_of(const char* path, const char*& base, int& error) {
  // The last separator, or the colon of a drive-relative name (C:doc).
  const char* last = nullptr;
  for (const char* at = path; *at != '\0'; ++at) {
    if (is_path_separator(*at) || (*at == ':' && at == path + 1)) last = at;
  }
  base = last == nullptr ? path : last + 1;
  if (*base == '\0') {
    error = EISDIR;
    return no_folder;
  }
  if (last == nullptr) return open_folder(".", error);
  // A root keeps its separator (\ or C:\); a drive-relative name names the drive's current folder.
  const bool root = is_path_separator(*last) && (last == path || (last == path + 2 && path[1] == ':'));
  const std::size_t length = static_cast<std::size_t>(last - path) + (root || *last == ':' ? 1 : 0);
  auto* folder = static_cast<char*>(std::malloc(length + 1));
  if (folder == nullptr) {
    error = ENOMEM;
    return no_folder;
  }
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  const folder_handle handle = open_folder(folder, error);
  std::free(folder);
  return handle;
}

namespace {

// Creates `path` for writing where no entry of that name exists (CREATE_NEW refuses a link
// among them), hidden, private to this user; INVALID_HANDLE_VALUE with `error`.
HANDLE create_private(const wchar_t* path, int& error) {
  SECURITY_ATTRIBUTES security{sizeof security, private_to_this_user(), FALSE};
  const HANDLE handle = CreateFileW(path, GENERIC_WRITE, 0, &security, CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) error = error_from(GetLastError());
  if (security.lpSecurityDescriptor != nullptr) (void)LocalFree(security.lpSecurityDescriptor);
  return handle;
}

bool write_all(HANDLE handle, const char* bytes, std::size_t size, int& error) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const DWORD wanted = left > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (WriteFile(handle, bytes + done, wanted, &written, nullptr) == 0 || written == 0) {
      error = error_from(GetLastError());
      return false;
    }
    done += written;
  }
  return true;
}

// Copies bytes [done, size) of the file open as `from` to `to` by reads at their offsets, which
// move the handle's position: it is put back, for the stream that reads through it. A file that
// ends before `size` bytes has changed since its length was had.
bool copy_by_reads(HANDLE from, HANDLE to, std::uint64_t size, int& error) {
  constexpr std::size_t large = std::size_t{1} << 20;
  char small[4096];
  char* const own = static_cast<char*>(std::malloc(large));
  char* const block = own != nullptr ? own : small;
  const DWORD room = own != nullptr ? DWORD{large} : DWORD{sizeof small};
  LARGE_INTEGER position{};
  const bool placed = SetFilePointerEx(from, LARGE_INTEGER{}, &position, FILE_CURRENT) != 0;
  bool copied = placed;
  for (std::uint64_t done = 0; copied && done < size;) {
    const DWORD wanted = size - done < room ? static_cast<DWORD>(size - done) : room;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(done);
    at.OffsetHigh = static_cast<DWORD>(done >> 32);
    DWORD got = 0;
    if (ReadFile(from, block, wanted, &got, &at) == 0 && GetLastError() != ERROR_HANDLE_EOF) {
      error = error_from(GetLastError());
      copied = false;
    } else if (got == 0) {
      error = EIO;
      copied = false;
    } else {
      copied = write_all(to, block, got, error);
      done += got;
    }
  }
  if (!placed) error = error_from(GetLastError());
  if (placed && SetFilePointerEx(from, position, nullptr, FILE_BEGIN) == 0 && copied) {
    error = error_from(GetLastError());
    copied = false;
  }
  std::free(own);
  return copied;
}

// What a new private file is to hold: `size` bytes from memory, or, where `copied_from` is a
// file's handle, the first `size` bytes of that file.
struct private_content {
  const char* bytes;
  std::uint64_t size;
  HANDLE copied_from = INVALID_HANDLE_VALUE;
};

bool fill_with(HANDLE handle, const private_content& content, int& error) {
  if (content.copied_from != INVALID_HANDLE_VALUE) return copy_by_reads(content.copied_from, handle, content.size, error);
  return write_all(handle, content.bytes, static_cast<std::size_t>(content.size), error);
}

// Windows makes no file without a name: it is written under `partial`, then renamed without
// replacing anything. The owner is this user, who made it: giving a file away takes a privilege
// that a run seldom has.
bool publish(folder_handle folder, const char* name, const char* partial, const private_content& content, bool sync,
             int& error) {
  wchar_t* partial_path = path_in(held(folder), partial, error);
  wchar_t* path = partial_path == nullptr ? nullptr : path_in(held(folder), name, error);
  if (path == nullptr) {
    std::free(partial_path);
    return false;
  }
  HANDLE handle = create_private(partial_path, error);
  // A partial file left by a run killed while it wrote it goes first.
  if (handle == INVALID_HANDLE_VALUE && error == EEXIST && DeleteFileW(partial_path) != 0) {
    handle = create_private(partial_path, error);
  }
  bool made = handle != INVALID_HANDLE_VALUE && fill_with(handle, content, error);
  if (made && sync && FlushFileBuffers(handle) == 0) {
    error = error_from(GetLastError());
    made = false;
  }
  if (handle != INVALID_HANDLE_VALUE && CloseHandle(handle) == 0 && made) {
    error = error_from(GetLastError());
    made = false;
  }
  // Without MOVEFILE_REPLACE_EXISTING the rename fails where `name` exists.
  if (made && MoveFileExW(partial_path, path, sync ? MOVEFILE_WRITE_THROUGH : 0) == 0) {
    error = error_from(GetLastError());
    made = false;
  }
  if (!made && handle != INVALID_HANDLE_VALUE) (void)DeleteFileW(partial_path);
  std::free(partial_path);
  std::free(path);
  return made;
}

}  // namespace

bool publish_private_file(folder_handle folder, const char* name, const char* partial, std::FILE* like,
                          const char* bytes, std::size_t size, bool sync, int& error) {
  (void)like;
  return publish(folder, name, partial, {bytes, size}, sync, error);
}

// The copy reads and writes: the system's own copy goes by names, and would give the backup the
// file's security in place of its private one.
bool publish_private_copy(folder_handle folder, const char* name, const char* partial, std::FILE* file,
                          std::uint64_t size, bool sync, int& error) {
  return publish(folder, name, partial, {nullptr, size, handle_of(file)}, sync, error);
}

bool remove_in(folder_handle folder, const char* name, int& error) {
  wchar_t* path = path_in(held(folder), name, error);
  if (path == nullptr) return false;
  const bool removed = DeleteFileW(path) != 0;
  const DWORD why = removed ? ERROR_SUCCESS : GetLastError();
  std::free(path);
  if (removed || why == ERROR_FILE_NOT_FOUND) return true;
  error = error_from(why);
  return false;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails where `to` is taken by another entry; a new name
// that differs from the old only in case names the same entry, and the move gives it that case.
bool rename_in(folder_handle folder, const char* from, const char* to, int& error) {
  wchar_t* old_path = path_in(held(folder), from, error);
  if (old_path == nullptr) return false;
  wchar_t* new_path = path_in(held(folder), to, error);
  if (new_path == nullptr) {
    std::free(old_path);
    return false;
  }
  const bool moved = MoveFileExW(old_path, new_path, 0) != 0;
  const DWORD why = moved ? ERROR_SUCCESS : GetLastError();
  std::free(old_path);
  std::free(new_path);
  if (moved) return true;
  error = why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS ? EEXIST : error_from(why);
  return false;
}

// A link's target is not read on Windows, where making links takes rights that most users lack: a
// link renamed keeps its target as it is, and says so with --verbose.
std::int64_t read_link_in(folder_handle /*folder*/, const char* /*name*/, char* /*into*/, std::size_t /*size*/,
                          int& error) {
  error = ENOSYS;
  return -1;
}

bool make_link_in(folder_handle /*folder*/, const char* /*name*/, const char* /*target*/, int& error) {
  error = ENOSYS;
  return false;
}

bool exchange_in(folder_handle /*folder*/, const char* /*a*/, const char* /*b*/, int& error) {
  error = ENOSYS;
  return false;
}

// Windows has no processor limit that sends a signal.
void leave_room_under_processor_limit() {}

unsigned processors_available() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // A process not held to some processors may run on those of every group.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0 && process != system) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return all > 0 ? static_cast<unsigned>(all) : 1;
}

// A process started without one of its standard handles has no descriptor behind that number,
// which the C library would then give to the next file opened.
void pause_for(unsigned milliseconds) { Sleep(milliseconds); }

bool open_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (_get_osfhandle(descriptor) >= 0) continue;
    const int opened = _open("NUL", (descriptor == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
    if (opened < 0) return false;
    const bool moved = opened == descriptor || _dup2(opened, descriptor) == 0;
    if (opened != descriptor) (void)_close(opened);
    if (!moved) return false;
  }
  return true;
}

// The C library's streams are the limit here: 512 at start, 8192 at most.
std::uint64_t raise_descriptor_limit() {
  const int most = _setmaxstdio(8192);
  return most > 0 ? static_cast<std::uint64_t>(most) : static_cast<std::uint64_t>(_getmaxstdio());
}

// A process's address space is not limited here but by the machine's memory, which the budget
// already keeps to.
std::uint64_t address_space_left() { return UINT64_MAX; }

struct thread {
  HANDLE handle;
  void (*run)(void*);
  void* context;
};

namespace {

DWORD WINAPI thread_start(void* started) {
  const thread* self = static_cast<const thread*>(started);
  self->run(self->context);
  return 0;
}

}  // namespace

thread* start_thread(void (*run)(void* context), void* context, std::size_t stack_size) {
  // malloc, not new: quorvane links this file too, and takes nothing from the C++ runtime.
  auto* started = static_cast<thread*>(std::malloc(sizeof(thread)));
  if (started == nullptr) return nullptr;
  started->run = run;
  started->context = context;
  started->handle = CreateThread(nullptr, stack_size, thread_start, started, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (started->handle == nullptr) {
    std::free(started);
    return nullptr;
  }
  return started;
}

// The listing by path (list_by_path) gives no identity; what it lists is taken as it is, as it is
// where a file system gives no ids.
bool look_at_entry(folder_handle /*folder*/, folder_entry& /*entry*/, int& error) {
  error = EOPNOTSUPP;
  return false;
}

// A process has one table of handles, which takes no lock for a whole open.
void own_descriptor_table() {}

void join_thread(thread* started) {
  if (started == nullptr) return;
  (void)WaitForSingleObject(started->handle, INFINITE);
  (void)CloseHandle(started->handle);
  std::free(started);
}

// A console, not any character device: NUL is one too.
void write_standard_output_as_bytes() { (void)_setmode(_fileno(stdout), _O_BINARY); }

void read_standard_input_as_bytes() { (void)_setmode(_fileno(stdin), _O_BINARY); }

namespace {

// The consoles that standard output and error were before show_text_on_consoles put its pipe in
// their place (the C library hands the pipe to GetStdHandle too), and the descriptors that lead
// to them again at the end; none where a stream was no console.
struct console_relay {
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  HANDLE pipe = nullptr;  // the end the relay reads
  HANDLE thread = nullptr;
  int output_again = -1;
  int error_again = -1;
};
console_relay relay;

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

HANDLE console_or_standard(HANDLE console, DWORD standard) {
  return console != nullptr ? console : GetStdHandle(standard);
}

void write_as_utf16(HANDLE console, const char* bytes, std::size_t size, wchar_t* wide) {
  if (size == 0) return;
  // Bytes that are no UTF-8 are shown as U+FFFD, each.
  const int length = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), wide, static_cast<int>(size));
  for (int at = 0; at < length;) {
    DWORD written = 0;
    if (WriteConsoleW(console, wide + at, static_cast<DWORD>(length - at), &written, nullptr) == 0 || written == 0) {
      return;
    }
    at += static_cast<int>(written);
  }
}

// Shows what arrives through the pipe until its last writer closes it. A piece that ends inside a
// character waits for the rest of it.
DWORD WINAPI relay_to_console(void* /*unused*/) {
  constexpr std::size_t piece = 4096;
  char bytes[piece + 4];
  wchar_t wide[piece + 4];
  std::size_t carried = 0;
  const HANDLE console = relay.output != nullptr ? relay.output : relay.error;
  for (;;) {
    DWORD got = 0;
    if (ReadFile(relay.pipe, bytes + carried, piece, &got, nullptr) == 0 || got == 0) break;
    const std::size_t held = carried + got;
    const std::size_t whole = windows_files::whole_utf8_length(bytes, held);
    write_as_utf16(console, bytes, whole, wide);
    carried = held - whole;
    std::memmove(bytes, bytes + whole, carried);
  }
  write_as_utf16(console, bytes, carried, wide);
  return 0;
}

// At exit: the streams lead to their consoles again, which closes the pipe, and what it still
// holds is shown before the process ends.
void end_console_relay() {
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
  if (relay.output_again >= 0) (void)_dup2(relay.output_again, 1);
  if (relay.error_again >= 0) (void)_dup2(relay.error_again, 2);
  (void)WaitForSingleObject(relay.thread, INFINITE);
}

// Puts the write end of the pipe in place of each standard stream that is a console; false,
// with nothing changed, where the descriptors cannot be had.
bool relay_through(HANDLE pipe_end) {
  const int relayed = _open_osfhandle(reinterpret_cast<intptr_t>(pipe_end), _O_WRONLY | _O_TEXT);
  if (relayed < 0) {
    (void)CloseHandle(pipe_end);
    return false;
  }
  // The descriptors' own handles are closed as the pipe takes their place: the consoles are
  // reached through copies.
  if (relay.output != nullptr) relay.output_again = _dup(1);
  if (relay.error != nullptr) relay.error_again = _dup(2);
  bool moved = (relay.output == nullptr || relay.output_again >= 0) && (relay.error == nullptr || relay.error_again >= 0);
  if (relay.output != nullptr && moved) relay.output = reinterpret_cast<HANDLE>(_get_osfhandle(relay.output_again));
  if (relay.error != nullptr && moved) relay.error = reinterpret_cast<HANDLE>(_get_osfhandle(relay.error_again));
  if (moved && relay.output != nullptr) moved = _dup2(relayed, 1) == 0;
  if (moved && relay.error != nullptr) moved = _dup2(relayed, 2) == 0;
  (void)_close(relayed);
  return moved;
}

}  // namespace

void show_text_on_consoles() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  relay.output = is_console(output) ? output : nullptr;
  relay.error = is_console(error) ? error : nullptr;
  if (relay.output == nullptr && relay.error == nullptr) return;
  HANDLE pipe_end = nullptr;
  if (CreatePipe(&relay.pipe, &pipe_end, nullptr, 0) == 0) {
    relay = {};
    return;
  }
  if (!relay_through(pipe_end)) {
    // The streams keep their consoles, and show the bytes as before.
    if (relay.output_again >= 0) (void)_dup2(relay.output_again, 1);
    if (relay.error_again >= 0) (void)_dup2(relay.error_again, 2);
    (void)CloseHandle(relay.pipe);
    relay = {};
    return;
  }
  // As the console showed each write at once, so that a name never waits behind a message.
  (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
  relay.thread = CreateThread(nullptr, 0, relay_to_console, nullptr, 0, nullptr);
  if (relay.thread == nullptr || std::atexit(end_console_relay) != 0) {
    end_console_relay();
    relay = {};
  }
}

bool standard_output_takes_colour() {
  const HANDLE output = console_or_standard(relay.output, STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(output, &mode) == 0) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool error_output_is_terminal() { return is_console(console_or_standard(relay.error, STD_ERROR_HANDLE)); }

int wait_for_termination_signal() {
  auto wake = static_cast<HANDLE>(InterlockedCompareExchangePointer(&arrival, nullptr, nullptr));
  if (wake == nullptr) {
    const HANDLE made = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    wake = static_cast<HANDLE>(InterlockedCompareExchangePointer(&arrival, made, nullptr));
    if (wake == nullptr) {
      wake = made;
    } else if (made != nullptr) {
      (void)CloseHandle(made);  // another waiter's came first
    }
  }
  if (InterlockedExchange(&handler_added, 1) == 0) (void)SetConsoleCtrlHandler(hold_console_event, TRUE);
  // The event taken here is the caller's to act on: the last release no longer ends the process
  // for it, as it still does for one that arrives later.
  for (;;) {
    const int event = holds.take();
    if (event == CTRL_C_EVENT) return SIGINT;
    if (event == CTRL_BREAK_EVENT) return SIGBREAK;
    if (event != event_hold::none) return 1;  // SIGHUP, as a closing terminal sends on POSIX systems
    if (wake == nullptr) {
      Sleep(100);  // no event object to be woken by: look again now and then
    } else {
      (void)WaitForSingleObject(wake, INFINITE);
    }
  }
}

namespace {

// `wide` (null-terminated) in UTF-8, malloc'd; null with `error` where it has no UTF-8 form. With
// `flags` 0, what is not valid UTF-16 becomes U+FFFD instead.
char* utf8_of(const wchar_t* wide, int& error, DWORD flags = WC_ERR_INVALID_CHARS) {
  const int size = WideCharToMultiByte(CP_UTF8, flags, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    error = EILSEQ;
    return nullptr;
  }
  auto* utf8 = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
  if (utf8 == nullptr) {
    error = ENOMEM;
    return nullptr;
  }
  (void)WideCharToMultiByte(CP_UTF8, flags, wide, -1, utf8, size, nullptr, nullptr);
  return utf8;
}

// A final path's \\?\ or \\?\UNC\ prefix, which a path typed by a user does not have.
const wchar_t* without_long_prefix(wchar_t* path) {
  if (std::wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
    path[6] = L'\\';  // \\?\UNC\server becomes \\server
    return path + 6;
  }
  if (std::wcsncmp(path, L"\\\\?\\", 4) == 0) return path + 4;
  return path;
}

}  // namespace

namespace {

// What the C runtime parses the wide command line with, as it parses the narrow one into argv.
struct startup_information {
  int new_mode;
};

}  // namespace

extern "C" int __cdecl __wgetmainargs(int* count, wchar_t*** arguments, wchar_t*** environment, int expand_wildcards,
                                      startup_information* startup);

// The wide words, parsed by the runtime's own rules, so that there are as many as argv holds. A
// word that is not valid UTF-16 keeps U+FFFD in place of what is not: it names no file.
char** command_line_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  startup_information startup{0};
  if (__wgetmainargs(&count, &wide, &environment, 0, &startup) != 0 || wide == nullptr || count != argc) return argv;
  auto* arguments = static_cast<char**>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(char*)));
  for (int k = 0; arguments != nullptr && k < count; ++k) {
    int error = 0;
    arguments[k] = utf8_of(wide[k], error);
    if (arguments[k] == nullptr && error == EILSEQ) arguments[k] = utf8_of(wide[k], error, 0);
    if (arguments[k] == nullptr) {
      for (int made = 0; made < k; ++made) std::free(arguments[made]);
      std::free(arguments);
      arguments = nullptr;
    }
  }
  return arguments != nullptr ? arguments : argv;
}

char* real_path(const char* path, int& error) {
  wchar_t* wide = path_in(nullptr, path, error);
  if (wide == nullptr) return nullptr;
  const HANDLE handle = open_path(wide, FILE_READ_ATTRIBUTES, file_sharing, FILE_FLAG_BACKUP_SEMANTICS, error);
  std::free(wide);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  char* real = nullptr;
  const DWORD length = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  auto* final_path = length == 0 ? nullptr : static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
  if (final_path == nullptr) {
    error = length == 0 ? error_from(GetLastError()) : ENOMEM;
  } else if (GetFinalPathNameByHandleW(handle, final_path, length + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS) == 0) {
    error = error_from(GetLastError());
  } else {
    real = utf8_of(without_long_prefix(final_path), error);
  }
  std::free(final_path);
  (void)CloseHandle(handle);
  return real;
}

// A link at the last step is followed by the open itself, and a run through one keeps what lies
// beside the file by the name it was given.
char* path_of_file_itself(const char* path, int& error) {
  char* copy = _strdup(path);
  if (copy == nullptr) error = ENOMEM;
  return copy;
}

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

char separator_after(const char* shown, std::size_t length) {
  if (length == 0 || is_path_separator(shown[length - 1])) return '\0';
  if (length == 2 && shown[1] == ':') return '\0';
  for (std::size_t at = length; at > 0; --at) {
    if (is_path_separator(shown[at - 1])) return shown[at - 1];
  }
  return '\\';
}

char* environment_value(const char* name) {
  int error = 0;
  wchar_t* wide_name = joined(L"", 0, name, error);
  if (wide_name == nullptr) return nullptr;
  const wchar_t* value = _wgetenv(wide_name);
  std::free(wide_name);
  return value == nullptr ? nullptr : utf8_of(value, error);
}

char* home_folder() {
  char* home = environment_value("HOME");
  return home != nullptr ? home : environment_value("USERPROFILE");
}

}  // namespace platform

