// quorvane-tree and files longer than the part a look reads at a time: what crosses from one part
// into the next is found as in a file read whole, and a NUL byte anywhere makes a file binary.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_run.h"

namespace {

using namespace program_testing;

constexpr std::size_t mib = std::size_t{1} << 20;

// Lines that hold no prefix, nor the byte that guards one. The edges of the parts a file is read
// in lie at every MiB, whatever power of two up to a MiB the part is.
std::string filler(std::size_t size = 3 * mib) {
  std::string text;
  while (text.size() < size) text += "int a_count_of_bins = 0;\n";
  text.resize(size);
  return text;
}

std::string placed(std::string text, std::size_t at, const std::string& bytes) {
  return text.replace(at, bytes.size(), bytes);
}

struct parts_case {
  std::string what;
  std::string bytes;
  int check_status;
  std::string counts;     // what the check's summary says
  std::string converted;  // the file after a conversion
};

// Each file is checked, left as it is, and converted to the bytes it would hold read whole.
class parts_run : public tree_run {
 protected:
  void expect_read_as_one(const std::vector<parts_case>& cases) const {
    for (const parts_case& c : cases) {
      SCOPED_TRACE(c.what);
      clear_work();
      put("big.c", c.bytes);
      const run_result check = tree({"--check"});
      EXPECT_EQ(check.status, c.check_status) << check.err;
      EXPECT_TRUE(holds(summary_of(check.err), c.counts));
      EXPECT_TRUE(read_file(file("big.c")) == c.bytes) << "a check changed the file";
      const run_result conversion = tree({"-q"});
      EXPECT_EQ(conversion.status, tree_clean) << conversion.err;
      EXPECT_TRUE(read_file(file("big.c")) == c.converted) << "the conversion's bytes differ";
    }
  }
};

TEST_F(parts_run, a_file_read_in_parts_is_checked_and_converted_as_one_read_whole) {
  const std::string text = filler();
  const std::string across = placed(text, mib - 3, "xchat_");
  const std::string guarded = placed(text, mib - 1, "exchat_");
  const std::string at_end = placed(text, 3 * mib - 6, "XCHAT_");
  const std::string nul_late = placed(placed(text, 10, "xchat-"), 3 * mib - 2, std::string(1, '\0'));
  const std::string nul_early = placed(placed(text, 10, std::string(1, '\0')), 2 * mib + 1, "xchat_");
  expect_read_as_one({
      {"a prefix across the end of a part", across, tree_would_change, "1 would change, 0 unchanged",
       std::string(across).insert(mib - 3, "he")},
      {"a guard that ends a part, before the prefix that begins the next", guarded, tree_clean,
       "0 would change, 1 unchanged", guarded},
      {"a prefix in the last bytes only", at_end, tree_would_change, "1 would change, 0 unchanged",
       text.substr(0, 3 * mib - 6) + "HEXCHAT_"},
      {"a NUL byte in the last part, a prefix in the first", nul_late, tree_clean,
       "1 binary file holds prefixes", nul_late},
      {"a NUL byte in the first part, a prefix in the last", nul_early, tree_clean,
       "1 binary file holds prefixes", nul_early},
  });
}

// A check of a large file shares its parts among several threads, which count them apart: an
// occurrence across the edge of two threads' parts is counted once, a guard across one holds, and
// a NUL byte in any part makes the file binary. The threads' parts end at every 4 MiB.
TEST_F(parts_run, a_large_file_checked_on_several_threads_is_checked_as_one_read_whole) {
  constexpr std::size_t size = 24 * mib;
  const std::string text = filler(size);
  const std::string across = placed(placed(text, 4 * mib - 2, "xchat-"), 12 * mib - 5, "XCHAT_");
  const std::string guarded = placed(text, 8 * mib - 1, "exchat_");
  const std::string nul_late = placed(placed(text, 4 * mib - 3, "xchat_"), size - 1, std::string(1, '\0'));
  expect_read_as_one({
      {"prefixes across the edges of parts", across, tree_would_change,
       "1 would change, 0 unchanged, 0 skipped, 0 failed; 2 insertions to make",
       std::string(across).insert(12 * mib - 5, "HE").insert(4 * mib - 2, "he")},
      {"a guard that ends a part, before the prefix that begins the next", guarded, tree_clean,
       "0 would change, 1 unchanged", guarded},
      {"a NUL byte in the last part, a prefix across the first edge", nul_late, tree_clean,
       "1 binary file holds prefixes", nul_late},
  });
}

// A file known to be binary, or to change, is read no further than what is printed needs: its
// reads past 6 MiB fail, which only a run that reads on meets. What is printed stays exact: a run
// whose count or NUL byte lies past them must read on, and fails there.
struct early_stop_case {
  std::string what;
  std::string bytes;
  std::vector<std::string> arguments;
  int status;
  std::string printed;  // on standard output, or in the summary where standard output is empty
};

TEST_F(parts_run, a_file_decided_early_is_read_no_further_than_what_is_printed_needs) {
  if (tree_with_read_faults == nullptr || testing_windows()) GTEST_SKIP() << "no tree command with failing reads";
  const std::string text = filler(12 * mib);
  const std::string nul = std::string(1, '\0');
  const std::string binary_early = placed(placed(text, 100, nul), 200, "xchat_");
  const std::string changes_early = placed(text, 200, "xchat_");
  const std::string binary_prefix_late = placed(placed(text, 100, nul), 8 * mib, "xchat_");
  const std::string changes_nul_late = placed(placed(text, 200, "xchat_"), 8 * mib, nul);
  const std::string counted = placed(placed(placed(filler(5 * mib), 10, "xchat_"), mib + 5, nul), 4 * mib, "XCHAT_");
  const std::vector<early_stop_case> cases = {
      {"a binary file with a prefix, where nothing of its count is printed", binary_early, {"--check", "-q"},
       tree_clean, ""},
      {"a binary file with a prefix, where the summary tells only that it holds one", binary_early, {"--check"},
       tree_clean, "1 binary file holds prefixes"},
      {"a binary file with a prefix, where --verbose tells that -a would convert it", binary_early,
       {"--check", "-q", "-v"}, tree_clean, "-a would convert it"},
      {"a binary file whose prefix lies past what reads, where the summary tells whether it holds one",
       binary_prefix_late, {"--check"}, tree_trouble, "1 failed"},
      {"a file that changes, where the summary counts its insertions", changes_early, {"--check"}, tree_trouble,
       "1 failed"},
      {"a file that changes, read on for a NUL byte where nothing of its count is printed", changes_nul_late,
       {"--check", "-q"}, tree_trouble, "could not be read whole"},
      {"a binary file whose count JSON prints, read whole", counted, {"--check", "--format=json"}, tree_clean,
       R"("action":"binary","insertions":2)"},
  };
  for (const early_stop_case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_work();
    put("big.c", c.bytes);
    run_options options;
    options.program = tree_with_read_faults;
    options.injected_fault = "reads-fail-past=6291456";
    const run_result result = tree(c.arguments, options);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_TRUE(holds(result.out.empty() ? result.err : result.out, c.printed));
  }
}

}  // namespace
