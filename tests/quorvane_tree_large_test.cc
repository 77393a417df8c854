// Files of any size, as a caller meets them: a sparse file past 4 GiB, with text around its hole,
// checked, located and reported within an address space far smaller than the file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "program_run.h"
#include "tree_run.h"

namespace {

using namespace program_testing;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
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

  // As tree(), in an address space that holds no more than a sliver of the file.
  run_result tree_in_small_memory(const std::vector<std::string>& arguments) const {
    run_options options;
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

}  // namespace
