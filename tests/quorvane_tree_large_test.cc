// Files of any size, as a caller meets them: a sparse file past 4 GiB, with text around its hole,
// checked, located and reported within an address space far smaller than the file.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "tree_run.h"

namespace {

using namespace program_testing;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// Text of about `size` bytes whose changes lie apart, some within a hunk's reach of each other
// and some not, with CR LF ends among them and no line end at the end.
std::string text_with_changes_apart(std::size_t size) {
  std::string text;
  for (std::size_t line = 0; text.size() < size; ++line) {
    if (line % 11 == 3 || line % 29 == 0) {
      text += "int xchat_" + std::to_string(line) + " = XCHAT_MAX;\r\n";
    } else {
      text += "plain line " + std::to_string(line) + "\n";
    }
  }
  return text + "xchat-end";
}

// Past 4 GiB, so that a column on the hole's line needs more than 32 bits.
constexpr std::uint64_t hole_size = (std::uint64_t{4} << 30) + mib;

class large_file : public tree_run {
 protected:
  // Writes `name` as `head`, a hole of `hole` bytes and `tail`; false where the file system
  // stores the hole's bytes, as it would take gigabytes of the disk.
  bool put_sparse(const std::string& name, const std::string& head, std::uint64_t hole,
                  const std::string& tail) const {
    put(name, head);
    const int out = open(file(name).c_str(), O_WRONLY);
    if (out < 0) return false;
    const auto at = static_cast<off_t>(head.size() + hole);
    const bool written = pwrite(out, tail.data(), tail.size(), at) == static_cast<ssize_t>(tail.size());
    struct stat status {};
    const bool sparse = fstat(out, &status) == 0 && static_cast<std::uint64_t>(status.st_blocks) * 512 < 64 * mib;
    (void)close(out);
    return written && sparse;
  }

