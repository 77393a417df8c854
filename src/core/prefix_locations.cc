#include "prefix_locations.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The rule whose pattern starts at `at`, unless its guard stands right before it: the test the
// rewriter makes at each candidate.
const prefix_rule* rule_at(std::string_view bytes, std::size_t at) {
  if (bytes.size() - at < pattern_size) return nullptr;
  for (const prefix_rule& rule : prefix_rules) {
    if (std::memcmp(bytes.data() + at, rule.pattern.data(), pattern_size) == 0) {
      return at > 0 && bytes[at - 1] == rule.guard ? nullptr : &rule;
    }
  }
  return nullptr;
}

bool starts_a_pattern(char byte) {
  return std::ranges::any_of(prefix_rules, [byte](const prefix_rule& rule) { return rule.pattern.front() == byte; });
}

}  // namespace

std::vector<prefix_location> find_prefix_locations(std::string_view bytes) {
  std::vector<prefix_location> found;
  std::int64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char byte = bytes[at];
    if (byte == '\n') {
      ++line;
      line_start = at + 1;
    } else if (starts_a_pattern(byte)) {
      if (const prefix_rule* rule = rule_at(bytes, at)) {
        found.push_back({line, static_cast<std::int64_t>(at - line_start) + 1, rule});
      }
    }
  }
  return found;
}

std::string_view found_text(const prefix_rule& rule) { return {rule.pattern.data(), pattern_size}; }

std::string converted_text(const prefix_rule& rule) {
  return std::string(rule.insertion.data(), insertion_size) + std::string(found_text(rule));
}
