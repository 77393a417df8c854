#include "prefix_rewriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <cctype>
#include <optional>
#include <ostream>
#include <random>
#include <span>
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

// --- The rewriting of an input that comes in blocks ------------------------------------------

// What a stream handed over: its bytes and the input offsets of its insertions, in the order told.
struct streamed {
  std::string bytes;
  std::vector<std::uint64_t> insertions;
  std::uint64_t counted = 0;
  std::uint64_t length = 0;
};

// Feeds `input` in blocks of the sizes `blocks` gives in turn (0 among them), gathering in a block
// of `gather_size` bytes.
template <class Blocks>
streamed stream_in_blocks(std::string_view input, Blocks blocks, std::size_t gather_size,
                          std::span<const input_range> kept = {}) {
  streamed result;
  rewrite_sink sink;
  sink.context = &result;
  sink.write = [](void* context, const char* bytes, std::size_t count) {
    static_cast<streamed*>(context)->bytes.append(bytes, count);
  };
  sink.inserted = [](void* context, std::uint64_t offset) { static_cast<streamed*>(context)->insertions.push_back(offset); };
  std::vector<char> gather(gather_size);
  prefix_stream stream(sink, gather);
  stream.keep(kept);
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t size = std::min<std::size_t>(input.size() - at, blocks());
    stream.feed(input.data() + at, size);
    at += size;
  }
  stream.finish();
  result.counted = stream.insertions();
  result.length = stream.input_length();
  return result;
}

streamed stream_cut_at(std::string_view input, std::vector<std::size_t> cuts, std::size_t gather_size = 4096) {
  cuts.push_back(input.size());
  std::size_t next = 0;
  std::size_t at = 0;
  return stream_in_blocks(
      input, [&] { const std::size_t size = cuts[next] - at; at = cuts[next++]; return size; }, gather_size);
}

// The input with each told insertion made: the rule is the one whose pattern stands there.
std::string with_insertions_at(std::string_view input, const std::vector<std::uint64_t>& offsets) {
  std::string output;
  std::size_t copied = 0;
  for (const std::uint64_t offset : offsets) {
    const auto at = static_cast<std::size_t>(offset);
    const auto* const rule = std::find_if(prefix_rules.begin(), prefix_rules.end(), [&](const prefix_rule& r) {
      return input.substr(at, pattern_size) == std::string_view(r.pattern.data(), pattern_size);
    });
    if (at < copied || rule == prefix_rules.end()) return "no pattern at a told insertion";
    output.append(input.substr(copied, at - copied)).append(rule->insertion.data(), insertion_size);
    copied = at;
  }
  return output.append(input.substr(copied));
}

void expect_stream_as_whole(std::string_view input, const streamed& got, const std::string& what) {
  const std::string expected = rewrite(input);
  ASSERT_EQ(got.bytes, expected) << what << " of " << testing::PrintToString(std::string(input));
  ASSERT_EQ(with_insertions_at(input, got.insertions), expected) << what;
  ASSERT_EQ(got.counted, got.insertions.size()) << what;
  ASSERT_EQ(got.length, input.size()) << what;
}

// Blocks of random sizes, runs of 1-byte blocks and empty blocks among them, and gathering blocks
// from too small to large: the bytes and the insertions are the whole rewrite's.
TEST(streaming_rewrite, gives_the_whole_rewrite_whatever_the_blocks) {
  std::mt19937 random(37);
  for (int round = 0; round < 3000; ++round) {
    const std::string input = generated_input(random, static_cast<std::size_t>(round % 300));
    const std::size_t largest = std::size_t{1} << (round % 11);
    const std::size_t gather_size = std::array<std::size_t, 4>{1, 64, 70, 4096}[static_cast<std::size_t>(round) % 4];
    const streamed got = stream_in_blocks(input, [&] { return random() % (largest + 1); }, gather_size);
    expect_stream_as_whole(input, got, "blocks of up to " + std::to_string(largest) + " bytes");
  }
}

TEST(streaming_rewrite, gives_the_whole_rewrite_a_byte_at_a_time) {
  std::mt19937 random(41);
  for (int round = 0; round < 500; ++round) {
    const std::string input = generated_input(random, static_cast<std::size_t>(round % 100));
    expect_stream_as_whole(input, stream_in_blocks(input, [] { return std::size_t{1}; }, 64), "bytes one at a time");
  }
}

