#include "prefix_rewriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "rewrite_checks.h"

namespace {

using namespace std::string_literals;

using rewrite_checks::rewrite;
using rewrite_checks::rewriting_fault;

struct rewrite_case {
  const char* behaviour;
  std::string input;
  std::string expected;
};

// A case shows as its behaviour, in test listings and in failures, instead of as its raw bytes.
void PrintTo(const rewrite_case& c, std::ostream* out) { *out << c.behaviour; }

class rewrites : public testing::TestWithParam<rewrite_case> {};

TEST_P(rewrites, gives_exactly_the_expected_bytes) {
  EXPECT_EQ(rewrite(GetParam().input), GetParam().expected) << GetParam().behaviour;
}

INSTANTIATE_TEST_SUITE_P(
    cases, rewrites,
    testing::Values(
        rewrite_case{"empty input", "", ""},
        rewrite_case{"lower-case prefix alone", "xchat_", "hexchat_"},
        rewrite_case{"hyphen prefix alone", "xchat-", "hexchat-"},
        rewrite_case{"upper-case prefix alone", "XCHAT_", "HEXCHAT_"},
        rewrite_case{"lower guard holds back lower rows", "exchat_ exchat-", "exchat_ exchat-"},
        rewrite_case{"upper E does not guard lower rows", "Exchat_ Exchat-", "Ehexchat_ Ehexchat-"},
        rewrite_case{"upper guard holds back upper row", "EXCHAT_", "EXCHAT_"},
        rewrite_case{"lower e does not guard upper row", "eXCHAT_", "eHEXCHAT_"},
        rewrite_case{"already lengthened names stay", "hexchat_a HEXCHAT_B", "hexchat_a HEXCHAT_B"},
        rewrite_case{"back to back", "xchat_xchat_", "hexchat_hexchat_"},
        rewrite_case{"all three back to back", "xchat-XCHAT_xchat_", "hexchat-HEXCHAT_hexchat_"},
        rewrite_case{"inside a longer word", "my_xchat_name", "my_hexchat_name"},
        rewrite_case{"partial prefix at the very end", "a xchat", "a xchat"},
        rewrite_case{"partial prefix then a whole one", "xchatxchat_", "xchathexchat_"},
        rewrite_case{"doubled first byte", "xxchat_", "xhexchat_"},
        rewrite_case{"mixed case matches nothing", "Xchat_ xCHAT_ XCHAT- XChat_", "Xchat_ xCHAT_ XCHAT- XChat_"},
        rewrite_case{"wrong last byte", "xchat. xchat", "xchat. xchat"},
        rewrite_case{"NUL bytes are ordinary", "\0xchat_\0"s, "\0hexchat_\0"s},
        rewrite_case{"CR LF kept", "\r\nxchat_\r\n", "\r\nhexchat_\r\n"},
        rewrite_case{"high bytes kept", "\x80xchat_\xff\xfe", "\x80hexchat_\xff\xfe"},
        rewrite_case{"guard is the byte right before", "e xchat_", "e hexchat_"}),
    [](const testing::TestParamInfo<rewrite_case>& info) {
      std::string name = info.param.behaviour;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// --- Properties over generated inputs ---------------------------------------------------------

// Inputs assembled from pieces that make prefixes, guards and near misses likely.
std::string generated_input(std::mt19937& random, std::size_t pieces) {
  static const std::vector<std::string> parts{"xchat_", "xchat-", "XCHAT_", "xchat", "XCHAT-", "e", "E",
                                              "he",     "HE",     "x",      "X",     "_",     "-", "\n"};
  std::string input;
  std::uniform_int_distribution<std::size_t> pick(0, parts.size());
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t k = 0; k < pieces; ++k) {
    const std::size_t part = pick(random);
    if (part == parts.size()) {
      input += static_cast<char>(byte(random));
    } else {
      input += parts[part];
    }
  }
  return input;
}

// Every fast path must give the portable path's bytes.
void expect_paths_agree(std::string_view input) {
  const std::string expected = rewrite(input, scan_path::portable);
  for (const scan_path path : available_scan_paths()) {
    ASSERT_EQ(rewrite(input, path), expected)
        << "path " << static_cast<int>(path) << " on " << testing::PrintToString(std::string(input));
  }
}

TEST(rewriting_properties, hold_on_generated_inputs) {
  std::mt19937 random(20261231);
  for (int round = 0; round < 3000; ++round) {
    const std::string input = generated_input(random, static_cast<std::size_t>(round % 40));
    EXPECT_EQ(rewriting_fault(input), std::nullopt) << "input: " << testing::PrintToString(input);
  }
}

// The output is handed over in blocks of about a MiB; spans longer than a block go out whole.
// Inputs of several MiB cross those edges in every way.
TEST(rewriting_properties, hold_across_output_blocks) {
  std::mt19937 random(5);
  std::string input;
  while (input.size() < (std::size_t{8} << 20)) {
    input += generated_input(random, 20000);
    input += std::string(std::uniform_int_distribution<std::size_t>(0, std::size_t{5} << 19)(random), 'a');
    for (int k = 0; k < 1000; ++k) input += "xchat_";
  }
  EXPECT_EQ(rewriting_fault(input), std::nullopt);
}

// --- The other ways to take the output -------------------------------------------------------

// A caller's block of any size, the output written into memory, and the count of insertions all
// agree with the stream's bytes, across block edges too.
TEST(rewriting_outputs, agree_with_the_stream_whatever_the_block) {
  std::mt19937 random(13);
  for (int round = 0; round < 300; ++round) {
    const std::string input = generated_input(random, static_cast<std::size_t>(round) * 3);
    const std::string expected = rewrite(input);
    const auto length = static_cast<std::int32_t>(input.size());
    for (const std::size_t block_size : {std::size_t{1}, std::size_t{64}, std::size_t{70}, std::size_t{4096}}) {
      std::vector<char> block(block_size);
      const std::string written = rewrite_checks::captured(input, [&](const char* bytes, std::int32_t n, std::FILE* sink) {
        rewrite_prefixes(bytes, n, sink, block);
      });
      ASSERT_EQ(written, expected) << "a block of " << block_size << " on " << testing::PrintToString(input);
    }
    const std::int64_t insertions = count_insertions(input.data(), length);
    ASSERT_EQ(insertions, static_cast<std::int64_t>(expected.size() - input.size()) / 2);
    // Exactly the room it was given, and not a byte past it.
    std::string kept(expected.size() + 1, '#');
    const char* end = rewrite_prefixes_into(input.data(), length, kept.data());
    ASSERT_EQ(end - kept.data(), static_cast<std::ptrdiff_t>(expected.size()));
    ASSERT_EQ(kept, expected + "#");
  }
}

// An input read in parts of any sizes, the smallest ones among them, counts as the whole does:
// occurrences and guards that cross from one part into the next are counted once.
TEST(insertion_counts_in_parts, agree_with_the_count_of_the_whole) {
  std::mt19937 random(29);
  for (int round = 0; round < 2000; ++round) {
    const std::string input = generated_input(random, static_cast<std::size_t>(round % 200));
    const std::int64_t whole = count_insertions(input.data(), static_cast<std::int32_t>(input.size()));
    const std::size_t largest_part = std::size_t{1} + random() % (round % 3 == 0 ? 3 : 16);
    insertion_count parts;
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t size = std::min<std::size_t>(input.size() - at, random() % (largest_part + 1));
      parts.add(input.data() + at, static_cast<std::int32_t>(size));
      at += size;
    }
    ASSERT_EQ(parts.total(), whole) << "parts of up to " << largest_part << " bytes of " << testing::PrintToString(input);
  }
}

// Parts counted apart, on their own, each told only the bytes before it, add up to the whole.
TEST(insertion_counts_in_parts, counted_apart_add_up_to_the_count_of_the_whole) {
  std::mt19937 random(31);
  for (int round = 0; round < 2000; ++round) {
    const std::string input = generated_input(random, static_cast<std::size_t>(round % 200));
    const std::int64_t whole = count_insertions(input.data(), static_cast<std::int32_t>(input.size()));
    std::int64_t sum = 0;
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t size = std::min<std::size_t>(input.size() - at, 1 + random() % 24);
      insertion_count part;
      if (at > 0) part.begin_after(input.data(), at);
      part.add(input.data() + at, static_cast<std::int32_t>(size));
      sum += part.total();
      at += size;
    }
    ASSERT_EQ(sum, whole) << testing::PrintToString(input);
  }
}

