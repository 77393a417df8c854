// quorvane-tree --restore FILE...: each file's original, which an interrupted conversion left
// beside it, put back into the file itself.
#ifndef QUORVANE_RESTORE_FILES_H_
#define QUORVANE_RESTORE_FILES_H_

#include <string>

// Puts the original back into the file `given` names: the file itself, or the file whose backup it
// names; a link at its last step is followed to the file itself, beside which its backup lies.
// What went wrong, in words for the user, or nothing where the original is back and its backup gone.
std::string restore_file(const std::string& given);

#endif  // QUORVANE_RESTORE_FILES_H_
