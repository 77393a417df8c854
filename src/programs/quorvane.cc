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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "backup_restore.h"
#include "file_conversion.h"
#include "file_lock.h"
#include "platform_files.h"
#include "platform_folders.h"
#include "platform_handles.h"
#include "platform_paths.h"
#include "platform_process.h"

namespace {

// The program's words for what failed, fixed texts that scripts may look for.
constexpr const char* cannot_open_input = "Couldn't open file for reading";
constexpr const char* cannot_read = "Can't read from file";
constexpr const char* cannot_write = "Can't write to file";
constexpr const char* no_memory = "Can't allocate memory";
constexpr const char* cannot_open_output = "Couldn't open file for writing";

// With standard error gone too there is no one left to tell; the status still says it.
int fail(const char* text) {
  (void)std::fputs(text, stderr);
  return 0;
}

// A directory may open for reading, but holds no bytes to convert.
std::FILE* not_a_directory(std::FILE* input) {
  if (input != nullptr && platform::is_directory(input)) {
    (void)std::fclose(input);
    return nullptr;
  }
  return input;
}

std::FILE* open_input(const char* path) { return not_a_directory(platform::open_input(path)); }

// How the input is opened for each try at its lock. In place it is read, locked and written
// through one open, which then alone may keep other programs out while it is written; one that
// may be read but not written is read all the same, and its write fails.
struct input_to_open {
  const char* path;
  bool rewrite;
  bool* rewritable;
};

std::FILE* open_to_read(const void* context, int& error) {
  const auto* opening = static_cast<const input_to_open*>(context);
  *opening->rewritable = false;
  if (opening->rewrite) {
    std::FILE* input = platform::open_to_rewrite(opening->path, error);
    *opening->rewritable = input != nullptr;
    if (input != nullptr || error == platform::rewritten_elsewhere) return not_a_directory(input);
  }
  return not_a_directory(platform::open_input(opening->path, error));
}

const char* read_failure(file_conversion::read_outcome outcome) {
  using file_conversion::read_outcome;
  // A length that cannot be taken leaves no block to obtain.
  if (outcome == read_outcome::uncountable || outcome == read_outcome::no_memory) return no_memory;
  return outcome == read_outcome::whole ? nullptr : cannot_read;
}

// What the second half of a run holds, given back when it ends: the lock once the file holds its
// converted or its original bytes, then the memory.
struct held_by_the_write {
  file_conversion::file_lock lock;
  file_conversion::input_bytes input;
  std::span<char> block;
};

int end_write(held_by_the_write& held, const char* failure) {
  held.lock.release();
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
    case write_outcome::open_elsewhere:
    case write_outcome::no_lease:
    case write_outcome::backup_differs:
    case write_outcome::backup_unreadable:
    case write_outcome::backup_untrusted:
      return cannot_open_output;
    default:
      // Where even the restore fails the file is incomplete, its original kept beside it; the
      // message is the same, as nothing was converted.
      return cannot_write;
  }
}

// The input read again under the write's lock fails in the words of its first read.
const char* write_lock_failure(const file_conversion::write_lock_result& locked) {
  using file_conversion::write_lock_outcome;
  switch (locked.outcome) {
    case write_lock_outcome::ready:
      return nullptr;
    case write_lock_outcome::not_reopened:
      return cannot_read;
    case write_lock_outcome::not_read_again:
      return read_failure(locked.read);
    default:
      return cannot_open_output;
  }
}

// The folder that holds the file `path` names itself, once a link at its last step is followed:
// where its backup lies, whatever name the run was given. `base` points into `itself`, which the
// caller frees.
platform::folder_handle folder_of_file_itself(const char* path, char*& itself, const char*& base) {
  int error = 0;
  itself = platform::path_of_file_itself(path, error);
  return itself == nullptr ? platform::no_folder : platform::open_folder_of(itself, base, error);
}

// True where an interrupted conversion left its original beside the input: a separate output
// would get the conversion of what the file holds now. A folder that cannot be opened, as one that
// may be searched but not read, tells nothing, and the input is read as it always was.
bool backup_beside_input(const char* path, std::FILE* input) {
  char* itself = nullptr;
  const char* base = nullptr;
  const platform::folder_handle folder = folder_of_file_itself(path, itself, base);
  const bool backup = folder != platform::no_folder && file_conversion::backup_lies_beside({folder, base}, input);
  if (folder != platform::no_folder) platform::close_folder(folder);
  std::free(itself);
  return backup;
}

// In place, the conversion is written with the original kept beside the file until it is whole.
const char* convert_in_place(const char* path, std::FILE* output, held_by_the_write& held) {
  char* itself = nullptr;
  const char* base = nullptr;
  const platform::folder_handle folder = folder_of_file_itself(path, itself, base);
  if (folder == platform::no_folder) {
    std::free(itself);
    (void)std::fclose(output);
    return cannot_open_output;
  }
  const file_conversion::write_result written =
      file_conversion::convert_in_place(output, held.input, held.block, {folder, base}, {});
  platform::close_folder(folder);
  std::free(itself);
  return write_failure(written.outcome);
}

// The input as the write's lock finds it: by its path again, and still the file that was read.
struct input_path {
  const char* path;
  const platform::file_identity* identity;
};

std::FILE* open_input_again(const void* context) {
  const auto* input = static_cast<const input_path*>(context);
  std::FILE* stream = open_input(input->path);
  if (stream != nullptr && !platform::same_file(*input->identity, platform::identity_of(stream))) {
    (void)std::fclose(stream);
    return nullptr;
  }
  return stream;
}

