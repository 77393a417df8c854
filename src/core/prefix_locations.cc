/*
 * Looks for the patterns in prefix_rules and turns each unguarded match into a line, a byte column
 * and its rule. find_prefix_locations walks one whole buffer; location_stream gives the same
 * results for parts added in input order, carrying the last bytes, the running offset and the
 * current line's start from one add to the next. add first lets insertion_count tell whether an
 * occurrence ended in the part, and walks the part byte by byte only then. Either way the line,
 * offset and tail end up the same.
 */
#include "prefix_locations.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace {

constexpr int no_guard = -1;  // at the input's start, no byte stands before a pattern

// The rule whose pattern starts at `at`, which has pattern_size bytes, unless its guard is
// `before`: the test the rewriter makes at each candidate.
const prefix_rule* rule_at(const char* at, int before) {
  for (const prefix_rule& rule : prefix_rules) {
    if (std::memcmp(at, rule.pattern.data(), pattern_size) == 0) return before == rule.guard ? nullptr : &rule;
  }
  return nullptr;
}

const prefix_rule* rule_at(std::string_view bytes, std::size_t at) {
  // The comparison reads pattern_size bytes, so a shorter rest cannot match.
  if (bytes.size() - at < pattern_size) return nullptr;
  return rule_at(bytes.data() + at, at > 0 ? bytes[at - 1] : no_guard);
}

bool starts_a_pattern(char byte) {
  return std::ranges::any_of(prefix_rules, [byte](const prefix_rule& rule) { return rule.pattern.front() == byte; });
}

// The line ends in a part, eight bytes at a time, each byte's match summed in its own lane: a
// count byte by byte would take longer than the scan for the patterns.
std::int64_t line_ends_in(const char* part, std::size_t length) {
  constexpr std::uint64_t ones = 0x0101010101010101U;
  constexpr std::uint64_t low_bits = 0x7f7f7f7f7f7f7f7fU;
  constexpr std::uint64_t lane_pairs = 0x00ff00ff00ff00ffU;
  constexpr std::size_t most_words = 255;  // before a lane could overflow
  std::int64_t ends = 0;
  std::size_t at = 0;
  while (length - at >= sizeof(std::uint64_t)) {
    std::uint64_t lanes = 0;
    // Keeps a whole word inside the part: with length 20 the bound is 13, so words are read at 0
    // and 8 and the last four bytes are left to the byte loop.
    const std::size_t end = std::min(length - (sizeof(std::uint64_t) - 1), at + most_words * sizeof(std::uint64_t));
    for (; at < end; at += sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, part + at, sizeof word);
      const std::uint64_t apart = word ^ (ones * '\n');  // a line end's byte is 0
      // Adding 0x7f to a lane's low seven bits sets its top bit unless they are 0, and cannot
      // carry into the next lane, as 0x7f + 0x7f is 0xfe. After the complement only a zero byte
      // keeps its top bit, shifted down to 1.
      lanes += (~(((apart & low_bits) + low_bits) | apart) & ~low_bits) >> 7;
    }
    const std::uint64_t sums = (lanes & lane_pairs) + ((lanes >> 8) & lane_pairs);
    // The multiplication adds the four 16-bit sums into the top one, at most 8 * 255 = 2040, so it
    // fits.
    ends += static_cast<std::int64_t>((sums * 0x0001000100010001U) >> 48);
  }
  for (; at < length; ++at) ends += part[at] == '\n' ? 1 : 0;
  return ends;
}

}  // namespace

std::vector<prefix_location> find_prefix_locations(std::string_view bytes) {
  std::vector<prefix_location> found;
  std::int64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char byte = bytes[at];
    if (byte == '\n') {
      ++line;
      line_start = at + 1;
    } else if (starts_a_pattern(byte)) {
      if (const prefix_rule* rule = rule_at(bytes, at)) {
        found.push_back({line, static_cast<std::int64_t>(at - line_start) + 1, rule});
      }
    }
  }
  return found;
}

