#include "tree_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "backups_beside.h"
#include "error_words.h"
#include "failure_words.h"
#include "file_conversion.h"
#include "file_decision.h"
#include "file_lock.h"
#include "memory_budget.h"
#include "platform_files.h"
#include "platform_folders.h"
#include "platform_handles.h"
#include "platform_paths.h"
#include "prefix_locations.h"
#include "prefix_rewriter.h"
#include "unified_diff_stream.h"

namespace {

file_result failure(std::string what) { return {file_result_kind::failed, 0, {}, std::move(what)}; }

// What one file holds while it is read and written: given back in the order that keeps the file
// whole, the lock once it holds its converted or its original bytes.
struct held_file {
  explicit held_file(const file_job& job) : job_(job) {}
  held_file(const held_file&) = delete;
  held_file& operator=(const held_file&) = delete;
  ~held_file() {
    if (input != nullptr) (void)std::fclose(input);  // only read: its close cannot lose anything
    lock.release();
    platform::release_input_buffer(bytes.bytes);
    if (reserved > 0) job_.budget.give_back(reserved);
  }

  std::FILE* input = nullptr;  // in a conversion, kept open for the write: see open_to_convert
  bool rewritable = false;     // open for the write too
  file_conversion::file_lock lock;
  file_conversion::input_bytes bytes;
  std::int64_t length = 0;  // as the open found it, and room for it reserved
  std::uint64_t reserved = 0;
  bool in_parts = false;  // too large to be held whole for a look: read in parts instead
  bool in_blocks = false;  // too large for the rewriter to hold: converted from its backup in blocks

 private:
  const file_job& job_;
};

std::function<bool()> first_in_line(const tree_entry& file, const file_job& job) {
  if (!job.first_in_line) return {};
  return [&file, &job] { return job.first_in_line(file); };
}

// A lock that failed leaves the file alone, and one that a stop ended leaves it not started;
// nothing where the file goes on.
std::optional<file_result> left_by_lock(const file_conversion::file_lock& lock) {
  using file_conversion::lock_state;
  if (lock.state() == lock_state::failed) return failure(lock_failure);
  if (lock.state() == lock_state::stopped) return file_result{};
  return std::nullopt;
}

// How a file is opened for each try at its lock.
struct file_to_open {
  const tree_entry* file;
  platform::folder_handle folder;
  bool rewrite;       // for a conversion: open for the write too, where it can be
  bool* rewritable;   // whether it was
};

// A file to be converted is read, locked and written through one open, which then alone may keep
// other programs out while it is written (file_conversion::convert_in_place). One that may be
// read but not written is read all the same, as it may need nothing; its write then fails in
// the words of an open for writing.
std::FILE* open_to_read(const void* context, int& error) {
  const auto* opening = static_cast<const file_to_open*>(context);
  const tree_entry& file = *opening->file;
  *opening->rewritable = false;
  if (opening->rewrite) {
    std::FILE* input = platform::open_file_in_to_rewrite(opening->folder, file.base(), file.identity, error);
    *opening->rewritable = input != nullptr;
    if (input != nullptr || error == platform::rewritten_elsewhere) return input;
  }
  return platform::open_file_in(opening->folder, file.base(), false, file.identity, error);
}

// A check of a file this large is shared out in parts among threads of its own, each reading its
// parts by their offsets: a tree of a few large files is then read on every core, not on one.
constexpr std::int64_t shared_check_bytes = std::int64_t{16} << 20;
constexpr std::uint64_t check_part_bytes = std::uint64_t{4} << 20;
constexpr unsigned most_check_helpers = 4;

// A look at a file this large (a check, its locations or its diff) reads it in parts, never whole,
// so that a file of any size costs a few blocks of memory; a smaller one is read whole once.
bool looked_at_in_parts(const file_job& job, std::uint64_t length) {
  return job.mode != tree_mode::convert && length >= static_cast<std::uint64_t>(shared_check_bytes);
}

// A conversion of a file longer than the rewriter holds whole reads it, backs it up and writes it
// over in blocks, so that it costs a few blocks of memory whatever its size.
bool converted_in_blocks(const file_job& job, std::int64_t length) {
  return job.mode == tree_mode::convert && length > std::numeric_limits<std::int32_t>::max();
}

// Opens and locks the file and takes room for its bytes in the budget; false, with `result` what
// becomes of the file, where it was not opened. Room is never waited for while the lock is held:
// a job holding one file's lock while it waits for memory that another job holds while it waits
// for that lock would wait for ever.
bool open_and_reserve(const tree_entry& file, platform::folder_handle folder, const file_job& job, held_file& held,
                      file_result& result) {
  const bool will_write = job.mode == tree_mode::convert;
  for (;;) {
    const file_to_open opening{&file, folder, will_write, &held.rewritable};
    file_conversion::locked_input opened =
        file_conversion::open_and_lock({open_to_read, &opening}, will_write, job.stop);
    held.input = opened.input;
    held.lock = opened.lock;
    if (held.input == nullptr && held.lock.state() != file_conversion::lock_state::stopped) {
      result = failure(error_words(opened.error));
      return false;
    }
    if (std::optional<file_result> left = left_by_lock(held.lock)) {
      result = std::move(*left);
      return false;
    }
    const std::int64_t length = platform::input_length(held.input);
    if (looked_at_in_parts(job, static_cast<std::uint64_t>(length))) {
      held.in_parts = true;
      return false;
    }
    if (converted_in_blocks(job, length)) {
      held.in_blocks = true;
      held.length = length;
      return true;
    }
    if (!file_conversion::countable(length)) {
      result = failure(length_failure(length));
      return false;
    }
    held.length = length;
    const auto need = static_cast<std::uint64_t>(length);
    if (need <= held.reserved) return true;
    if (job.budget.try_take(need - held.reserved)) {
      held.reserved = need;
      return true;
    }
    (void)std::fclose(held.input);
    held.input = nullptr;
    held.lock.release();
    job.budget.give_back(held.reserved);
    held.reserved = 0;
    if (!job.budget.take(need, job.stop, first_in_line(file, job))) return false;
    held.reserved = need;
  }
}

// The folder that holds a file itself and its name there: the walk's folder, or for a file named
// by its path the folder of that path once a link at its last step is followed, opened here; or
// the folder of another of its names, by that name's path.
class file_folder {
 public:
  file_folder(const tree_entry& file, platform::folder_handle folder) : folder_(folder), path_(file.name) {
    base_ = file.base();
    if (folder_ == platform::no_folder) open_by_path();
  }
  explicit file_folder(std::string path) : path_(std::move(path)) { open_by_path(); }
  file_folder(const file_folder&) = delete;
  file_folder& operator=(const file_folder&) = delete;
  ~file_folder() {
    if (opened_) platform::close_folder(folder_);
  }