// --- Every fast path against the portable one --------------------------------------------------

TEST(scan_paths, agree_with_a_prefix_at_every_offset_and_length) {
  for (const prefix_rule& rule : prefix_rules) {
    const std::string_view pattern(rule.pattern.data(), pattern_size);
    for (std::size_t length = pattern_size; length <= 140; ++length) {
      for (std::size_t offset = 0; offset + pattern_size <= length; ++offset) {
        std::string input(length, 'a');
        input.replace(offset, pattern_size, pattern);
        expect_paths_agree(input);
        if (offset > 0) {
          input[offset - 1] = rule.guard;
          expect_paths_agree(input);
        }
      }
    }
  }
}

TEST(scan_paths, agree_on_partial_prefixes_at_the_end) {
  for (const prefix_rule& rule : prefix_rules) {
    for (std::size_t kept = 1; kept < pattern_size; ++kept) {
      for (std::size_t before = 0; before <= 100; ++before) {
        expect_paths_agree(std::string(before, 'x') + std::string(rule.pattern.data(), kept));
      }
    }
  }
}

TEST(scan_paths, agree_on_every_byte_value_in_every_position_of_a_prefix) {
  for (const prefix_rule& rule : prefix_rules) {
    for (std::size_t position = 0; position < pattern_size; ++position) {
      for (int value = 0; value < 256; ++value) {
        std::string pattern(rule.pattern.data(), pattern_size);
        pattern[position] = static_cast<char>(value);
        // Repeated so that the altered prefix also lands across a vector block.
        std::string input;
        for (int k = 0; k < 13; ++k) input += pattern + std::string(static_cast<std::size_t>(k % 4), 'z');
        expect_paths_agree(input);
      }
    }
  }
}

TEST(scan_paths, agree_on_generated_inputs) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) expect_paths_agree(generated_input(random, round % 120));
}

TEST(scan_paths, agree_on_random_bytes) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    std::string input(static_cast<std::size_t>(round * 7), '\0');
    for (char& c : input) c = static_cast<char>(byte(random));
    expect_paths_agree(input);
  }
}

TEST(scan_paths, list_the_portable_one_first) {
  ASSERT_FALSE(available_scan_paths().empty());
  EXPECT_EQ(available_scan_paths().front(), scan_path::portable);
}

// A build that lost its vector path would still pass every agreement test, only slower.
TEST(scan_paths, include_the_vector_path_of_every_processor_that_has_one) {
  const auto paths = available_scan_paths();
  const auto listed = [&](scan_path path) { return std::find(paths.begin(), paths.end(), path) != paths.end(); };
#if defined(__x86_64__)
  EXPECT_TRUE(listed(scan_path::sse2));
#elif defined(__aarch64__)
  EXPECT_TRUE(listed(scan_path::neon));
#else
  (void)listed;
  GTEST_SKIP() << "this processor has no vector path";
#endif
}

}  // namespace
