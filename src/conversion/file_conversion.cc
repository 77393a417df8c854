#include "file_conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <cstring>

#include "platform_files.h"
#include "platform_locks.h"
#include "platform_process.h"
#include "prefix_rewriter.h"

namespace file_conversion {

namespace {

// The 64-bit FNV-1a hash, written out here so that every system and byte order gives the same.
std::uint64_t name_hash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325U;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3U;
  }
  return hash;
}

constexpr std::size_t hash_digits = 16;

// A name beside the file, as backup_name makes it, without a string of the library's.
class name_beside {
 public:
  name_beside(std::string_view file_name, std::string_view suffix) { (void)write_backup_name(file_name, suffix, text_); }
  const char* c_str() const { return text_; }

 private:
  char text_[longest_name + 1] = {};
};

}  // namespace

bool countable(std::int64_t length) { return length >= 0 && length <= std::numeric_limits<std::int32_t>::max(); }

read_outcome read_whole(std::FILE* input, std::int64_t length, input_bytes& into) {
  if (!countable(length)) return read_outcome::uncountable;
  const auto size = static_cast<std::size_t>(length);
  // One read for the bytes and one for the end, straight into the block.
  (void)std::setvbuf(input, nullptr, _IONBF, 0);
  // An empty input needs no block at all, and that is no allocation failure.
  char* bytes = size > 0 ? platform::allocate_input_buffer(size) : nullptr;
  if (size > 0 && bytes == nullptr) return read_outcome::no_memory;
  if (std::fread(bytes, 1, size, input) != size) {
    platform::release_input_buffer(bytes);
    return read_outcome::short_read;
  }
  // A file that reports a length of 0 and yet holds bytes, or one that grew during the read,
  // would be cut short; in place, its new bytes would be written over.
  if (std::fgetc(input) != EOF) {
    platform::release_input_buffer(bytes);
    return read_outcome::more_than_length;
  }
  into = {bytes, size};
  return read_outcome::whole;
}

read_outcome read_whole_again(std::FILE* input, input_bytes& bytes) {
  input_bytes now;
  const read_outcome read = read_whole(input, platform::input_length(input), now);
  (void)std::fclose(input);
  if (read != read_outcome::whole) return read;
  platform::release_input_buffer(bytes.bytes);
  bytes = now;
  return read;
}

std::span<char> allocate_write_block() {
  char* block = static_cast<char*>(std::malloc(rewrite_block_size));
  return block == nullptr ? std::span<char>() : std::span<char>(block, rewrite_block_size);
}

void release_write_block(std::span<char> block) { std::free(block.data()); }

int write_and_close(std::FILE* output, const input_bytes& input, std::span<char> block,
                    std::span<const input_range> kept) {
  // The rewriter hands over its output in large blocks already; another buffer would only copy them.
  (void)std::setvbuf(output, nullptr, _IONBF, 0);  // a stream that keeps its buffer works as well
  rewrite_prefixes(input.bytes, static_cast<std::int32_t>(input.size), kept, output, block);
  // A failed write leaves its mark on the stream; some file systems report one only at the close.
  int error = std::ferror(output) != 0 ? errno : 0;
  if (std::fclose(output) != 0 && error == 0) error = errno;
  return error;
}

std::size_t write_backup_name(std::string_view file_name, std::string_view suffix, char* into) {
  if (1 + file_name.size() + suffix.size() <= longest_name) {
    into[0] = '.';
    std::memcpy(into + 1, file_name.data(), file_name.size());
    std::memcpy(into + 1 + file_name.size(), suffix.data(), suffix.size());
    const std::size_t length = 1 + file_name.size() + suffix.size();
    into[length] = '\0';
    return length;
  }
  std::memcpy(into, suffix.data(), suffix.size());
  into[suffix.size()] = '-';
  char* hex = into + suffix.size() + 1;
  const std::uint64_t hash = name_hash(file_name);
  for (std::size_t digit = 0; digit < hash_digits; ++digit) {
    hex[digit] = "0123456789abcdef"[(hash >> (4 * (hash_digits - 1 - digit))) & 0xfU];
  }
  hex[hash_digits] = '\0';
  return suffix.size() + 1 + hash_digits;
}

