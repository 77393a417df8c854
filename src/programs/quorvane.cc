// quorvane INPUT OUTPUT: copies INPUT to OUTPUT with the longer name prefixes written in.
//
// Exit status: 1 when the converted bytes were written, 0 when a file operation failed, and -1
// (255 to a shell) for a wrong command line. The input is read whole and closed before the
// output is opened, so both paths may name the same file. In place, the original is first written
// whole beside the file, as .NAME.quorvane-backup, then the conversion over the file without
// cutting it first; one that cannot be written whole puts the original bytes back, and the backup
// goes once the file is whole again. A run killed meanwhile leaves the backup, and the next run on
// the file finishes what it began. Runs that meet on one file take turns through an advisory
// lock, so that none reads a file half-written.

#include <cstdio>
#include <span>

#include "file_conversion.h"
#include "platform_files.h"
#include "platform_folders.h"
#include "platform_handles.h"
#include "platform_locks.h"
#include "platform_process.h"

namespace {

// With standard error gone too there is no one left to tell; the status still says it.
int fail(const char* text) {
  (void)std::fputs(text, stderr);
  return 0;
}

std::FILE* open_input(const char* path) {
  std::FILE* input = platform::open_input(path);
  if (input != nullptr && platform::is_directory(input)) {
    (void)std::fclose(input);
    return nullptr;
  }
  return input;
}

const char* read_failure(file_conversion::read_outcome outcome) {
  using file_conversion::read_outcome;
  // A length that cannot be taken leaves no block to obtain.
  if (outcome == read_outcome::uncountable || outcome == read_outcome::no_memory) return "Can't allocate memory";
  return outcome == read_outcome::whole ? nullptr : "Can't read from file";
}

// What the second half of a run holds, given back when it ends: the locks once the file holds
// its converted or its original bytes, then the memory.
struct held_by_the_write {
  platform::file_lock input_lock;
  platform::file_lock output_lock;
  file_conversion::input_bytes input;
  std::span<char> block;
};

int end_write(held_by_the_write& held, const char* failure) {
  platform::unlock_file(held.output_lock);
  platform::unlock_file(held.input_lock);
  file_conversion::release_write_block(held.block);
  platform::release_input_buffer(held.input.bytes);
  return failure == nullptr ? 1 : fail(failure);
}

const char* write_failure(file_conversion::write_outcome outcome) {
  using file_conversion::write_outcome;
  switch (outcome) {
    case write_outcome::converted:
    case write_outcome::unchanged:
      return nullptr;
    // Nothing was written: the file is as it was, beside a backup that an interrupted run left
    // where there is one.
    case write_outcome::untouched:
    case write_outcome::no_backup:
    case write_outcome::changed_meanwhile:
    case write_outcome::backup_differs:
    case write_outcome::backup_unreadable:
      return "Couldn't open file for writing";
    default:
      // Where even the restore fails the file is incomplete, its original kept beside it; the
      // message is the same, as nothing was converted.
      return "Can't write to file";
  }
}

// In place, the conversion is written with the original kept beside the file until it is whole.
const char* convert_in_place(const char* path, std::FILE* output, held_by_the_write& held) {
  const char* base = nullptr;
  int error = 0;
  const platform::folder_handle folder = platform::open_folder_of(path, base, error);
  if (folder == platform::no_folder) {
    (void)std::fclose(output);
    return "Couldn't open file for writing";
  }
  const file_conversion::write_result written =
      file_conversion::convert_in_place(output, held.input, held.block, {folder, base}, {});
  platform::close_folder(folder);
  return write_failure(written.outcome);
}

// Where the read could only share the lock, another run may have written the file before this one
// had the write's: the file is read again under it, so that what is converted is what it holds.
const char* read_again(const char* path, const platform::file_identity& identity, file_conversion::input_bytes& bytes) {
  std::FILE* input = open_input(path);
  if (input == nullptr) return "Can't read from file";
  if (!platform::same_file(identity, platform::identity_of(input))) {
    (void)std::fclose(input);
    return "Can't read from file";
  }
  return read_failure(file_conversion::read_whole_again(input, bytes));
}

// The second half of a run: creates the output, waits for its lock and writes the converted
// bytes, cutting a separate output first and writing over the input in place. In place, a
// conversion that cannot be written whole puts the original back. `input_lock` is exclusive where
// the run expected to write in place.
int write_output(const char* path, held_by_the_write held, const platform::file_identity& input_identity) {
  platform::ignore_file_size_limit();
  // Nothing is cut and no signal is held yet, so that Ctrl-C still ends a run whose open waits
  // (a FIFO without a reader) or whose lock waits for another run.
  std::FILE* output = platform::open_output(path);
  if (output == nullptr) return end_write(held, "Couldn't open file for writing");
  const bool in_place = platform::same_file(input_identity, platform::identity_of(output));
  const bool locked_for_writing = held.input_lock.held() && held.input_lock.kind == platform::lock_kind::exclusive;
  if (!in_place || !locked_for_writing) {
    // Never wait for a second lock while holding the first: two runs that cross (a b and b a)
    // would each wait for the other.
    platform::unlock_file(held.input_lock);
    held.output_lock = platform::lock_file(output, platform::lock_kind::exclusive);
    if (held.output_lock.failed) {
      (void)std::fclose(output);
      return end_write(held, "Couldn't open file for writing");
    }
  }
  if (in_place && !locked_for_writing) {
    if (const char* failure = read_again(path, input_identity, held.input)) {
      (void)std::fclose(output);
      return end_write(held, failure);
    }
  }
  if (in_place) return end_write(held, convert_in_place(path, output, held));
  if (!platform::truncate_output(output)) {
    (void)std::fclose(output);
    return end_write(held, "Couldn't open file for writing");
  }
  const bool written = file_conversion::write_and_close(output, held.input, held.block) == 0;
  return end_write(held, written ? nullptr : "Can't write to file");
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!platform::open_standard_descriptors()) return 0;  // no file may take a closed one's number
  platform::leave_room_under_processor_limit();
  if (argc <= 2) {
    (void)std::fputs("Syntax: Quorvane Input Output\n", stdout);
    return -1;
  }

