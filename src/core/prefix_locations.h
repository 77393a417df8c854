// Where a conversion would insert: the line and column of each occurrence, for reports that a
// compiler's error parser, an editor or a CI log reads. Found only for files that change, after
// the fast count has said they do.
#ifndef QUORVANE_PREFIX_LOCATIONS_H_
#define QUORVANE_PREFIX_LOCATIONS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "prefix_rewriter.h"

struct prefix_location {
  std::int64_t line;    // from 1
  std::int64_t column;  // from 1, in bytes, as GNU tools count it
  const prefix_rule* rule;
};

// Each occurrence the rewriter would lengthen in `bytes`, in order: as many as count_insertions
// counts. A line ends at LF, so a CR before it is the last byte of its line.
std::vector<prefix_location> find_prefix_locations(std::string_view bytes);

// Finds the occurrences of an input that comes in parts, one after another, as
// find_prefix_locations finds them in the whole, holding no more than a part: the last bytes of
// what came before are kept for an occurrence that crosses into the next part, and the lines
// and columns are counted in 64 bits, for a file of any size. A part in which no occurrence ends
// costs a count of its insertions and of its line ends.
class location_stream {
 public:
  // Appends to `found` each occurrence that ends in the next `length` bytes, in order, and to
  // `line_starts`, where it is given, the input offset of the line each is on.
  void add(const char* part, std::size_t length, std::vector<prefix_location>& found,
           std::vector<std::uint64_t>* line_starts = nullptr);
  // The input's offset after what was added, and the line ends met in it.
  std::uint64_t offset() const { return offset_; }
  std::int64_t line_ends() const { return line_ - 1; }

 private:
  void count_line_ends(const char* part, std::size_t length);
  void keep_tail(const char* part, std::size_t length);

  insertion_count count_;
  std::array<char, pattern_size> tail_{};  // the last bytes added, the first of them a guard
  std::size_t kept_ = 0;
  std::uint64_t offset_ = 0;
  std::int64_t line_ = 1;
  std::uint64_t line_start_ = 0;
};

// The pattern as found, and as the conversion leaves it: "xchat_" and "hexchat_".
std::string_view found_text(const prefix_rule& rule);
std::string converted_text(const prefix_rule& rule);

#endif  // QUORVANE_PREFIX_LOCATIONS_H_
