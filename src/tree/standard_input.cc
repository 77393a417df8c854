#include "standard_input.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "failure_words.h"
#include "file_conversion.h"
#include "file_decision.h"
#include "prefix_locations.h"
#include "prefix_rewriter.h"

namespace {

file_result too_large() {
  return {file_result_kind::failed, 0, {}, read_failure(file_conversion::read_outcome::uncountable), {}};
}

}  // namespace

bool read_all_input(std::FILE* in, std::string& bytes, int& error) {
  constexpr std::size_t chunk = std::size_t{1} << 16;
  for (;;) {
    const std::size_t had = bytes.size();
    bytes.resize(had + chunk);
    const std::size_t got = std::fread(bytes.data() + had, 1, chunk, in);
    bytes.resize(had + got);
    if (got < chunk) break;
  }
  if (std::ferror(in) == 0) return true;
  error = errno;
  return false;
}

bool check_input(std::FILE* in, bool text, bool locate, file_result& result, int& error) {
  std::vector<char> block(rewrite_block_size);
  scanned found;
  insertion_count count;
  location_stream places;
  std::vector<prefix_location> locations;
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), in);
    found.take(block.data(), static_cast<std::int64_t>(got), count);
    if (locate) places.add(block.data(), got, locations);
    if (got < block.size()) break;
  }
  if (std::ferror(in) != 0) {
    error = errno;
    return false;
  }
  found.insertions = count.total();
  result = {decide(found, text), found.insertions, {}, {}, {}};
  if (result.kind == file_result_kind::would_change) result.locations = std::move(locations);
  return true;
}

file_result examine_input(std::string_view bytes, std::string_view name, tree_mode mode, bool text, bool locate) {
  if (!file_conversion::countable(static_cast<std::int64_t>(bytes.size()))) return too_large();
  const scanned found = scan_whole(bytes);
  const file_result_kind kind = decide(found, text);
  if (kind != file_result_kind::would_change) return {kind, found.insertions, {}, {}, {}};
  return show_change(bytes, found.insertions, mode, name, 0, locations_asked(bytes, locate));
}

file_result convert_input_to(std::string_view bytes, bool text, std::FILE* out) {
  if (!file_conversion::countable(static_cast<std::int64_t>(bytes.size()))) return too_large();
  const scanned found = scan_whole(bytes);
  if (decide(found, text) == file_result_kind::binary) {
    if (!bytes.empty()) (void)std::fwrite(bytes.data(), 1, bytes.size(), out);
    return {file_result_kind::binary, found.insertions, {}, {}, {}};
  }
  rewrite_prefixes(bytes.data(), static_cast<std::int32_t>(bytes.size()), out);
  const file_result_kind kind = found.insertions > 0 ? file_result_kind::converted : file_result_kind::unchanged;
  return {kind, found.insertions, {}, {}, {}};
}
