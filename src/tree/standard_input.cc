/*
 * Checks, diffs or converts standard input as a single file. A check streams it once in blocks; a
 * diff or a conversion first holds it, in memory while short and in a temporary file beyond that.
 * held_input::read must have succeeded before examine_held or convert_held_to is called, as both
 * depend on the length, counts and kept ranges it gathers. They pass input in memory on to
 * examine_input and convert_input_to, which scan it afresh, and otherwise read the temporary file
 * again by offset.
 */
#include "standard_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "failure_words.h"
#include "file_conversion.h"
#include "file_decision.h"
#include "kept_lines.h"
#include "platform_files.h"
#include "prefix_locations.h"
#include "prefix_rewriter.h"
#include "unified_diff_stream.h"

namespace {

// Input longer than this is held in a temporary file rather than in memory.
constexpr std::size_t most_held_in_memory = std::size_t{16} << 20;

// The held input's bytes from `offset`, as the diff reads them again.
std::int64_t read_held(std::FILE* file, std::uint64_t offset, char* into, std::size_t size) {
  int error = 0;
  std::size_t done = 0;
  // One read may give fewer bytes than asked, so it is repeated until `size` is met. The end or a
  // failure leaves a short count, which callers compare with what they asked for.
  while (done < size) {
    const std::int64_t got = platform::read_at(file, offset + done, into + done, size - done, error);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

// Returned before a length is narrowed to the 32 bits the rewriter takes.
file_result too_large() {
  return {file_result_kind::failed, 0, {}, read_failure(file_conversion::read_outcome::uncountable), {}};
}

}  // namespace

namespace {

// The insertions of an input read once, in blocks, told apart from those its kept lines leave out:
// each waits until the kept lines have settled its line, so that a marker later in the line, or
// an `on` to come, is heeded; one that an `off` before it holds is left out at once.
class kept_insertions {
 public:
  // The finder fills ranges_ through this pointer, so ranges_ is declared before it, and the
  // object must stay where it was built: a copy's finder would still fill the first one's ranges.
  explicit kept_insertions(bool locate) : locate_(locate), finder_(add_kept_range, &ranges_) {}

  void add(const char* block, std::size_t size) {
    places_.add(block, size, found_, &line_starts_);
    // The finder must have this block before it is asked about lines that start in it.
    finder_.feed(block, size);
    for (std::size_t k = 0; k < found_.size(); ++k) {
      if (!finder_.kept_whatever_follows(line_starts_[k])) pending_.push_back({found_[k], line_starts_[k]});
    }
    found_.clear();
    line_starts_.clear();
    settle(finder_.settled());
  }

  // No line start reaches UINT64_MAX, so this settles everything still pending. The count and
  // locations are complete only afterwards.
  void finish() {
    finder_.finish();
    settle(UINT64_MAX);
  }

  std::int64_t count() const { return count_; }
  std::vector<prefix_location>& locations() { return locations_; }

 private:
  struct insertion {
    prefix_location location;
    std::uint64_t line_start;
  };

  // Insertions and ranges both come in input order, so next_range_ only moves forward. Ranges
  // exclude their end: with one from 10 to 30, a line starting at 10 is kept, while one starting
  // at 30 passes the range and is counted. A line starting at or after `settled` stays pending.
  void settle(std::uint64_t settled) {
    while (!pending_.empty() && pending_.front().line_start < settled) {
      const insertion& next = pending_.front();
      while (next_range_ < ranges_.size() && ranges_[next_range_].end <= next.line_start) ++next_range_;
      const bool kept = next_range_ < ranges_.size() && ranges_[next_range_].begin <= next.line_start;
      if (!kept) {
        ++count_;
        if (locate_) locations_.push_back(next.location);
      }
      pending_.pop_front();
    }
  }

  bool locate_;
  location_stream places_;
  std::vector<prefix_location> found_;
  std::vector<std::uint64_t> line_starts_;
  std::vector<input_range> ranges_;
  std::size_t next_range_ = 0;
  kept_line_finder finder_;
  std::deque<insertion> pending_;
  std::vector<prefix_location> locations_;
  std::int64_t count_ = 0;
};

}  // namespace

bool check_input(std::FILE* in, bool text, bool locate, file_result& result, int& error) {
  std::vector<char> block(rewrite_block_size);
  scanned found;
  kept_insertions insertions(locate);
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), in);
    // Only the `got` bytes are searched, as the rest of the block may be left from an earlier
    // read.
    found.binary = found.binary || std::memchr(block.data(), '\0', got) != nullptr;
    insertions.add(block.data(), got);
    // fread gives less than asked only at the end or on an error, which ferror then tells apart.
    // Input that fills its last block exactly takes one more read, of 0 bytes.
    if (got < block.size()) break;
  }
  if (std::ferror(in) != 0) {
    error = errno;
    return false;
  }
  insertions.finish();
  found.insertions = insertions.count();
  result = {decide(found, text), found.insertions, {}, {}, {}};
  if (result.kind == file_result_kind::would_change) result.locations = std::move(insertions.locations());
  return true;
}