  // As tree(), in an address space that holds no more than a sliver of the files.
  run_result tree_in_small_memory(const std::vector<std::string>& arguments, run_options options = {}) const {
    options.limits = {hard_limit(RLIMIT_AS, 200 * mib)};
    return tree(arguments, options);
  }
};

#define SKIP_UNLESS_LARGE_FILES_ARE_CHEAP()                                                            \
  SKIP_ON_WINDOWS("address-space limits");                                                             \
  if (!wrapper().empty() || sanitized())                                                               \
    GTEST_SKIP() << "valgrind, the sanitizers and emulators need more address space than the limit, " \
                    "and read gigabytes slowly"

struct large_case {
  std::vector<std::string> arguments;
  int status;
  std::string out;
};

TEST_F(large_file, past_four_gib_is_checked_and_located_with_its_columns_in_full) {
  SKIP_UNLESS_LARGE_FILES_ARE_CHEAP();
  if (!put_sparse("big.dat", "xchat_a\n", hole_size, "XCHAT_b\nend\n")) GTEST_SKIP() << "no sparse files here";
  put("small.c", "xchat_\n");
  const std::string column = std::to_string(hole_size + 1);
  const std::vector<large_case> cases{
      // Its hole reads as NUL bytes: binary, passed by, and no failure.
      {{"--check"}, tree_would_change, "small.c\n"},
      {{"--check", "-a"}, tree_would_change, "big.dat\nsmall.c\n"},
      {{"--check", "-a", "--format=locations", "big.dat"},
       tree_would_change,
       "big.dat:1:1: xchat_ -> hexchat_\nbig.dat:2:" + column + ": XCHAT_ -> HEXCHAT_\n"},
      {{"--check", "-a", "--format=json", "big.dat"},
       tree_would_change,
       R"({"type":"file","name":{"text":"big.dat"},"action":"would_change","insertions":2,"locations":[)"
       R"({"line":1,"column":1,"found":"xchat_","becomes":"hexchat_"},)"
       R"({"line":2,"column":)" + column + R"(,"found":"XCHAT_","becomes":"HEXCHAT_"}]})" "\n"
       R"({"type":"summary","would_change":1,"unchanged":0,"skipped":0,"ignored":0,"failed":0,)"
       R"("not_reached":0,"insertions":2})" "\n"},
  };
  for (const large_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin() + 1, "-q");
    const run_result result = tree_in_small_memory(arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(fs::file_size(file("big.dat")), 8 + hole_size + 12) << "a look changes nothing";
}

// A diff too large to hold is written as it is made, when its file's turn comes: the output is
// the one a single job gives, and patch makes the conversion of it.
TEST_F(large_file, diffs_too_large_to_hold_come_in_name_order_and_patch_gives_the_conversion) {
  SKIP_UNLESS_LARGE_FILES_ARE_CHEAP();
  if (run_tool({"patch", "--version"}, root_, "/dev/null") != 0) GTEST_SKIP() << "patch is not installed";
  const std::string large = text_with_changes_apart(40 * mib);
  const std::vector<std::pair<std::string, std::string>> files{
      {"a.c", "xchat_\n"}, {"b.dat", large}, {"c.c", "int XCHAT_C;\n"}, {"d/e.dat", "head\n" + large}, {"f.c", "xchat-\n"}};
  for (const auto& [name, bytes] : files) put(name, bytes);
  fs::copy(work_, root_ / "patched", fs::copy_options::recursive);

  const run_result one_job = tree({"--diff", "-j1"});
  EXPECT_EQ(one_job.status, tree_would_change) << one_job.err;
  const run_result diff = tree_in_small_memory({"--diff", "-j4"});
  EXPECT_EQ(diff.status, tree_would_change) << diff.err;
  EXPECT_TRUE(diff.out == one_job.out) << diff.out.size() << " bytes against " << one_job.out.size();
  EXPECT_EQ(diff.out.rfind("--- a.c\n+++ a.c\n@@ -1 +1 @@\n-xchat_\n+hexchat_\n--- b.dat\n+++ b.dat\n", 0), 0U)
      << diff.out.substr(0, 200);
  write_file(root_ / "changes.diff", diff.out);
  ASSERT_EQ(run_tool({"patch", "-s", "-p0"}, root_ / "patched", root_ / "changes.diff"), 0);
  ASSERT_EQ(tree({"-q"}).status, tree_clean);
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(read_file(root_ / "patched" / name) == read_file(file(name))) << name;
  }
}

// The diff of a file past 4 GiB reads it in a few blocks, and shows only the lines around its
// changes: the hole's own line is none of them.
TEST_F(large_file, past_four_gib_is_shown_as_a_diff_of_the_lines_around_its_changes) {
  SKIP_UNLESS_LARGE_FILES_ARE_CHEAP();
  if (!put_sparse("big.dat", "xchat_a\nb\nc\nd\ne\n", hole_size, "\nf\ng\nh\ni\nXCHAT_z\n")) {
    GTEST_SKIP() << "no sparse files here";
  }
  const run_result result = tree_in_small_memory({"--diff", "-a", "-q", "big.dat"});
  EXPECT_EQ(result.status, tree_would_change) << result.err;
  EXPECT_EQ(result.out,
            "--- big.dat\n+++ big.dat\n"
            "@@ -1,4 +1,4 @@\n-xchat_a\n+hexchat_a\n b\n c\n d\n"
            "@@ -8,4 +8,4 @@\n g\n h\n i\n-XCHAT_z\n+HEXCHAT_z\n");
  EXPECT_EQ(result.err, "");
}

// A check of standard input holds a block of it at a time, whatever its length: more than the
// address space could hold twice.
TEST_F(large_file, standard_input_is_checked_and_located_a_block_at_a_time) {
  SKIP_UNLESS_LARGE_FILES_ARE_CHEAP();
  std::string lines;
  while (lines.size() < 120 * mib) lines += "plain text, nothing to change\n";
  const std::size_t count = std::count(lines.begin(), lines.end(), '\n');
  run_options options;
  options.piped_input = "xchat_\n" + lines + "  XCHAT_";
  const run_result result = tree_in_small_memory({"--check", "--format=locations", "-q", "-"}, options);
  EXPECT_EQ(result.status, tree_would_change) << result.err;
  EXPECT_EQ(result.out, "-:1:1: xchat_ -> hexchat_\n-:" + std::to_string(count + 2) + ":3: XCHAT_ -> HEXCHAT_\n");
  EXPECT_EQ(result.err, "");
}

// Standard input longer than memory holds is held in a temporary file for its diff and its
// conversion, which come out as they would from memory; binary input passes through unchanged.
TEST_F(large_file, standard_input_too_long_to_hold_is_converted_and_shown_as_a_diff) {
  SKIP_UNLESS_LARGE_FILES_ARE_CHEAP();
  const std::string text = text_with_changes_apart(120 * mib);
  run_options options;
  options.piped_input = text;
  const run_result converted = tree_in_small_memory({"-q", "-"}, options);
  EXPECT_EQ(converted.status, tree_clean) << converted.err;
  put("copy.c", text);
  ASSERT_EQ(tree({"-q", "copy.c"}).status, tree_clean);
  EXPECT_TRUE(converted.out == read_file(file("copy.c"))) << converted.out.size() << " bytes";

  options.piped_input = text + '\0';
  const run_result binary = tree_in_small_memory({"-q", "-"}, options);
  EXPECT_EQ(binary.status, tree_clean) << binary.err;
  EXPECT_TRUE(binary.out == *options.piped_input) << binary.out.size() << " bytes";

  options.piped_input = text;
  const run_result diff = tree_in_small_memory({"--diff", "--stdin-name=copy.c", "-q", "-"}, options);
  EXPECT_EQ(diff.status, tree_would_change) << diff.err;
  put("copy.c", text);
  EXPECT_TRUE(diff.out == tree({"--diff", "-q", "copy.c"}).out) << diff.out.size() << " bytes";
}

// Text whose prefixes and guards lie at every distance from each other and from any block's edge,
// with kept lines among them: a line that keeps itself, and lines between `off` and `on`.
std::string prefixes_at_every_offset(std::size_t size) {
  static const std::vector<std::string> pieces{"xchat_", "exchat_", "XCHAT_", "Exchat-", "xchat-", "EXCHAT_",
                                               "xchat", "x",      "XCHAT",  "e",       "E",      "\n"};
  std::string text;
  for (std::size_t n = 0; text.size() < size; ++n) {
    text += pieces[n % pieces.size()];
    text.append(n % 7, 'a');
    if (n % 997 == 0) text += "\nxchat_ kept quorvane-tree: keep\n";
    if (n % 1999 == 0) text += "\nquorvane-tree: off\nxchat_ XCHAT_ kept\nquorvane-tree: on\n";
  }
  return text + "\n";
}

// True where the file `path` holds `head`, then `zeros` NUL bytes, then `tail`, compared a block
// at a time, so that a file of any size is never held.
bool holds_in_blocks(const fs::path& path, const std::string& head, std::uint64_t zeros, const std::string& tail) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(mib);
  const auto same = [&](const char* expected, std::size_t size) {
    return in.read(block.data(), static_cast<std::streamsize>(size)) &&
           std::equal(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size), expected);
  };
  const auto same_text = [&](const std::string& text) {
    for (std::size_t at = 0; at < text.size(); at += mib) {
      if (!same(text.data() + at, std::min<std::size_t>(mib, text.size() - at))) return false;
    }
    return true;
  };
  if (!same_text(head)) return false;
  const std::vector<char> none(mib, '\0');
  for (std::uint64_t left = zeros; left > 0;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, mib));
    if (!same(none.data(), size)) return false;
    left -= size;
  }
  return same_text(tail) && in.peek() == std::ifstream::traits_type::eof();
}

