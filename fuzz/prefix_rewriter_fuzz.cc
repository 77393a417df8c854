// libFuzzer target: every input must be rewritten by the rules, the same way by every scan path,
// and a second run over the output must change nothing; and the locations the reports give must
// be where the rewriter inserts: the input with an insertion at each gives its output.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "prefix_locations.h"
#include "prefix_rewriter.h"
#include "rewrite_checks.h"

namespace {

// Null, or what is wrong with the locations found in `input`.
const char* locations_fault(std::string_view input) {
  const auto length = static_cast<std::int32_t>(input.size());
  const std::int64_t insertions = count_insertions(input.data(), length);
  const std::vector<prefix_location> found = find_prefix_locations(input);
  if (static_cast<std::int64_t>(found.size()) != insertions) return "not as many locations as insertions";
  std::vector<std::size_t> line_starts{0};
  for (std::size_t at = 0; at < input.size(); ++at) {
    if (input[at] == '\n') line_starts.push_back(at + 1);
  }
  std::string rebuilt;
  std::size_t copied = 0;
  for (const prefix_location& location : found) {
    if (location.line < 1 || static_cast<std::size_t>(location.line) > line_starts.size() || location.column < 1) {
      return "a location outside the input";
    }
    const std::size_t at = line_starts[location.line - 1] + static_cast<std::size_t>(location.column - 1);
    if (at < copied || input.substr(at, pattern_size) != found_text(*location.rule)) return "a location off its pattern";
    rebuilt.append(input.substr(copied, at - copied));
    rebuilt.append(location.rule->insertion.data(), insertion_size);
    copied = at;
  }
  rebuilt.append(input.substr(copied));
  std::string output(input.size() + static_cast<std::size_t>(insertions) * insertion_size, '\0');
  (void)rewrite_prefixes_into(input.data(), length, output.data());
  return rebuilt == output ? nullptr : "the input with insertions at the locations is not the rewriter's output";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return -1;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto fault = rewrite_checks::rewriting_fault(input)) {
    (void)std::fprintf(stderr, "rewriting fault: %s\n", fault->c_str());
    std::abort();
  }
  if (const char* fault = locations_fault(input)) {
    (void)std::fprintf(stderr, "locations fault: %s\n", fault);
    std::abort();
  }
  return 0;
}