// The second half of a run in place, through the open the input was read by. A rename that has
// put another file under the output's name meanwhile, as an editor's save does, leaves that file
// alone: it is not the file that was read.
int rewrite_input(const char* path, std::FILE* input, held_by_the_write held, const platform::file_identity& input_identity) {
  platform::ignore_file_size_limit();
  int error = 0;
  std::FILE* output = platform::same_file(input_identity, platform::identity_of_path(path))
                          ? platform::write_stream_over(input, error)
                          : nullptr;
  (void)std::fclose(input);  // the lock's handle, or the output's, keeps the open that counts
  if (output == nullptr) return end_write(held, cannot_open_output);
  const input_path again_path{path, &input_identity};
  const file_conversion::input_again again{open_input_again, &again_path};
  const file_conversion::write_lock_result locked = file_conversion::lock_for_writing(held.lock, output, &again, held.input);
  if (const char* failure = write_lock_failure(locked)) {
    (void)std::fclose(output);
    return end_write(held, failure);
  }
  return end_write(held, convert_in_place(path, output, held));
}

// The output opened for each try at its lock, created where it does not exist, not cut yet.
std::FILE* open_output_to_lock(const void* context, int& error) {
  std::FILE* output = platform::open_output(static_cast<const char*>(context));
  if (output == nullptr) error = EIO;  // any reason: the run's words for it are the same
  return output;
}

// The second half of a run to a separate output: creates the output, waits for its lock, cuts it
// and writes the converted bytes. A wait for the lock closes the output between tries, as the
// input's does, so that a run converting it in place meanwhile can keep other programs out. An
// output that turns out to be the input, put under its name since the input was read, is left
// alone: it was read under a shared lock, and another run may have rewritten it since.
int write_output(const char* path, held_by_the_write held, const platform::file_identity& input_identity) {
  platform::ignore_file_size_limit();
  // Nothing is cut and no signal is held yet, so that Ctrl-C still ends a run whose open waits
  // (a FIFO without a reader) or whose lock waits for another run.
  held.lock.release();
  file_conversion::locked_input opened = file_conversion::open_and_lock({open_output_to_lock, path}, true);
  if (opened.input == nullptr) return end_write(held, cannot_open_output);
  std::FILE* output = opened.input;
  held.lock = opened.lock;
  if (held.lock.state() == file_conversion::lock_state::failed ||
      platform::same_file(input_identity, platform::identity_of(output)) || !platform::truncate_output(output)) {
    (void)std::fclose(output);
    return end_write(held, cannot_open_output);
  }
  const bool written = file_conversion::write_and_close(output, held.input, held.block) == 0;
  return end_write(held, written ? nullptr : cannot_write);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!platform::open_standard_descriptors()) return 0;  // no file may take a closed one's number
  // The input, the output and the backup beside it are named by one form of each path.
  argv = platform::command_line_arguments(argc, argv);
  platform::leave_room_under_processor_limit();
  if (argc <= 2) {
    (void)std::fputs("Syntax: Quorvane Input Output\n", stdout);
    return -1;
  }

  // Runs on one file take turns. A run that will rewrite its input holds the lock exclusively
  // from before the read until the file is whole again, so that a second one waits, then reads
  // the converted file; a run that only reads the file shares the lock until it has read it.
  const bool expect_in_place = platform::same_file(platform::identity_of_path(argv[1]), platform::identity_of_path(argv[2]));
  bool rewritable = false;
  const input_to_open opening{argv[1], expect_in_place, &rewritable};
  file_conversion::locked_input opened = file_conversion::open_and_lock({open_to_read, &opening}, expect_in_place);
  if (opened.input == nullptr) return fail(cannot_open_input);
  std::FILE* input = opened.input;
  file_conversion::file_lock& input_lock = opened.lock;
  // Going on unlocked, as where the file system has no locks, would let another run read the
  // file half-written.
  if (input_lock.state() == file_conversion::lock_state::failed) {
    (void)std::fclose(input);
    return fail(cannot_open_input);
  }
  const platform::file_identity input_identity = platform::identity_of(input);
  // Kept open in place: the write goes through the same open.
  const bool rewrite = expect_in_place && rewritable;

  // Nothing is written from a file whose original an interrupted conversion left beside it: only
  // a run in place finishes it.
  if (!expect_in_place && backup_beside_input(argv[1], input)) {
    input_lock.release();
    (void)std::fclose(input);
    return fail(cannot_open_input);
  }

  file_conversion::input_bytes bytes;
  const char* failure = read_failure(file_conversion::read_whole(input, platform::input_length(input), bytes));
  // The input was only read, so closing it cannot lose anything: its result does not matter.
  if (failure != nullptr || !rewrite) (void)std::fclose(input);
  if (failure != nullptr) {
    input_lock.release();
    return fail(failure);
  }
  if (!expect_in_place) input_lock.release();

  // Everything the write needs is had before the output is touched.
  const std::span<char> block = file_conversion::allocate_write_block();
  if (block.empty()) {
    if (rewrite) (void)std::fclose(input);
    input_lock.release();
    platform::release_input_buffer(bytes.bytes);
    return fail(no_memory);
  }
  held_by_the_write held{input_lock, bytes, block};
  if (rewrite) return rewrite_input(argv[2], input, held, input_identity);
  // In place, but the file cannot be opened for writing: nothing is written.
  if (expect_in_place) return end_write(held, cannot_open_output);
  return write_output(argv[2], held, input_identity);
}
