// git's index read from bytes made here as git lays them out: the padding of versions 2 and 3,
// version 4's names made from the one before, the extensions passed by or refused, every way of
// being cut short, and a split index laid over its shared one. The walk's tests hold the whole
// to git itself, on indexes git writes.

#include "git_index.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Writes the lowest byte last: 2 in four bytes gives 00 00 00 02. A value too large for `bytes`
// loses its upper part without a word.
std::string big_endian(std::uint64_t value, std::size_t bytes) {
  std::string text(bytes, '\0');
  // The index is tested before it is lowered, so the body sees bytes - 1 down to 0 and the
  // unsigned counter never runs on below zero.
  for (std::size_t i = bytes; i-- > 0; value >>= 8) text[i] = static_cast<char>(value & 0xFFU);
  return text;
}

// git's count of bytes to drop, in its variable-length form.
std::string strip_count(std::uint64_t value) {
  // The last byte holds the low seven bits; those put before it carry 0x80 to say that more
  // follow. One is subtracted at each further byte, so no number has two forms. 305 gives 0x31 for
  // its low bits, then 305 >> 7 = 2, less one, gives 0x81: the bytes are 81 31.
  std::string text(1, static_cast<char>(value & 0x7FU));
  while ((value >>= 7) != 0) text.insert(text.begin(), static_cast<char>(0x80U | (--value & 0x7FU)));
  return text;
}

std::size_t common_prefix(const std::string& a, const std::string& b) {
  std::size_t length = 0;
  while (length < a.size() && length < b.size() && a[length] == b[length]) ++length;
  return length;
}

// What varies between entries; index_file fills the rest with fixed bytes. The path may be empty,
// as a split index's replacements are.
struct entry_bytes {
  std::string path;
  bool extended = false;  // with the second flags word of versions 3 and 4
};

// An index of `version` holding `entries` in their order, then `extensions`, then a checksum.
std::string index_file(unsigned version, const std::vector<entry_bytes>& entries, const std::string& extensions = {},
                       std::size_t hash_size = 20) {
  // Signature, version and count make a header of 12 bytes. The refused cases below patch bytes by
  // offset, so they depend on this layout.
  std::string bytes = "DIRC" + big_endian(version, 4) + big_endian(entries.size(), 4);
  std::string previous;
  for (const entry_bytes& entry : entries) {
    // The fixed part of an entry: 24 bytes of times, device and inode, 4 of mode, 12 of owner,
    // group and size, then the hash. With the two bytes of flags this makes 62 for a hash of 20
    // bytes.
    std::string one(24, '\0');
    one += big_endian(0100644, 4) + std::string(12, '\0') + std::string(hash_size, '\x5a');
    // The low twelve bits hold the length of the path, capped at 0xFFF. A path of 5002 bytes is
    // written as 4095, so a reader must look for its NUL.
    const std::uint64_t flags = (entry.extended ? 0x4000U : 0U) | std::min<std::size_t>(entry.path.size(), 0xFFF);
    one += big_endian(flags, 2);
    if (entry.extended) one += big_endian(0, 2);
    if (version < 4) {
      // Rounds up to the next multiple of eight strictly above the length, counted from the
      // entry's own start, so one to eight NULs follow the name. In version 2 "a" ends at 63 and
      // gets one; "ab" ends at 64 and gets eight.
      const std::size_t padded = (one.size() + entry.path.size() + 8) & ~std::size_t{7};
      one += entry.path;
      one.resize(padded, '\0');
    } else {
      // Version 4 writes how many bytes to drop from the end of the previous path, then the new
      // ending, without padding. From "lib/a.c" to "lib/ab.c" five bytes are kept, so it drops 2
      // and adds "b.c". The first entry is measured against an empty path.
      const std::size_t kept = common_prefix(previous, entry.path);
      // The NUL is added as a char; the string literal "\0" would add nothing.
      one += strip_count(previous.size() - kept) + entry.path.substr(kept) + '\0';
      previous = entry.path;
    }
    bytes += one;
  }
  // The checksum is filler of the right length, not computed from the bytes, so the tests may
  // change an index without making it anew.
  return bytes + extensions + std::string(hash_size, '\x11');
}