bool is_long_name_backup(std::string_view name) {
  const auto of_suffix = [name](std::string_view suffix) {
    if (name.size() != suffix.size() + 1 + hash_digits || !name.starts_with(suffix) || name[suffix.size()] != '-') {
      return false;
    }
    const std::string_view hex(name.data() + suffix.size() + 1, hash_digits);
    return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  };
  return of_suffix(backup_suffix) || of_suffix(partial_backup_suffix);
}

bool is_untrusted_backup(int error) {
  return error == platform::not_a_regular_file || error == platform::owned_by_another ||
         error == platform::not_private || error == platform::more_than_one_name;
}

std::string_view file_of_backup(std::string_view name) {
  for (const std::string_view suffix : {backup_suffix, partial_backup_suffix}) {
    if (name.size() > suffix.size() + 1 && name.front() == '.' && name.ends_with(suffix)) {
      return name.substr(1, name.size() - suffix.size() - 1);
    }
  }
  return {};
}

namespace {

// True where the outcome leaves the file's backup beside it for the user or the next run.
bool keeps_backup(write_outcome outcome) {
  switch (outcome) {
    case write_outcome::grew_while_written:
    case write_outcome::incomplete:
    case write_outcome::not_synced:
    case write_outcome::backup_differs:
    case write_outcome::backup_unreadable:
    case write_outcome::backup_untrusted:
      return true;
    default:
      return false;
  }
}

// The ranges of `bytes` the conversion leaves as they are; false where they could not be found.
bool kept_in(const kept_ranges_finder& finder, const input_bytes& bytes, std::span<const input_range>& kept) {
  kept = {};
  return finder.find == nullptr || finder.find(finder.context, bytes, kept);
}

// The conversion of `bytes`, whole, in a block of its own; false where there is no memory for it.
bool convert_whole(const input_bytes& bytes, std::span<const input_range> kept, input_bytes& into) {
  const auto length = static_cast<std::int32_t>(bytes.size);
  const auto insertions = static_cast<std::size_t>(count_insertions(bytes.bytes, length, kept));
  const std::size_t size = bytes.size + insertions * insertion_size;
  char* block = size > 0 ? platform::allocate_input_buffer(size) : nullptr;
  if (size > 0 && block == nullptr) return false;
  if (size > 0) (void)rewrite_prefixes_into(bytes.bytes, length, kept, block);
  into = {block, size};
  return true;
}

// What a write over the original, or a restore over the conversion, leaves when it stops
// part-way, at any number of places: every byte is the original's or the conversion's at its place,
// and the file is no shorter than the original (it is never cut but to the original's length).
bool interrupted_between(std::string_view file, std::string_view original, std::string_view conversion) {
  if (file.size() < original.size() || file.size() > conversion.size()) return false;
  for (std::size_t at = 0; at < file.size(); ++at) {
    if (file[at] != conversion[at] && (at >= original.size() || file[at] != original[at])) return false;
  }
  return true;
}

enum class backup_found { none, removed, finish, differs, unreadable, untrusted };

struct backup_look {
  backup_found found = backup_found::none;
  input_bytes saved;  // the original, for `finish`
  int error = 0;
};

// Under the file's exclusive lock: what a backup left beside the file open as `output` says of it
// as it is now. A partial backup is only ever left by a run killed before it touched the file.
// Whatever lies there and is not what a run makes is never read: anyone who may write in the
// folder could have put it there.
backup_look look_for_backup(file_place place, std::FILE* output, const input_bytes& current,
                            const kept_ranges_finder& finder) {
  const name_beside partial(place.name, partial_backup_suffix);
  const name_beside name(place.name, backup_suffix);
  int error = 0;
  (void)platform::remove_in(place.folder, partial.c_str(), error);
  std::FILE* backup = platform::open_backup_in(place.folder, name.c_str(), output, error);
  if (backup == nullptr) {
    if (error == ENOENT) return {};
    return {is_untrusted_backup(error) ? backup_found::untrusted : backup_found::unreadable, {}, error};
  }
  input_bytes saved;
  const read_outcome read = read_whole(backup, platform::input_length(backup), saved);
  (void)std::fclose(backup);
  if (read != read_outcome::whole) return {backup_found::unreadable, {}, read == read_outcome::no_memory ? ENOMEM : EIO};
  input_bytes conversion;
  std::span<const input_range> kept;
  if (!kept_in(finder, saved, kept) || !convert_whole(saved, kept, conversion)) {
    platform::release_input_buffer(saved.bytes);
    return {backup_found::unreadable, {}, ENOMEM};
  }
  const std::string_view file(current.bytes, current.size);
  const std::string_view original(saved.bytes, saved.size);
  const std::string_view converted(conversion.bytes, conversion.size);
  backup_found found = backup_found::differs;
  if (file == original || file == converted) {
    found = backup_found::removed;
    // A backup that cannot be removed is found again by the next run, which decides the same.
    (void)platform::remove_in(place.folder, name.c_str(), error);
  } else if (interrupted_between(file, original, converted)) {
    found = backup_found::finish;
  }
  platform::release_input_buffer(conversion.bytes);
  if (found == backup_found::finish) return {found, saved, 0};
  platform::release_input_buffer(saved.bytes);
  return {found, {}, 0};
}

// Copies the original whole beside the file from the file itself, by the system's copy, which
// costs less than a write of the bytes in memory, under the name a later run looks for, never in
// place of one there; the system's reason where it could not be made, and nothing left of it then.
int make_backup(file_place place, const input_bytes& original, std::FILE* file, bool sync) {
  const name_beside partial(place.name, partial_backup_suffix);
  const name_beside backup(place.name, backup_suffix);
  int error = 0;
  return platform::publish_private_copy(place.folder, backup.c_str(), partial.c_str(), file, original.size, sync, error)
             ? 0
             : error;
}

// True where the backup just made holds the bytes that were read, and are converted: a program
// that takes no lock may have written the file between the read and the copy. It is read in the
// write's block, which has nothing in it yet.
bool backup_holds(file_place place, std::FILE* file, const input_bytes& original, std::span<char> block, int& error) {
  const name_beside name(place.name, backup_suffix);
  std::FILE* backup = platform::open_backup_in(place.folder, name.c_str(), file, error);
  if (backup == nullptr) return false;
  bool same = true;
  std::size_t at = 0;
  for (;;) {
    const std::int64_t got = platform::read_at(backup, at, block.data(), block.size(), error);
    if (got <= 0) {
      same = got == 0 && at == original.size;
      break;
    }
    const auto count = static_cast<std::size_t>(got);
    if (count > original.size - at || std::memcmp(block.data(), original.bytes + at, count) != 0) {
      same = false;
      break;
    }
    at += count;
  }
  (void)std::fclose(backup);
  return same;
}

// Makes the backup and checks it: `converted` where it holds what was read, else what leaves the
// file alone, with nothing left of a backup made.
write_outcome back_up(file_place place, std::FILE* file, const input_bytes& original, std::span<char> block, bool sync,
                      int& error) {
  error = make_backup(place, original, file, sync);
  if (error != 0) return write_outcome::no_backup;
  if (backup_holds(place, file, original, block, error)) return write_outcome::converted;
  int ignored = 0;
  (void)platform::remove_in(place.folder, name_beside(place.name, backup_suffix).c_str(), ignored);
  return error != 0 ? write_outcome::no_backup : write_outcome::changed_meanwhile;
}

// Another program that has the file open may be about to close it, as `>>` does after each line:
// the lease is asked for again for a little while before the file is left alone.
constexpr int tries_to_keep_others_out = 40;
constexpr unsigned milliseconds_between_tries = 5;

platform::others_out keep_others_out_a_while(std::intptr_t kept) {
  platform::others_out answer = platform::keep_others_out(kept);
  for (int tries = 1; answer == platform::others_out::busy && tries < tries_to_keep_others_out; ++tries) {
    platform::pause_for(milliseconds_between_tries);
    answer = platform::keep_others_out(kept);
  }
  return answer;
}

write_result fail_untouched(std::FILE* output, write_outcome outcome, int error) {
  (void)std::fclose(output);
  return {outcome, error};
}

// A write that went through whole: converted where the file holds the `expected` bytes, and they
// are on the disk where asked. Bytes another program appended meanwhile lie past the
// conversion's end, or were written over.
write_outcome outcome_of_whole_write(std::intptr_t kept, std::int64_t expected, bool sync, int& error) {
  const std::int64_t length = platform::length_through(kept);
  if (length != -1 && length != expected) return write_outcome::grew_while_written;
  if (sync && !platform::sync_through(kept)) {
    error = errno;
    return write_outcome::not_synced;
  }
  return write_outcome::converted;
}

// The write itself, with the backup in place: the conversion of `original` over the file, and the
// original put back where the conversion cannot be written whole.
write_outcome write_over(std::FILE* output, std::intptr_t kept, const input_bytes& original,
                         std::span<const input_range> left_as_they_are, std::int64_t insertions, std::span<char> block,
                         bool sync, int& error) {
  error = write_and_close(output, original, block, left_as_they_are);
  if (error != 0) {
    return platform::restore_through(kept, original.bytes, original.size) ? write_outcome::restored
                                                                          : write_outcome::incomplete;
  }
  const auto expected = static_cast<std::int64_t>(original.size) + insertions * std::int64_t{insertion_size};
  return outcome_of_whole_write(kept, expected, sync, error);
}

// Where nothing keeps other programs out of the file: the conversion's part past the original's
// end is appended first, in one write at the end wherever the end is by then, so that what
// another program appended since the length was checked is never written over. It lies before
// the appended part, which then goes again, and the file is left as it was. Only once the end
// is the conversion's does the rest go over the original's bytes, and whatever is appended from
// then on lies past the conversion, where the length after the write finds it.
write_outcome write_tail_first(std::FILE* output, std::intptr_t kept, const input_bytes& original,
                               const input_bytes& conversion, bool sync, int& error) {
  (void)std::fclose(output);  // nothing is written through it, so its close loses nothing
  const std::size_t tail = conversion.size - original.size;
  const auto expected = static_cast<std::int64_t>(conversion.size);
  std::int64_t end = 0;
  if (!platform::append_through(kept, conversion.bytes + original.size, tail, end, error)) {
    return platform::restore_through(kept, original.bytes, original.size) ? write_outcome::restored
                                                                          : write_outcome::incomplete;
  }
  if (end != expected) {
    const std::int64_t theirs = end - static_cast<std::int64_t>(tail);
    if (platform::length_through(kept) == end && platform::cut_through(kept, theirs)) return write_outcome::changed_meanwhile;
    return write_outcome::grew_while_written;
  }
  if (!platform::write_start_through(kept, conversion.bytes, original.size)) {
    error = errno;
    // The original goes back over the start, and the appended part goes where nothing followed it.
    const bool restored = platform::write_start_through(kept, original.bytes, original.size) &&
                          platform::length_through(kept) == expected &&
                          platform::cut_through(kept, static_cast<std::int64_t>(original.size));
    return restored ? write_outcome::restored : write_outcome::incomplete;
  }
  return outcome_of_whole_write(kept, expected, sync, error);
}

// What a write over the file holds from before its backup is made until it is whole again. No
// destructor gives it back: quorvane takes nothing of the C++ runtime, unwinding included.
struct rewrite_held {
  // A handle of its own on the file: a close of the stream that fails ends the stream's handle too,
  // and the restore goes through this one.
  std::intptr_t kept = -1;
  bool kept_out = false;  // other programs are kept out of the file meanwhile
  // A file written over from its start while another program may append to it is written in the
  // order that never covers what it appends, from its whole conversion.
  bool tail_first = false;
  input_bytes conversion;