  bool open() const { return folder_ != platform::no_folder; }
  int error() const { return error_; }
  file_conversion::file_place place() const { return {folder_, base_}; }
  // The file's path as the user reads it, beside which its backup is printed.
  const std::string& path() const { return path_; }

 private:
  void open_by_path() {
    if (char* itself = platform::path_of_file_itself(path_.c_str(), error_)) {
      path_ = itself;
      std::free(itself);
    } else {
      return;
    }
    folder_ = platform::open_folder_of(path_.c_str(), base_, error_);
    opened_ = folder_ != platform::no_folder;
  }

  platform::folder_handle folder_ = platform::no_folder;
  std::string path_;
  const char* base_ = nullptr;
  bool opened_ = false;
  int error_ = 0;
};

// A check or a diff meets a backup that an interrupted conversion left, and touches neither.
file_result backup_left(const file_folder& where) { return failure(backup_left_failure(where.path())); }

enum class left_beside { nothing, partial_backup, backup, untrusted };

// What an interrupted conversion left beside the file open as `file`, looked for without opening
// anything for writing. Where it cannot be told, as where the folder cannot be opened, there may
// be a backup. What lies under the backup's name is looked at as the conversion looks at it, so
// that a FIFO, a folder or a link there is named for what it is, and never opened to wait.
left_beside backup_beside(const file_folder& where, std::FILE* file, int& error) {
  if (!where.open()) return left_beside::backup;
  const file_conversion::file_place place = where.place();
  std::FILE* backup = platform::open_backup_in(place.folder, file_conversion::backup_name(place.name).c_str(), file, error);
  if (backup != nullptr) {
    (void)std::fclose(backup);
    return left_beside::backup;
  }
  if (error != ENOENT) return file_conversion::is_untrusted_backup(error) ? left_beside::untrusted : left_beside::backup;
  int partial_error = 0;
  std::FILE* partial = platform::open_file_in(
      place.folder, file_conversion::backup_name(place.name, file_conversion::partial_backup_suffix).c_str(), false, {},
      partial_error);
  if (partial != nullptr) (void)std::fclose(partial);
  return partial != nullptr || partial_error != ENOENT ? left_beside::partial_backup : left_beside::nothing;
}

// Where a file's backup lies, and what lies there: beside the file itself, or else beside one of
// the other names whose folder's listing flagged it; beside the file itself where none holds one.
struct backup_site {
  std::unique_ptr<file_folder> where;
  left_beside left = left_beside::nothing;
  int error = 0;  // what lies there, where it is untrusted
};

backup_site site_of_backup(const tree_entry& file, platform::folder_handle folder, std::FILE* opened) {
  backup_site site{std::make_unique<file_folder>(file, folder)};
  if (!look_for_backup(file)) return site;
  site.left = backup_beside(*site.where, opened, site.error);
  if (!file.flagged_names) return site;
  for (const std::string& name : *file.flagged_names) {
    if (site.left != left_beside::nothing) break;
    auto other = std::make_unique<file_folder>(name);
    site.left = backup_beside(*other, opened, site.error);
    if (site.left != left_beside::nothing) site.where = std::move(other);
  }
  return site;
}

// A look, or a file that is not converted, meets what lies under its backup's name, and touches
// neither; nothing where nothing of a backup lies there.
std::optional<file_result> backup_named(const backup_site& site) {
  if (site.left == left_beside::backup) return backup_left(*site.where);
  if (site.left == left_beside::untrusted) return failure(untrusted_backup_beside(site.where->path(), site.error));
  return std::nullopt;
}

// The most a diff of the file can take: each of its lines once as it was and once converted,
// each with its mark, and a header for each hunk, which at least seven unchanged lines part.
std::uint64_t most_diff_bytes(const tree_entry& file, const file_conversion::input_bytes& bytes, std::int64_t insertions) {
  const auto lines = static_cast<std::uint64_t>(std::count(bytes.bytes, bytes.bytes + bytes.size, '\n')) + 1;
  const auto inserted = static_cast<std::uint64_t>(insertions) * insertion_size;
  const std::uint64_t hunks = std::min<std::uint64_t>(static_cast<std::uint64_t>(insertions), lines / 7 + 1);
  return 2 * bytes.size + inserted + 2 * lines + 64 * hunks + 2 * file.name.size() + 128;
}

// Once its diff is made, a file holds only that until it is printed: the rest of its room is
// given back with its bytes.
void keep_for_printing(file_result& result, held_file& held, memory_budget& budget) {
  const std::uint64_t size = std::min<std::uint64_t>(result.diff.capacity(), held.reserved);
  budget.give_back(held.reserved - size);
  result.held = size;
  held.reserved = 0;
}

// The file as the write's lock finds it: in its folder again, and still the file that was read.
struct file_in_folder {
  const tree_entry* file;
  platform::folder_handle folder;
};

std::FILE* open_again(const void* context) {
  const auto* input = static_cast<const file_in_folder*>(context);
  int error = 0;
  return platform::open_file_in(input->folder, input->file->base(), false, input->file->identity, error);
}

// Opens the file again, for writing, and writes its conversion over it under the exclusive lock,
// its original kept beside it until it is whole.
// `kept`: the kept lines of the bytes held, as they were decided on.
// The file open for the write under its exclusive lock, still under its name; null with what
// becomes of the file in `left` otherwise.
std::FILE* output_under_write_lock(const tree_entry& file, platform::folder_handle folder, const file_job& job,
                                   held_file& held, const file_folder& where, file_result& left) {
  if (!where.open()) {
    left = failure(no_folder_for_backup_failure(where.error()));
    return nullptr;
  }
  int error = 0;
  std::FILE* output = held.rewritable ? platform::write_stream_over(held.input, error)
                                      : platform::open_file_in(folder, file.base(), true, file.identity, error);
  if (output == nullptr) {
    left = failure(open_for_writing_failure(error));
    return nullptr;
  }
  // Only the one open of the file may be left while others are kept out of it.
  if (held.input != nullptr) (void)std::fclose(held.input);
  held.input = nullptr;
  // Where the read could only share the lock (Linux's NFS client), the write takes the output's
  // exclusive one, as quorvane does, and reads the file again under it. (Its growth is not
  // counted in the budget.)
  const file_in_folder input{&file, folder};
  const file_conversion::input_again again{open_again, &input};
  const file_conversion::write_lock_result locked =
      file_conversion::lock_for_writing(held.lock, output, &again, held.bytes, job.stop);
  // A stop asked for before the first byte leaves the file as it is; once begun, the write
  // finishes, as every signal is held meanwhile.
  if (locked.outcome != file_conversion::write_lock_outcome::ready || job.stop.load()) {
    (void)std::fclose(output);
    const char* problem = write_lock_failure(locked);
    left = problem == nullptr ? file_result{} : failure(problem);
    return nullptr;
  }
  // An editor that saves by a rename has put another file under the name: its bytes are not the
  // ones read, and the backup would lie beside it.
  if (!platform::same_file(platform::identity_of_entry(folder, file.base()), platform::identity_of(output))) {
    (void)std::fclose(output);
    left = failure(error_words(platform::replaced_meanwhile));
    return nullptr;
  }
  return output;
}

// The result of a conversion in place, in the words the run prints.
file_result written_result(const file_conversion::write_result& written, const file_folder& where) {
  using file_conversion::write_outcome;
  if (written.outcome == write_outcome::unchanged) return {file_result_kind::unchanged, 0, {}, {}};
  if (written.outcome != write_outcome::converted) return failure(write_failure(written, where.path()));
  file_result converted{file_result_kind::converted, written.insertions, {}, {}};
  converted.finished_interrupted = written.finished_interrupted;
  return converted;
}

file_result write_conversion(const tree_entry& file, platform::folder_handle folder, const file_job& job,
                             held_file& held, std::span<char> block, const file_folder& where,
                             std::span<const input_range> kept) {
  const char* decided = held.bytes.bytes;
  file_result left;
  std::FILE* output = output_under_write_lock(file, folder, job, held, where, left);
  if (output == nullptr) return left;
  // Bytes read again under the write's lock are found again.
  kept_lines_known known{held.bytes.bytes == decided ? decided : nullptr, kept, {}};
  const file_conversion::write_result written = file_conversion::convert_in_place(
      output, held.bytes, block, where.place(), {job.sync, !look_for_backup(file), {find_kept_lines, &known}});
  return written_result(written, where);
}

// A check that names no places reads a file in parts of the block's size (look_in_parts).
bool checks_in_parts(const file_job& job) { return job.mode == tree_mode::check && !job.locate; }

// It reads a file larger than a block once, under the lock, rather than once without it and again
// under it where it would change. A look in parts at a large file that would change reads it again
// all the same, for its places or its diff, and is taken without the lock first as any file is.
bool checked_under_lock_alone(const file_job& job, std::uint64_t length, std::span<char> block) {
  return checks_in_parts(job) && length > block.size();
}

// True where nothing more of a file can change what the run prints of it: a binary file whose
// count is not printed, once it holds a prefix or where not even that is told, or, as text, one
// that changes, where its count is not printed.
bool decided_early(const file_job& job, bool binary, std::int64_t insertions) {
  if (job.text || !binary) return job.text && insertions > 0 && job.changed_count != count_shown::exact;
  return job.binary_count == count_shown::none || (job.binary_count == count_shown::whether_any && insertions > 0);
}

// True where, once a file is known to change, only a NUL byte is still worth looking for: what
// decides whether it is binary, where neither its count nor, binary, its own count is printed.
bool only_binary_left(const file_job& job, std::int64_t insertions) {
  return insertions > 0 && job.changed_count != count_shown::exact && job.binary_count != count_shown::exact;
}

// Tells the walk what the open of a file it took found: true where the file is left to it, as
// another name may lead to it or it is the run's own output. The walk learns its length before
// it is read, as its listing did not tell it.
bool left_to_walk(const tree_entry& file, const platform::opened_file& opened, const file_job& job, file_seen& seen) {
  seen.identity = opened.identity;
  const bool other_names = file.links_for_walk == 0 && opened.links != 1;
  seen.own_output = !file.identity.known && job.own_output != nullptr && is_own_output(*job.own_output, opened.identity);
  seen.left = other_names || seen.own_output;
  if (!seen.left && seen.found_length && opened.length > 0) seen.found_length(static_cast<std::uint64_t>(opened.length));
  return seen.left;
}

// Most files of a tree need nothing, and most of the rest are text: a look without the lock
// settles those that need nothing and the binary ones, which are left alone whatever they hold.
// Any other file, and one whose look was torn or cut short, is read again under its lock before
// anything is decided. A file that another run is converting meanwhile either shows a short
// prefix still, and is then read under the lock, or shows none because it holds its conversion
// as far as it holds prefixes at all.
std::optional<file_result> settled_without_lock(const tree_entry& file, platform::folder_handle folder,
                                                const file_job& job, std::span<char> block, file_seen* seen) {
  platform::opened_file opened;
  int error = 0;
  const platform::file_handle handle = platform::open_file_to_look_at(folder, file.base(), file.identity, opened, error);
  if (handle == platform::no_file) return std::nullopt;
  if (seen != nullptr && left_to_walk(file, opened, job, *seen)) {
    platform::close_file(handle);
    return file_result{};
  }
  const std::int64_t length = opened.length;
  if (checked_under_lock_alone(job, static_cast<std::uint64_t>(length), block)) {
    platform::close_file(handle);
    return std::nullopt;
  }
  scanned found;
  insertion_count count;
  std::int64_t read_so_far = 0;
  bool whole = file_conversion::countable(length);
  // A read asks for more than the length says, so that it finds a file that grew or never said
  // its length. One that gives less than it asked for has met the end: where that is the length,
  // no read more is needed.
  while (whole) {
    const std::int64_t got = platform::read_from(handle, block.data(), block.size(), error);
    if (got <= 0) {
      whole = got == 0 && read_so_far == length;
      break;
    }
    read_so_far += got;
    if (read_so_far > length) {
      whole = false;
      break;
    }
    const bool at_end = static_cast<std::size_t>(got) < block.size() && read_so_far == length;
    found.take(block.data(), got, count);
    // A text file that changes is read again under the lock at once; a binary one is counted to
    // its end where its count is printed, and read no further than its first NUL and first
    // prefix where not.
    if (count.total() > 0 && (job.text || !found.binary)) {
      whole = false;
      break;
    }
    if (at_end || decided_early(job, found.binary, count.total())) break;
  }
  platform::close_file(handle);
  if (!whole) return std::nullopt;
  found.insertions = count.total();
  const file_result_kind kind = decide(found, job.text);
  if (kind == file_result_kind::would_change) return std::nullopt;
  return file_result{kind, found.insertions, {}, {}};
}

// The next bytes of a part: counted, or, once the file is known to change and its count is not
// printed, only looked through for a NUL, which costs less.
void take_bytes(const file_job& job, const char* bytes, std::int64_t size, scanned& found, insertion_count& count) {
  if (only_binary_left(job, count.total())) {
    found.binary = found.binary || std::memchr(bytes, '\0', static_cast<std::size_t>(size)) != nullptr;
  } else {
    found.take(bytes, size, count);
  }
}

// What the bytes from `from` to `to` hold, counted apart from the rest of the file (see
// insertion_count::begin_after); false in `whole` where they could not all be read. The read
// ends early where the rest could not change what is printed (decided_early).
scanned scan_part(const file_job& job, std::FILE* input, std::uint64_t from, std::uint64_t to, std::span<char> block,
                  bool& whole) {
  scanned found;
  insertion_count count;
  int error = 0;
  if (from > 0) {
    std::array<char, pattern_size> before{};
    const std::uint64_t start = from > pattern_size ? from - pattern_size : 0;
    const auto size = static_cast<std::size_t>(from - start);
    whole = platform::read_at(input, start, before.data(), size, error) == static_cast<std::int64_t>(size);
    count.begin_after(before.data(), size);
  }
  for (std::uint64_t at = from; whole && at < to;) {
    const std::size_t asked = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), to - at));
    const std::int64_t got = platform::read_at(input, at, block.data(), asked, error);
    if (got <= 0) {
      whole = false;
      break;
    }
    take_bytes(job, block.data(), got, found, count);
    at += static_cast<std::uint64_t>(got);
    if (decided_early(job, found.binary, count.total())) break;
  }
  found.insertions = count.total();
  return found;
}

