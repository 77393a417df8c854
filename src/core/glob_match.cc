#include "glob_match.h"

#include <array>
#include <cstddef>
#include <utility>

namespace {

// The POSIX classes as the C locale has them, spelled out so that no locale the program may be
// given changes what a pattern takes.
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned char c) { return is_upper(c) || is_lower(c); }
bool is_alnum(unsigned char c) { return is_alpha(c) || is_digit(c); }
bool is_graph(unsigned char c) { return c > ' ' && c < 0x7f; }

constexpr std::array<std::pair<std::string_view, char_class>, 12> classes{{
    {"alnum", is_alnum},
    {"alpha", is_alpha},
    {"blank", [](unsigned char c) { return c == ' ' || c == '\t'; }},
    {"cntrl", [](unsigned char c) { return c < ' ' || c == 0x7f; }},
    {"digit", is_digit},
    {"graph", is_graph},
    {"lower", is_lower},
    {"print", [](unsigned char c) { return c == ' ' || is_graph(c); }},
    {"punct", [](unsigned char c) { return is_graph(c) && !is_alnum(c); }},
    {"space", [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }},
    {"upper", is_upper},
    {"xdigit", [](unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }},
}};

// One member of a set as written: a byte or a class. `ends_pattern` stands for a `\` that the
// pattern ends on, and `unknown` for a class name that the C library does not know.
struct member {
  enum { byte, named_class, unknown, ends_pattern } kind;
  unsigned char value = 0;
  char_class test = nullptr;
};

member read_byte(std::string_view pattern, std::size_t& i) {
  if (pattern[i] == '\\') {
    if (i + 1 == pattern.size()) return {member::ends_pattern};
    ++i;
  }
  return {member::byte, static_cast<unsigned char>(pattern[i++])};
}

// A class name is lower-case letters up to `:]`; anything else makes the `[` an ordinary byte.
// The C library stops its letters short of `z`, and so does this.
member read_member(std::string_view pattern, std::size_t& i) {
  if (pattern.substr(i, 2) == "[:") {
    std::size_t end = i + 2;
    while (end < pattern.size() && pattern[end] >= 'a' && pattern[end] < 'z') ++end;
    if (pattern.substr(end, 2) == ":]") {
      const std::string_view name = pattern.substr(i + 2, end - i - 2);
      i = end + 2;
      if (const char_class test = char_class_named(name)) return {member::named_class, 0, test};
      return {member::unknown};
    }
  }
  return read_byte(pattern, i);
}

unsigned char lower_case(unsigned char c) { return is_upper(c) ? static_cast<unsigned char>(c - 'A' + 'a') : c; }
unsigned char upper_case(unsigned char c) { return is_lower(c) ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

// Where case is folded, the name's byte `c` is already small, as git folds it: a member of a set is
// compared as written, so `[a]` takes `A` but `[A]` does not take `a`, while a range or the class
// of capitals takes the letter in either case.
bool in_range(unsigned char c, unsigned char low, unsigned char high, bool fold_case) {
  if (low <= c && c <= high) return true;
  const unsigned char upper = upper_case(c);
  return fold_case && upper != c && low <= upper && upper <= high;
}

bool in_class(const member& named, unsigned char c, bool fold_case) {
  return named.test(c) || (fold_case && named.test == is_upper && named.test(upper_case(c)));
}

enum class set_result { matches, does_not_match, not_a_set };

enum class byte_result { takes, does_not_take, not_a_set };

// Whether the byte `low`, or the range it begins where a `-` follows, takes c; `j` moves past
// the range. A `-` right before the closing `]` is a member; a class cannot end a range.
byte_result match_byte_or_range(std::string_view pattern, std::size_t& j, unsigned char low, unsigned char c,
                                bool fold_case) {
  if (j + 1 < pattern.size() && pattern[j] == '-' && pattern[j + 1] != ']') {
    ++j;
    const member high = read_byte(pattern, j);
    if (high.kind == member::ends_pattern) return byte_result::not_a_set;
    return in_range(c, low, high.value, fold_case) ? byte_result::takes : byte_result::does_not_take;
  }
  return c == low ? byte_result::takes : byte_result::does_not_take;
}

// The set that opens at pattern[i] against the byte c; `i` moves past its `]`.
set_result match_set(std::string_view pattern, std::size_t& i, unsigned char c, bool fold_case) {
  std::size_t j = i + 1;
  const bool negated = j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^');
  if (negated) ++j;
  bool found = false;
  for (bool first = true;; first = false) {
    if (j == pattern.size()) return set_result::not_a_set;
    if (pattern[j] == ']' && !first) break;
    const member low = read_member(pattern, j);
    if (low.kind == member::ends_pattern) return set_result::not_a_set;
    // The C library gives up on an unknown class where it reaches it, which is only when no
    // member before it took c.
    if (low.kind == member::unknown && !found) return set_result::does_not_match;
    if (low.kind == member::named_class) found = found || in_class(low, c, fold_case);
    if (low.kind != member::byte) continue;
    const byte_result byte = match_byte_or_range(pattern, j, low.value, c, fold_case);
    if (byte == byte_result::not_a_set) return set_result::not_a_set;
    found = found || byte == byte_result::takes;
  }
  i = j + 1;
  return found != negated ? set_result::matches : set_result::does_not_match;
}

// Whether the one-byte item at pattern[i] (anything but `*`) takes c, small where case is folded;
// `i` moves past it.
bool match_one(std::string_view pattern, std::size_t& i, unsigned char c, bool fold_case) {
  const auto byte_at = [&](std::size_t at) {
    const auto byte = static_cast<unsigned char>(pattern[at]);
    return fold_case ? lower_case(byte) : byte;
  };
  switch (pattern[i]) {
    case '?':
      ++i;
      return true;
    case '\\':
      // A lone `\` at the end escapes nothing, and the C library then matches nothing.
      if (i + 1 == pattern.size()) return false;
      i += 2;
      return byte_at(i - 1) == c;
    case '[': {
      const set_result result = match_set(pattern, i, c, fold_case);
      if (result != set_result::not_a_set) return result == set_result::matches;
      break;
    }
    default:
      break;
  }
  return byte_at(i++) == c;
}

}  // namespace

char_class char_class_named(std::string_view name) {
  for (const auto& [class_name, test] : classes) {
    if (class_name == name) return test;
  }
  return nullptr;
}

// Every item but `*` takes exactly one byte, so on a mismatch it is enough to go back to the
// last `*` and let it take one byte more: an earlier `*` taking more could only leave the later
// one less to do. That bounds the work by the product of the lengths.
bool glob_matches(std::string_view pattern, std::string_view name, bool fold_case) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star_p = std::string_view::npos;
  std::size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_n = n;
      continue;
    }
    const auto c = static_cast<unsigned char>(name[n]);
    if (p < pattern.size() && match_one(pattern, p, fold_case ? lower_case(c) : c, fold_case)) {
      ++n;
      continue;
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    n = ++star_n;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}
