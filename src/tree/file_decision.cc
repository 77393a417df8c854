#include "file_decision.h"

#include <string>
#include <utility>

#include "platform_paths.h"
#include "unified_diff.h"

scanned scan_whole(std::string_view bytes) {
  const std::int64_t insertions = count_insertions(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return {insertions, !bytes.empty() && std::memchr(bytes.data(), '\0', bytes.size()) != nullptr};
}

std::vector<prefix_location> locations_asked(std::string_view bytes, bool locate) {
  if (!locate) return {};
  return find_prefix_locations(bytes);
}

namespace {

// A diff names its files with `/` between folders on every system, as patch and git apply read
// them: a Windows `\` would be taken as part of a name.
std::string name_in_diff(std::string_view shown) {
  std::string name(shown);
  for (char& c : name) {
    if (platform::is_path_separator(c)) c = '/';
  }
  return name;
}

}  // namespace

file_result show_change(std::string_view bytes, std::int64_t insertions, tree_mode mode, std::string_view name,
                        std::uint64_t diff_room, std::vector<prefix_location> locations) {
  file_result result{file_result_kind::would_change, insertions, {}, {}};
  result.locations = std::move(locations);
  if (mode != tree_mode::diff) return result;
  std::string after(bytes.size() + static_cast<std::size_t>(insertions) * insertion_size, '\0');
  (void)rewrite_prefixes_into(bytes.data(), static_cast<std::int32_t>(bytes.size()), after.data());
  result.diff.reserve(static_cast<std::size_t>(diff_room));
  append_unified_diff(result.diff, name_in_diff(name), bytes, after);
  return result;
}