std::vector<entry_bytes> entries_of(const std::vector<std::string>& paths, bool extended = false) {
  std::vector<entry_bytes> entries;
  entries.reserve(paths.size());
  for (const std::string& path : paths) entries.push_back({path, extended});
  return entries;
}

// The length counts the data alone, not the eight bytes of signature and length before it.
std::string extension(const std::string& signature, const std::string& data) {
  return signature + big_endian(data.size(), 4) + data;
}

// A bitmap of the link extension with one run word and the literal words after it.
std::string bitmap(std::uint64_t run, const std::vector<std::uint64_t>& literals, std::size_t bits) {
  // The layout is the count of bits, the count of words with the run word included, the words, and
  // last the position of the final run word. That position is 0, as the only run word comes first.
  std::string text = big_endian(bits, 4) + big_endian(literals.size() + 1, 4) + big_endian(run, 8);
  for (const std::uint64_t word : literals) text += big_endian(word, 8);
  return text + big_endian(0, 4);
}

// In a run word, bit 0 is the value of the run and the next 32 bits its length in words of 64
// bits. The number of literal words starts at bit 33, hence the shift.
std::uint64_t literal_words(std::uint64_t count) { return count << 33; }

std::vector<std::string> as_strings(const std::vector<std::string_view>& paths) {
  return {paths.begin(), paths.end()};
}

std::vector<std::string> parsed_paths(const std::string& bytes, std::size_t hash_size = 20) {
  parsed_index index;
  std::string problem;
  EXPECT_TRUE(parse_git_index(bytes, hash_size, index, problem)) << problem;
  // Copied into strings before `index` goes out of scope, since string views do not own their
  // characters.
  return as_strings(index.paths);
}

// Names of every length up to past the padding's eight bytes, each padded differently.
const std::vector<std::string> paths_of_each_padding = {"a", "ab", "abc", "abcd", "abcde", "abcdef", "abcdefg",
                                                        "abcdefgh", "abcdefghi", "lib/x.c"};

// The second flags word moves the name by two bytes, so the same path is padded differently: "a"
// gets one NUL in version 2 and seven in version 3.
TEST(git_index, reads_each_padding_of_versions_2_and_3) {
  EXPECT_EQ(parsed_paths(index_file(2, entries_of(paths_of_each_padding))), paths_of_each_padding);
  EXPECT_EQ(parsed_paths(index_file(3, entries_of(paths_of_each_padding, true))), paths_of_each_padding);
}

// "src/main.cc" drops nothing from the path before it and adds one letter. "z" drops all 305 bytes
// of its long predecessor, which takes a count of two bytes.
TEST(git_index, reads_the_names_version_4_makes_from_the_one_before) {
  const std::vector<std::string> paths = {"lib/a.c", "lib/ab.c", "lib/b/c.h", "src/main.c", "src/main.cc",
                                          std::string(300, 'x') + "/long", "z"};
  EXPECT_EQ(parsed_paths(index_file(4, entries_of(paths))), paths);
  EXPECT_EQ(parsed_paths(index_file(4, entries_of(paths, true))), paths);
}

TEST(git_index, reads_a_path_longer_than_its_flags_can_tell_to_its_nul) {
  const std::vector<std::string> paths = {"a", std::string(5000, 'b') + "/c", std::string(5000, 'b') + "/d", "e"};
  for (const unsigned version : {2U, 3U, 4U}) {
    EXPECT_EQ(parsed_paths(index_file(version, entries_of(paths))), paths) << "version " << version;
  }
}

// The file does not tell its hash size, so the caller must know it. Read with 20 instead of 32,
// the flags would be taken from the middle of the hash, and the parse has to fail.
TEST(git_index, reads_an_index_of_sha256_repositories_by_their_hash_size) {
  const std::string bytes = index_file(2, entries_of({"a.c", "b/c.c"}), {}, 32);
  EXPECT_EQ(parsed_paths(bytes, 32), (std::vector<std::string>{"a.c", "b/c.c"}));
  parsed_index index;
  std::string problem;
  EXPECT_FALSE(parse_git_index(bytes, 20, index, problem));
}

