/*
 * Works out what would change in a file's bytes and how to show it. scan_whole counts the
 * insertions and notes a NUL byte, and its second form also finds the kept lines and leaves them
 * out of the count. locations_asked drops the locations in those same lines, and show_change
 * rewrites a copy of the bytes to make the diff. The count and the kept ranges must belong to the
 * same bytes throughout, because the rewritten copy is sized from the count.
 */
#include "file_decision.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "platform_paths.h"
#include "unified_diff.h"

scanned scan_whole(std::string_view bytes) {
  const std::int64_t insertions = count_insertions(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  // The empty check comes first because an empty view may hold a null pointer, which memchr must
  // not be given even for a size of 0.
  return {insertions, !bytes.empty() && std::memchr(bytes.data(), '\0', bytes.size()) != nullptr};
}

namespace {

// The locations in lines outside the kept ones: each range is whole lines, so a location is kept
// where its line lies within a range's lines.
void leave_out_kept(std::vector<prefix_location>& locations, std::string_view bytes, std::span<const input_range> kept) {
  std::int64_t line = 1;
  std::uint64_t counted_to = 0;
  // Counts on from the last offset, so the bytes are gone through once at most; offsets must
  // therefore never decrease, which needs `kept` in order and without overlaps.
  const auto lines_to = [&](std::uint64_t offset) {
    line += std::count(bytes.data() + counted_to, bytes.data() + offset, '\n');
    counted_to = offset;
    return line;
  };
  std::vector<prefix_location> left;
  left.reserve(locations.size());
  std::size_t next = 0;
  for (const input_range& range : kept) {
    const std::int64_t first = lines_to(range.begin);
    // A range ends after its last line's end, or at the end of the bytes.
    const std::int64_t last = lines_to(range.end) - (bytes[range.end - 1] == '\n' ? 1 : 0);
    for (; next < locations.size() && locations[next].line <= last; ++next) {
      if (locations[next].line < first) left.push_back(locations[next]);
    }
  }
  left.insert(left.end(), locations.begin() + static_cast<std::ptrdiff_t>(next), locations.end());
  locations = std::move(left);
}

}  // namespace

void add_kept_range(void* context, input_range kept) {
  static_cast<std::vector<input_range>*>(context)->push_back(kept);
}

std::vector<input_range> kept_lines_of(std::string_view bytes) {
  std::vector<input_range> kept;
  kept_line_finder finder(add_kept_range, &kept);
  finder.feed(bytes.data(), bytes.size());
  finder.finish();
  return kept;
}

scanned scan_whole(std::string_view bytes, std::vector<input_range>& kept) {
  scanned found = scan_whole(bytes);
  // Cleared before the early return, so that ranges from an earlier file never stay in a vector
  // used again.
  kept.clear();
  if (found.insertions == 0) return found;
  kept = kept_lines_of(bytes);
  // Only the count is taken anew: a NUL byte inside a kept line still marks the file as binary.
  if (!kept.empty()) found.insertions = count_insertions(bytes.data(), static_cast<std::int32_t>(bytes.size()), kept);
  return found;
}

bool find_kept_lines(void* context, const file_conversion::input_bytes& bytes, std::span<const input_range>& kept) {
  auto& known = *static_cast<kept_lines_known*>(context);
  // Compares addresses, not contents. The null check keeps null bytes from matching a `decided`
  // that was never set.
  if (bytes.bytes != nullptr && bytes.bytes == known.decided) {
    kept = known.ranges;
    return true;
  }
  try {
    known.found = kept_lines_of({bytes.bytes, bytes.size});
  } catch (const std::bad_alloc&) {
    return false;
  }
  // This span views the vector in `known`, so it holds only until the next search replaces that
  // vector or `known` goes.
  kept = known.found;
  return true;
}

std::vector<prefix_location> locations_asked(std::string_view bytes, bool locate, std::span<const input_range> kept) {
  if (!locate) return {};
  std::vector<prefix_location> found = find_prefix_locations(bytes);
  if (!kept.empty()) leave_out_kept(found, bytes, kept);
  return found;
}

std::string name_in_diff(std::string_view shown) {
  std::string name(shown);
  for (char& c : name) {
    if (platform::is_path_separator(c)) c = '/';
  }
  return name;
}

file_result show_change(std::string_view bytes, std::int64_t insertions, tree_mode mode, std::string_view name,
                        std::uint64_t diff_room, std::vector<prefix_location> locations,
                        std::span<const input_range> kept) {
  file_result result{file_result_kind::would_change, insertions, {}, {}};
  result.locations = std::move(locations);
  if (mode != tree_mode::diff) return result;
  // Must have room for every insertion the rewrite makes, so `insertions` has to be counted with
  // the same `kept`: too low a count would let the rewrite run past the end, too high a one would
  // leave NUL bytes there.
  std::string after(bytes.size() + static_cast<std::size_t>(insertions) * insertion_size, '\0');
  (void)rewrite_prefixes_into(bytes.data(), static_cast<std::int32_t>(bytes.size()), kept, after.data());
  result.diff.reserve(static_cast<std::size_t>(diff_room));
  append_unified_diff(result.diff, name_in_diff(name), bytes, after);
  return result;
}