// The whole file, its parts taken in turn by a few threads, each with a block of its own but the
// first, which has the job's; read alone where no thread or no block can be had.
scanned scan_shared(const file_job& job, std::FILE* input, std::uint64_t length, std::span<char> block, bool& whole) {
  const std::uint64_t parts = (length + check_part_bytes - 1) / check_part_bytes;
  const auto helpers = static_cast<unsigned>(std::min<std::uint64_t>(parts, most_check_helpers));
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::int64_t> insertions{0};
  std::atomic<bool> binary{false};
  std::atomic<bool> all_read{true};
  const bool ran = run_on_threads(helpers, [&](unsigned helper) {
    const std::span<char> own = helper == 0 ? block : file_conversion::allocate_write_block();
    if (own.empty()) return;  // the other helpers take its parts
    const auto going_on = [&] { return all_read.load() && !decided_early(job, binary.load(), insertions.load()); };
    for (std::uint64_t part = next.fetch_add(1); part < parts && going_on(); part = next.fetch_add(1)) {
      bool read = true;
      const std::uint64_t from = part * check_part_bytes;
      const scanned found = scan_part(job, input, from, std::min(length, from + check_part_bytes), own, read);
      insertions.fetch_add(found.insertions);
      if (found.binary) binary.store(true);
      if (!read) all_read.store(false);
    }
    if (helper != 0) file_conversion::release_write_block(own);
  });
  if (!ran) return scan_part(job, input, 0, length, block, whole);
  // A helper whose memory ran out ended with its part unread; parts are left unread on purpose
  // only once the file is decided.
  const bool every_part = next.load() >= parts || decided_early(job, binary.load(), insertions.load());
  whole = all_read.load() && every_part && !memory_ran_out();
  return {insertions.load(), binary.load()};
}