// The capital first letter of TREE and UNTR marks an extension that a reader may skip. "sdir" has
// a small one, so it must be known by name to be let through.
TEST(git_index, passes_by_the_extensions_that_name_no_path) {
  const std::string extensions = extension("TREE", std::string(37, '\x07')) + extension("sdir", "") +
                                 extension("UNTR", std::string(3, '\0'));
  EXPECT_EQ(parsed_paths(index_file(2, entries_of({"a", "b"}), extensions)), (std::vector<std::string>{"a", "b"}));
}

// The config tests have a struct of this name too; the unnamed namespace in each file keeps the
// two apart.
struct refused_case {
  const char* what;
  std::string bytes;
};

class refused_index_test : public testing::TestWithParam<refused_case> {};

// Asks only that some reason is given, so messages may be reworded freely.
TEST_P(refused_index_test, is_refused_with_a_reason) {
  parsed_index index;
  std::string problem;
  EXPECT_FALSE(parse_git_index(GetParam().bytes, 20, index, problem));
  EXPECT_FALSE(problem.empty());
}

// Bytes 4 to 7 hold the version. The entries keep the layout they were written with; only the
// number changes, in a copy.
std::string with_version(std::string bytes, unsigned version) {
  return bytes.replace(4, 4, big_endian(version, 4));
}

// Offset 74 is the 12 bytes of header and the 62 before the first name: there version 4 keeps its
// count of bytes to drop, and 5 is too many when no path came before. Offset 8 holds the count of
// entries, raised to 2^30. "abcd" begins with a small letter, so a reader that does not know it
// must refuse.
INSTANTIATE_TEST_SUITE_P(
    cases, refused_index_test,
    testing::Values(
        refused_case{"an_unknown_extension_that_may_not_be_passed_by",
                     index_file(2, entries_of({"a"}), extension("abcd", "xyz"))},
        refused_case{"version_5", with_version(index_file(2, entries_of({"a"})), 5)},
        refused_case{"version_1", with_version(index_file(2, entries_of({"a"})), 1)},
        refused_case{"an_extended_entry_in_version_2", index_file(2, entries_of({"a"}, true))},
        refused_case{"no_signature", "DIRT" + index_file(2, entries_of({"a"})).substr(4)},
        refused_case{"a_name_that_drops_more_than_there_is", index_file(4, entries_of({"a"})).replace(74, 1, "\x05")},
        refused_case{"more_entries_than_bytes", index_file(2, entries_of({"a"})).replace(8, 4, big_endian(1U << 30, 4))},
        refused_case{"an_extension_longer_than_the_file",
                     index_file(2, entries_of({"a"}), "TREE" + big_endian(1000, 4))}),
    [](const testing::TestParamInfo<refused_case>& info) { return info.param.what; });

// Without a check of the closing checksum a cut just after an extension would pass for a shorter
// index; cuts elsewhere leave bytes that do not fit.
TEST(git_index, refuses_every_cut_of_its_entries) {
  for (const unsigned version : {2U, 3U, 4U}) {
    const std::string whole = index_file(version, entries_of({"lib/a.c", "lib/b.c", "zz"}, version > 2));
    // Stops one byte short of the whole, which would parse. Length 0 takes in the empty file.
    for (std::size_t length = 0; length < whole.size(); ++length) {
      parsed_index index;
      std::string problem;
      EXPECT_FALSE(parse_git_index(whole.substr(0, length), 20, index, problem))
          << "version " << version << " cut to " << length << " bytes";
    }
  }
}

const std::string shared_hash(20, '\xab');

// The data is the shared index's hash, then the bitmap of deleted positions, then that of replaced
// ones. Swapping the two would still parse but delete what was to be replaced.
std::string link(const std::string& deleted, const std::string& replaced) {
  return extension("link", shared_hash + deleted + replaced);
}

