// What quorvane and quorvane-tree both do to one file: read it whole under its lock (file_lock.h),
// and write its conversion over it in place so that it ends holding either its converted bytes or
// its original ones, whatever fails or arrives meanwhile.
#ifndef QUORVANE_FILE_CONVERSION_H_
#define QUORVANE_FILE_CONVERSION_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "kept_lines.h"
#include "platform_files.h"
#include "platform_handles.h"

namespace file_conversion {

enum class read_outcome {
  whole,
  uncountable,       // no length, as a pipe has, or one the rewriter cannot count (2 GiB or more)
  no_memory,         // no block for the bytes
  short_read,        // fewer bytes than the length said
  more_than_length,  // more bytes than the length said: a /proc file, a device without an end
};

struct input_bytes {
  char* bytes = nullptr;  // null for an empty file; released with platform::release_input_buffer
  std::size_t size = 0;
};

// The rewriter counts in signed 32 bits; a longer input, or one without a length, has no count.
bool countable(std::int64_t length);

// Reads the input whole, by one request for the `length` bytes platform::input_length gave, then
// looks for one byte more. Only a `whole` read leaves a block in `into`.
read_outcome read_whole(std::FILE* input, std::int64_t length, input_bytes& into);

// Reads the input whole again, for a run that has waited for the write's lock since its first
// read, and closes it. Only a `whole` read puts the new bytes in place of `bytes`.
read_outcome read_whole_again(std::FILE* input, input_bytes& bytes);

// The block the rewriter gathers its output in; empty when memory is short.
std::span<char> allocate_write_block();
void release_write_block(std::span<char> block);

// Writes the conversion of `input` into `output` and closes it, the `kept` ranges as they are; the
// system's reason (as errno gives it) where a write or the close failed, else 0.
int write_and_close(std::FILE* output, const input_bytes& input, std::span<char> block,
                    std::span<const input_range> kept = {});

// --- In place: the original kept beside the file until its conversion is whole ----------------
//
// Before the first byte of a file changes, its original bytes are written whole beside it, under
// a hidden name derived from its own, and they stay there until the file holds its conversion (or
// its original again, after a restore). A run killed at any instant leaves the file whole or its
// original beside it, and the next run on the file finishes what the killed one began.

inline constexpr std::string_view backup_suffix = ".quorvane-backup";
// Where the backup is written before it takes its name, so that one cut short is never taken for
// a whole one.
inline constexpr std::string_view partial_backup_suffix = ".quorvane-partial";

// The longest name a file may have, in bytes, on every file system the programs run on.
inline constexpr std::size_t longest_name = 255;

// The backup a later run looks for, ".NAME.quorvane-backup", and the partial one,
// ".NAME.quorvane-partial". Where that would pass longest_name, the backup takes a name of fixed
// length derived from the file's: the suffix, a `-` and the 64-bit FNV-1a hash of the file's name
// in 16 lowercase hex digits, ".quorvane-backup-0123456789abcdef". Every run on every system
// finds it under the same name.
// Writes that name, ended by a null, into `into`, which has room for longest_name + 1 bytes, and
// gives its length.
std::size_t write_backup_name(std::string_view file_name, std::string_view suffix, char* into);

// Inline, so that quorvane, which needs no string of the library's, has none in its conversion.
inline std::string backup_name(std::string_view file_name, std::string_view suffix = backup_suffix) {
  char name[longest_name + 1];
  return {name, write_backup_name(file_name, suffix, name)};
}

// The name of the file that `name` is the backup of, or the partial backup of; empty where it is
// neither, or where it is the fixed-length name of a long name's backup, which only the names
// beside it can tell the file of (is_long_name_backup).
std::string_view file_of_backup(std::string_view name);

// True where `name` has the form of a long name's backup, or partial backup, as backup_name gives.
bool is_long_name_backup(std::string_view name);

// True for the reasons platform::open_backup_in gives for what lies where a backup would and is
// not one a run makes there.
bool is_untrusted_backup(int error);

// Where a file lies: the folder that holds it and its name there.
struct file_place {
  platform::folder_handle folder;
  const char* name;
};

enum class write_outcome {
  converted,
  unchanged,           // nothing to write: the file holds no short prefix
  untouched,           // nothing was written: what the write needs could not be had
  no_backup,           // nothing was written: no backup could be made beside the file
  over_limit,          // nothing was written: a file-size limit below the file's own length
  changed_meanwhile,   // nothing was written: the file's length is no longer what the read found
  open_elsewhere,      // nothing was written: another program has the file open, and may write it
  no_lease,            // nothing was written: nothing keeps other programs out of a file written in blocks
  grew_while_written,  // its length after the write is not the conversion's: its backup is kept
  restored,            // the conversion could not be written whole, and the original is back
  incomplete,          // neither could be written whole: its backup is kept
  not_synced,          // written, but not known to be on the disk: its backup is kept
  backup_differs,      // an interrupted run's backup, and the file has changed since: both left alone
  backup_unreadable,   // an interrupted run's backup that cannot be read: both left alone
  backup_untrusted,    // what lies where the backup would is not one a run makes: both left alone
};

struct write_result {
  write_outcome outcome;
  int error = 0;                      // the system's reason where there is one, as errno gives it
  std::int64_t insertions = 0;        // made, or that the conversion holds
  bool finished_interrupted = false;  // the file held what an interrupted write or restore leaves
};

// The ranges of a file's bytes that its conversion leaves as they are (the lines a user keeps),
// as the caller finds them: for the bytes read, and for an interrupted run's backup, whose
// conversion is what that run wrote. They stay in the finder's room until its next call; false
// where it has no memory for them.
struct kept_ranges_finder {
  bool (*find)(void* context, const input_bytes& bytes, std::span<const input_range>& kept) = nullptr;
  void* context = nullptr;
};

struct in_place_options {
  bool sync = false;  // the backup on the disk before the file changes, the file before it goes
  // The caller listed the file's folder before it took the lock, and found no backup nor a
  // partial one beside it: the look for one is left to the moment a backup takes its name, which
  // never replaces one.
  bool listed_without_backup = false;
  kept_ranges_finder kept;  // none found where it has no function: every insertion is made
};

// Converts the file open as `output`, whose bytes `current` were read under its exclusive lock,
// which the caller still holds, and closes `output`. A backup found beside it first decides: one
// that the file equals, or whose conversion it equals, is removed and the run goes on; where the
// file holds what an interrupted write or restore leaves (every byte the original's or the
// conversion's at its place), the conversion is written whole from the backup; anything else
// leaves both. Before the backup is made, other programs are kept out of the file until it is
// whole again (platform::keep_others_out): `output` must then be the run's one open of the file,
// or a duplicate of it, and every other open of it closed; a file that another program keeps
// open for a while is left alone. The file is never cut first: the conversion only inserts, so it covers the
// original whole, and the original's room stays the file's for the restore. Every signal that
// would end the process is held from the first byte until the file is whole again.
write_result convert_in_place(std::FILE* output, const input_bytes& current, std::span<char> block, file_place place,
                              const in_place_options& options);

// --- In place in blocks: a file too large to hold ----------------------------------------------

// How the caller decides a backup read in blocks, as it decided the file: the insertions its
// conversion makes outside its kept lines, which stay in the decider's room until its next call,
// or -1 where it is not converted at all (a binary file). False where it could not be read whole,
// or there is no memory for its kept lines.
struct backup_decider {
  bool (*decide)(void* context, std::FILE* backup, std::uint64_t length, std::int64_t& insertions,
                 std::span<const input_range>& kept) = nullptr;
  void* context = nullptr;
};

// As convert_in_place, for a file of `length` bytes, which its caller read in blocks under its
// exclusive lock and found to make `insertions`, and beside which no backup lies: the file is never
// held. Others are kept out of it first, and a file that nothing keeps them out of is left alone
// (no_lease). Its backup is the system's copy, decided again by `decider`, and must make the same
// insertions; the file is then written over from the backup a block at a time, `block` and one
// more, and put back from it the same way where a write fails.
write_result convert_in_place_in_blocks(std::FILE* output, std::uint64_t length, std::int64_t insertions,
                                        std::span<char> block, file_place place, bool sync,
                                        const backup_decider& decider);

}  // namespace file_conversion

#endif  // QUORVANE_FILE_CONVERSION_H_