  std::FILE* input = open_input(argv[1]);
  if (input == nullptr) return fail("Couldn't open file for reading");

  // Runs on one file take turns. A run that will rewrite its input holds the lock exclusively
  // from before the read until the file is whole again, so that a second one waits, then reads
  // the converted file; a run that only reads the file shares the lock until it has read it.
  const platform::file_identity input_identity = platform::identity_of(input);
  const bool expect_in_place = platform::same_file(input_identity, platform::identity_of_path(argv[2]));
  platform::file_lock input_lock = file_conversion::lock_for_reading(input, expect_in_place);
  // Going on unlocked, as where the file system has no locks, would let another run read the
  // file half-written.
  if (input_lock.failed) {
    (void)std::fclose(input);
    return fail("Couldn't open file for reading");
  }

  file_conversion::input_bytes bytes;
  const char* failure = read_failure(file_conversion::read_whole(input, platform::input_length(input), bytes));
  // The input was only read, so closing it cannot lose anything: its result does not matter.
  (void)std::fclose(input);
  if (failure != nullptr) {
    platform::unlock_file(input_lock);
    return fail(failure);
  }
  if (!expect_in_place) platform::unlock_file(input_lock);

  // Everything the write needs is had before the output is touched.
  const std::span<char> block = file_conversion::allocate_write_block();
  if (block.empty()) {
    platform::unlock_file(input_lock);
    platform::release_input_buffer(bytes.bytes);
    return fail("Can't allocate memory");
  }
  return write_output(argv[2], {input_lock, {}, bytes, block}, input_identity);
}