held_input::~held_input() {
  if (file_ != nullptr) (void)std::fclose(file_);  // only the run's own: nothing is lost
}

bool held_input::spill(int& error) {
  file_ = platform::open_temporary_file(error);
  if (file_ == nullptr) return false;
  const bool written = std::fwrite(bytes_.data(), 1, bytes_.size(), file_) == bytes_.size();
  // The swap frees the buffer, where clear() could keep its 16 MiB or so.
  std::string().swap(bytes_);
  if (!written) error = errno;
  return written;
}

// Meant for one call on a fresh object, as the length, bytes and ranges only grow.
bool held_input::read(std::FILE* in, int& error) {
  std::vector<char> block(rewrite_block_size);
  insertion_count count;
  kept_line_finder finder(add_kept_range, &kept_);
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), in);
    found_.take(block.data(), static_cast<std::int64_t>(got), count);
    finder.feed(block.data(), got);
    length_ += got;
    // Input of exactly 16777216 bytes stays in memory; one byte more spills. The earlier bytes go
    // to the file first, so that this block, written below, lands at its right offset.
    if (file_ == nullptr && bytes_.size() + got > most_held_in_memory && !spill(error)) return false;
    if (file_ == nullptr) {
      bytes_.append(block.data(), got);
    } else if (std::fwrite(block.data(), 1, got, file_) != got) {
      error = errno;
      return false;
    }
    if (got < block.size()) break;
  }
  finder.finish();
  found_.insertions = count.total();
  // The flush brings out a late write error, and puts buffered bytes into the file before they are
  // read by offset.
  if (std::ferror(in) != 0 || (file_ != nullptr && std::fflush(file_) != 0)) {
    error = errno;
    return false;
  }
  // In memory, found_ still counts the insertions of kept lines; only the temporary file's count
  // is corrected here.
  return file_ == nullptr || leave_out_kept(block, error);
}

// The insertions of the kept lines, counted in each range read again from the temporary file.
bool held_input::leave_out_kept(std::span<char> block, int& error) {
  for (const input_range& range : kept_) {
    // A new count for each range keeps the end of one from joining the start of the next. With 5
    // insertions in all and 2 in a kept range, 3 remain.
    insertion_count count;
    for (std::uint64_t at = range.begin; at < range.end;) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), range.end - at));
      if (read_held(file_, at, block.data(), size) != static_cast<std::int64_t>(size)) {
        // read_held gives no error of its own, so a short read is reported as an I/O error.
        error = EIO;
        return false;
      }
      count.add(block.data(), static_cast<std::int32_t>(size));
      at += size;
    }
    found_.insertions -= count.total();
  }
  return true;
}