  // Lets the programs that wait to open the file go on, and gives back the rest; false where the
  // kept handle's close reports a failure.
  bool end() {
    if (kept_out) platform::let_others_in(kept);
    kept_out = false;
    platform::release_input_buffer(conversion.bytes);
    conversion = {};
    return platform::close_kept_handle(kept);
  }
};

// Has what the write needs before the backup is made. False, with what `left` the file as it was,
// where it cannot be had.
bool hold_for_rewrite(std::FILE* output, const input_bytes& original, std::span<const input_range> kept,
                      std::span<char> block, bool finishing, rewrite_held& held, write_result& left) {
  held.kept = platform::keep_handle_for_restore(output);
  if (held.kept == -1 || block.empty()) {
    const int error = held.kept == -1 ? errno : ENOMEM;
    if (held.kept != -1) (void)platform::close_kept_handle(held.kept);
    left = fail_untouched(output, write_outcome::untouched, error);
    return false;
  }
  // A device keeps its size: nothing is appended to it, and no lease is had on it.
  const bool regular = platform::length_through(held.kept) != -1;
  const platform::others_out others = regular ? keep_others_out_a_while(held.kept) : platform::others_out::cannot;
  if (others == platform::others_out::busy) {
    (void)platform::close_kept_handle(held.kept);
    left = fail_untouched(output, write_outcome::open_elsewhere, 0);
    return false;
  }
  held.kept_out = others == platform::others_out::kept_out;
  // A backup's file is finished as usual: it holds more than the original already.
  held.tail_first = regular && !held.kept_out && !finishing;
  if (held.tail_first && !convert_whole(original, kept, held.conversion)) {
    (void)held.end();
    left = fail_untouched(output, write_outcome::untouched, ENOMEM);
    return false;
  }
  return true;
}

// The conversion of `original` over the file, which holds `length_now` bytes; `finishing` where
// the backup beside it holds `original` already.
write_result convert_over(std::FILE* output, const input_bytes& original, std::size_t length_now,
                          std::span<char> block, file_place place, bool finishing, const in_place_options& options,
                          bool& backup_appeared) {
  std::span<const input_range> kept;
  if (!kept_in(options.kept, original, kept)) return fail_untouched(output, write_outcome::untouched, ENOMEM);
  const std::int64_t insertions = count_insertions(original.bytes, static_cast<std::int32_t>(original.size), kept);
  if (insertions == 0 && !finishing) return fail_untouched(output, write_outcome::unchanged, 0);

  // Under a file-size limit below the file's own length the original could not be put back once
  // the conversion had gone past it, and the conversion cannot fit either.
  if (original.size > platform::file_size_limit()) return fail_untouched(output, write_outcome::over_limit, EFBIG);
  rewrite_held held;
  write_result left{write_outcome::untouched};
  if (!hold_for_rewrite(output, original, kept, block, finishing, held, left)) return left;
  if (!finishing) {
    int error = 0;
    if (const write_outcome made = back_up(place, output, original, block, options.sync, error);
        made != write_outcome::converted) {
      (void)held.end();
      // A backup that was not there when the caller looked: the look is made again, and decides.
      backup_appeared = error == EEXIST && !backup_appeared;
      if (backup_appeared) return {write_outcome::no_backup, error};
      return fail_untouched(output, made, error);
    }
  }
  const name_beside backup(place.name, backup_suffix);
  int error = 0;
  // Bytes appended since the read would be written over: the file is left as it is, and a backup
  // made for it goes; one an interrupted run left stays, as it holds the only original.
  const std::int64_t length = platform::length_through(held.kept);
  if (length != -1 && length != static_cast<std::int64_t>(length_now)) {
    if (!finishing) (void)platform::remove_in(place.folder, backup.c_str(), error);
    (void)held.end();
    return fail_untouched(output, finishing ? write_outcome::backup_differs : write_outcome::changed_meanwhile, 0);
  }

  platform::hold_termination_signals();
  write_outcome outcome =
      held.tail_first ? write_tail_first(output, held.kept, original, held.conversion, options.sync, error)
                      : write_over(output, held.kept, original, kept, insertions, block, options.sync, error);
  // The file is whole again; what is left to do is the backup's.
  if (!held.end() && outcome == write_outcome::restored) outcome = write_outcome::incomplete;
  int ignored = 0;
  if (!keeps_backup(outcome)) (void)platform::remove_in(place.folder, backup.c_str(), ignored);
  platform::release_termination_signals();
  return {outcome, error, insertions, finishing};
}

}  // namespace

