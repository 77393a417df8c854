/*
 * Checks glob_matches in three ways: a table of single behaviours, random patterns, and a table
 * for folding case. The C library's fnmatch is the second opinion: the first table confirms its
 * expectations with it except where a row opts out, and the random test takes its expected answers
 * from nowhere else. All random input comes from one seeded generator, passed by reference through
 * the functions that build sets, patterns and names, so one draw more or less shifts what is drawn
 * afterwards. Folding has its expected answers written out, since the wrapper passes fnmatch no
 * flag for it.
 */
#include "glob_match.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;

// The C library's matcher with the flags grep gives it for --include and --exclude: none. The
// tests run in the C locale, where it compares bytes.
bool c_library_matches(const std::string& pattern, const std::string& name) {
  // fnmatch gives 0 for a match and other values both for no match and for an error, so an error
  // counts as no match. c_str() is read up to the first NUL, so a pattern or name with a NUL
  // inside would be compared cut short.
  return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

// One row: a pattern, a name, and whether the pattern takes the whole of the name. The behaviour
// text also becomes the test's name, so two rows must still differ once their spaces and
// punctuation have turned into underscores.
struct glob_case {
  const char* behaviour;
  std::string pattern;
  std::string name;
  bool expected;
  // Two rows set this to false. "[a-" is expected to match itself as plain text. "[[.a.]]" is
  // expected to be the set of "[", "." and "a", closed by the first "]", and then a literal "]",
  // so that it takes "a]"; the C library reads a collating symbol there.
  bool as_c_library = true;  // false where the C library answers otherwise, on purpose
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// glob_case. PrintToString quotes the strings and escapes unprintable bytes, which keeps an empty
// name or a lone high byte readable in a failure.
void PrintTo(const glob_case& c, std::ostream* out) {
  *out << c.behaviour << ": " << testing::PrintToString(c.pattern) << " against "
       << testing::PrintToString(c.name);
}

class glob : public testing::TestWithParam<glob_case> {};

// Both checks are EXPECT, so a failing row reports each of them. If only the second fails, the
// table's expectation is at odds with the C library while glob_matches agrees with the table.
TEST_P(glob, matches_as_expected_and_as_the_c_library) {
  const glob_case& c = GetParam();
  EXPECT_EQ(glob_matches(c.pattern, c.name), c.expected);
  if (c.as_c_library) {
    EXPECT_EQ(c_library_matches(c.pattern, c.name), c.expected) << "the expectation is not grep's";
  }
}

// Some rows need working out. "[--0]" runs from 0x2D to 0x30 and so holds "/", 0x2F. "[[:a1:]]"
// names no class because of the digit: it is a set of "[", ":", "a" and "1", then a literal "]",
// and takes "1]". For "*ab*ab" against "xabyabab" the second star must take "yab", not just "y",
// or the last "ab" is left over. The rows with 5000 bytes guard the running time: a matcher
// retrying every star at every place would practically never finish the near miss.
INSTANTIATE_TEST_SUITE_P(
    cases, glob,
    testing::Values(
        glob_case{"empty pattern takes only the empty name", "", "", true},
        glob_case{"empty pattern rejects a name", "", "a", false},
        glob_case{"literal whole name", "main.c", "main.c", true},
        glob_case{"literal must take the whole name", "main.c", "main.cc", false},
        glob_case{"literal is not a prefix match", "main", "main.c", false},
        glob_case{"case is not folded", "*.C", "main.c", false},
        glob_case{"star takes any run", "*.c", "main.c", true},
        glob_case{"star takes the empty run", "main*.c", "main.c", true},
        glob_case{"star alone takes the empty name", "*", "", true},
        glob_case{"star takes a leading dot", "*", ".hidden", true},
        glob_case{"star takes a slash", "a*b", "a/x/b", true},
        glob_case{"stars back to back", "a**b", "axyb", true},
        glob_case{"star between literals backs off", "a*b*c", "abxbxc", true},
        glob_case{"star cannot supply a missing end", "*.c", "main.h", false},
        glob_case{"last star restart finds the match", "*ab*ab", "xabyabab", true},
        glob_case{"many stars against a long near miss", "*a*a*a*a*a*a*a*a*b", std::string(5000, 'a'), false},
        glob_case{"many stars against a long match", "*a*a*a*a*a*a*a*a*b", std::string(5000, 'a') + "b", true},
        glob_case{"question takes one byte", "?.c", "a.c", true},
        glob_case{"question needs a byte", "?.c", ".c", false},
        glob_case{"question takes a leading dot", "?x", ".x", true},
        glob_case{"question takes one byte of a multibyte letter", "caf?", "caf\xc3\xa9", false},
        glob_case{"two questions take a two-byte letter", "caf??", "caf\xc3\xa9", true},
        glob_case{"set takes a member", "*.[ch]", "x.h", true},
        glob_case{"set rejects others", "*.[ch]", "x.o", false},
        glob_case{"set takes exactly one byte", "[ch]", "ch", false},
        glob_case{"range", "[a-f]x", "dx", true},
        glob_case{"range bounds are inside", "[a-f][a-f]", "af", true},
        glob_case{"outside the range", "[a-f]", "g", false},
        glob_case{"reversed range is empty", "[z-a]", "m", false},
        glob_case{"ranges and members together", "[0-9a-fx]", "x", true},
        glob_case{"range over high bytes compares them unsigned", "[\x80-\xff]", "\xc3", true},
        glob_case{"reversed high range is empty", "[\xff-\x80]", "\xc3", false},
        glob_case{"dash first is a member", "[-a]", "-", true},
        glob_case{"dash last is a member", "[a-]", "-", true},
        glob_case{"dash last is no range", "[a-]", "b", false},
        glob_case{"dash as a range start", "[--0]", "/", true},
        glob_case{"dash after a range is a member", "[a-c-e]", "-", true},
        glob_case{"dash after a range starts no second range", "[a-c-e]", "d", false},
        glob_case{"bang negates", "[!a]", "b", true},
        glob_case{"bang negation rejects the member", "[!a]", "a", false},
        glob_case{"caret negates", "[^a]", "b", true},
        glob_case{"caret negation rejects the member", "[^a]", "a", false},
        glob_case{"negated set still takes one byte", "[!a]", "", false},
        glob_case{"negated range", "[!0-9]*", "x1", true},
        glob_case{"negated set takes a high byte", "[!a-z]", "\xff", true},
        glob_case{"bang later in a set is a member", "[a!]", "!", true},
        glob_case{"negated leading dot", "[!.]*", ".git", false},
        glob_case{"close bracket first is a member", "[]]", "]", true},
        glob_case{"close bracket first, then more members", "[]a]", "a", true},
        glob_case{"close bracket first after bang is a member", "[!]]", "]", false},
        glob_case{"close bracket first after bang, other byte", "[!]]", "a", true},
        glob_case{"close bracket first starts a range", "[]-a]", "^", true},
        glob_case{"empty brackets are literal", "a[]b", "a[]b", true},
        glob_case{"empty brackets are no set", "a[]b", "a]b", false},
        glob_case{"escaped star is a star", "\\*", "*", true},
        glob_case{"escaped star takes nothing else", "\\*", "a", false},
        glob_case{"escaped question", "a\\?", "a?", true},
        glob_case{"escaped bracket opens no set", "\\[a]", "[a]", true},
        glob_case{"escaped ordinary byte", "\\a", "a", true},
        glob_case{"escaped backslash", "a\\\\b", "a\\b", true},
        glob_case{"trailing backslash matches nothing", "a\\", "a\\", false},
        glob_case{"trailing backslash matches nothing, short", "a\\", "a", false},
        glob_case{"escaped close bracket in a set", "[\\]]", "]", true},
        glob_case{"escape in a set is not a member", "[\\]]", "\\", false},
        glob_case{"escaped dash in a set is no range", "[a\\-c]", "-", true},
        glob_case{"escaped dash in a set, middle byte", "[a\\-c]", "b", false},
        glob_case{"escaped range ends", "[\\a-\\c]", "b", true},
        glob_case{"unclosed bracket is literal", "[a", "[a", true},
        glob_case{"unclosed bracket is no set", "[a", "a", false},
        glob_case{"lone bracket", "[", "[", true},
        glob_case{"unclosed bracket after a star", "*[", "x[", true},
        glob_case{"unclosed negation is literal", "[!a", "[!a", true},
        glob_case{"unclosed bracket then a set", "[[a]", "[", true},
        glob_case{"unclosed bracket with a dangling range", "[a-", "[a-", true, false},
        glob_case{"class", "[[:digit:]]*", "1st", true},
        glob_case{"class rejects", "[[:digit:]]*", "first", false},
        glob_case{"negated class", "[![:alpha:]]", "_", true},
        glob_case{"classes and members", "[[:upper:]_[:digit:]]", "_", true},
        glob_case{"class and range", "[[:digit:]a-c]", "b", true},
        glob_case{"punct class", "[[:punct:]]", "~", true},
        glob_case{"space class takes a vertical tab", "[[:space:]]", "\v", true},
        glob_case{"blank class takes a tab", "[[:blank:]]", "\t", true},
        glob_case{"graph class rejects a space", "[[:graph:]]", " ", false},
        glob_case{"print class takes a space", "[[:print:]]", " ", true},
        glob_case{"cntrl class takes DEL", "[[:cntrl:]]", "\x7f", true},
        glob_case{"xdigit class", "[[:xdigit:]][[:xdigit:]]", "fA", true},
        glob_case{"xdigit class rejects g", "[[:xdigit:]]", "g", false},
        glob_case{"alpha class is ASCII only", "[[:alpha:]]", "\xe9", false},
        glob_case{"dash after a class is a member", "[[:digit:]-z]", "-", true},
        glob_case{"class spelled without its brackets is a set", "[:alpha:]", "h", true},
        glob_case{"unknown class matches nothing", "[[:foo:]]", "f", false},
        glob_case{"unknown class after a taken member", "[a[:foo:]]", "a", true},
        glob_case{"class name with other bytes is members", "[[:a1:]]", "1]", true},
        glob_case{"class name with a z is members", "[[:z:]]", "z]", true},
        glob_case{"a set's bracket without a colon is a member", "[[]", "[", true},
        glob_case{"bracket colon without an end is members", "[[:]", ":", true},
        glob_case{"collating symbols are not read", "[[.a.]]", "a]", true, false}),
    [](const testing::TestParamInfo<glob_case>& info) {
      std::string name = info.param.behaviour;
      // GoogleTest allows only letters, digits and underscores in these names, so "literal is not
      // a prefix match" becomes "literal_is_not_a_prefix_match". The cast is needed because
      // isalnum is undefined for a negative char.
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// --- Generated patterns against the C library -------------------------------------------------

template <std::size_t N>
std::string_view pick(std::mt19937& random, const std::array<std::string_view, N>& choices) {
  // The distribution includes both its ends, hence N - 1; an empty array would make that wrap
  // round to a huge index. The views returned point into string literals, so they stay valid after
  // the call.
  return choices[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

// A well-formed set: the quirks of ill-formed ones (see the table) are left out, and so is `.`,
// which after a `[` inside a set opens a collating symbol.
std::string generated_set(std::mt19937& random) {
  // "c-a" is a reversed range and "[:foo:]" an unknown class, and neither adds a byte to the set.
  // "]-a" is a range only as the first member: after "[a" its bracket closes the set, and "[a]-a]"
  // reads as the set "[a]" followed by the literal "-a]".
  static constexpr std::array<std::string_view, 14> members{
      "a", "c", "_", "\\]", "\\-", "\\\\", "a-c", "c-a", "]-a", "\\a-c",
      "[:alpha:]", "[:digit:]", "[:punct:]", "[:foo:]"};
  static constexpr std::array<std::string_view, 4> openings{"[", "[!", "[^", "[]"};
  std::string set(pick(random, openings));
  // A bare "[" needs at least one member: with none the result would be "[]", where the bracket
  // counts as a member and the set stays open. The opening "[]" brings its own first member, so
  // "[]]" is already complete.
  const int count = std::uniform_int_distribution<int>(set == "[" ? 1 : 0, 3)(random);
  for (int k = 0; k < count; ++k) set += pick(random, members);
  // About one set in four gets a dash just before its closing bracket, where it is a member and
  // starts no range, as in "[a-c-]".
  if (random() % 4 == 0) set += '-';
  return set + ']';
}

std::string generated_pattern(std::mt19937& random) {
  // The single "[" and the single backslash take their meaning from what comes next. "[" may pair
  // with a "]" further on and make a set of everything between, or stay literal. The backslash
  // escapes the first byte of the next piece, so a "*" after it is a plain star, and at the end of
  // the pattern it has nothing to escape.
  static constexpr std::array<std::string_view, 12> items{"a", "c", "_", "]", "!", "?", "*", "\\*",
                                                          "\\[", "\\a", "[", "\\"};
  std::string pattern;
  const int count = std::uniform_int_distribution<int>(0, 6)(random);
  // About one piece in three is a set. A count of 0 leaves the empty pattern, which is wanted too.
  for (int k = 0; k < count; ++k)
    pattern += random() % 3 == 0 ? generated_set(random) : std::string(pick(random, items));
  return pattern;
}

std::string generated_name(std::mt19937& random) {
  // The bytes "b", "1" and "." are not spelled out in any generated piece. They are reached
  // through "a-c", "[:digit:]" and "[:punct:]", through negated sets, or through "?" and "*".
  static constexpr std::string_view bytes = "abc.-!]*[\\:1_";
  std::string name;
  // Names stay at five bytes or fewer, the empty one included, so that random patterns match them
  // often enough to be worth comparing.
  const int count = std::uniform_int_distribution<int>(0, 5)(random);
  for (int k = 0; k < count; ++k) name += bytes[random() % bytes.size()];
  return name;
}

TEST(glob_properties, generated_patterns_match_as_the_c_library) {
  // The fixed seed repeats the same run each time, so a failure can be reproduced. The standard
  // fixes the engine's numbers but not how uniform_int_distribution uses them, so another standard
  // library may build other patterns.
  std::mt19937 random(20260101);
  int compared = 0;
  int matched = 0;
  for (int round = 0; round < 200000; ++round) {
    const std::string pattern = generated_pattern(random);
    const std::string name = generated_name(random);
    const bool expected = c_library_matches(pattern, name);
    // ASSERT stops at the first disagreement, since one fault in the matcher could otherwise
    // report thousands of rounds.
    ASSERT_EQ(glob_matches(pattern, name), expected)
        << testing::PrintToString(pattern) << " against " << testing::PrintToString(name);
    ++compared;
    // Once all 200000 rounds are compared, the check below asks for more than 4000 matches.
    matched += expected ? 1 : 0;
  }
  // Not a count to hold the tests to: a generator that never matched would prove nothing.
  EXPECT_GT(matched, compared / 50);
}

// Folded as git folds its patterns where core.ignoreCase is set: a letter of either case, a
// set's member as written against the name's letter made small, ranges and [:upper:] either way.
TEST(glob_folding_case, takes_a_letter_of_either_case_as_git_folds_it) {
  // Only the folded answer is written down; the answer without folding comes from the C library in
  // the loop below.
  struct folded_case {
    std::string pattern;
    std::string name;
    bool folded;
  };
  // "[A]" rejects "a" because the name's letter is made small while the member stays a capital,
  // and "[!A]" takes "a" for the same reason. "[A-z]" holds "_", 0x5F, which lies between the
  // capitals and the small letters. The pair of two-byte letters differs only in the second byte,
  // which is no ASCII letter and so is not folded.
  const std::vector<folded_case> cases{
      {"*.C", "a.c", true},          {"*.c", "A.C", true},        {"Makefile", "MAKEFILE", true},
      {"\\A", "a", true},            {"a?", "A_", true},          {"[a]", "A", true},
      {"[A]", "a", false},           {"[!A]", "a", true},         {"[A-C]x", "bX", true},
      {"[a-c]x", "BX", true},        {"[[:upper:]]", "q", true},  {"[[:lower:]]", "Q", true},
      {"[A-z]", "_", true},          {"\xC3\xA9", "\xC3\x89", false}, {"x[y", "X[Y", true},
      {"*_1", "x_2", false},
  };
  for (const folded_case& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.name, true), c.folded) << c.pattern << " against " << c.name;
    // The same pair without folding must agree with fnmatch, which shows that the third argument
    // alone makes the difference: "*.C" takes "a.c" above and rejects it here.
    EXPECT_EQ(glob_matches(c.pattern, c.name, false), c_library_matches(c.pattern, c.name)) << c.pattern;
  }
}

}  // namespace
