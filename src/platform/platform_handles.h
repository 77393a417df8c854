// How the system's side names a file or a folder: its identity, whatever path reached it, and
// the handles a folder or a file is held open by.
#ifndef QUORVANE_PLATFORM_HANDLES_H_
#define QUORVANE_PLATFORM_HANDLES_H_

#include <cstdint>

namespace platform {

// Which file an open stream refers to, whatever path reached it.
struct file_identity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool known = false;
};

// False when either identity is unknown: a file that cannot be told apart is not the same.
inline bool same_file(const file_identity& a, const file_identity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

// A folder held open, so that what lies below it is reached from it, and not again by a path that
// another process could change meanwhile. no_folder in place of a folder means that a name is a
// path of its own, as given on the command line.
using folder_handle = std::intptr_t;
inline constexpr folder_handle no_folder = -1;

// The reasons beyond the system's own (errno values) that the opens of files and folders give.
inline constexpr int not_a_regular_file = -1;
inline constexpr int replaced_meanwhile = -2;  // no longer the file or folder that was listed
// Another program holds the file open in a way that shuts this run out, or has locked the bytes
// asked for: the file's permissions would let the run in.
inline constexpr int in_use_by_another_program = -3;
// What lies where this program's own backup of a file would, and is not what it makes there
// (open_backup_in).
inline constexpr int owned_by_another = -4;      // by neither the file's owner nor this run's user
inline constexpr int not_private = -5;           // of a mode other than readable and writable by its owner alone
inline constexpr int more_than_one_name = -6;    // a hard link, which another name may change
// Another run rewrites the file now, and keeps other programs out meanwhile: it may be opened
// again once that run has finished.
inline constexpr int rewritten_elsewhere = -7;
// The file system renames only by a step that may replace what holds the new name, and a folder
// cannot be given a second name to remove the first from: it is left under its name.
inline constexpr int no_rename_without_replacing = -8;

// A regular file open for reading by its handle alone: no stream and no lock, for the look at a
// file that most likely needs nothing, which then costs no more than its open, its reads and its
// close.
using file_handle = std::intptr_t;
inline constexpr file_handle no_file = -1;

}  // namespace platform

#endif  // QUORVANE_PLATFORM_HANDLES_H_