// Reads the part of `input` from `at` to at most `to` into `block`; 0, and `whole` false, where
// nothing could be read.
std::uint64_t read_part(std::FILE* input, std::uint64_t at, std::uint64_t to, std::span<char> block, bool& whole) {
  int error = 0;
  const std::size_t asked = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), to - at));
  const std::int64_t got = platform::read_at(input, at, block.data(), asked, error);
  whole = got > 0;
  return whole ? static_cast<std::uint64_t>(got) : 0;
}

// The kept lines of a file read in parts, found in one pass, as their markers may lie in any part.
// Only a file that would change pays for it.
std::vector<input_range> kept_lines_in_parts(std::FILE* input, std::uint64_t length, std::span<char> block,
                                             bool& whole) {
  std::vector<input_range> kept;
  kept_line_finder finder(add_kept_range, &kept);
  for (std::uint64_t at = 0, got = 0; whole && at < length; at += got) {
    got = read_part(input, at, length, block, whole);
    finder.feed(block.data(), static_cast<std::size_t>(got));
  }
  finder.finish();
  return kept;
}

// The insertions that the `kept` lines leave out, each range read again to count what it holds.
std::int64_t insertions_kept(std::FILE* input, std::span<const input_range> kept, std::span<char> block, bool& whole) {
  std::int64_t in_kept = 0;
  for (const input_range& range : kept) {
    insertion_count count;
    for (std::uint64_t at = range.begin, got = 0; whole && at < range.end; at += got) {
      got = read_part(input, at, range.end, block, whole);
      count.add(block.data(), static_cast<std::int32_t>(got));
    }
    in_kept += count.total();
  }
  return in_kept;
}

