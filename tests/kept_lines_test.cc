// Holds the kept lines to the markers as a user writes them: which lines each leaves as they are,
// the same whatever blocks the input comes in, and the conversion around them.
#include "kept_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Runs a table of inputs through the finder of marked lines and two converters, and compares the
// results with text written out by hand. The finder hands its ranges to a callback that gathers
// them in a vector, and that vector then steers both the conversion into one buffer and the
// conversion by stream. A range is a pair of byte offsets into the input, its end one past the
// last byte kept. The table is also run with the input cut into blocks of each size, and a
// separate test takes a line longer than a mebibyte.
struct kept_case {
  const char* behaviour;
  std::string input;
  std::string kept;       // the text of each range, ended by `|`
  std::string converted;  // the conversion around them
};

// GoogleTest finds this by the type of its argument and names a failing case by its sentence, not
// by a dump of its bytes.
void PrintTo(const kept_case& c, std::ostream* out) { *out << c.behaviour; }

// The context must be the address of a vector of ranges, as kept_ranges passes it: the cast is
// unchecked. Ranges stay in the order they are reported, so one that comes out of turn or in two
// pieces shows in the comparison.
void collect(void* context, input_range kept) { static_cast<std::vector<input_range>*>(context)->push_back(kept); }

// The ranges of the input fed in blocks of `block` bytes (all of it at once where 0).
std::vector<input_range> kept_ranges(const std::string& input, std::size_t block = 0) {
  // Declared before the finder, which is given its address, so that it outlives the finder.
  std::vector<input_range> found;
  kept_line_finder finder(collect, &found);
  // The lower bound of 1 keeps the step from being zero. An empty input feeds nothing and goes
  // straight to finish.
  const std::size_t step = block == 0 ? std::max<std::size_t>(input.size(), 1) : block;
  // The last block may be short: 10 bytes in blocks of 4 are fed as 4, 4 and 2.
  for (std::size_t at = 0; at < input.size(); at += step) finder.feed(input.data() + at, std::min(step, input.size() - at));
  // Needed for a marker or an open range at the end of the input: after "off" without "on", or on
  // a last line without a line end, nothing in the bytes themselves tells the finder that no more
  // follow.
  finder.finish();
  return found;
}

// The bar after each range shows where ranges part: two kept lines in one range give one bar after
// both, while two ranges that touch would give a bar after each. No ranges give an empty text.
std::string described(const std::string& input, const std::vector<input_range>& kept) {
  std::string text;
  for (const input_range& range : kept) text += input.substr(range.begin, range.end - range.begin) + "|";
  return text;
}

// Counts first and converts second, into a buffer of exactly the size counted. "xchat_a" and its
// line end are 8 bytes with one insertion of 2, so the buffer has 10, the length of "hexchat_a"
// and its line end.
std::string converted(const std::string& input, const std::vector<input_range>& kept) {
  const auto length = static_cast<std::int32_t>(input.size());
  std::string out(input.size() + static_cast<std::size_t>(count_insertions(input.data(), length, kept)) * insertion_size,
                  '\0');
  // The conversion is given no size for the buffer, so it relies on the count having used the same
  // input, length and ranges. It returns one past the last byte it wrote.
  char* end = rewrite_prefixes_into(input.data(), length, kept, out.data());
  // An EXPECT, as GoogleTest's ASSERT macros return without a value and so do not compile in a
  // function that returns one.
  EXPECT_EQ(end, out.data() + out.size()) << "the count and the conversion disagree";
  return out;
}

// Adds nothing to its base: it gives the suite its name and parameter, and each TEST_P on it runs
// once for each case of the table.
class kept_lines : public testing::TestWithParam<kept_case> {};

// The ranges found here, not the ones expected, go into the conversion, so a wrong range can fail
// both comparisons.
TEST_P(kept_lines, are_the_marked_ones_and_the_rest_is_converted) {
  const kept_case& c = GetParam();
  const std::vector<input_range> kept = kept_ranges(c.input);
  EXPECT_EQ(described(c.input, kept), c.kept);
  EXPECT_EQ(converted(c.input, kept), c.converted);
}

// The stream's counterpart of collect: the context must be a std::string. It appends, so output
// that arrives in several pieces is joined in order.
void append(void* context, const char* bytes, std::size_t count) { static_cast<std::string*>(context)->append(bytes, count); }

