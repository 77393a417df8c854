#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform.h"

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

// How many holds are taken, on any thread, while a console's Ctrl-C, Ctrl-Break or closing must
// wait; what arrived meanwhile; whether the handler is in place.
volatile LONG holding = 0;
volatile LONG held_event = -1;
volatile LONG handler_added = 0;

BOOL WINAPI hold_console_event(DWORD event) {
  if (InterlockedCompareExchange(&holding, 0, 0) == 0) return FALSE;  // as if there were no handler
  InterlockedExchange(&held_event, static_cast<LONG>(event));
  return TRUE;
}

// The answers of LockFileEx that mean "no locks here": the run goes on without one.
bool no_locks_here(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER ||
         error == ERROR_CALL_NOT_IMPLEMENTED;
}

bool write_all_at_start(HANDLE handle, const char* bytes, std::size_t size) {
  LARGE_INTEGER start{};
  if (SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) == 0) return false;
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const DWORD wanted = left > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (WriteFile(handle, bytes + done, wanted, &written, nullptr) == 0 || written == 0) return false;
    done += written;
  }
  return SetEndOfFile(handle) != 0;
}

}  // namespace

// Windows has no FIFO that an open could wait on.
std::FILE* open_input(const char* path) { return std::fopen(path, "rb"); }

bool is_directory(std::FILE* stream) {
  struct _stat64 status {};
  return _fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFDIR) != 0;
}

file_identity identity_of(std::FILE* stream) { return identity_of_handle(handle_of(stream)); }

file_identity identity_of_path(const char* path) {
  // No access asked for: only the file's attributes are read.
  const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const file_identity identity = identity_of_handle(handle);
  (void)CloseHandle(handle);
  return identity;
}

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
// have. The handler stays in place once added: with no hold taken it passes every event on.
void hold_termination_signals() {
  if (InterlockedIncrement(&holding) == 1) InterlockedExchange(&held_event, -1);
  if (InterlockedExchange(&handler_added, 1) == 0) (void)SetConsoleCtrlHandler(hold_console_event, TRUE);
}

void release_termination_signals() {
  if (InterlockedDecrement(&holding) > 0) return;
  if (InterlockedCompareExchange(&held_event, 0, 0) != -1) ExitProcess(STATUS_CONTROL_C_EXIT);
}

std::FILE* open_output(const char* path) {
  const int descriptor = _open(path, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (descriptor < 0) return nullptr;
  std::FILE* output = _fdopen(descriptor, "wb");
  if (output == nullptr) (void)_close(descriptor);
  return output;
}

bool truncate_output(std::FILE* output) {
  return GetFileType(handle_of(output)) != FILE_TYPE_DISK || _chsize_s(_fileno(output), 0) == 0;
}

// A Windows lock is mandatory: a lock over the data, taken on the input's handle, would keep this
// very run from writing the file through the output's. The lock is on one byte far past the end
// of any file instead, which no read or write reaches and every run asks for. It is taken on a
// duplicate of the stream's handle, which keeps the file open, and the lock with it, past the
// stream's close. Windows would end the lock with the file's last handle; it is given back
// explicitly here all the same.
namespace {

// A lock refused at once because another holds it: ERROR_IO_PENDING where the handle was opened
// for overlapped use.
bool lock_is_busy(DWORD error) { return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING; }

file_lock lock_with(std::FILE* stream, lock_kind kind, bool wait, bool& busy) {
  busy = false;
  const HANDLE original = handle_of(stream);
  if (original == INVALID_HANDLE_VALUE) return {-1, kind, true};
  if (GetFileType(original) != FILE_TYPE_DISK) return {};
  HANDLE handle = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (DuplicateHandle(process, original, process, &handle, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    return {-1, kind, true};
  }
  OVERLAPPED at{};
  at.Offset = lock_offset_low;
  at.OffsetHigh = lock_offset_high;
  const DWORD flags =
      (kind == lock_kind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(handle, flags, 0, 1, 0, &at) == 0) {
    const DWORD error = GetLastError();
    (void)CloseHandle(handle);
    busy = !wait && lock_is_busy(error);
    return {-1, kind, !busy && !no_locks_here(error)};
  }
  return {reinterpret_cast<std::intptr_t>(handle), kind};
}

}  // namespace

file_lock lock_file(std::FILE* stream, lock_kind kind) {
  bool busy = false;
  return lock_with(stream, kind, true, busy);
}

file_lock lock_file_unless_busy(std::FILE* stream, lock_kind kind, bool& busy) {
  return lock_with(stream, kind, false, busy);
}

void unlock_file(file_lock& lock) {
  if (!lock.held()) return;
  const auto handle = reinterpret_cast<HANDLE>(lock.handle);
  OVERLAPPED at{};
  at.Offset = lock_offset_low;
  at.OffsetHigh = lock_offset_high;
  (void)UnlockFileEx(handle, 0, 1, 0, &at);
  (void)CloseHandle(handle);
  lock = {};
}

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

}  // namespace platform