// The insertions a file read in parts makes outside its `kept` lines. The look may have stopped
// counting at the first insertion, which the kept lines may hold: the file is then counted again
// whole, so that one whose every other insertion lies outside them is never taken for unchanged.
std::int64_t insertions_outside(const file_job& job, std::FILE* input, std::uint64_t length, std::int64_t counted,
                                std::span<const input_range> kept, std::span<char> block, bool& whole) {
  std::int64_t total = counted;
  if (only_binary_left(job, counted)) {
    const input_range all{0, length};
    total = insertions_kept(input, {&all, 1}, block, whole);
  }
  return total - insertions_kept(input, kept, block, whole);
}

// Where a file that changes is looked at in parts, each insertion's place, found in a second
// read under the same lock as the first; none where the file could not be read again whole.
std::optional<std::vector<prefix_location>> locations_in_parts(std::FILE* input, std::uint64_t length,
                                                               std::span<char> block,
                                                               std::span<const input_range> kept) {
  location_stream stream;
  std::vector<prefix_location> found;
  std::vector<std::uint64_t> line_starts;
  std::vector<prefix_location> part_found;
  int error = 0;
  for (std::uint64_t at = 0; at < length;) {
    const std::size_t asked = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - at));
    const std::int64_t got = platform::read_at(input, at, block.data(), asked, error);
    if (got <= 0) return std::nullopt;
    stream.add(block.data(), static_cast<std::size_t>(got), part_found, &line_starts);
    // Kept ranges are whole lines: a location is left out where its line starts in one.
    for (std::size_t k = 0; k < part_found.size(); ++k) {
      const auto after = std::upper_bound(kept.begin(), kept.end(), line_starts[k],
                                          [](std::uint64_t offset, const input_range& range) { return offset < range.begin; });
      if (after == kept.begin() || line_starts[k] >= std::prev(after)->end) found.push_back(part_found[k]);
    }
    part_found.clear();
    line_starts.clear();
    at += static_cast<std::uint64_t>(got);
  }
  return found;
}