TEST_P(kept_lines, are_converted_as_the_stream_converts_what_it_is_told_to_keep) {
  const kept_case& c = GetParam();
  const std::vector<input_range> kept = kept_ranges(c.input);
  std::string streamed;
  // The stream works in a block that the caller owns, here of the least size, declared first so
  // that it outlives the stream.
  std::vector<char> block(least_rewrite_block);
  prefix_stream stream({&streamed, append, nullptr}, block);
  // The ranges are offsets from the start of the input, so the stream is told them before the
  // bytes they cover pass through it.
  stream.keep(kept);
  stream.feed(c.input.data(), c.input.size());
  // The output is compared after this, since until then the stream cannot know that its input has
  // ended.
  stream.finish();
  EXPECT_EQ(streamed, c.converted);
}

TEST_P(kept_lines, are_the_same_whatever_blocks_the_input_comes_in) {
  const kept_case& c = GetParam();
  // Blocks of one byte cut a marker between all its bytes, larger ones at changing places, and the
  // last size is the whole input again.
  for (std::size_t block = 1; block <= c.input.size(); ++block) {
    EXPECT_EQ(described(c.input, kept_ranges(c.input, block)), c.kept) << "blocks of " << block;
  }
}

// The table fixes what a marker is: its exact bytes, with their case and the single space,
// wherever they stand in a line, even inside a longer word. A range covers whole lines with their
// line ends, and a new case must spell out the text of its ranges and the conversion separately.
INSTANTIATE_TEST_SUITE_P(
    cases, kept_lines,
    testing::Values(
        kept_case{"no marker", "xchat_a\n", "", "hexchat_a\n"},
        kept_case{"keep, in a C comment", "xchat_a(); // quorvane-tree: keep\nxchat_b();\n",
                  "xchat_a(); // quorvane-tree: keep\n|", "xchat_a(); // quorvane-tree: keep\nhexchat_b();\n"},
        kept_case{"keep, in a shell comment", "A=XCHAT_A # quorvane-tree: keep\nB=XCHAT_B\n",
                  "A=XCHAT_A # quorvane-tree: keep\n|", "A=XCHAT_A # quorvane-tree: keep\nB=HEXCHAT_B\n"},
        kept_case{"keep on the line before the prefix keeps only itself", "# quorvane-tree: keep\nxchat_a\n",
                  "# quorvane-tree: keep\n|", "# quorvane-tree: keep\nhexchat_a\n"},
        kept_case{"lines following each other that are kept make one range",
                  "xchat_a quorvane-tree: keep\nxchat_b quorvane-tree: keep\nxchat_c\n",
                  "xchat_a quorvane-tree: keep\nxchat_b quorvane-tree: keep\n|",
                  "xchat_a quorvane-tree: keep\nxchat_b quorvane-tree: keep\nhexchat_c\n"},
        kept_case{"off to on, both kept", "xchat_a\n# quorvane-tree: off\nxchat_b\n# quorvane-tree: on\nxchat_c\n",
                  "# quorvane-tree: off\nxchat_b\n# quorvane-tree: on\n|",
                  "hexchat_a\n# quorvane-tree: off\nxchat_b\n# quorvane-tree: on\nhexchat_c\n"},
        kept_case{"off and on lines that hold a prefix themselves",
                  "xchat_a /* quorvane-tree: off */\nxchat_b /* quorvane-tree: on */\nxchat_c\n",
                  "xchat_a /* quorvane-tree: off */\nxchat_b /* quorvane-tree: on */\n|",
                  "xchat_a /* quorvane-tree: off */\nxchat_b /* quorvane-tree: on */\nhexchat_c\n"},
        kept_case{"off without on, to the end", "xchat_a\n# quorvane-tree: off\nxchat_b\nxchat_c",
                  "# quorvane-tree: off\nxchat_b\nxchat_c|", "hexchat_a\n# quorvane-tree: off\nxchat_b\nxchat_c"},
        kept_case{"a second off does not nest: the first on ends both",
                  "quorvane-tree: off\nxchat_a\nquorvane-tree: off\nxchat_b\nquorvane-tree: on\nxchat_c\n"
                  "quorvane-tree: on\nxchat_d\n",
                  "quorvane-tree: off\nxchat_a\nquorvane-tree: off\nxchat_b\nquorvane-tree: on\n|",
                  "quorvane-tree: off\nxchat_a\nquorvane-tree: off\nxchat_b\nquorvane-tree: on\nhexchat_c\n"
                  "quorvane-tree: on\nhexchat_d\n"},
        kept_case{"on without off keeps nothing", "xchat_a quorvane-tree: on\nxchat_b\n", "",
                  "hexchat_a quorvane-tree: on\nhexchat_b\n"},
        kept_case{"keep within off and on", "quorvane-tree: off\nxchat_a quorvane-tree: keep\nquorvane-tree: on\nxchat_b\n",
                  "quorvane-tree: off\nxchat_a quorvane-tree: keep\nquorvane-tree: on\n|",
                  "quorvane-tree: off\nxchat_a quorvane-tree: keep\nquorvane-tree: on\nhexchat_b\n"},
        kept_case{"off and on in one line keep that line alone",
                  "xchat_a quorvane-tree: off, quorvane-tree: on\nxchat_b\n",
                  "xchat_a quorvane-tree: off, quorvane-tree: on\n|",
                  "xchat_a quorvane-tree: off, quorvane-tree: on\nhexchat_b\n"},
        kept_case{"at the end of a file without a line end", "xchat_a\nxchat_b // quorvane-tree: keep",
                  "xchat_b // quorvane-tree: keep|", "hexchat_a\nxchat_b // quorvane-tree: keep"},
        kept_case{"on as the last bytes of a file", "quorvane-tree: off\nxchat_a\nquorvane-tree: on",
                  "quorvane-tree: off\nxchat_a\nquorvane-tree: on|", "quorvane-tree: off\nxchat_a\nquorvane-tree: on"},
        kept_case{"CR LF lines, the CR kept with its line",
                  "xchat_a // quorvane-tree: keep\r\nxchat_b\r\n// quorvane-tree: off\r\nxchat_c\r\n// quorvane-tree: on\r\n",
                  "xchat_a // quorvane-tree: keep\r\n|// quorvane-tree: off\r\nxchat_c\r\n// quorvane-tree: on\r\n|",
                  "xchat_a // quorvane-tree: keep\r\nhexchat_b\r\n// quorvane-tree: off\r\nxchat_c\r\n"
                  "// quorvane-tree: on\r\n"},
        kept_case{"inside a longer name or word, still a marker", "xchat_a xquorvane-tree: keeping\n",
                  "xchat_a xquorvane-tree: keeping\n|", "xchat_a xquorvane-tree: keeping\n"},
        kept_case{"a prefix right against the marker", "xchat_quorvane-tree: keep\n", "xchat_quorvane-tree: keep\n|",
                  "xchat_quorvane-tree: keep\n"},
        kept_case{"not quite a marker", "xchat_a quorvane-tree:keep Quorvane-tree: keep quorvane-tree: kee\n", "",
                  "hexchat_a quorvane-tree:keep Quorvane-tree: keep quorvane-tree: kee\n"},
        kept_case{"a marker cut by the end of the file", "xchat_a quorvane-tree: of", "",
                  "hexchat_a quorvane-tree: of"},
        kept_case{"the line end before a prefix after a kept line is no guard",
                  "e quorvane-tree: keep\nxchat_a\nE quorvane-tree: keep\nXCHAT_B",
                  "e quorvane-tree: keep\n|E quorvane-tree: keep\n|",
                  "e quorvane-tree: keep\nhexchat_a\nE quorvane-tree: keep\nHEXCHAT_B"},
        kept_case{"empty lines, and a marker on the first", "quorvane-tree: off\n\n\nquorvane-tree: on\n\nxchat_\n",
                  "quorvane-tree: off\n\n\nquorvane-tree: on\n|", "quorvane-tree: off\n\n\nquorvane-tree: on\n\nhexchat_\n"}));

TEST(kept_lines_of_large_input, are_found_across_blocks_of_the_tree_s_size) {
  // A marker at the end of a line longer than a block, which the block's end cuts in two: the
  // range begins where the line does, in the block before.
  std::string input(std::size_t{1} << 20, 'a');
  // Replaces the last 7 bytes by the marker's 18, so the line grows to 2^20 + 11 bytes: a first
  // block of 2^20 ends after 7 bytes of the marker, and the other 11 come in the second.
  input.replace(input.size() - 7, 7, "quorvane-tree: off");
  input += "\nxchat_a\nquorvane-tree: on\nxchat_b\n";
  const std::string whole = described(input, kept_ranges(input));
  // The second feed brings the remaining 46 bytes, with the rest of the marker and the three lines
  // after it.
  EXPECT_EQ(described(input, kept_ranges(input, std::size_t{1} << 20)), whole);
  // The 8 bytes left off are the last line, "xchat_b" and its end. Comparing with the input itself
  // keeps two equally wrong results from passing.
  EXPECT_EQ(whole, input.substr(0, input.size() - 8) + "|");
}

}  // namespace