// Both bitmaps count positions in the shared index from 0, before anything is deleted: 0b10 is
// "b.c", 0b100 is "c.c". The entry without a name is the replacement and takes the name "c.c" from
// the entry it replaces. "b2.c" is an addition and must land in sorted order, not at the end.
TEST(git_index, lays_a_split_index_over_its_shared_index) {
  // The shared index's second entry deleted, its third replaced; one entry added.
  const std::string split_bytes =
      index_file(2, entries_of({"", "b2.c"}), link(bitmap(literal_words(1), {0b10}, 4), bitmap(literal_words(1), {0b100}, 4)));
  parsed_index split;
  std::string problem;
  ASSERT_TRUE(parse_git_index(split_bytes, 20, split, problem)) << problem;
  ASSERT_TRUE(split.link);
  std::string hex;
  for (int i = 0; i < 20; ++i) hex += "ab";
  EXPECT_EQ(split.link->shared_name, "sharedindex." + hex);
  const std::string shared_bytes = index_file(2, entries_of({"a.c", "b.c", "c.c", "d.c"}));
  parsed_index shared;
  ASSERT_TRUE(parse_git_index(shared_bytes, 20, shared, problem));
  // The result holds views, so the inputs stay in scope until the comparison is done.
  std::vector<std::string_view> paths;
  ASSERT_TRUE(merge_split_index(split, shared, paths, problem)) << problem;
  EXPECT_EQ(as_strings(paths), (std::vector<std::string>{"a.c", "b2.c", "c.c", "d.c"}));
}

// The run covers positions 0 to 63, so the literal word begins at 64 and its bit 1 means position
// 65, the path "165". A reader that counted literal bits from 0 again would leave "165" in the
// result.
TEST(git_index, takes_a_run_of_set_bits_for_every_position_it_covers) {
  std::vector<std::string> shared_paths;
  shared_paths.reserve(70);
  // Starting at 100 gives each name three digits, so their order as text is also their order as
  // numbers.
  for (int i = 0; i < 70; ++i) shared_paths.push_back(std::to_string(100 + i));
  // A run of one word of ones deletes the first 64; a literal word after it the 66th.
  const std::string split_bytes =
      index_file(2, {}, link(bitmap(1U | (1U << 1) | literal_words(1), {0b10}, 70), bitmap(0, {}, 0)));
  parsed_index split;
  parsed_index shared;
  std::string problem;
  ASSERT_TRUE(parse_git_index(split_bytes, 20, split, problem)) << problem;
  const std::string shared_bytes = index_file(2, entries_of(shared_paths));
  ASSERT_TRUE(parse_git_index(shared_bytes, 20, shared, problem)) << problem;
  std::vector<std::string_view> paths;
  ASSERT_TRUE(merge_split_index(split, shared, paths, problem)) << problem;
  EXPECT_EQ(as_strings(paths), (std::vector<std::string>{"164", "166", "167", "168", "169"}));
}

struct misfit_case {
  const char* what;
  std::vector<std::string> split_paths;
  std::string deleted;
  std::string replaced;
};

class misfit_split_test : public testing::TestWithParam<misfit_case> {};

// Both indexes must parse, so the refusal has to come from laying one over the other. The shared
// one has two entries, which makes 1 the last position a bitmap may name.
TEST_P(misfit_split_test, is_refused) {
  const misfit_case& c = GetParam();
  parsed_index split;
  parsed_index shared;
  std::string problem;
  const std::string split_bytes = index_file(2, entries_of(c.split_paths), link(c.deleted, c.replaced));
  const std::string shared_bytes = index_file(2, entries_of({"a", "b"}));
  ASSERT_TRUE(parse_git_index(split_bytes, 20, split, problem)) << problem;
  ASSERT_TRUE(parse_git_index(shared_bytes, 20, shared, problem)) << problem;
  std::vector<std::string_view> paths;
  EXPECT_FALSE(merge_split_index(split, shared, paths, problem));
  EXPECT_FALSE(problem.empty());
}

