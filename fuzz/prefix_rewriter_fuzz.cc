// libFuzzer target: every input must be rewritten by the rules, the same way by every scan path,
// and a second run over the output must change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "rewrite_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return -1;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto fault = rewrite_checks::rewriting_fault(input)) {
    (void)std::fprintf(stderr, "rewriting fault: %s\n", fault->c_str());
    std::abort();
  }
  return 0;
}
