#include "standard_input.h"

#include <cerrno>
#include <cstring>

#include "failure_words.h"
#include "file_conversion.h"
#include "prefix_locations.h"
#include "prefix_rewriter.h"
#include "unified_diff.h"

namespace {

bool looks_binary(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

file_result too_large() { return {file_result_kind::failed, 0, {}, read_failure(file_conversion::read_outcome::uncountable), {}}; }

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

file_result examine_input(std::string_view bytes, std::string_view name, tree_mode mode, bool text, bool locate) {
  if (!file_conversion::countable(static_cast<std::int64_t>(bytes.size()))) return too_large();
  const auto length = static_cast<std::int32_t>(bytes.size());
  const std::int64_t insertions = count_insertions(bytes.data(), length);
  if (looks_binary(bytes) && !text) return {file_result_kind::binary, insertions, {}, {}, {}};
  if (insertions == 0) return {file_result_kind::unchanged, 0, {}, {}, {}};
  file_result result{file_result_kind::would_change, insertions, {}, {}, {}};
  if (locate) result.locations = find_prefix_locations(bytes);
  if (mode == tree_mode::diff) {
    std::string after(bytes.size() + static_cast<std::size_t>(insertions) * insertion_size, '\0');
    (void)rewrite_prefixes_into(bytes.data(), length, after.data());
    append_unified_diff(result.diff, name, bytes, after);
  }
  return result;
}

file_result convert_input_to(std::string_view bytes, bool text, std::FILE* out) {
  if (!file_conversion::countable(static_cast<std::int64_t>(bytes.size()))) return too_large();
  const auto length = static_cast<std::int32_t>(bytes.size());
  const std::int64_t insertions = count_insertions(bytes.data(), length);
  if (looks_binary(bytes) && !text) {
    if (!bytes.empty()) (void)std::fwrite(bytes.data(), 1, bytes.size(), out);
    return {file_result_kind::binary, insertions, {}, {}, {}};
  }
  rewrite_prefixes(bytes.data(), length, out);
  return {insertions > 0 ? file_result_kind::converted : file_result_kind::unchanged, insertions, {}, {}, {}};
}
