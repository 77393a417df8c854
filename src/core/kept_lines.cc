/*
 * Finds the marked lines in a stream of blocks, and converts an input around the ranges they make.
 * feed() looks for markers and notes them for the line under way; at its LF, end_line() turns them
 * into a range or a change of the `off` state. hand_over() holds back the latest range so that an
 * adjoining one can join it, so finish() must follow the last feed() or that range is never passed
 * on. The functions at the end walk such ranges over an input held whole.
 */
#include "kept_lines.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr unsigned keep_mark = 1;
constexpr unsigned off_mark = 2;
constexpr unsigned on_mark = 4;

struct marker_found {
  unsigned mark = 0;  // none where the bytes do not hold a whole marker there
  std::size_t size = 0;
};

// The marker whose start stands at `at` in the `size` bytes.
marker_found marker_at(const char* bytes, std::size_t size, std::size_t at) {
  const std::string_view rest(bytes + at, size - at);
  for (const auto& [marker, mark] :
       {std::pair{keep_marker, keep_mark}, std::pair{off_marker, off_mark}, std::pair{on_marker, on_mark}}) {
    // A marker is taken as a prefix, so `quorvane-tree: only` counts as `on`.
    if (rest.starts_with(marker)) return {mark, marker.size()};
  }
  return {};
}

constexpr std::size_t not_within = static_cast<std::size_t>(-1);

// Where the line that holds the byte at `before` begins within the bytes; not_within where no
// line end stands in front of it there. Lines are short, so this looks back only a little way.
std::size_t line_start_within(const char* bytes, std::size_t before) {
  for (std::size_t at = before; at > 0; --at) {
    if (bytes[at - 1] == '\n') return at;
  }
  return not_within;
}

}  // namespace

void kept_line_finder::feed(const char* bytes, std::size_t size) {
  if (size == 0) return;
  // This comes before the block's own scan, while last_start_ still names the line that the
  // carried bytes end in.
  if (carried_count_ > 0) look_across(bytes, size);
  std::size_t at = 0;
  while (at < size) {
    if (marks_ != 0) {
      // The marked line's end, and any other marker before it.
      const auto* line_end = static_cast<const char*>(std::memchr(bytes + at, '\n', size - at));
      const std::size_t to = line_end == nullptr ? size : static_cast<std::size_t>(line_end - bytes);
      mark_within(bytes, at, to);
      if (line_end == nullptr) break;
      end_line(offset_ + to + 1);
      at = to + 1;
      continue;
    }
    const std::size_t start = std::string_view(bytes, size).find(marker_start, at);
    if (start == std::string_view::npos) break;
    // A marker cut short by the block's end gives no mark here; its start is carried, and
    // look_across() completes it with the next block.
    if (const marker_found found = marker_at(bytes, size, start); found.mark != 0) {
      const std::size_t line_start = line_start_within(bytes, start);
      // Without a LF in front of it in this block, the line began in an earlier one, and
      // last_start_ still has its offset.
      mark(found.mark, line_start == not_within ? last_start_ : offset_ + line_start);
    }
    at = start + 1;
  }
  // Updated only after the scan, which needs the old value. A block that ends in LF makes this the
  // offset of the next byte to come.
  if (const std::size_t last = line_start_within(bytes, size); last != not_within) last_start_ = offset_ + last;
  carry(bytes, size);
  offset_ += size;
}

// A marker that begins in the carried bytes and ends in the block's first ones, in the line under
// way: no line end stands between its start and the block.
void kept_line_finder::look_across(const char* bytes, std::size_t size) {
  std::array<char, 2 * carried_size> joined{};
  const std::size_t taken = std::min(size, carried_size);
  std::memcpy(joined.data(), carried_.data(), carried_count_);
  std::memcpy(joined.data() + carried_count_, bytes, taken);
  const std::string_view both(joined.data(), carried_count_ + taken);
  // A marker wholly inside the carried bytes was seen when they were fed. Marking it again could
  // hit the wrong line: `quorvane-tree: on` and its LF fill the 18 carried bytes, and last_start_
  // is then already the next line.
  for (std::size_t start = both.find(marker_start); start < carried_count_; start = both.find(marker_start, start + 1)) {
    const marker_found found = marker_at(both.data(), both.size(), start);
    if (found.mark != 0 && start + found.size > carried_count_) mark(found.mark, last_start_);
  }
}