write_result convert_in_place(std::FILE* output, const input_bytes& current, std::span<char> block, file_place place,
                              const in_place_options& options) {
  backup_look look = options.listed_without_backup ? backup_look{} : look_for_backup(place, output, current, options.kept);
  bool backup_appeared = false;
  for (;;) {
    if (look.found == backup_found::unreadable) return fail_untouched(output, write_outcome::backup_unreadable, look.error);
    if (look.found == backup_found::untrusted) return fail_untouched(output, write_outcome::backup_untrusted, look.error);
    if (look.found == backup_found::differs) return fail_untouched(output, write_outcome::backup_differs, 0);
    const bool finishing = look.found == backup_found::finish;
    const write_result result = convert_over(output, finishing ? look.saved : current, current.size, block, place,
                                             finishing, options, backup_appeared);
    platform::release_input_buffer(look.saved.bytes);
    if (!backup_appeared || result.outcome != write_outcome::no_backup) return result;
    look = look_for_backup(place, output, current, options.kept);
  }
}

namespace {

// Reads the `size` bytes at `at` of `from` whole; false where it ends sooner or a read fails.
bool read_block_at(std::FILE* from, std::uint64_t at, char* into, std::size_t size, int& error) {
  for (std::size_t done = 0; done < size;) {
    const std::int64_t got = platform::read_at(from, at + done, into + done, size - done, error);
    if (got <= 0) {
      if (got == 0) error = EIO;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Where a stream's output goes over the file, from its start; the first failure stops the writes
// and is kept.
struct written_over {
  std::intptr_t handle;
  std::uint64_t at = 0;
  std::uint64_t reached = 0;  // the end of what a write may have touched, a failed one's included
  int error = 0;
};

void write_over_at(void* context, const char* bytes, std::size_t count) {
  auto* over = static_cast<written_over*>(context);
  if (over->error != 0) return;
  over->reached = over->at + count;
  errno = 0;
  if (!platform::write_at_through(over->handle, over->at, bytes, count)) {
    over->error = errno != 0 ? errno : EIO;
    return;
  }
  over->at += count;
}

// The conversion of the `length` bytes of `backup` written over the file through `handle`, the
// `kept` ranges as they are. The output never passes what is still to be read, and that is read
// from the backup anyway. False with `error` where a read or a write failed, or where the stream
// made other than the `insertions` decided; `reached` is where the writes may have changed the
// file up to, past which it holds its original still.
bool rewrite_from_backup(std::FILE* backup, std::uint64_t length, std::int64_t insertions,
                         std::span<const input_range> kept, std::span<char> read_block, std::span<char> write_block,
                         std::intptr_t handle, std::uint64_t& reached, int& error) {
  written_over over{handle};
  reached = std::numeric_limits<std::uint64_t>::max();  // until the stream is under way
  prefix_stream stream({&over, write_over_at, nullptr}, write_block);
  stream.keep(kept);
  for (std::uint64_t at = 0; at < length && over.error == 0;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(read_block.size(), length - at));
    if (!read_block_at(backup, at, read_block.data(), size, error)) {
      reached = over.reached;
      return false;
    }
    stream.feed(read_block.data(), size);
    at += size;
  }
  stream.finish();
  reached = over.reached;
  if (over.error != 0) {
    error = over.error;
    return false;
  }
  const auto made = static_cast<std::int64_t>(stream.insertions());
  if (made != insertions || over.at != length + static_cast<std::uint64_t>(made) * insertion_size) {
    error = EIO;
    return false;
  }
  return true;
}

// The original put back over the file from its backup a block at a time, as far as the writes
// `reached`, past which nothing was written, and the file cut to the original's length; false
// where a read or a write failed.
bool restore_from_backup(std::FILE* backup, std::uint64_t length, std::uint64_t reached, std::span<char> block,
                         std::intptr_t handle) {
  int error = 0;
  const std::uint64_t end = std::min(length, reached);
  for (std::uint64_t at = 0; at < end;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at));
    if (!read_block_at(backup, at, block.data(), size, error) ||
        !platform::write_at_through(handle, at, block.data(), size)) {
      return false;
    }
    at += size;
  }
  return platform::cut_through(handle, static_cast<std::int64_t>(length));
}

// What a write in blocks holds from before its backup is made until the file is whole again.
struct blocks_held {
  std::intptr_t kept = -1;
  bool kept_out = false;
  std::FILE* backup = nullptr;
  std::span<char> write_block;

