// What the tree command says of a file it leaves alone, for each outcome of the steps a file goes
// through (its length, its lock, its read, its write in place): said in one place, so that a file
// is told of in the same words whichever road it took, standard input's too.
#ifndef QUORVANE_FAILURE_WORDS_H_
#define QUORVANE_FAILURE_WORDS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "file_conversion.h"
#include "file_lock.h"

inline constexpr const char* lock_failure = "could not be locked; left alone";
inline constexpr const char* show_failure = "not enough memory to show its change; left alone";

// A length that cannot be taken, or one the rewriter cannot count.
const char* length_failure(std::int64_t length);

const char* read_failure(file_conversion::read_outcome outcome);

// Null where the write may go on, or where a stop ended the wait and the file is not started.
const char* write_lock_failure(const file_conversion::write_lock_result& locked);

// `error` is what the open of the file for writing, or of its folder, gave.
std::string open_for_writing_failure(int error);
std::string no_folder_for_backup_failure(int error);

// Empty for a file converted or unchanged. `file_name` is the file's name as it is printed, which
// the name of its backup is printed beside.
std::string write_failure(const file_conversion::write_result& written, std::string_view file_name);

// A check or a diff meets a backup that an interrupted conversion left, and touches neither.
std::string backup_left_failure(std::string_view file_name);
// The same beside a file too large to hold, which a run neither finishes nor puts back.
std::string large_backup_left_failure(std::string_view file_name);

// What lies under the name of a file's backup, `backup` as printed, and is not what a run makes
// there (`error` tells what it is): never read, and the file left alone with it.
std::string untrusted_backup_failure(std::string_view backup, int error);
// The same, for the file printed as `file_name`, beside which its backup's name is printed.
std::string untrusted_backup_beside(std::string_view file_name, int error);

#endif  // QUORVANE_FAILURE_WORDS_H_
