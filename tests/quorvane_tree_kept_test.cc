// quorvane-tree and the lines a user marks to be kept: every way of looking at a file and every
// way of converting it leaves them as they are and counts only what it inserts; quorvane, which
// has nothing to configure, converts them as any other line.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tree_run.h"

namespace {

using namespace program_testing;

// One input and the three results expected of it. The two texts must differ by inserted bytes
// alone, two for each prefix converted, because the expected count is worked out from their sizes.
struct kept_case {
  std::string what;
  std::string bytes;
  std::string converted;
  // Lines and columns count from 1: in "b: XCHAT_B" on the second line the prefix starts at column
  // 4, hence f.c:2:4. Kept prefixes have no entry here.
  std::string locations;  // as --format=locations prints them for f.c
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// kept_case. Without it a failing case would be shown as raw bytes instead of by its description.
void PrintTo(const kept_case& c, std::ostream* out) { *out << c.what; }

// Builds the end of the summary line. The leading "; " pins the start of the number, so an
// expected 1 cannot match the tail of 11.
std::string insertions_to_make(const kept_case& c) {
  // Each conversion puts in "he" or "HE", two bytes, so a text that grows by 4 bytes had 2
  // insertions. The sizes are unsigned: a converted text shorter than its input would wrap to a
  // huge count.
  const std::size_t made = (c.converted.size() - c.bytes.size()) / 2;
  return "; " + std::to_string(made) + (made == 1 ? " insertion to make" : " insertions to make");
}

class kept_run : public tree_run, public testing::WithParamInterface<kept_case> {};

// Looks at the same bytes as a file and as piped input, and last of all reads the file back to
// show that no look changed it.
TEST_P(kept_run, a_check_and_its_locations_count_only_what_is_inserted_outside_the_kept_lines) {
  const kept_case& c = GetParam();
  put("f.c", c.bytes);
  const run_result check = tree({"--check", "f.c"});
  EXPECT_EQ(check.status, c.converted == c.bytes ? tree_clean : tree_would_change) << check.err;
  // The summary is read from the run without -q; the runs below pass -q and are judged by their
  // standard output.
  EXPECT_TRUE(holds(summary_of(check.err), insertions_to_make(c)));
  const run_result located = tree({"--check", "-q", "--format=locations", "f.c"});
  EXPECT_EQ(with_lf_ends(located.out), c.locations);
  run_options piped;
  piped.piped_input = c.bytes;
  // Naming the input f.c lets one expected string serve for both the file and standard input.
  const run_result located_input = tree({"--check", "-q", "--format=locations", "--stdin-name=f.c", "-"}, piped);
  EXPECT_EQ(with_lf_ends(located_input.out), c.locations);
  EXPECT_EQ(read_file(file("f.c")), c.bytes);
}

// Reaches the converted text by three routes, a patched copy, the file in place and a filter from
// standard input, and holds each against the same expected bytes.
TEST_P(kept_run, a_diff_applied_by_patch_gives_the_conversion_in_place_and_of_standard_input) {
  const kept_case& c = GetParam();
  if (run_tool({"patch", "--version"}, root_, "/dev/null") != 0) GTEST_SKIP() << "patch is not installed";
  put("f.c", c.bytes);
  fs::create_directories(root_ / "patched");
  write_file(root_ / "patched" / "f.c", c.bytes);
  // The diff has to be taken before the conversion in place further down, which would leave it
  // nothing to show.
  const run_result diff = tree({"--diff", "-q", "f.c"});
  write_file(root_ / "changes.diff", diff.out);
  // With -p0 patch uses the names in the diff as they stand, so it must run in the folder that
  // holds the copy of f.c.
  ASSERT_EQ(run_tool({"patch", "-s", "-p0"}, root_ / "patched", root_ / "changes.diff"), 0) << diff.out;
  EXPECT_EQ(read_file(root_ / "patched" / "f.c"), c.converted);

  const run_result converted = tree({"-q", "f.c"});
  EXPECT_EQ(converted.status, tree_clean) << converted.err;
  EXPECT_EQ(read_file(file("f.c")), c.converted);
  EXPECT_EQ(work_files(), std::vector<std::string>{"f.c"}) << "a backup was left";

  run_options piped;
  piped.piped_input = c.bytes;
  EXPECT_EQ(tree({"-"}, piped).out, c.converted);
}

// The cases fix the marker's rules. A marker is found as plain text, even inside xquorvane-tree:
// keep_it, but the space after its colon is required. From off to on both marker lines are kept as
// well, so xchat_b and xchat_d stay while xchat_e on the next line changes. One on ends any number
// of offs, an off without an on reaches the end of the file, and an on by itself keeps nothing,
// not even its own line.
INSTANTIATE_TEST_SUITE_P(
    cases, kept_run,
    testing::Values(
        kept_case{"keep, in a C comment", "xchat_a(); // quorvane-tree: keep\nxchat_b();\n",
                  "xchat_a(); // quorvane-tree: keep\nhexchat_b();\n", "f.c:2:1: xchat_ -> hexchat_\n"},
        kept_case{"keep, in a shell or YAML comment", "a: XCHAT_A  # quorvane-tree: keep\nb: XCHAT_B\n",
                  "a: XCHAT_A  # quorvane-tree: keep\nb: HEXCHAT_B\n", "f.c:2:4: XCHAT_ -> HEXCHAT_\n"},
        kept_case{"off to on, the marker lines kept too",
                  "xchat_a\n/* quorvane-tree: off */ xchat_b\nxchat_c\n/* quorvane-tree: on */ xchat_d\nxchat_e\n",
                  "hexchat_a\n/* quorvane-tree: off */ xchat_b\nxchat_c\n/* quorvane-tree: on */ xchat_d\nhexchat_e\n",
                  "f.c:1:1: xchat_ -> hexchat_\nf.c:5:1: xchat_ -> hexchat_\n"},
        kept_case{"off without on, to the end", "xchat_a\n# quorvane-tree: off\nxchat_b\n",
                  "hexchat_a\n# quorvane-tree: off\nxchat_b\n", "f.c:1:1: xchat_ -> hexchat_\n"},
        kept_case{"a second off does not nest",
                  "# quorvane-tree: off\n# quorvane-tree: off\nxchat_a\n# quorvane-tree: on\nxchat_b\n",
                  "# quorvane-tree: off\n# quorvane-tree: off\nxchat_a\n# quorvane-tree: on\nhexchat_b\n",
                  "f.c:5:1: xchat_ -> hexchat_\n"},
        kept_case{"on without off keeps nothing", "xchat_a # quorvane-tree: on\nxchat_b # quorvane-tree: keep\n",
                  "hexchat_a # quorvane-tree: on\nxchat_b # quorvane-tree: keep\n", "f.c:1:1: xchat_ -> hexchat_\n"},
        kept_case{"at the end of a file without a line end", "xchat_a\nxchat_b // quorvane-tree: keep",
                  "hexchat_a\nxchat_b // quorvane-tree: keep", "f.c:1:1: xchat_ -> hexchat_\n"},
        kept_case{"CR LF lines", "xchat_a // quorvane-tree: keep\r\nxchat_b\r\n",
                  "xchat_a // quorvane-tree: keep\r\nhexchat_b\r\n", "f.c:2:1: xchat_ -> hexchat_\n"},
        kept_case{"a marker inside a longer name", "xchat_a = xquorvane-tree: keep_it;\nxchat_b\n",
                  "xchat_a = xquorvane-tree: keep_it;\nhexchat_b\n", "f.c:2:1: xchat_ -> hexchat_\n"},
        kept_case{"a marker that holds a prefix in its line", "const char* s = \"xchat_quorvane-tree: keep\";\nxchat-b\n",
                  "const char* s = \"xchat_quorvane-tree: keep\";\nhexchat-b\n", "f.c:2:1: xchat- -> hexchat-\n"},
        kept_case{"not quite a marker, and one", "xchat_a quorvane-tree:keep\nxchat_b quorvane-tree: keep\n",
                  "hexchat_a quorvane-tree:keep\nxchat_b quorvane-tree: keep\n", "f.c:1:1: xchat_ -> hexchat_\n"}));

TEST_F(tree_run, a_file_whose_kept_lines_hold_every_prefix_needs_nothing_and_is_never_written) {
  put("f.c", "xchat_a(); // quorvane-tree: keep\n# quorvane-tree: off\nXCHAT_B\n");
  // Taken before both runs and compared after them, so it covers the check as well as the
  // conversion.
  const auto before = snapshot(work_);
  const run_result check = tree({"--check", "f.c"});
  EXPECT_EQ(check.status, tree_clean) << check.err;
  EXPECT_TRUE(holds(summary_of(check.err), "0 would change, 1 unchanged, 0 skipped, 0 failed; 0 insertions to make"));
  const run_result converted = tree({"f.c"});
  EXPECT_EQ(converted.status, tree_clean) << converted.err;
  EXPECT_TRUE(holds(summary_of(converted.err), "0 converted, 1 unchanged, 0 skipped, 0 failed; 0 insertions"));
  EXPECT_EQ(snapshot(work_), before) << "a file that needs nothing was written";
}

TEST_F(tree_run, kept_lines_of_a_file_read_in_parts_are_found_whatever_part_holds_their_markers) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  std::string bytes;
  while (bytes.size() < 3 * mib) bytes += "int a_count_of_bins = 0;\n";
  // The off marker is cut by the first part's end; the on marker is two parts later.
  const std::string off = "// quorvane-tree: off\nxchat_a\n";
  // The replacement is as long as what it replaces, so later offsets hold. The marker starts 3
  // bytes into this text, at 1 MiB - 7, and so has 7 bytes before the 1 MiB edge and the rest
  // after it.
  bytes.replace(mib - 10, off.size(), off);
  // The leading line end closes whatever filler line the text lands in, so the marker gets a line
  // of its own.
  const std::string on = "\n// quorvane-tree: on\nxchat_b\n";
  bytes.replace(2 * mib + 100, on.size(), on);
  put("large.c", bytes);
  std::string converted = bytes;
  // Only xchat_b lies after the on marker; xchat_a is between off and on and stays.
  converted.insert(converted.find("xchat_b"), "he");
  for (const std::string jobs : {"-j1", "-j4"}) {
    SCOPED_TRACE(jobs);
    const run_result check = tree({"--check", jobs, "large.c"});
    EXPECT_EQ(check.status, tree_would_change) << check.err;
    EXPECT_TRUE(holds(summary_of(check.err), "; 1 insertion to make"));
    // Without a count to print, the look stops counting at the first prefix, which is kept here.
    EXPECT_EQ(tree({"--check", "-q", jobs, "large.c"}).status, tree_would_change);
  }
  // Comes after the checks for both job counts, since it changes the file they look at.
  EXPECT_EQ(tree({"-q", "large.c"}).status, tree_clean);
  EXPECT_TRUE(read_file(file("large.c")) == converted) << "the kept lines of a large file were converted";
}

// A file, and standard input, too large to be held whole are looked at in parts and read again
// for their diff and their locations: the kept lines are heeded there too, whichever part holds
// their markers, and standard input's own are settled as it is read, a marker after a prefix in
// its line included.
TEST_F(tree_run, kept_lines_of_an_input_too_large_to_hold_are_heeded_in_its_diff_locations_and_conversion) {
  if (run_tool({"patch", "--version"}, root_, "/dev/null") != 0) GTEST_SKIP() << "patch is not installed";
  constexpr std::size_t mib = std::size_t{1} << 20;
  std::string bytes;
  while (bytes.size() < 20 * mib) bytes += "int a_count_of_bins = 0;\n";
  const std::string off = "xchat_a(); // quorvane-tree: off\nxchat_b\n";
  // The marker starts 14 bytes into this text, at 1 MiB - 6, so the edge cuts it after "quorva".
  // The prefix of xchat_a comes before it in the same line, and must be kept by a marker that is
  // complete only past the edge.
  bytes.replace(mib - 20, off.size(), off);
  const std::string on = "\n// quorvane-tree: on\nxchat_c\n";
  // Here the marker starts at 17 MiB - 3 and is cut after "quo". Keeping must last from the first
  // MiB to this point, and xchat_c on the next line is the first prefix to convert.
  bytes.replace(17 * mib - 7, on.size(), on);
  const std::string keep = "\nxchat_d(); // quorvane-tree: keep\nxchat_e\n";
  bytes.replace(18 * mib + 3, keep.size(), keep);
  std::string converted = bytes;
  // Each name occurs once and is found by its text, so the order of the two insertions does not
  // matter.
  for (const char* name : {"xchat_e", "xchat_c"}) converted.insert(converted.find(name), "he");
  // The line number is the count of line ends before the name, plus 1. The column is 1 because
  // both names directly follow a line end.
  const std::string c_line = std::to_string(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.find("xchat_c")), '\n') + 1);
  const std::string e_line = std::to_string(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.find("xchat_e")), '\n') + 1);
  const std::string locations = "large.c:" + c_line + ":1: xchat_ -> hexchat_\nlarge.c:" + e_line + ":1: xchat_ -> hexchat_\n";
  put("large.c", bytes);
  run_options piped;
  piped.piped_input = bytes;

  EXPECT_EQ(with_lf_ends(tree({"--check", "-q", "--format=locations", "large.c"}).out), locations);
  EXPECT_EQ(with_lf_ends(tree({"--check", "-q", "--format=locations", "--stdin-name=large.c", "-"}, piped).out), locations);
  const run_result checked_input = tree({"--check", "--stdin-name=large.c", "-"}, piped);
  EXPECT_TRUE(holds(summary_of(checked_input.err), "; 2 insertions to make")) << checked_input.err;

  fs::create_directories(root_ / "patched");
  for (const bool piped_in : {false, true}) {
    SCOPED_TRACE(piped_in ? "standard input" : "a file");
    // Written afresh in each round, because the round before has already patched this copy.
    write_file(root_ / "patched" / "large.c", bytes);
    const run_result diff = piped_in ? tree({"--diff", "-q", "--stdin-name=large.c", "-"}, piped) : tree({"--diff", "-q", "large.c"});
    write_file(root_ / "changes.diff", diff.out);
    ASSERT_EQ(run_tool({"patch", "-s", "-p0"}, root_ / "patched", root_ / "changes.diff"), 0);
    EXPECT_TRUE(read_file(root_ / "patched" / "large.c") == converted) << "a diff changed a kept line";
  }
  const run_result filtered = tree({"-q", "-"}, piped);
  // Compared inside EXPECT_TRUE so that a failure does not print both texts of some 20 MiB.
  EXPECT_TRUE(filtered.out == converted) << "standard input's kept lines were converted";
  EXPECT_EQ(read_file(file("large.c")), bytes);
}