  bool end() {
    if (backup != nullptr) (void)std::fclose(backup);
    backup = nullptr;
    release_write_block(write_block);
    write_block = {};
    if (kept_out) platform::let_others_in(kept);
    kept_out = false;
    return kept == -1 || platform::close_kept_handle(kept);
  }
};

// A handle of its own on the file, a block to gather the output in, and every other program kept
// out of the file: a file written from its backup in blocks is never appended to meanwhile, as
// the tail-first write that guards an append needs the whole conversion in memory. False, with
// what `left` the file as it was, where any of them cannot be had.
bool hold_for_blocks(std::FILE* output, blocks_held& held, write_result& left) {
  held.kept = platform::keep_handle_for_restore(output);
  if (held.kept == -1) {
    left = fail_untouched(output, write_outcome::untouched, errno);
    return false;
  }
  held.write_block = allocate_write_block();
  const bool regular = platform::length_through(held.kept) != -1;
  const platform::others_out others =
      regular && !held.write_block.empty() ? keep_others_out_a_while(held.kept) : platform::others_out::cannot;
  held.kept_out = others == platform::others_out::kept_out;
  if (held.kept_out) return true;
  write_outcome outcome = others == platform::others_out::busy ? write_outcome::open_elsewhere : write_outcome::no_lease;
  int error = 0;
  if (held.write_block.empty()) {
    outcome = write_outcome::untouched;
    error = ENOMEM;
  }
  (void)held.end();
  left = fail_untouched(output, outcome, error);
  return false;
}

// Makes the backup by the system's copy, opens it, and decides it as the file was decided: the
// same insertions, or nothing is written and the backup goes. `converted` where it holds what the
// caller decided, with its kept lines in `kept` and the file still of the length read.
write_outcome back_up_in_blocks(std::FILE* output, std::uint64_t length, std::int64_t insertions, file_place place,
                                bool sync, const backup_decider& decider, blocks_held& held,
                                std::span<const input_range>& kept, int& error) {
  const name_beside partial(place.name, partial_backup_suffix);
  const name_beside name(place.name, backup_suffix);
  if (!platform::publish_private_copy(place.folder, name.c_str(), partial.c_str(), output, length, sync, error)) {
    return write_outcome::no_backup;
  }
  held.backup = platform::open_backup_in(place.folder, name.c_str(), output, error);
  write_outcome outcome = write_outcome::no_backup;
  if (held.backup != nullptr) {
    std::int64_t found = 0;
    if (!decider.decide(decider.context, held.backup, length, found, kept)) {
      outcome = write_outcome::untouched;
      if (error == 0) error = EIO;
    } else if (found == insertions && platform::length_through(held.kept) == static_cast<std::int64_t>(length)) {
      return write_outcome::converted;
    } else {
      outcome = write_outcome::changed_meanwhile;
    }
    (void)std::fclose(held.backup);
    held.backup = nullptr;
  }
  int ignored = 0;
  (void)platform::remove_in(place.folder, name.c_str(), ignored);
  return outcome;
}

// The write itself, with the backup in place and decided: the conversion over the file, and the
// original put back where it cannot be written whole.
write_outcome write_from_backup(const blocks_held& held, std::uint64_t length, std::int64_t insertions,
                                std::span<const input_range> kept, std::span<char> block, bool sync, int& error) {
  std::uint64_t reached = 0;
  if (!rewrite_from_backup(held.backup, length, insertions, kept, block, held.write_block, held.kept, reached, error)) {
    return restore_from_backup(held.backup, length, reached, block, held.kept) ? write_outcome::restored
                                                                               : write_outcome::incomplete;
  }
  const auto expected = static_cast<std::int64_t>(length) + insertions * std::int64_t{insertion_size};
  return outcome_of_whole_write(held.kept, expected, sync, error);
}

}  // namespace

