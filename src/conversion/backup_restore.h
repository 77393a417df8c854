// What a user does with the original an interrupted conversion left beside a file: finds it, and
// puts it back into the file itself, so that the file keeps its identity, its mode, its owner and
// its other names.
#ifndef QUORVANE_BACKUP_RESTORE_H_
#define QUORVANE_BACKUP_RESTORE_H_

#include <cstdio>

#include "file_conversion.h"

namespace file_conversion {

// True where anything lies under the name of the backup of the file open as `file`, or where that
// cannot be told. What lies there is looked at as platform::open_backup_in does: a FIFO or a link
// planted there is never waited on nor followed.
bool backup_lies_beside(file_place place, std::FILE* file);

enum class restore_outcome {
  restored,
  no_backup,           // nothing beside the file to put back
  backup_unreadable,   // the backup could not be read whole: both left as they were
  backup_untrusted,    // what lies under the backup's name is not what a run makes: both left as they were
  untouched,           // what the restore needs could not be had: both left as they were
  incomplete,          // the original could not be written whole over the file: its backup is kept
};

struct restore_result {
  restore_outcome outcome;
  int error = 0;  // the system's reason where there is one, as errno gives it
};

// Writes the backup beside the file over the file open for writing as `file`, under its exclusive
// lock, which the caller holds: from its start, cut to the original's length, every signal that
// would end the process held meanwhile; then removes the backup, and closes `file`.
restore_result restore_from_backup(std::FILE* file, file_place place);

}  // namespace file_conversion

#endif  // QUORVANE_BACKUP_RESTORE_H_