TEST_F(tree_run, an_interrupted_conversion_is_finished_and_its_backup_cleared_by_what_the_kept_lines_leave) {
  const std::string original = "xchat_a(); // quorvane-tree: keep\nxchat_b();\nxchat_c();\n";
  const std::string converted = "xchat_a(); // quorvane-tree: keep\nhexchat_b();\nhexchat_c();\n";
  // A write in place cut short leaves new bytes up to some offset and old ones after it. Here that
  // offset is 47, where the original, 2 bytes behind, is already inside xchat_c, so mid.c ends in
  // "hat_c();". Its third line can no longer be had from the file itself, only from the backup.
  const std::size_t mid = converted.find("hexchat_c");
  // Killed part-way through the write, and killed before the backup was removed.
  put("mid.c", converted.substr(0, mid) + original.substr(mid));
  // This file is already complete and needs only its backup removed. Its first line still holds
  // xchat_a, so the backup's conversion matches it only if the kept line is heeded there too.
  put("after.c", converted);
  for (const char* name : {".mid.c.quorvane-backup", ".after.c.quorvane-backup"}) {
    put(name, original);
    fs::permissions(file(name), fs::perms::owner_read | fs::perms::owner_write);
  }
  const run_result result = tree({"mid.c", "after.c"});
  EXPECT_EQ(result.status, tree_clean) << result.err;
  EXPECT_EQ(read_file(file("mid.c")), converted);
  EXPECT_EQ(read_file(file("after.c")), converted);
  EXPECT_EQ(work_files(), (std::vector<std::string>{"after.c", "mid.c"})) << "a backup was left";
}

// The input is the one the tree command leaves untouched in an earlier test; here both prefixes
// change and the marker text stays as it was.
TEST_F(tree_run, quorvane_converts_the_lines_the_tree_command_keeps) {
  put("f.c", "xchat_a(); // quorvane-tree: keep\n# quorvane-tree: off\nXCHAT_B\n");
  EXPECT_EQ(converted_by_quorvane(file("f.c")), "hexchat_a(); // quorvane-tree: keep\n# quorvane-tree: off\nHEXCHAT_B\n");
}

}  // namespace