// Blocks far larger than the gathering block, the scan's vector rounds and the output's block
// edges crossed in every way.
TEST(streaming_rewrite, gives_the_whole_rewrite_in_blocks_of_megabytes) {
  std::mt19937 random(43);
  std::string input;
  while (input.size() < (std::size_t{6} << 20)) {
    input += generated_input(random, 20000);
    input += std::string(random() % (std::size_t{3} << 19), 'a');
    for (int k = 0; k < 500; ++k) input += "xchat_";
  }
  const streamed got = stream_in_blocks(input, [&] { return random() % (std::size_t{3} << 20); }, rewrite_block_size);
  expect_stream_as_whole(input, got, "blocks of megabytes");
}

struct edge_case {
  const char* behaviour;
  std::string input;
};

void PrintTo(const edge_case& c, std::ostream* out) { *out << c.behaviour; }

class streaming_edges : public testing::TestWithParam<edge_case> {};

// Every way to cut the input into three blocks, empty ones included, decides each prefix and
// guard as the whole input does.
TEST_P(streaming_edges, decide_as_the_whole_input_at_every_cut) {
  const std::string& input = GetParam().input;
  for (std::size_t first = 0; first <= input.size(); ++first) {
    for (std::size_t second = first; second <= input.size(); ++second) {
      expect_stream_as_whole(input, stream_cut_at(input, {first, second}),
                             "cut at " + std::to_string(first) + " and " + std::to_string(second));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, streaming_edges,
    testing::Values(edge_case{"lower prefix", "ab xchat_ cd"}, edge_case{"hyphen prefix", "ab xchat- cd"},
                    edge_case{"upper prefix", "ab XCHAT_ cd"}, edge_case{"prefix at the start", "xchat_ cd"},
                    edge_case{"prefix at the end", "ab xchat_"}, edge_case{"lower guard", "abexchat_cd"},
                    edge_case{"upper guard", "abEXCHAT_cd"}, edge_case{"guard of the other case", "abExchat_eXCHAT_"},
                    edge_case{"guard at the start", "exchat_"}, edge_case{"back to back", "xchat_XCHAT_xchat-"},
                    edge_case{"guard then back to back", "exchat_xchat_"},
                    edge_case{"already lengthened", "hexchat_HEXCHAT_"},
                    edge_case{"near misses", "xchatxchat_xxchat_ XCHAT- xchat"},
                    edge_case{"partial prefix at the end", "abxchat"}, edge_case{"shorter than a prefix", "xcha"}),
    [](const testing::TestParamInfo<edge_case>& info) {
      std::string name = info.param.behaviour;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

struct kept_case {
  const char* behaviour;
  std::vector<input_range> kept;
  std::string expected;
};

void PrintTo(const kept_case& c, std::ostream* out) { *out << c.behaviour; }

class streaming_kept_ranges : public testing::TestWithParam<kept_case> {};

// Prefixes at offsets 0, 7 and 14; the ranges are [begin, end) of input offsets, and a prefix is
// kept when its first byte lies in one.
TEST_P(streaming_kept_ranges, make_no_insertion_in_front_of_an_offset_they_hold) {
  const std::string input = "xchat_ xchat- XCHAT_";
  for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{7}, input.size()}) {
    const streamed got = stream_in_blocks(input, [&] { return block; }, 64, GetParam().kept);
    EXPECT_EQ(got.bytes, GetParam().expected) << "blocks of " << block;
    EXPECT_EQ(with_insertions_at(input, got.insertions), GetParam().expected) << "blocks of " << block;
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, streaming_kept_ranges,
    testing::Values(kept_case{"none", {}, "hexchat_ hexchat- HEXCHAT_"},
                    kept_case{"the first prefix's first byte", {{0, 1}}, "xchat_ hexchat- HEXCHAT_"},
                    kept_case{"a range that ends at a prefix", {{1, 7}}, "hexchat_ hexchat- HEXCHAT_"},
                    kept_case{"a range over a prefix's later bytes", {{8, 13}}, "hexchat_ hexchat- HEXCHAT_"},
                    kept_case{"a range from before to inside a prefix", {{5, 9}}, "hexchat_ xchat- HEXCHAT_"},
                    kept_case{"two ranges", {{0, 3}, {14, 15}}, "xchat_ hexchat- XCHAT_"},
                    kept_case{"ranges side by side", {{0, 7}, {7, 8}}, "xchat_ xchat- HEXCHAT_"},
                    kept_case{"an empty range", {{7, 7}}, "hexchat_ hexchat- HEXCHAT_"},
                    kept_case{"everything", {{0, 20}}, "xchat_ xchat- XCHAT_"},
                    kept_case{"a range past the end", {{20, 1000}}, "hexchat_ hexchat- HEXCHAT_"}),
    [](const testing::TestParamInfo<kept_case>& info) {
      std::string name = info.param.behaviour;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Random ranges over random inputs in random blocks: exactly the insertions of the whole rewrite
// outside the ranges are made.
TEST(streaming_rewrite, keeps_random_ranges_in_random_blocks) {
  std::mt19937 random(47);
  for (int round = 0; round < 2000; ++round) {
    const std::string input = generated_input(random, static_cast<std::size_t>(round % 200));
    std::vector<input_range> kept;
    for (std::uint64_t at = random() % 8; at < input.size(); at += 1 + random() % 16) {
      const std::uint64_t end = at + random() % 12;
      kept.push_back({at, end});
      at = end;
    }
    const streamed whole = stream_in_blocks(input, [&] { return input.size(); }, 4096);
    std::vector<std::uint64_t> expected;
    for (const std::uint64_t offset : whole.insertions) {
      const bool in_kept = std::any_of(kept.begin(), kept.end(), [&](const input_range& r) { return r.begin <= offset && offset < r.end; });
      if (!in_kept) expected.push_back(offset);
    }
    const streamed got = stream_in_blocks(input, [&] { return random() % 9; }, 64, kept);
    ASSERT_EQ(got.insertions, expected) << testing::PrintToString(input);
    ASSERT_EQ(got.bytes, with_insertions_at(input, expected)) << testing::PrintToString(input);
  }
}

// Offsets and lengths past 4 GiB: a block fed again and again, a prefix across each edge and one
// kept beyond the 32-bit range.
TEST(streaming_rewrite, counts_offsets_past_four_gibibytes) {
  std::string block(std::size_t{1} << 20, 'a');
  block.replace(100, pattern_size, "xchat_");
  block.replace(block.size() - 3, 3, "xch");
  block.replace(0, 3, "at_");
  const std::uint64_t blocks = (std::uint64_t{4} << 10) + 8;
  const std::uint64_t kept_at = (std::uint64_t{4} << 30) + (std::uint64_t{3} << 20) - 3;
  const std::vector<input_range> kept{{kept_at, kept_at + 1}};
  struct totals {
    std::uint64_t bytes = 0;
    std::uint64_t last_insertion = 0;
  } seen;
  rewrite_sink sink;
  sink.context = &seen;
  sink.write = [](void* context, const char* /*bytes*/, std::size_t count) { static_cast<totals*>(context)->bytes += count; };
  sink.inserted = [](void* context, std::uint64_t offset) { static_cast<totals*>(context)->last_insertion = offset; };
  std::vector<char> gather(rewrite_block_size);
  prefix_stream stream(sink, gather);
  stream.keep(kept);
  for (std::uint64_t k = 0; k < blocks; ++k) stream.feed(block.data(), block.size());
  stream.finish();
  // Each block holds one prefix of its own and ends in one that the next block finishes.
  const std::uint64_t insertions = blocks + (blocks - 1) - 1;
  EXPECT_EQ(stream.input_length(), blocks * block.size());
  EXPECT_EQ(stream.insertions(), insertions);
  EXPECT_EQ(seen.bytes, blocks * block.size() + insertion_size * insertions);
  EXPECT_EQ(seen.last_insertion, (blocks - 1) * block.size() + 100);
}

// One block longer than the scan's 32-bit offsets reach, taken in parts within the stream. Its
// pages are never written but where the prefixes are, so it costs little memory where the system
// lends zero pages; elsewhere, where the room cannot be had, the test is skipped.
TEST(streaming_rewrite, takes_one_block_past_two_gibibytes) {
  const std::size_t size = (std::size_t{1} << 31) + 4096;
  std::unique_ptr<char, decltype(&std::free)> bytes(static_cast<char*>(std::calloc(size, 1)), &std::free);
  if (!bytes) GTEST_SKIP() << "no room for 2 GiB";
  const std::vector<std::size_t> at{0, (std::size_t{1} << 30) - 3, (std::size_t{1} << 31) - 2, size - pattern_size};
  for (const std::size_t offset : at) std::memcpy(bytes.get() + offset, "xchat_", pattern_size);
  bytes.get()[(std::size_t{1} << 30) - 4] = 'e';  // guards the prefix right behind it
  std::vector<std::uint64_t> told;
  rewrite_sink sink;
  sink.context = &told;
  sink.write = [](void* /*context*/, const char* /*bytes*/, std::size_t /*count*/) {};
  sink.inserted = [](void* context, std::uint64_t offset) { static_cast<std::vector<std::uint64_t>*>(context)->push_back(offset); };
  std::vector<char> gather(rewrite_block_size);
  prefix_stream stream(sink, gather);
  stream.feed(bytes.get(), size);
  stream.finish();
  EXPECT_EQ(told, (std::vector<std::uint64_t>{0, at[2], at[3]}));
}

}  // namespace
