/*
 * Turns the outcome of each step a file goes through into the words printed after its name. A null
 * pointer or an empty string means there is nothing to report, so callers test for that before
 * printing. The fixed phrases are string literals, which stay valid for the whole run; those that
 * carry a reason or a backup's name are built as strings. No switch has a default: a value none of
 * its cases lists falls to the return below it, which still reports a failure.
 */
#include "failure_words.h"

#include "error_words.h"
#include "platform_handles.h"
#include "platform_paths.h"

namespace {

// The name the backup beside a file is printed under.
std::string shown_backup(std::string_view file_name) {
  // Walks back to just after the last separator, so that only the file's own name goes through
  // backup_name and its folders are printed as given. For `src/a.c`, base goes from 7 down to 4:
  // `src/` is kept and `a.c` is passed on. Without a separator base reaches 0 and the whole name
  // is passed.
  std::size_t base = file_name.size();
  while (base > 0 && !platform::is_path_separator(file_name[base - 1])) --base;
  return std::string(file_name.substr(0, base)) + file_conversion::backup_name(file_name.substr(base));
}

// How the user puts the original back into the file, whose name it is printed beside.
std::string restore_advice(std::string_view file_name) {
  return "quorvane-tree --restore " + std::string(file_name) + " puts the original back";
}

// Shared by a folder that could not be opened and a backup that could not be made, so that both
// read alike.
std::string no_backup_failure(const std::string& reason) {
  return "no backup of it could be made beside it (" + reason + "); left alone";
}

}  // namespace

const char* length_failure(std::int64_t length) {
  // The limit is not checked here: a length of zero or more gets the words for a file too large,
  // even a length of 10. Call it only for a length already found unfit.
  return length < 0 ? "its length cannot be taken" : read_failure(file_conversion::read_outcome::uncountable);
}

const char* read_failure(file_conversion::read_outcome outcome) {
  using file_conversion::read_outcome;
  switch (outcome) {
    // Null, as nothing failed; write_lock_failure passes this null on to its own caller.
    case read_outcome::whole:
      return nullptr;
    case read_outcome::uncountable:
      return "2 GiB or larger; left alone";
    case read_outcome::no_memory:
      return "not enough memory to read it whole; left alone";
    case read_outcome::short_read:
      return "could not be read whole; left alone";
    case read_outcome::more_than_length:
      return "grew while it was read; left alone";
  }
  return "could not be read; left alone";
}

const char* write_lock_failure(const file_conversion::write_lock_result& locked) {
  using file_conversion::write_lock_outcome;
  switch (locked.outcome) {
    // Both give null, so a caller must look at the outcome itself to tell a write that may go on
    // from a wait that was stopped.
    case write_lock_outcome::ready:
    case write_lock_outcome::stopped:
      return nullptr;
    case write_lock_outcome::lock_failed:
      return lock_failure;
    case write_lock_outcome::not_reopened:
      return "could not be read again for the write; left alone";
    case write_lock_outcome::not_read_again:
      // The second read's own outcome picks the words. It must not be `whole` here, since that
      // gives null, which a caller takes as no failure.
      return read_failure(locked.read);
  }
  // Not null, so that an outcome not listed above is never taken as leave to write.
  return lock_failure;
}

std::string open_for_writing_failure(int error) {
  // That reason says already that the file was left alone.
  if (error == platform::replaced_meanwhile) return error_words(error);
  return "could not be opened for writing (" + error_words(error) + "); left alone";
}

std::string no_folder_for_backup_failure(int error) { return no_backup_failure(error_words(error)); }

std::string write_failure(const file_conversion::write_result& written, std::string_view file_name) {
  using file_conversion::write_outcome;
  // Zero means that no system error came with the outcome, so there is no number to put into
  // words.
  const std::string reason = written.error != 0 ? error_words(written.error) : "unknown error";
  const std::string backup = shown_backup(file_name);
  switch (written.outcome) {
    // The empty string is this function's sign of success, where the functions returning pointers
    // use null.
    case write_outcome::converted:
    case write_outcome::unchanged:
      return {};
    case write_outcome::untouched:
      return "could not be written (" + reason + "); left alone";
    case write_outcome::no_backup:
      return no_backup_failure(reason);
    case write_outcome::over_limit:
      return "larger than the file-size limit; left alone";
    case write_outcome::changed_meanwhile:
      return "changed while it was read; left alone";
    case write_outcome::open_elsewhere:
      return "open in another program; left alone";
    case write_outcome::no_lease:
      return "too large to hold, and nothing here keeps other programs from writing it meanwhile; left alone";
    case write_outcome::grew_while_written:
      // Where the original is kept in the backup, the message names it and gives the restore
      // command, as the file itself may no longer hold the original.
      return "grew while it was written; its original is kept in " + backup + ": " + restore_advice(file_name);
    case write_outcome::restored:
      return "could not be written (" + reason + "); its original is back";
    case write_outcome::incomplete:
      return "could not be written (" + reason + "), nor its original put back: it holds part original, part "
             "conversion, and its original is kept in " + backup + ": " + restore_advice(file_name);
    case write_outcome::not_synced:
      return "could not be put on the disk (" + reason + "); its original is kept in " + backup + ": " +
             restore_advice(file_name);
    case write_outcome::backup_differs:
      return "has changed since an interrupted conversion left its original in " + backup +
             "; both left alone: " + restore_advice(file_name) + ", or remove " + backup + " to keep the file as it is";
    case write_outcome::backup_unreadable:
      return backup + ", the original an interrupted conversion left, cannot be read (" + reason + "); both left alone";
    case write_outcome::backup_untrusted:
      // Passes the error number and not `reason`, since the function called puts it into words
      // itself.
      return untrusted_backup_failure(backup, written.error);
  }
  return "could not be written";
}

// Takes the backup's name ready for print; untrusted_backup_beside starts from the file's name and
// derives it.
std::string untrusted_backup_failure(std::string_view backup, int error) {
  return std::string(backup) + " lies beside it, " + error_words(error) +
         ": not what an interrupted conversion leaves, so never taken for its original; both left alone";
}

std::string untrusted_backup_beside(std::string_view file_name, int error) {
  return untrusted_backup_failure(shown_backup(file_name), error);
}

std::string large_backup_left_failure(std::string_view file_name) {
  const std::string backup = shown_backup(file_name);
  // Spells out a `cp` command in place of restore_advice, because --restore does not put back a
  // file of this size.
  return "an interrupted conversion left its original beside it in " + backup +
         ", and it may hold part original, part conversion: a file of 2 GiB or more is not finished from it, "
         "nor put back by --restore; both left alone: cp " + backup + " " + std::string(file_name) +
         " puts the original back, or remove " + backup + " to keep the file as it is";
}

std::string backup_left_failure(std::string_view file_name) {
  return "an interrupted conversion left its original beside it in " + shown_backup(file_name) +
         ", and it may hold part original, part conversion, or have changed since: convert it to finish, or " +
         restore_advice(file_name);
}