// A file too large to hold, read to its end in blocks and counted outside its kept lines, which
// are found in one more pass only where it would change, and left in `kept`. A binary file that
// is left alone is read no further than what is printed of it needs (decided_early).
scanned counted_in_blocks(const file_job* job, std::FILE* input, std::uint64_t length, std::span<char> block,
                          std::vector<input_range>& kept, bool& whole) {
  scanned found;
  insertion_count count;
  for (std::uint64_t at = 0, got = 0; whole && at < length; at += got) {
    got = read_part(input, at, length, block, whole);
    found.take(block.data(), static_cast<std::int64_t>(got), count);
    if (job != nullptr && !job->text && found.binary && decided_early(*job, true, count.total())) break;
  }
  found.insertions = count.total();
  kept.clear();
  if (whole && found.insertions > 0) {
    kept = kept_lines_in_parts(input, length, block, whole);
    if (!kept.empty()) found.insertions -= insertions_kept(input, kept, block, whole);
  }
  return found;
}

// What a conversion in blocks decided of the file, for the decision of its backup.
struct decided_in_blocks {
  bool text;
  std::span<char> block;
  std::vector<input_range> kept;
};

// A backup_decider's function, its context a decided_in_blocks.
bool decide_backup(void* context, std::FILE* backup, std::uint64_t length, std::int64_t& insertions,
                   std::span<const input_range>& kept) {
  auto* decided = static_cast<decided_in_blocks*>(context);
  bool whole = true;
  try {
    // Counted to its end whatever it holds: its count is the one decided on.
    const scanned found = counted_in_blocks(nullptr, backup, length, decided->block, decided->kept, whole);
    insertions = decide(found, decided->text) == file_result_kind::would_change ? found.insertions : -1;
  } catch (const std::bad_alloc&) {
    return false;
  }
  kept = decided->kept;
  return whole;
}

// A file too large to hold, converted under the exclusive lock that `held` has: decided in blocks,
// then written over from its backup in blocks. An interrupted conversion's backup beside it is
// named and left, with the file, for the user: only one held whole is finished by a run.
file_result convert_in_blocks(const tree_entry& file, platform::folder_handle folder, const file_job& job,
                              held_file& held, std::span<char> block) {
  const backup_site site = site_of_backup(file, folder, held.input);
  if (site.left == left_beside::backup) return failure(large_backup_left_failure(site.where->path()));
  if (std::optional<file_result> named = backup_named(site)) return std::move(*named);
  const auto length = static_cast<std::uint64_t>(held.length);
  decided_in_blocks decided{job.text, block, {}};
  bool whole = true;
  scanned found;
  try {
    found = counted_in_blocks(&job, held.input, length, block, decided.kept, whole);
  } catch (const std::bad_alloc&) {
    return failure(error_words(ENOMEM));
  }
  if (!whole) return failure(read_failure(file_conversion::read_outcome::short_read));
  char past = 0;
  int error = 0;
  if (platform::read_at(held.input, length, &past, 1, error) != 0) {
    return failure(read_failure(file_conversion::read_outcome::more_than_length));
  }
  const file_result_kind kind = decide(found, job.text);
  if (kind != file_result_kind::would_change) return {kind, found.insertions, {}, {}};
  std::vector<prefix_location> locations;
  if (job.locate) {
    try {
      std::optional<std::vector<prefix_location>> at = locations_in_parts(held.input, length, block, decided.kept);
      if (!at) return failure(read_failure(file_conversion::read_outcome::short_read));
      locations = std::move(*at);
    } catch (const std::bad_alloc&) {
      return failure(show_failure);
    }
  }
  file_result left;
  std::FILE* output = output_under_write_lock(file, folder, job, held, *site.where, left);
  if (output == nullptr) return left;
  const file_conversion::write_result written = file_conversion::convert_in_place_in_blocks(
      output, length, found.insertions, block, site.where->place(), job.sync, {decide_backup, &decided});
  file_result result = written_result(written, *site.where);
  if (result.kind == file_result_kind::converted) result.locations = std::move(locations);
  return result;
}

