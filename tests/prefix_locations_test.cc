// Holds the occurrences found for reports to the rewriter itself: as many as it counts, at the
// line and byte column where each starts, and the escaping that GitHub and JSON readers undo.
#include "prefix_locations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "prefix_rewriter.h"
#include "report_text.h"

namespace {

using namespace std::string_literals;

std::string described(const std::vector<prefix_location>& found) {
  std::string text;
  for (const prefix_location& at : found) {
    text += std::to_string(at.line) + ":" + std::to_string(at.column) + " " + std::string(found_text(*at.rule)) + ";";
  }
  return text;
}

struct locations_case {
  const char* behaviour;
  std::string bytes;
  std::string found;  // as described() gives it
};

// Prints the bytes escaped, so that a NUL or a carriage return in a case can be read in the
// output.
void PrintTo(const locations_case& c, std::ostream* out) { *out << c.behaviour << ": " << testing::PrintToString(c.bytes); }

class occurrences : public testing::TestWithParam<locations_case> {};

TEST_P(occurrences, are_found_where_the_rewriter_inserts_and_as_many_as_it_counts) {
  const locations_case& c = GetParam();
  const std::vector<prefix_location> found = find_prefix_locations(c.bytes);
  EXPECT_EQ(described(found), c.found);
  // Two separate functions have to agree on the number, so a change to the patterns in one alone
  // fails here.
  EXPECT_EQ(static_cast<std::int64_t>(found.size()),
            count_insertions(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size())));
}

// The guard has to match in case: in the row behind its guard, `hexchat_` and `HEXCHAT_` give
// nothing, while the `E` before `xchat_` and the `e` before `XCHAT_` do not protect it. The `E` is
// byte 19, so that occurrence starts at 20.
INSTANTIATE_TEST_SUITE_P(
    cases, occurrences,
    testing::Values(locations_case{"nothing", "", ""}, locations_case{"a pattern alone", "xchat_", "1:1 xchat_;"},
                    locations_case{"each pattern", "xchat_ xchat- XCHAT_", "1:1 xchat_;1:8 xchat-;1:15 XCHAT_;"},
                    locations_case{"behind its guard", "hexchat_ HEXCHAT_ Exchat_ eXCHAT_", "1:20 xchat_;1:28 XCHAT_;"},
                    locations_case{"side by side", "xchat_xchat_", "1:1 xchat_;1:7 xchat_;"},
                    locations_case{"on later lines, CR LF", "a\r\nb\r\n  xchat_\r\n", "3:3 xchat_;"},
                    locations_case{"at the very end, no line end", "\n\nxchat-", "3:1 xchat-;"},
                    locations_case{"a part that is cut off", "xchat", ""},
                    locations_case{"columns in bytes", "\xc3\xa9xchat_", "1:3 xchat_;"},
                    locations_case{"after a NUL", "\0xchat_"s, "1:2 xchat_;"}));

// Inputs assembled from pieces that make prefixes, guards, near misses and line ends likely.
std::string generated_input(std::mt19937& random, std::size_t pieces) {
  static const std::vector<std::string> parts{"xchat_", "xchat-", "XCHAT_", "xchat", "e", "E", "he", "x", "\n", "\r\n"};
  std::string input;
  // The upper bound is included, so one draw in 11 is `parts.size()`, which names no part and
  // stands for a single random byte.
  std::uniform_int_distribution<std::size_t> pick(0, parts.size());
  for (std::size_t k = 0; k < pieces; ++k) {
    const std::size_t part = pick(random);
    input += part == parts.size() ? std::string(1, static_cast<char>(random())) : parts[part];
  }
  return input;
}