// The markers wholly within [from, to) of the bytes, in the line under way.
void kept_line_finder::mark_within(const char* bytes, std::size_t from, std::size_t to) {
  const std::string_view line(bytes, to);
  for (std::size_t start = line.find(marker_start, from); start != std::string_view::npos;
       start = line.find(marker_start, start + 1)) {
    mark(marker_at(bytes, to, start).mark, marked_start_);
  }
}

void kept_line_finder::mark(unsigned marks, std::uint64_t line_start) {
  if (marks == 0) return;
  if (marks_ == 0) marked_start_ = line_start;
  marks_ |= marks;
}

// Three lines of 10 bytes from offset 0 with `off`, `keep` and `on`: the first sets off_start_ to
// 0, the second changes nothing, and the third hands over [0, 30), its own line included.
void kept_line_finder::end_line(std::uint64_t end) {
  const bool on = (marks_ & on_mark) != 0;
  if (off_) {
    if (on) {
      off_ = false;
      hand_over({off_start_, end});
    }
  } else if ((marks_ & off_mark) != 0 && !on) {
    off_ = true;
    off_start_ = marked_start_;
  } else if ((marks_ & (keep_mark | off_mark)) != 0) {
    hand_over({marked_start_, end});
  }
  marks_ = 0;
}

void kept_line_finder::hand_over(input_range kept) {
  // [0, 10) followed by [10, 25) becomes [0, 25); a gap sends the held range on first.
  if (holding_ && held_.end == kept.begin) {
    held_.end = kept.end;
    return;
  }
  if (holding_) found_(context_, held_);
  held_ = kept;
  holding_ = true;
}

void kept_line_finder::carry(const char* bytes, std::size_t size) {
  if (size >= carried_size) {
    std::memcpy(carried_.data(), bytes + size - carried_size, carried_size);
    carried_count_ = carried_size;
    return;
  }
  // With 18 bytes carried and a block of 5, the newest 13 move to the front and the 5 follow, so a
  // marker may be spread over many small blocks.
  const std::size_t kept = std::min(carried_count_, carried_size - size);
  std::memmove(carried_.data(), carried_.data() + carried_count_ - kept, kept);
  std::memcpy(carried_.data() + kept, bytes, size);
  carried_count_ = kept + size;
}

void kept_line_finder::finish() {
  // The unfinished last line is closed first, since its own `off` or `on` decides whether a
  // stretch is still open below.
  if (marks_ != 0) end_line(offset_);
  if (off_) {
    off_ = false;
    hand_over({off_start_, offset_});
  }
  if (holding_) found_(context_, held_);
  holding_ = false;
}

std::uint64_t kept_line_finder::settled() const {
  // The line under way is undecided, and a held range or an open `off` may begin before it, so the
  // earliest of these starts is the limit.
  std::uint64_t settled = last_start_;
  if (holding_) settled = std::min(settled, held_.begin);
  if (off_) settled = std::min(settled, off_start_);
  return settled;
}

std::int64_t count_insertions(const char* input, std::int32_t length, std::span<const input_range> kept) {
  std::int64_t count = count_insertions(input, length);
  for (const input_range& range : kept) {
    // Taking the ranges off the total is exact only because no occurrence crosses a range's edge.
    count -= count_insertions(input + range.begin, static_cast<std::int32_t>(range.end - range.begin));
  }
  return count;
}

char* rewrite_prefixes_into(const char* input, std::int32_t length, std::span<const input_range> kept, char* output) {
  std::uint64_t from = 0;
  for (const input_range& range : kept) {
    // For 100 bytes with [20, 30) kept, this converts 20 bytes, the next 10 are copied, and the
    // last call converts 70. The ranges must be in order, as the subtraction is unsigned.
    output = rewrite_prefixes_into(input + from, static_cast<std::int32_t>(range.begin - from), output);
    const std::size_t size = range.end - range.begin;
    if (size > 0) std::memcpy(output, input + range.begin, size);
    output += size;
    from = range.end;
  }
  return rewrite_prefixes_into(input + from, static_cast<std::int32_t>(static_cast<std::uint64_t>(length) - from), output);
}

void rewrite_prefixes(const char* input, std::int32_t length, std::span<const input_range> kept, std::FILE* output,
                      std::span<char> block) {
  std::uint64_t from = 0;
  for (const input_range& range : kept) {
    rewrite_prefixes(input + from, static_cast<std::int32_t>(range.begin - from), output, block);
    (void)std::fwrite(input + range.begin, 1, range.end - range.begin, output);
    from = range.end;
  }
  // The stretch after the last range, or the whole input where nothing is kept.
  rewrite_prefixes(input + from, static_cast<std::int32_t>(static_cast<std::uint64_t>(length) - from), output, block);
}