// The diff of a file too large to hold, made as it is read again under the same lock and written
// ahead of its result, which the file first in line alone may do; gathered into the result where
// nothing writes ahead.
file_result diff_in_parts(const tree_entry& file, std::FILE* input, std::uint64_t length, std::int64_t insertions,
                          const file_job& job, std::span<char> block, std::span<const input_range> kept) {
  file_result result{file_result_kind::would_change, insertions, {}, {}};
  const diff_text text{[input](std::uint64_t offset, char* into, std::size_t size) -> std::int64_t {
                         int error = 0;
                         std::size_t done = 0;
                         while (done < size) {
                           const std::int64_t got = platform::read_at(input, offset + done, into + done, size - done, error);
                           if (got <= 0) break;
                           done += static_cast<std::size_t>(got);
                         }
                         return static_cast<std::int64_t>(done);
                       },
                       length, kept};
  diff_output output{job.write_ahead, job.coloured};
  if (!output.write) output.write = [&result](std::string_view part) { result.diff += part; };
  try {
    if (!write_conversion_diff(name_in_diff(file.name), text, output, block.size())) {
      return failure(read_failure(file_conversion::read_outcome::short_read));
    }
  } catch (const std::bad_alloc&) {
    return failure(show_failure);
  }
  return result;
}

// What a look in parts shows of a file that changes by `insertions`: its diff, or its locations
// where the job asks for them.
file_result shown_in_parts(const tree_entry& file, std::FILE* input, std::uint64_t length, std::int64_t insertions,
                           const file_job& job, std::span<char> block, std::span<const input_range> kept) {
  if (job.mode == tree_mode::diff) return diff_in_parts(file, input, length, insertions, job, block, kept);
  file_result result{file_result_kind::would_change, insertions, {}, {}};
  if (!job.locate) return result;
  try {
    std::optional<std::vector<prefix_location>> found = locations_in_parts(input, length, block, kept);
    if (!found) return failure(read_failure(file_conversion::read_outcome::short_read));
    result.locations = std::move(*found);
  } catch (const std::bad_alloc&) {
    return failure(show_failure);
  }
  return result;
}

// --check, which needs no more of a file than whether it changes, and any look at a file too
// large to hold: read under the shared lock in parts of the block's size, so that a look at
// large files holds no more than a block of each.
file_result look_in_parts(const tree_entry& file, platform::folder_handle folder, const file_job& job,
                          std::span<char> block) {
  // A diff written as it is made waits for the file's turn in the output first, holding no lock
  // meanwhile, and is then made from the bytes its check reads, under the one lock.
  if (job.mode == tree_mode::diff && job.first_in_line &&
      !job.budget.wait_until(job.stop, [&file, &job] { return job.first_in_line(file); })) {
    return {};
  }
  int error = 0;
  bool rewritable = false;
  const file_to_open opening{&file, folder, false, &rewritable};
  file_conversion::locked_input opened = file_conversion::open_and_lock({open_to_read, &opening}, false, job.stop);
  if (opened.input == nullptr) {
    return opened.lock.state() == file_conversion::lock_state::stopped ? file_result{} : failure(error_words(opened.error));
  }
  std::FILE* input = opened.input;
  file_conversion::file_lock& lock = opened.lock;
  const auto done = [&](file_result result) {
    (void)std::fclose(input);
    lock.release();
    return result;
  };
  if (std::optional<file_result> left = left_by_lock(lock)) return done(std::move(*left));
  const std::int64_t length = platform::input_length(input);
  if (length < 0) return done(failure(length_failure(length)));
  const auto size = static_cast<std::uint64_t>(length);
  bool whole = true;
  scanned found = length >= shared_check_bytes ? scan_shared(job, input, size, block, whole)
                                               : scan_part(job, input, 0, size, block, whole);
  std::vector<input_range> kept;
  // A binary file left alone needs its kept lines only for a count that is printed.
  const bool count_heeded = job.text || !found.binary || job.binary_count == count_shown::exact;
  if (whole && found.insertions > 0 && count_heeded) {
    try {
      kept = kept_lines_in_parts(input, size, block, whole);
      if (!kept.empty()) found.insertions = insertions_outside(job, input, size, found.insertions, kept, block, whole);
    } catch (const std::bad_alloc&) {
      return done(failure(error_words(ENOMEM)));
    }
  }
  if (!whole) return done(failure(read_failure(file_conversion::read_outcome::short_read)));
  // A byte past the length is a file that grew while it was read, or one that said no length.
  char past = 0;
  if (platform::read_at(input, size, &past, 1, error) != 0) {
    return done(failure(read_failure(file_conversion::read_outcome::more_than_length)));
  }
  const file_result_kind kind = decide(found, job.text);
  // A binary file's backup is named as any other's: an earlier run converted it as text.
  if (std::optional<file_result> named = backup_named(site_of_backup(file, folder, input))) return done(std::move(*named));
  if (kind == file_result_kind::would_change) return done(shown_in_parts(file, input, size, found.insertions, job, block, kept));
  return done({kind, found.insertions, {}, {}});
}