// As many split entries as there are replaced positions must be nameless; those after them are
// additions and need names. Bit 2 of 0b100 lies one past the two shared entries, and a run of one
// word reaches on to position 63.
INSTANTIATE_TEST_SUITE_P(
    cases, misfit_split_test,
    testing::Values(misfit_case{"a_replacement_with_a_name", {"x"}, bitmap(0, {}, 0), bitmap(literal_words(1), {1}, 1)},
                    misfit_case{"more_replacements_than_entries", {}, bitmap(0, {}, 0), bitmap(literal_words(1), {1}, 1)},
                    misfit_case{"an_added_entry_without_a_name", {""}, bitmap(0, {}, 0), bitmap(0, {}, 0)},
                    misfit_case{"a_deletion_past_the_shared_entries", {}, bitmap(literal_words(1), {0b100}, 3),
                                bitmap(0, {}, 0)},
                    misfit_case{"a_run_past_the_shared_entries", {}, bitmap(1U | (1U << 1), {}, 64), bitmap(0, {}, 0)}),
    [](const testing::TestParamInfo<misfit_case>& info) { return info.param.what; });

// Here no bitmaps follow the hash. With `link` left empty a caller has nothing to merge, and
// `paths` is already the full list.
TEST(git_index, a_link_to_no_shared_index_leaves_the_entries_its_own) {
  parsed_index index;
  std::string problem;
  const std::string bytes = index_file(2, entries_of({"a"}), extension("link", std::string(20, '\0')));
  ASSERT_TRUE(parse_git_index(bytes, 20, index, problem));
  EXPECT_FALSE(index.link);
  EXPECT_EQ(as_strings(index.paths), (std::vector<std::string>{"a"}));
}

struct holds_case {
  const char* what;
  std::string path;
  bool as_folder;
  bool held;
};

class tracked_paths_test : public testing::TestWithParam<holds_case> {};

// "a.c" stands twice for a conflict, "mod" is the submodule, and the slash ending "sparse/" marks
// a folder kept as one entry. "lib-2/y.c" sorts between "a.c" and "lib/", since '-' comes before
// '/', so a search for the folder "lib" must not stop at the first path that begins with these
// letters.
TEST_P(tracked_paths_test, holds_what_git_tracks) {
  // A submodule, a sparse index's folder, files at the top and below, a conflict's sides.
  const tracked_paths tracked({"a.c", "a.c", "lib-2/y.c", "lib/deep/z.c", "lib/x.c", "mod", "sparse/"}, {});
  const holds_case& c = GetParam();
  EXPECT_EQ(c.as_folder ? tracked.holds_folder(c.path) : tracked.holds_file(c.path), c.held) << c.path;
}

// A folder is held when a tracked path begins with its name and a slash, so "li" and "lib-" are
// not, nor is "mod", which has nothing below it. Whatever lies below "sparse/" counts as held,
// file or folder, though the index does not list it; "sparsely/b.c" shares only letters with it.
INSTANTIATE_TEST_SUITE_P(
    cases, tracked_paths_test,
    testing::Values(holds_case{"a_file_it_holds", "a.c", false, true},
                    holds_case{"a_file_it_does_not_hold", "b.c", false, false},
                    holds_case{"a_file_whose_name_begins_a_tracked_one", "a", false, false},
                    holds_case{"a_file_below_a_sparse_folder", "sparse/a/b.c", false, true},
                    holds_case{"a_file_beside_a_sparse_folder", "sparsely/b.c", false, false},
                    holds_case{"a_folder_holding_a_tracked_file", "lib", true, true},
                    holds_case{"a_folder_holding_one_deeper", "lib/deep", true, true},
                    holds_case{"a_folder_whose_name_only_begins_tracked_paths", "li", true, false},
                    holds_case{"a_folder_beside_one_whose_name_it_begins", "lib-", true, false},
                    holds_case{"a_submodule_holds_no_tracked_file", "mod", true, false},
                    holds_case{"a_sparse_folder", "sparse", true, true},
                    holds_case{"a_folder_below_a_sparse_folder", "sparse/a", true, true},
                    holds_case{"a_folder_holding_nothing_tracked", "build", true, false}),
    [](const testing::TestParamInfo<holds_case>& info) { return info.param.what; });

}  // namespace