file_result examine_held(const held_input& input, std::string_view name, tree_mode mode, bool text, bool locate,
                         const std::function<void(std::string_view)>& write_ahead, bool coloured) {
  if (input.in_memory()) return examine_input(input.bytes(), name, mode, text, locate);
  const file_result_kind kind = decide(input.found(), text);
  file_result result{kind, input.found().insertions, {}, {}, {}};
  // Only a diff needs the bytes again; the kind and count are known from the first read.
  if (kind != file_result_kind::would_change || mode != tree_mode::diff) return result;
  std::FILE* file = input.file();
  const diff_text held{[file](std::uint64_t offset, char* into, std::size_t size) {
                         return read_held(file, offset, into, size);
                       },
                       input.length(), input.kept()};
  // The diff goes out through write_ahead and not into the result, so part of it may already be
  // written when a later read fails.
  if (!write_conversion_diff(name, held, {write_ahead, coloured}, rewrite_block_size)) {
    return {file_result_kind::failed, 0, {}, read_failure(file_conversion::read_outcome::short_read), {}};
  }
  return result;
}

file_result convert_held_to(const held_input& input, bool text, std::FILE* out) {
  if (input.in_memory()) return convert_input_to(input.bytes(), text, out);
  const bool binary = decide(input.found(), text) == file_result_kind::binary;
  std::vector<char> block(rewrite_block_size);
  std::vector<char> converted(rewrite_block_size);
  const rewrite_sink sink{out, [](void* context, const char* bytes, std::size_t size) {
                            (void)std::fwrite(bytes, 1, size, static_cast<std::FILE*>(context));
                          }};
  prefix_stream stream(sink, converted);
  // The kept ranges must be set before the first feed, or their lines would be rewritten too.
  stream.keep(input.kept());
  for (std::uint64_t at = 0; at < input.length();) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), input.length() - at));
    if (read_held(input.file(), at, block.data(), size) != static_cast<std::int64_t>(size)) {
      // Earlier blocks may already be on `out` by now, so a failed result does not mean that
      // nothing was written.
      return {file_result_kind::failed, 0, {}, read_failure(file_conversion::read_outcome::short_read), {}};
    }
    if (binary) {
      (void)std::fwrite(block.data(), 1, size, out);
    } else {
      stream.feed(block.data(), size);
    }
    at += size;
  }
  if (binary) return {file_result_kind::binary, input.found().insertions, {}, {}, {}};
  stream.finish();
  // decide speaks of what would change; here the bytes are written, so the count chooses: 3
  // insertions give converted, 0 unchanged.
  const file_result_kind kind = input.found().insertions > 0 ? file_result_kind::converted : file_result_kind::unchanged;
  return {kind, input.found().insertions, {}, {}, {}};
}

file_result examine_input(std::string_view bytes, std::string_view name, tree_mode mode, bool text, bool locate) {
  if (!file_conversion::countable(static_cast<std::int64_t>(bytes.size()))) return too_large();
  std::vector<input_range> kept;
  const scanned found = scan_whole(bytes, kept);
  const file_result_kind kind = decide(found, text);
  if (kind != file_result_kind::would_change) return {kind, found.insertions, {}, {}, {}};
  // The 0 stands where a tree file passes the diff room it took from the memory budget; none is
  // taken here.
  return show_change(bytes, found.insertions, mode, name, 0, locations_asked(bytes, locate, kept), kept);
}

file_result convert_input_to(std::string_view bytes, bool text, std::FILE* out) {
  if (!file_conversion::countable(static_cast<std::int64_t>(bytes.size()))) return too_large();
  std::vector<input_range> kept;
  const scanned found = scan_whole(bytes, kept);
  if (decide(found, text) == file_result_kind::binary) {
    if (!bytes.empty()) (void)std::fwrite(bytes.data(), 1, bytes.size(), out);
    return {file_result_kind::binary, found.insertions, {}, {}, {}};
  }
  // The narrowing holds because countable has passed the length. `kept` comes from the scan of
  // these same bytes, so its offsets fit them.
  rewrite_prefixes(bytes.data(), static_cast<std::int32_t>(bytes.size()), kept, out, {});
  const file_result_kind kind = found.insertions > 0 ? file_result_kind::converted : file_result_kind::unchanged;
  return {kind, found.insertions, {}, {}, {}};
}