// What is read under the lock must be the file the look found: for a file its folder's listing
// did not look at, that is the identity the look's open found.
const tree_entry& as_found_by_look(const tree_entry& listed, const file_seen* seen, tree_entry& found_by_look) {
  if (listed.identity.known || seen == nullptr || !seen->identity.known) return listed;
  found_by_look = listed;
  found_by_look.identity = seen->identity;
  return found_by_look;
}

// --check and --diff of a file read whole: the bytes are in memory, and the change is shown from
// them alone, so that the wait for room for a diff holds no lock.
file_result change_shown(const tree_entry& file, const file_job& job, held_file& held, std::int64_t insertions,
                         std::vector<prefix_location> locations, std::span<const input_range> kept) {
  std::uint64_t diff_room = 0;
  if (job.mode == tree_mode::diff) {
    held.lock.release();
    diff_room = most_diff_bytes(file, held.bytes, insertions);
    const std::uint64_t more = held.bytes.size + static_cast<std::uint64_t>(insertions) * insertion_size + diff_room;
    if (!job.budget.try_take(more)) {
      if (!job.budget.take(more, job.stop, first_in_line(file, job))) return {};
    }
    held.reserved += more;
  }
  try {
    file_result shown = show_change({held.bytes.bytes, held.bytes.size}, insertions, job.mode, file.name, diff_room,
                                    std::move(locations), kept);
    if (job.mode == tree_mode::diff) keep_for_printing(shown, held, job.budget);
    return shown;
  } catch (const std::bad_alloc&) {
    return failure(show_failure);
  }
}

// A file read whole under its lock: decided, and then shown or converted; or, where it is too
// large to be held for a look, told so in `in_parts`.
file_result read_whole_under_lock(const tree_entry& file, platform::folder_handle folder, const file_job& job,
                                  std::span<char> block, bool& in_parts) {
  held_file held(job);
  file_result result;
  if (!open_and_reserve(file, folder, job, held, result)) {
    in_parts = held.in_parts;
    return result;
  }
  if (held.in_blocks) return convert_in_blocks(file, folder, job, held, block);
  if (const char* problem = read_failure(file_conversion::read_whole(held.input, held.length, held.bytes))) return failure(problem);
  const backup_site site = site_of_backup(file, folder, held.input);
  if (!held.rewritable) {
    (void)std::fclose(held.input);
    held.input = nullptr;
  }

  const std::string_view bytes(held.bytes.bytes, held.bytes.size);
  std::vector<input_range> kept;
  const scanned found = scan_whole(bytes, kept);
  const file_result_kind kind = decide(found, job.text);
  // Only a conversion finishes or clears what an interrupted one left; a look never touches it.
  // A binary file that is not converted as text is never finished: its backup is named.
  const left_beside left = site.left;
  if (job.mode != tree_mode::convert || kind == file_result_kind::binary) {
    if (std::optional<file_result> named = backup_named(site)) return std::move(*named);
  }
  if (kind == file_result_kind::binary) return {kind, found.insertions, {}, {}};
  // The start of a backup is only ever left before its file was touched.
  const bool backup = left != left_beside::nothing;
  if (kind == file_result_kind::unchanged && !(backup && job.mode == tree_mode::convert)) return {kind, 0, {}, {}};
  // Found in the bytes as read, before the write; only files that change pay for it.
  std::vector<prefix_location> locations = locations_asked(bytes, job.locate, kept);
  if (job.mode != tree_mode::convert) {
    return change_shown(file, job, held, found.insertions, std::move(locations), kept);
  }
  result = write_conversion(file, folder, job, held, block, *site.where, kept);
  if (result.kind == file_result_kind::converted) result.locations = std::move(locations);
  return result;
}

}  // namespace

file_result convert_tree_file(const tree_entry& file_listed, platform::folder_handle folder, const file_job& job,
                              std::span<char> block, file_seen* seen) {
  // Only a conversion finishes or clears what an interrupted one left beside the file, and only a
  // look under the lock tells whether one did.
  if (!look_for_backup(file_listed) && !checked_under_lock_alone(job, file_listed.size, block)) {
    if (std::optional<file_result> settled = settled_without_lock(file_listed, folder, job, block, seen)) {
      return std::move(*settled);
    }
  }
  tree_entry found_by_look;
  const tree_entry& file = as_found_by_look(file_listed, seen, found_by_look);
  if (checks_in_parts(job)) return look_in_parts(file, folder, job, block);
  bool in_parts = false;
  file_result result = read_whole_under_lock(file, folder, job, block, in_parts);
  // Its lock and its open are given back first: no run waits for a lock while it holds one.
  if (in_parts) return look_in_parts(file, folder, job, block);
  return result;
}
