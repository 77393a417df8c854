// What the run needs of the operating system beyond standard C and C++: the length and the
// identity of an open file, a block for a large input, the means to keep a file whole while it is
// rewritten in place, and locks that keep two runs on one file apart. Each system has one source
// file that implements all of it.
#ifndef QUORVANE_PLATFORM_H_
#define QUORVANE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

// Which file an open stream refers to, whatever path reached it.
struct file_identity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool known = false;
};

// Opens `path` for reading in binary mode. The open itself never waits, as it would for a FIFO
// without a writer; a FIFO is refused later like any pipe, for want of a length. Null where it
// cannot be opened.
std::FILE* open_input(const char* path);

// A directory may open for reading, but holds no bytes to convert.
bool is_directory(std::FILE* stream);

file_identity identity_of(std::FILE* stream);

// The identity of the file a path leads to now, without opening it for reading or writing;
// unknown where there is none.
file_identity identity_of_path(const char* path);

// False when either identity is unknown: a file that cannot be told apart is not the same.
inline bool same_file(const file_identity& a, const file_identity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

// The position at the end of the input, then back to its start; -1 when it has none (a pipe).
std::int64_t input_length(std::FILE* input);

// A block of `size` bytes, or null. Released with release_input_buffer.
char* allocate_input_buffer(std::size_t size);
void release_input_buffer(char* block);

// A write past a file-size limit then fails like any other instead of ending the process.
void ignore_file_size_limit();

// The most bytes this process may write into a file; the largest count where there is no limit.
std::uint64_t file_size_limit();

// Keeps every signal that would end the process (on Windows, every console event) pending until
// release_termination_signals, which then lets them take effect. Holds may nest and be taken on
// several threads at once; what arrived takes effect when the last one is released.
void hold_termination_signals();
void release_termination_signals();

// Opens `path` for writing in binary mode, creating it if it does not exist, but does not cut it
// yet: that waits until the run holds its lock (truncate_output). Null where it cannot be opened.
std::FILE* open_output(const char* path);

// Cuts a file just opened by open_output to zero bytes; a device or a FIFO has nothing to cut.
bool truncate_output(std::FILE* output);

// An advisory lock between runs of this program on one file: others that ask for it wait, but
// nothing else is kept from the file. It lives on its own handle, so that it outlives the stream
// it was taken through, and it is given back by unlock_file. Where the file system has no locks,
// or the file is a FIFO or a socket, the lock is not held and the run goes on without it; where
// it could not be had for another reason (no descriptor left, say), it has failed, and the run
// must not go on as if nothing had been asked.
enum class lock_kind { shared, exclusive };
struct file_lock {
  std::intptr_t handle = -1;
  lock_kind kind = lock_kind::shared;
  bool failed = false;
  bool held() const { return handle != -1; }
};

// Waits until the lock is granted. The wait can be ended by any signal, as the run's other waits.
file_lock lock_file(std::FILE* stream, lock_kind kind);
void unlock_file(file_lock& lock);

// As lock_file, but returns at once with `busy` set where another holds the lock, for a caller
// that waits in its own way.
file_lock lock_file_unless_busy(std::FILE* stream, lock_kind kind, bool& busy);

// A second handle on a file open for writing, had before the file is touched, so that its
// original can be put back through it even after the stream's own close has failed. -1 where
// none can be had.
std::intptr_t keep_handle_for_restore(std::FILE* output);

// Writes `size` bytes over the file from its start through a kept handle and cuts the file there.
// True when all of it was done.
bool restore_through(std::intptr_t handle, const char* bytes, std::size_t size);

// Gives the kept handle back; false when its close reports a failure.
bool close_kept_handle(std::intptr_t handle);

// --- What keeps a file's original beside it while it is rewritten in place -------------------

// The length of the file a kept handle is open on, as it is now; -1 where it has none that a
// write could change (a device keeps its size) or it cannot be had.
std::int64_t length_through(std::intptr_t handle);

// Asks that what was written through the handle be on the disk before it returns.
bool sync_through(std::intptr_t handle);

// Opens each of standard input, output and error that is closed on the null device, so that no
// file the run opens later can take its number and have names or messages written into it.
// False where one stays closed.
bool open_standard_descriptors();

// --- What the tree command needs to walk a tree and run on every core -------------------------

// A folder held open, so that what lies below it is reached from it, and not again by a path that
// another process could change meanwhile. no_folder in place of a folder means that a name is a
// path of its own, as given on the command line.
using folder_handle = std::intptr_t;
inline constexpr folder_handle no_folder = -1;

// A folder's entry, as the folder lists it: a link is a link, whatever it leads to.
enum class entry_kind { regular, folder, link, other };
struct folder_entry {
  const char* name;
  entry_kind kind;
  file_identity identity;
  int error = 0;  // where the entry was listed but could not be looked at (its kind is then unknown)
  std::uint64_t size = 0;  // of a regular file, as listed: how the work on it is shared out
  std::uint32_t links = 0;  // the names the file has, where the listing tells; 0 where it does not
};

// The reasons beyond the system's own (errno values) that the opens below give.
inline constexpr int not_a_regular_file = -1;
inline constexpr int replaced_meanwhile = -2;  // no longer the file or folder that was listed

// Opens the folder at `path`, following a link, as for a folder named on the command line.
folder_handle open_folder(const char* path, int& error);
// Opens the folder `name` within `parent`, refusing a link at that step; and refusing a folder
// whose identity is not `expected` where that is known.
folder_handle open_folder_in(folder_handle parent, const char* name, const file_identity& expected, int& error);
file_identity identity_of_folder(folder_handle folder);
void close_folder(folder_handle folder);

// Calls visit(context, entry) for each entry of `folder` but "." and "..". False, with `error`,
// where the folder cannot be read to its end. With `regular_files_unlooked`, an entry that the
// listing itself says is a regular file is not looked at: its kind is regular, and its identity,
// size and links are unknown until the file is opened (or look_at_entry is asked).
using folder_visitor = void (*)(void* context, const folder_entry& entry);
bool list_folder(folder_handle folder, folder_visitor visit, void* context, int& error,
                 bool regular_files_unlooked = false);

// Fills `entry` (whose name is set) with what the entry `entry.name` of `folder` is itself, as
// list_folder finds it; false with `error` where it is not there any more or cannot be looked at.
bool look_at_entry(folder_handle folder, folder_entry& entry, int& error);

// What `path` leads to, following links.
entry_kind kind_of_path(const char* path, file_identity& identity, int& error);

// What `path` names itself: a link at its last step is a link, not what it leads to.
entry_kind kind_of_named_entry(const char* path, file_identity& identity, int& error);

// Opens the regular file `name` within `folder` for reading, or for writing without creating or
// cutting it. The open never waits, as it would for a FIFO; a link at the last step is refused
// (within a folder), and so are anything but a regular file and a file whose identity is not
// `expected` where that is known. With no_folder, `name` is a path and a link is followed.
std::FILE* open_file_in(folder_handle folder, const char* name, bool for_writing, const file_identity& expected,
                        int& error);

// A regular file open for reading by its handle alone: no stream and no lock, for the look at a
// file that most likely needs nothing, which then costs no more than its open, its reads and its
// close.
using file_handle = std::intptr_t;
inline constexpr file_handle no_file = -1;

// What the open of a file found of it.
struct opened_file {
  std::int64_t length = 0;
  file_identity identity;
  std::uint32_t links = 0;  // its names; 0 where the system does not tell
};

// Opens as open_file_in does for reading, with the same refusals, and tells what it found.
file_handle open_file_to_look_at(folder_handle folder, const char* name, const file_identity& expected,
                                 opened_file& found, int& error);

// Reads up to `size` bytes from where the last read ended: the count, 0 at the end, or -1 with
// `error`.
std::int64_t read_from(file_handle file, char* into, std::size_t size, int& error);

void close_file(file_handle file);

// Reads up to `size` bytes at `offset` of the file open as `stream`, without moving where its
// reads stand, so that several threads may read one file at once: the count, 0 past the end, or
// -1 with `error`.
std::int64_t read_at(std::FILE* stream, std::uint64_t offset, char* into, std::size_t size, int& error);

// Opens the folder that holds the last name of `path`, following links as open_folder does, and
// points `base` at that name within `path`.
folder_handle open_folder_of(const char* path, const char*& base, int& error);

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

// Removes the file `name` within `folder`; true where there is none by that name.
bool remove_in(folder_handle folder, const char* name, int& error);

// Where the hard processor limit equals the soft one, its SIGKILL would come with the SIGXCPU that
// the run holds while it writes: the soft limit is lowered a little, so that the signal comes first.
void leave_room_under_processor_limit();

// The processors this process may run on: the jobs a tree is converted with by default.
unsigned processors_available();

// Raises the soft limit on open descriptors to the hard one, and returns how many this process
// may then hold open; UINT64_MAX where there is no limit.
std::uint64_t raise_descriptor_limit();

// The address space this process may still take up; UINT64_MAX where there is no limit.
std::uint64_t address_space_left();

// A thread whose stack has the size given, not one taken from the stack limit, which a user may
// have set too small for any thread (`ulimit -s 16`). Null where no thread can be made; the
// thread is joined, and its handle given back, by join_thread.
struct thread;
thread* start_thread(void (*run)(void* context), void* context, std::size_t stack_size);
void join_thread(thread* started);

// Gives the calling thread a table of descriptors of its own, a copy of the process's, where the
// system can: its opens and closes then wait for no other thread's, which on a machine of many
// cores costs more than the opens themselves. A descriptor it opens afterwards is its own, to be
// used and closed by it alone; the rest of the process never sees it, and the thread's end
// closes what it left open. Nothing changes where the system has no such table.
void own_descriptor_table();

// Makes standard output carry bytes as they are written: on Windows, a line end stays LF instead
// of becoming CR LF, so that a diff printed there applies byte for byte.
void write_standard_output_as_bytes();

// Makes standard input give its bytes as they are: on Windows, a CR LF stays CR LF and a Ctrl-Z
// ends nothing, so that a filter gives back exactly what it was given.
void read_standard_input_as_bytes();

// True when standard output is a terminal that shows ANSI colours: not a pipe or a file, and
// on Windows a console that takes them (asked to, where it can).
bool standard_output_takes_colour();

// True when standard error is a terminal, which a progress line may be drawn on.
bool error_output_is_terminal();

// Waits until a signal that would end the process arrives, while the calling thread and every
// thread started after hold_termination_signals hold them all, and returns its number (SIGINT for
// a console's Ctrl-C on Windows). The process goes on: the caller decides how it ends.
int wait_for_termination_signal();

// --- What the tree command needs to find the ignore files of a work tree -----------------------

// The path from the root to what `path` leads to, with no link and no "." or ".." in it,
// malloc'd; null with `error` where there is none.
char* real_path(const char* path, int& error);

// True for a byte that separates the names of a path: `/`, and on Windows `\` too.
bool is_path_separator(char c);

// The separator that joins a name to the folder `shown`, as the user writes names: none where
// `shown` ends in one already. On Windows it is `\`, unless the last separator `shown` holds is
// `/`, so that a name keeps one style; and none after a drive alone ("C:" names the drive's
// current folder, in which "C:name" lies).
char separator_after(const char* shown, std::size_t length);

// An environment variable's value, malloc'd (in UTF-8 on Windows); null where it is not set.
char* environment_value(const char* name);

// The user's home folder as git takes it: $HOME, and on Windows %USERPROFILE% where HOME is not
// set; malloc'd, null where there is none.
char* home_folder();

}  // namespace platform

#endif  // QUORVANE_PLATFORM_H_
