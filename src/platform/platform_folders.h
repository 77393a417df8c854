// Folders: opened one step at a time, listed, and what their entries are.
#ifndef QUORVANE_PLATFORM_FOLDERS_H_
#define QUORVANE_PLATFORM_FOLDERS_H_

#include <cstddef>
#include <cstdint>

#include "platform_handles.h"

namespace platform {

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

// Opens the folder that holds the last name of `path`, following links as open_folder does, and
// points `base` at that name within `path`. A folder that may be searched but not read is opened
// all the same, for what goes by name in it: it cannot be listed or synced.
folder_handle open_folder_of(const char* path, const char*& base, int& error);

// Gives the entry `from` of `folder` the name `to` in the same folder, in one step that never
// replaces an entry: where `to` is taken, both stay as they are and `error` is EEXIST. Where the
// file system has no such step, a file is given its second name before its first is removed;
// a run killed in between leaves both names to one file, which the next rename of the same two
// names finishes. A folder is then left as it is (no_rename_without_replacing).
bool rename_in(folder_handle folder, const char* from, const char* to, int& error);

// Puts the target of the link `name` of `folder` into `into`, NUL-ended, and returns its length;
// -1 with `error` where it cannot be read or does not fit.
std::int64_t read_link_in(folder_handle folder, const char* name, char* into, std::size_t size, int& error);

// Makes the link `name` in `folder`, leading to `target`; false with EEXIST where the name is
// taken, which is left as it is.
bool make_link_in(folder_handle folder, const char* name, const char* target, int& error);

// Swaps the entries `a` and `b` of `folder` in one step, so that each name always holds one of
// them; false where the system cannot.
bool exchange_in(folder_handle folder, const char* a, const char* b, int& error);

}  // namespace platform

#endif  // QUORVANE_PLATFORM_FOLDERS_H_