// Room on the disk for a file of `size` bytes written out whole, and its backup beside it.
bool room_for(const fs::path& folder, std::uint64_t size) {
  struct statvfs status {};
  return statvfs(folder.c_str(), &status) == 0 &&
         static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize > 2 * size + 2 * (std::uint64_t{1} << 30);
}

// Past 4 GiB, a conversion in place holds a few blocks of the file: prefixes and guards across
// the edges of its blocks and the lines kept come out as they do from a file held whole.
TEST_F(large_file, past_four_gib_is_converted_in_place_in_blocks_as_a_small_file_is_whole) {
  SKIP_UNLESS_LARGE_FILES_ARE_CHEAP();
  if (!room_for(work_, hole_size)) GTEST_SKIP() << "not enough room on the disk";
  const std::string head = prefixes_at_every_offset(3 * mib);
  std::string tail(1, '\n');
  tail += prefixes_at_every_offset(mib + 5);
  if (!put_sparse("big.dat", head, hole_size, tail)) GTEST_SKIP() << "no sparse files here";
  put("head.c", head);
  put("tail.c", tail);
  ASSERT_EQ(tree({"-q", "head.c", "tail.c"}).status, tree_clean);

  const run_result result = tree_in_small_memory({"-a", "-q", "big.dat"});
  EXPECT_EQ(result.status, tree_clean) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(holds_in_blocks(file("big.dat"), read_file(file("head.c")), hole_size, read_file(file("tail.c"))));
  EXPECT_FALSE(fs::exists(file(".big.dat.quorvane-backup")));
  EXPECT_EQ(tree_in_small_memory({"--check", "-a", "-q", "big.dat"}).status, tree_clean) << "converted once for all";
}

