#include "standard_input.h"

#include <cerrno>
#include <cstring>

#include "failure_words.h"
#include "file_conversion.h"
#include "file_decision.h"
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

file_result examine_input(std::string_view bytes, std::string_view name, tree_mode mode, bool text, bool locate) {
  if (!file_conversion::countable(static_cast<std::int64_t>(bytes.size()))) return too_large();
  std::vector<input_range> kept;
  const scanned found = scan_whole(bytes, kept);
  const file_result_kind kind = decide(found, text);
  if (kind != file_result_kind::would_change) return {kind, found.insertions, {}, {}, {}};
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
  rewrite_prefixes(bytes.data(), static_cast<std::int32_t>(bytes.size()), kept, out, {});
  const file_result_kind kind = found.insertions > 0 ? file_result_kind::converted : file_result_kind::unchanged;
  return {kind, found.insertions, {}, {}, {}};
}