void location_stream::add(const char* part, std::size_t length, std::vector<prefix_location>& found,
                          std::vector<std::uint64_t>* line_starts) {
  const std::int64_t before = count_.total();
  constexpr std::size_t most_counted = std::size_t{1} << 30;
  for (std::size_t done = 0; done < length;) {
    const std::size_t piece = std::min(length - done, most_counted);
    count_.add(part + done, static_cast<std::int32_t>(piece));
    done += piece;
  }
  if (count_.total() == before) {
    count_line_ends(part, length);
    keep_tail(part, length);
    offset_ += length;
    return;
  }
  const auto note = [&](std::uint64_t at, const prefix_rule* rule) {
    found.push_back({line_, static_cast<std::int64_t>(at - line_start_) + 1, rule});
    if (line_starts != nullptr) line_starts->push_back(line_start_);
  };
  // The occurrences that begin in the kept bytes, which hold no line end where one begins.
  std::array<char, 2 * pattern_size> joined{};
  std::memcpy(joined.data(), tail_.data(), kept_);
  const std::size_t taken = std::min(length, pattern_size - 1);
  std::memcpy(joined.data() + kept_, part, taken);
  // A full tail's first byte is only a guard, since a pattern starting there ended in an earlier
  // part; a shorter tail is the whole input so far, so its offset 0 counts. With "xch" kept and
  // "at_" added, the match lies at offset_ - 3.
  for (std::size_t at = kept_ == pattern_size ? 1 : 0; at < kept_ && at + pattern_size <= kept_ + taken; ++at) {
    if (const prefix_rule* rule = rule_at(joined.data() + at, at > 0 ? joined[at - 1] : no_guard)) {
      note(offset_ - kept_ + at, rule);
    }
  }
  const int guard_of_first = kept_ > 0 ? tail_[kept_ - 1] : no_guard;
  for (std::size_t at = 0; at < length; ++at) {
    const char byte = part[at];
    if (byte == '\n') {
      ++line_;
      line_start_ = offset_ + at + 1;
    } else if (starts_a_pattern(byte) && length - at >= pattern_size) {
      if (const prefix_rule* rule = rule_at(part + at, at > 0 ? part[at - 1] : guard_of_first)) note(offset_ + at, rule);
    }
  }
  keep_tail(part, length);
  // Moves last, because the notes and line starts above are reckoned from the part's first byte.
  offset_ += length;
}

void location_stream::count_line_ends(const char* part, std::size_t length) {
  const char* end = part + length;
  const std::int64_t ends = line_ends_in(part, length);
  if (ends == 0) return;
  line_ += ends;
  // base() points just past the last line end: for "ab\ncd" at offset 10 the line starts at 13.
  const auto last = std::find(std::make_reverse_iterator(end), std::make_reverse_iterator(part), '\n');
  line_start_ = offset_ + static_cast<std::uint64_t>(last.base() - part);
}

void location_stream::keep_tail(const char* part, std::size_t length) {
  if (length >= pattern_size) {
    std::memcpy(tail_.data(), part + length - pattern_size, pattern_size);
    kept_ = pattern_size;
    return;
  }
  const std::size_t all = kept_ + length;
  // With 4 bytes kept and 3 added, one is dropped, three move to the front and three follow.
  const std::size_t dropped = all > pattern_size ? all - pattern_size : 0;
  std::memmove(tail_.data(), tail_.data() + dropped, kept_ - dropped);
  std::memcpy(tail_.data() + kept_ - dropped, part, length);
  kept_ = all - dropped;
}

// The view points into the rule, which must outlive it.
std::string_view found_text(const prefix_rule& rule) { return {rule.pattern.data(), pattern_size}; }

std::string converted_text(const prefix_rule& rule) {
  return std::string(rule.insertion.data(), insertion_size) + std::string(found_text(rule));
}