// The tree command built with injected faults, where the build has one.
#define SKIP_WITHOUT_TREE_FAULTS()                                                    \
  SKIP_WITHOUT_INJECTED_FAULTS();                                                     \
  if (tree_with_faults == nullptr) GTEST_SKIP() << "no tree command with injected faults"

// Just past what the rewriter holds whole, where the file is written in blocks.
constexpr std::uint64_t past_whole = (std::uint64_t{2} << 30) + 7;

// A file written in blocks is written only while no other program can write it, and a write that
// fails part-way, or a run killed during it, never leaves it without its original: put back from
// the backup, or kept beside it, named by the next run, which touches neither.
TEST_F(large_file, a_write_in_blocks_is_had_under_a_lease_put_back_where_it_fails_and_killed_keeps_its_backup) {
  SKIP_UNLESS_LARGE_FILES_ARE_CHEAP();
  SKIP_WITHOUT_TREE_FAULTS();
  if (!room_for(work_, past_whole)) GTEST_SKIP() << "not enough room on the disk";
  const std::string head = prefixes_at_every_offset(3 * mib);
  const std::string tail = "\nxchat_end";
  if (!put_sparse("big.dat", head, past_whole, tail)) GTEST_SKIP() << "no sparse files here";
  run_options faulty;
  faulty.program = tree_with_faults;
  // Without a lease another program could append meanwhile: the file is left as it is.
  faulty.injected_fault = "leases-refused";
  const run_result no_lease = tree({"-a", "-q", "-j1", "big.dat"}, faulty);
  EXPECT_NE(no_lease.status, tree_clean);
  EXPECT_NE(no_lease.err.find("nothing here keeps other programs from writing it meanwhile; left alone"),
            std::string::npos)
      << no_lease.err;
  EXPECT_FALSE(fs::exists(file(".big.dat.quorvane-backup")));
  EXPECT_EQ(fs::file_size(file("big.dat")), head.size() + past_whole + tail.size());

  faulty.injected_fault = "written-at-fails-after=2000000";
  const run_result failed = tree({"-a", "-q", "-j1", "big.dat"}, faulty);
  EXPECT_NE(failed.status, tree_clean);
  EXPECT_NE(failed.err.find("its original is back"), std::string::npos) << failed.err;
  EXPECT_TRUE(holds_in_blocks(file("big.dat"), head, past_whole, tail));
  EXPECT_FALSE(fs::exists(file(".big.dat.quorvane-backup")));

  // The backup is copied by writes that count towards the kill: it, then a part of the file.
  const std::string kill =
      "killed-after-bytes=" + std::to_string(head.size() + past_whole + tail.size() + 3 * mib + 11);
  faulty.injected_fault = kill.c_str();
  const run_result killed = tree({"-a", "-q", "-j1", "big.dat"}, faulty);
  EXPECT_EQ(killed.status, 1000 + SIGKILL) << killed.err;
  ASSERT_TRUE(fs::exists(file(".big.dat.quorvane-backup")));
  EXPECT_TRUE(holds_in_blocks(file(".big.dat.quorvane-backup"), head, past_whole, tail));
  const run_result after = tree({"-a", "-q", "big.dat"});
  EXPECT_NE(after.status, tree_clean);
  EXPECT_NE(after.err.find("left its original beside it in .big.dat.quorvane-backup"), std::string::npos) << after.err;
  EXPECT_NE(after.err.find("cp .big.dat.quorvane-backup big.dat puts the original back"), std::string::npos)
      << after.err;
  EXPECT_TRUE(holds_in_blocks(file(".big.dat.quorvane-backup"), head, past_whole, tail));
}

}  // namespace