TEST(locations_in_parts, agree_with_the_whole_wherever_the_input_is_cut) {
  std::mt19937 random(37);
  for (int round = 0; round < 3000; ++round) {
    const std::string input = generated_input(random, static_cast<std::size_t>(round % 150));
    // A third of the rounds use parts of at most 4 bytes, shorter than any pattern, so each
    // occurrence there is split over two calls or more; the others go up to 40.
    const std::size_t largest_part = std::size_t{1} + random() % (round % 3 == 0 ? 4 : 40);
    location_stream stream;
    std::vector<prefix_location> found;
    std::vector<std::uint64_t> line_starts;
    for (std::size_t at = 0; at < input.size();) {
      // May be 0, so empty parts are fed in as well. `largest_part` is at least 1, so the loop
      // still gets to the end.
      const std::size_t size = std::min<std::size_t>(input.size() - at, random() % (largest_part + 1));
      stream.add(input.data() + at, size, found, &line_starts);
      at += size;
    }
    SCOPED_TRACE(testing::PrintToString(input));
    ASSERT_EQ(described(found), described(find_prefix_locations(input)));
    ASSERT_EQ(stream.offset(), input.size());
    ASSERT_EQ(stream.line_ends(), std::count(input.begin(), input.end(), '\n'));
    ASSERT_EQ(line_starts.size(), found.size());
    for (std::size_t k = 0; k < found.size(); ++k) {
      const std::uint64_t line_start = line_starts[k];
      // The two checks together pin the offset: it is the start of some line, and the number of
      // line feeds before it makes it the line reported.
      ASSERT_TRUE(line_start == 0 || input[line_start - 1] == '\n');
      ASSERT_EQ(std::count(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(line_start), '\n') + 1,
                found[k].line);
    }
  }
}

// A column past 32 bits, as on a line of holes in a sparse file, is counted as it is.
TEST(locations_in_parts, count_columns_past_four_gib) {
  location_stream stream;
  std::vector<prefix_location> found;
  const std::string spaces(std::size_t{1} << 20, ' ');
  stream.add("a\n", 2, found);
  // 4097 MiB of spaces put the pattern at column 4296015873, which cut to 32 bits would read
  // 1048577. One block is fed again and again, so the memory stays at 1 MiB.
  for (int mib = 0; mib < 4097; ++mib) stream.add(spaces.data(), spaces.size(), found);
  // The pattern is cut in two as well, so the reported column has to be that of the `x` in the
  // earlier call.
  stream.add("xch", 3, found);
  stream.add("at_", 3, found);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].line, 2);
  EXPECT_EQ(found[0].column, (std::int64_t{4097} << 20) + 1);
}

struct escape_case {
  std::string text;
  std::string property;
  std::string message;
};

// A property escapes `:` and `,` beyond what a message does, as these separate properties in the
// command. The percent sign is escaped in both: `%3A` in a text becomes `%253A`, and so reads back
// as `%3A` and not as a colon.
TEST(github_commands, escape_what_github_reads_back_and_nothing_else) {
  for (const escape_case& c : std::vector<escape_case>{
           {"plain.c", "plain.c", "plain.c"},
           {"a:b,c", "a%3Ab%2Cc", "a:b,c"},
           {"100%", "100%25", "100%25"},
           {"%3A", "%253A", "%253A"},
           {"a\r\nb", "a%0D%0Ab", "a%0D%0Ab"},
           {"sp ace=x", "sp ace=x", "sp ace=x"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(github_property(c.text), c.property);
    EXPECT_EQ(github_message(c.text), c.message);
  }
}

TEST(json_names, carry_utf8_as_text_and_other_bytes_as_base64) {
  // One invalid sequence sends the whole name to base64 and not just the bad byte: `ab` followed
  // by a lone lead byte gives `YWLD`, which decodes to all three bytes.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", R"({"text":""})"},
      {"a.c", R"({"text":"a.c"})"},
      {"q\"b\\s/", R"({"text":"q\"b\\s/"})"},
      {"t\tn\nc\x01", R"({"text":"t\tn\nc\u0001"})"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "{\"text\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}"},
      {"\xff", R"({"bytes":"/w=="})"},
      {"ab\xc3", R"({"bytes":"YWLD"})"},
      {"\xc0\xaf", R"({"bytes":"wK8="})"},                  // an overlong `/`
      {"\xed\xa0\x80", R"({"bytes":"7aCA"})"},              // a surrogate
      {"\xf4\x90\x80\x80", R"({"bytes":"9JCAgA=="})"},      // past U+10FFFF
  };
  for (const auto& [name, json] : cases) {
    SCOPED_TRACE(testing::PrintToString(name));
    std::string out;
    append_json_bytes(out, name);
    EXPECT_EQ(out, json);
  }
}

}  // namespace
