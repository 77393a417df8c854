// Holds the diff made as a text is read, in blocks of any size, to the diff of the text and its
// conversion held whole, plain and coloured, and stops it where the text cannot be read.
#include "unified_diff_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "output_colour.h"
#include "prefix_rewriter.h"
#include "unified_diff.h"

namespace {

// Lines with prefixes, guards, near misses and long stretches without a change.
std::string generated_text(std::mt19937& random, std::size_t pieces) {
  static const std::vector<std::string> parts{"xchat_", "xchat-", "XCHAT_", "xchat", "e",    "E",
                                              "he",     "x",      "\n",     "\n",    "\r\n", "plain text\n"};
  std::string text;
  std::uniform_int_distribution<std::size_t> pick(0, parts.size());
  for (std::size_t k = 0; k < pieces; ++k) {
    const std::size_t part = pick(random);
    if (part == parts.size()) {
      text += std::string(random() % 12, '\n');  // unchanged lines that part hunks or join them
    } else {
      text += parts[part];
    }
  }
  return text;
}

std::string converted(const std::string& text) {
  const auto length = static_cast<std::int32_t>(text.size());
  std::string after(text.size() + static_cast<std::size_t>(count_insertions(text.data(), length)) * insertion_size, '\0');
  (void)rewrite_prefixes_into(text.data(), length, after.data());
  return after;
}

diff_text text_in_memory(const std::string& text) {
  return {[&text](std::uint64_t offset, char* into, std::size_t size) -> std::int64_t {
            return static_cast<std::int64_t>(text.copy(into, size, offset));
          },
          text.size()};
}

std::string streamed_diff(const std::string& text, std::size_t block_size, bool coloured) {
  std::string out;
  const diff_output output{[&out](std::string_view part) { out += part; }, coloured};
  EXPECT_TRUE(write_conversion_diff("a b.c", text_in_memory(text), output, block_size));
  return out;
}

TEST(streamed_diffs, agree_with_the_diff_of_the_whole_whatever_the_block) {
  std::mt19937 random(41);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = generated_text(random, static_cast<std::size_t>(round % 120));
    std::string whole;
    append_unified_diff(whole, "a b.c", text, converted(text));
    std::string coloured;
    append_coloured_diff(coloured, whole);
    const std::size_t block_size = 1 + random() % (round % 2 == 0 ? 8 : 64);
    SCOPED_TRACE(testing::PrintToString(text) + " in blocks of " + std::to_string(block_size));
    ASSERT_EQ(streamed_diff(text, block_size, false), whole);
    ASSERT_EQ(streamed_diff(text, block_size, true), coloured);
  }
}

// A line longer than any block, changed or as context, is written in pieces all the same.
TEST(streamed_diffs, carry_lines_longer_than_a_block) {
  const std::string long_line = std::string(5000, 'a') + "xchat_" + std::string(3000, 'e') + "xchat-";
  for (const std::string& text : {long_line, long_line + "\n", "xchat_\n" + std::string(5000, 'b') + "\nc\n"}) {
    std::string whole;
    append_unified_diff(whole, "a b.c", text, converted(text));
    EXPECT_EQ(streamed_diff(text, 100, false), whole);
  }
}

TEST(streamed_diffs, stop_where_the_text_cannot_be_read_to_its_length) {
  const std::string text = "xchat_\n" + std::string(100, '\n') + "xchat_\n";
  diff_text cut = text_in_memory(text);
  cut.length += 10;
  std::string out;
  EXPECT_FALSE(write_conversion_diff("a.c", cut, {[&out](std::string_view part) { out += part; }}, 16));
}

}  // namespace