write_result convert_in_place_in_blocks(std::FILE* output, std::uint64_t length, std::int64_t insertions,
                                        std::span<char> block, file_place place, bool sync,
                                        const backup_decider& decider) {
  if (insertions <= 0) return fail_untouched(output, write_outcome::unchanged, 0);
  if (length > platform::file_size_limit()) return fail_untouched(output, write_outcome::over_limit, EFBIG);
  if (block.empty()) return fail_untouched(output, write_outcome::untouched, ENOMEM);
  blocks_held held;
  write_result left{write_outcome::untouched};
  if (!hold_for_blocks(output, held, left)) return left;
  int error = 0;
  std::span<const input_range> kept;
  if (const write_outcome made = back_up_in_blocks(output, length, insertions, place, sync, decider, held, kept, error);
      made != write_outcome::converted) {
    (void)held.end();
    return fail_untouched(output, made, error);
  }
  platform::hold_termination_signals();
  write_outcome outcome = write_from_backup(held, length, insertions, kept, block, sync, error);
  (void)std::fclose(output);  // nothing was written through it, so its close loses nothing
  // The file is whole again; what is left to do is the backup's.
  if (!held.end() && outcome == write_outcome::restored) outcome = write_outcome::incomplete;
  int ignored = 0;
  if (!keeps_backup(outcome)) {
    (void)platform::remove_in(place.folder, name_beside(place.name, backup_suffix).c_str(), ignored);
  }
  platform::release_termination_signals();
  return {outcome, error, insertions, false};
}

}  // namespace file_conversion
