// What a file calls for once its bytes are known: left alone as binary, unchanged, or changed,
// and what a check or a diff shows of the change. The same for a file of the tree and for standard
// input, so that the same bytes are told of alike whichever way they came.
#ifndef QUORVANE_FILE_DECISION_H_
#define QUORVANE_FILE_DECISION_H_

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_conversion.h"
#include "kept_lines.h"
#include "prefix_locations.h"
#include "prefix_rewriter.h"
#include "tree_file.h"
#include "tree_options.h"

// What a file's bytes hold, read whole or in parts.
struct scanned {
  std::int64_t insertions = 0;
  bool binary = false;  // a NUL byte

  // The next `size` bytes, whose insertions `count` counts.
  void take(const char* bytes, std::int64_t size, insertion_count& count) {
    binary = binary || std::memchr(bytes, '\0', static_cast<std::size_t>(size)) != nullptr;
    count.add(bytes, static_cast<std::int32_t>(size));
  }
};

// `bytes` no longer than the rewriter counts.
scanned scan_whole(std::string_view bytes);

// The lines of `bytes` that a user keeps as they are (kept_lines.h).
std::vector<input_range> kept_lines_of(std::string_view bytes);

// A kept_line_finder's function that adds each range to the vector `context`.
void add_kept_range(void* context, input_range kept);

// As scan_whole, the insertions in the lines kept left out of the count: those lines are looked
// for only where something would change, so that a file that needs nothing costs no more.
scanned scan_whole(std::string_view bytes, std::vector<input_range>& kept);

// The kept lines the conversion in place asks for: those found when the file was decided, where
// it converts the very bytes decided on, which no other bytes can share while they are held;
// found again for any others (an interrupted run's backup, or the file read again under the
// write's lock).
struct kept_lines_known {
  const char* decided = nullptr;
  std::span<const input_range> ranges;  // those of `decided`
  std::vector<input_range> found;
};

// A kept_ranges_finder's function, its context a kept_lines_known.
bool find_kept_lines(void* context, const file_conversion::input_bytes& bytes, std::span<const input_range>& kept);

// Two more bytes in a compiled object that names a prefix would break it: a binary file is left
// alone, unless `text` says it is text all the same. Its insertions are counted either way, for
// the summary.
inline file_result_kind decide(const scanned& found, bool text) {
  if (found.binary && !text) return file_result_kind::binary;
  return found.insertions == 0 ? file_result_kind::unchanged : file_result_kind::would_change;
}

// Where each insertion goes in `bytes`, outside the `kept` lines, where the job asks for it;
// nothing otherwise.
std::vector<prefix_location> locations_asked(std::string_view bytes, bool locate, std::span<const input_range> kept);

// A diff names its files with `/` between folders on every system, as patch and git apply read
// them: a Windows `\` would be taken as part of a name.
std::string name_in_diff(std::string_view shown);

// What --check or --diff (`mode`) shows of `bytes`, which change by `insertions` outside the
// `kept` lines: their `locations`, and for --diff the diff, its files named `name` with `/` between
// its folders. `diff_room`, where it is given, is what the diff's text may take: reserved for it at
// once, so that it is made in one block, never copied as it grows.
file_result show_change(std::string_view bytes, std::int64_t insertions, tree_mode mode, std::string_view name,
                        std::uint64_t diff_room, std::vector<prefix_location> locations,
                        std::span<const input_range> kept);

#endif  // QUORVANE_FILE_DECISION_H_
