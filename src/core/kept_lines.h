// Lines a user marks to be left as they are: a line that holds `quorvane-tree: keep`, and the
// lines from one that holds `quorvane-tree: off` to one that holds `quorvane-tree: on`. A marker
// is its text wherever it stands in its line, in any comment syntax or none, as linters take
// theirs; the bytes of the line are never altered, the marker's own included.
#ifndef QUORVANE_KEPT_LINES_H_
#define QUORVANE_KEPT_LINES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "prefix_rewriter.h"

// The part every marker begins with, which a file that holds no marker does not hold at all.
inline constexpr std::string_view marker_start = "quorvane-tree: ";
inline constexpr std::string_view keep_marker = "quorvane-tree: keep";
inline constexpr std::string_view off_marker = "quorvane-tree: off";
inline constexpr std::string_view on_marker = "quorvane-tree: on";

// Finds the kept lines of an input that comes in blocks of any sizes, one after another, and
// hands each stretch of them to `found` as the range of input offsets it covers, whole lines with
// their line ends. The ranges come in order, apart from each other: kept lines that follow each
// other make one range. A line ends at LF, so a CR before it is part of its line.
// An `off` holds to the first `on` after it, however many `off` come between, and to the end of
// the input where none does; an `on` without an `off` before it keeps nothing. A line that holds
// both keeps itself, and no line after it.
// Nothing is allocated: the last bytes of a block are carried for a marker that the next block
// ends.
class kept_line_finder {
 public:
  using found_function = void (*)(void* context, input_range kept);

  kept_line_finder(found_function found, void* context) : found_(found), context_(context) {}

  void feed(const char* bytes, std::size_t size);
  // Hands over what the end of the input closes: a marked last line without a line end, an `off`
  // that no `on` followed.
  void finish();

  // Every line that begins before this offset is decided: the kept ranges among them are handed
  // over. A line after it may still be kept by a marker later in its line, or by an `on` to come.
  std::uint64_t settled() const;
  // A line that begins at `line_start` is kept whatever follows: an `off` before it holds.
  bool kept_whatever_follows(std::uint64_t line_start) const { return off_ && line_start >= off_start_; }

 private:
  static constexpr std::size_t carried_size = keep_marker.size() - 1;

  void look_across(const char* bytes, std::size_t size);
  void mark_within(const char* bytes, std::size_t from, std::size_t to);
  void mark(unsigned marks, std::uint64_t line_start);
  void end_line(std::uint64_t end);
  void hand_over(input_range kept);
  void carry(const char* bytes, std::size_t size);

  found_function found_;
  void* context_;
  std::uint64_t offset_ = 0;      // of the next byte to be fed
  std::uint64_t last_start_ = 0;  // of the line the last byte fed lies in
  unsigned marks_ = 0;            // the markers of the line under way
  std::uint64_t marked_start_ = 0;
  bool off_ = false;
  std::uint64_t off_start_ = 0;
  input_range held_{};  // the last range, held for one that may join it
  bool holding_ = false;
  std::array<char, carried_size> carried_{};
  std::size_t carried_count_ = 0;
};

// Precondition for the functions below: `kept` as kept_line_finder gives it, whole lines of the
// input, so that no occurrence crosses a range's edge and no guard stands in front of one.

// How many insertions a conversion of the input makes outside the kept ranges.
std::int64_t count_insertions(const char* input, std::int32_t length, std::span<const input_range> kept);

// rewrite_prefixes_into, the kept ranges copied as they are.
char* rewrite_prefixes_into(const char* input, std::int32_t length, std::span<const input_range> kept, char* output);

// rewrite_prefixes with a block, the kept ranges written as they are.
void rewrite_prefixes(const char* input, std::int32_t length, std::span<const input_range> kept, std::FILE* output,
                      std::span<char> block);

#endif  // QUORVANE_KEPT_LINES_H_
