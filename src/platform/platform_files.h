// Files: opened, measured, read and written, in place or beside one another, and made whole
// before they take a name.
#ifndef QUORVANE_PLATFORM_FILES_H_
#define QUORVANE_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform_handles.h"

namespace platform {

// Opens `path` for reading in binary mode. The open itself never waits, as it would for a FIFO
// without a writer; a FIFO is refused later like any pipe, for want of a length. Null where it
// cannot be opened.
std::FILE* open_input(const char* path);
// As open_input, with the reason where it cannot be opened: rewritten_elsewhere is worth another
// try once that rewrite has ended.
std::FILE* open_input(const char* path, int& error);

// A file of the run's own for what does not fit in memory, in the system's folder for temporary
// files, written through the stream and read by read_at, and gone once closed or once the run
// ends. Null with `error`.
std::FILE* open_temporary_file(int& error);

// A directory may open for reading, but holds no bytes to convert.
bool is_directory(std::FILE* stream);

file_identity identity_of(std::FILE* stream);

// The identity of the file a path leads to now, without opening it for reading or writing;
// unknown where there is none.
file_identity identity_of_path(const char* path);

// The position at the end of the input, then back to its start; -1 when it has none (a pipe).
std::int64_t input_length(std::FILE* input);

// A block of `size` bytes, or null. Released with release_input_buffer.
char* allocate_input_buffer(std::size_t size);
void release_input_buffer(char* block);

// Opens `path` for writing in binary mode, creating it if it does not exist, but does not cut it
// yet: that waits until the run holds its lock (truncate_output). Null where it cannot be opened.
std::FILE* open_output(const char* path);

// Opens `path` for a rewrite in place, through which the file is locked, read, written and put
// back: where a lease keeps other programs out while it is rewritten (platform_locks.h), it is
// granted only to a file with no other open, this run's own among them, so everything goes
// through this one open. Where the system shares an open's access instead, it opens for reading
// as open_input does, and write_stream_over takes the writing. Null with `error`.
std::FILE* open_to_rewrite(const char* path, int& error);

// A stream that writes the file open as `rewritten` (open_to_rewrite, open_file_in_to_rewrite)
// from its start, as long as the run holds it. On Windows no other program may write the file
// while it is open, and one that has it open for writing already keeps it from opening:
// in_use_by_another_program. Null with `error`.
std::FILE* write_stream_over(std::FILE* rewritten, int& error);

// Cuts a file just opened by open_output to zero bytes; a device or a FIFO has nothing to cut.
bool truncate_output(std::FILE* output);

// A second handle on a file open for writing, had before the file is touched, so that its
// original can be put back through it even after the stream's own close has failed. -1 where
// none can be had.
std::intptr_t keep_handle_for_restore(std::FILE* output);

// Writes `size` bytes over the file from its start through a kept handle and cuts the file there.
// True when all of it was done.
bool restore_through(std::intptr_t handle, const char* bytes, std::size_t size);

// Writes `size` bytes at the file's end, wherever that is at the moment of the write, however
// another program moves it meanwhile, through a kept handle; `end` is where the last byte
// written ends. False with `error` where not all of it was written.
bool append_through(std::intptr_t handle, const char* bytes, std::size_t size, std::int64_t& end, int& error);

// Writes `size` bytes over the file from its start through a kept handle, and leaves the rest.
bool write_start_through(std::intptr_t handle, const char* bytes, std::size_t size);

// Writes `size` bytes over the file at `offset` through a kept handle, and leaves the rest.
bool write_at_through(std::intptr_t handle, std::uint64_t offset, const char* bytes, std::size_t size);

// Cuts the file a kept handle is open on to `length` bytes.
bool cut_through(std::intptr_t handle, std::int64_t length);

// Gives the kept handle back; false when its close reports a failure.
bool close_kept_handle(std::intptr_t handle);

// The length of the file a kept handle is open on, as it is now; -1 where it has none that a
// write could change (a device keeps its size) or it cannot be had.
std::int64_t length_through(std::intptr_t handle);

// Asks that what was written through the handle be on the disk before it returns.
bool sync_through(std::intptr_t handle);

// Opens the regular file `name` within `folder` for reading, or for writing without creating or
// cutting it. The open never waits, as it would for a FIFO; a link at the last step is refused
// (within a folder), and so are anything but a regular file and a file whose identity is not
// `expected` where that is known. With no_folder, `name` is a path and a link is followed.
std::FILE* open_file_in(folder_handle folder, const char* name, bool for_writing, const file_identity& expected,
                        int& error);

// As open_file_in for reading, for a file to be rewritten in place (see open_to_rewrite).
std::FILE* open_file_in_to_rewrite(folder_handle folder, const char* name, const file_identity& expected, int& error);

// The identity of the entry `name` within `folder` (a path with no_folder), not of what a link
// there leads to; unknown where there is none.
file_identity identity_of_entry(folder_handle folder, const char* name);

// What the open of a file found of it.
struct opened_file {
  std::int64_t length = 0;
  file_identity identity;
  std::uint32_t links = 0;  // its names; 0 where the system does not tell
};

// Opens as open_file_in does for reading, with the same refusals, and tells what it found.
file_handle open_file_to_look_at(folder_handle folder, const char* name, const file_identity& expected,
                                 opened_file& found, int& error);

// Opens `name` within `folder` for reading where it is what this program makes beside the file
// open as `file`: a regular file of one name, readable and writable by its owner alone, owned by
// the file's owner or by this process's user where that user may write the file. It is looked at
// before it is opened and never through a link, so that a FIFO, a device or a link planted there
// is neither waited on nor followed. Null with `error` otherwise: ENOENT where nothing lies there,
// not_a_regular_file, owned_by_another, not_private or more_than_one_name. Where the system keeps
// no owner and mode of this kind, a regular file of one name that is no reparse point is taken.
std::FILE* open_backup_in(folder_handle folder, const char* name, std::FILE* file, int& error);

// Reads up to `size` bytes from where the last read ended: the count, 0 at the end, or -1 with
// `error`.
std::int64_t read_from(file_handle file, char* into, std::size_t size, int& error);

void close_file(file_handle file);

// Reads up to `size` bytes at `offset` of the file open as `stream`, without moving where its
// reads stand, so that several threads may read one file at once: the count, 0 past the end, or
// -1 with `error`.
std::int64_t read_at(std::FILE* stream, std::uint64_t offset, char* into, std::size_t size, int& error);

// Makes `name` within `folder` a file holding `bytes`, whole before it has the name, so that no
// one ever finds it part-written there, and never in place of an entry of that name: EEXIST where
// there is one. Where the system cannot make a file without a name first, it is written under
// `partial` (where nothing of that name but an earlier partial lies), then renamed. Readable and
// writable by its owner alone, hidden where the system marks files so, and given to the owner of
// the file `like` is open on where this process may give it away. With `sync`, it is on the disk,
// its name too, before this returns. False with `error` where it was not made; nothing is then
// left of it.
bool publish_private_file(folder_handle folder, const char* name, const char* partial, std::FILE* like,
                          const char* bytes, std::size_t size, bool sync, int& error);

// As publish_private_file, holding the first `size` bytes of the file open as `file` (which is
// also `like`), copied by the system as it copies best: where the file system shares blocks
// between files, a clone that costs no write; else, on Linux, the kernel's copy; else reads and
// writes. A file that ends before `size` bytes fails the copy (EIO), and nothing is left of it.
bool publish_private_copy(folder_handle folder, const char* name, const char* partial, std::FILE* file,
                          std::uint64_t size, bool sync, int& error);

// Removes the file `name` within `folder`; true where there is none by that name.
bool remove_in(folder_handle folder, const char* name, int& error);

}  // namespace platform

#endif  // QUORVANE_PLATFORM_FILES_H_
