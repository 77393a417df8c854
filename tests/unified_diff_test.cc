// Holds the diffs to what GNU diff writes for the same two files, byte for byte, and to what
// patch makes of them: exactly the new text.
#include "unified_diff.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Checks append_unified_diff against two outside programs: its output must equal what diff writes,
// and patch must turn the old text into the new one with it. Each diff_case gives a file name and
// two texts, which the tests write below the fixture's temporary folder before `run` starts the
// program there and collects its status and output. Where on_path does not find the program, the
// test that needs it is skipped, not failed. The last two tests compare fixed strings in memory
// and need neither program.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
  return false;
}

struct run_result {
  // Stays -1 when there is no exit status to report: the pipe or the fork failed, or a signal
  // ended the child. Tests that expect 0 or 1 then fail.
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs a program found on PATH in `folder`, with no input.
run_result run(const std::vector<std::string>& arguments, const fs::path& folder) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    const int nothing = open("/dev/null", O_RDONLY);
    // _exit ends the child without running the exit handlers or flushing the stream buffers it
    // inherited from the test program. Status 126 means the folder or /dev/null could not be used,
    // 127 that the program could not be started.
    if (chdir(folder.c_str()) != 0 || nothing < 0) _exit(126);
    dup2(nothing, 0);
    dup2(pipe_ends[1], 1);
    dup2(pipe_ends[1], 2);
    close(pipe_ends[0]);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent has to drop its own write end, or the loop below would never see the end of the
  // output. After a failed fork this closes the last write end, so the loop ends at once.
  close(pipe_ends[1]);
  run_result result;
  char block[4096];
  // Read to the end before waiting: a child that writes more than the pipe holds blocks until
  // somebody reads, and a waitpid placed first would then never return.
  for (ssize_t got; (got = read(pipe_ends[0], block, sizeof block)) > 0;)
    result.output.append(block, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before diff or patch starts. Binary mode keeps CR LF and LF as given.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "line 1\n" to "line N\n", with `changed` (counted from 1) lengthened inside the line as the
// conversion does; `last_line_end` false leaves the last line without its line end.
std::string lines(int count, std::initializer_list<int> changed = {}, bool last_line_end = true,
                  const char* line_end = "\n") {
  std::string text;
  for (int n = 1; n <= count; ++n) {
    bool is_changed = false;
    for (const int c : changed) is_changed = is_changed || c == n;
    text += (is_changed ? "line he" : "line ") + std::to_string(n);
    if (n < count || last_line_end) text += line_end;
  }
  return text;
}

const std::string diff_program = "diff";
const std::string patch_program = "patch";

struct diff_case {
  // Also becomes the test's name once other characters are replaced by underscores, so two cases
  // may not differ in punctuation alone.
  const char* behaviour;
  std::string name;
  // Has to differ from `after`: the comparison with GNU diff demands the exit status that reports
  // a difference.
  std::string before;
  std::string after;
};

void PrintTo(const diff_case& c, std::ostream* out) { *out << c.behaviour; }

class diff_and_patch : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvane-diff-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the folder's real name only after this
    // call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;

  // Applies the diff with patch to the old text in a file of the case's name, in a folder of its
  // own, and checks that exactly the new text results.
  void expect_patch_gives_the_new_text(const diff_case& c) const {
    std::string diff;
    append_unified_diff(diff, c.name, c.before, c.after);
    // The diff lies beside `tree`, not in it, so that the count at the end meets only what patch
    // left there.
    write_file(root_ / "change.diff", diff);
    write_file(root_ / "tree" / c.name, c.before);
    // -p0 keeps the folders in the name, so src/sub/a.c is found below `tree`. -s silences patch's
    // usual report of the file it patches, which is why the output is expected to be empty.
    const run_result patched = run({patch_program, "-p0", "-s", "-i", "../change.diff"}, root_ / "tree");
    EXPECT_EQ(patched.status, 0) << patched.output;
    EXPECT_EQ(patched.output, "");
    EXPECT_EQ(read_file(root_ / "tree" / c.name), c.after);
    // No backup and no rejected hunks beside it.
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "tree"))
      files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1U);
  }
};

// Takes the parameter from a second base, so that diff_and_patch stays free of it and TEST_F can
// use the same fixture with a case of its own.
class diff_test : public diff_and_patch, public testing::WithParamInterface<diff_case> {};

// GNU diff writes a label as it is given, but quotes a file name that needs it; the diff names
// a file, so its header is held to the file-name form, with the folder and the time taken out.
std::string header_for_file_names(const std::string& diff_output) {
  std::string header;
  std::istringstream in(diff_output);
  for (const std::string_view folder : {"old/", "new/"}) {
    std::string line;
    std::getline(in, line);
    // A tab parts the name from the time. A tab within the name does not cut it short, as GNU diff
    // then quotes the name and writes that tab as a backslash and a t.
    line = line.substr(0, line.find('\t'));
    const std::size_t at = line.find(folder);
    // Only a folder right at the start of the name goes: "--- old/a.txt" becomes "--- a.txt",
    // while a quoted name has it one place later, after the quote.
    if (at == 4 || at == 5) line.erase(at, folder.size());  // after "--- " or "--- \""
    header += line + '\n';
  }
  return header;
}

TEST_P(diff_test, is_what_gnu_diff_writes) {
  if (!on_path(diff_program)) GTEST_SKIP() << "no diff on PATH to compare with";
  const diff_case& c = GetParam();
  write_file(root_ / "old" / c.name, c.before);
  write_file(root_ / "new" / c.name, c.after);
  // Neither run alone gives the expected text. With labels the header has a known length and can
  // be cut off exactly, but its name is never quoted; with file names the quoting is right, but
  // folders and times are added. So the hunks come from the first run and the header from the
  // second.
  const run_result by_labels =
      run({diff_program, "-u", "--label", c.name, "--label", c.name, "old/" + c.name, "new/" + c.name}, root_);
  const run_result by_names = run({diff_program, "-u", "old/" + c.name, "new/" + c.name}, root_);
  // diff ends with 1 where the files differ, 0 where they are equal and 2 on trouble.
  ASSERT_EQ(by_labels.status, 1) << by_labels.output;
  ASSERT_EQ(by_names.status, 1) << by_names.output;
  const std::string label_header = "--- " + c.name + "\n+++ " + c.name + "\n";
  ASSERT_EQ(by_labels.output.substr(0, label_header.size()), label_header);

  std::string diff;
  append_unified_diff(diff, c.name, c.before, c.after);
  EXPECT_EQ(diff, header_for_file_names(by_names.output) + by_labels.output.substr(label_header.size()));
}

TEST_P(diff_test, patch_applies_it_to_give_the_new_text) {
  if (!on_path(patch_program)) GTEST_SKIP() << "no patch on PATH to apply the diff with";
  expect_patch_gives_the_new_text(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    cases, diff_test,
    testing::Values(
        diff_case{"one change amid context", "a.txt", lines(20), lines(20, {10})},
        diff_case{"changes far apart make two hunks", "a.txt", lines(30), lines(30, {4, 25})},
        diff_case{"six lines between changes make one hunk", "a.txt", lines(20), lines(20, {5, 12})},
        diff_case{"seven lines between changes make two hunks", "a.txt", lines(20), lines(20, {5, 13})},
        diff_case{"changes with one line between", "a.txt", lines(10), lines(10, {4, 6})},
        diff_case{"a run of changed lines", "a.txt", lines(10), lines(10, {4, 5, 6})},
        diff_case{"three hunks, the last two joined", "a.txt", lines(40), lines(40, {2, 20, 26})},
        diff_case{"first line", "a.txt", lines(10), lines(10, {1})},
        diff_case{"second line, short context before", "a.txt", lines(10), lines(10, {2})},
        diff_case{"last line", "a.txt", lines(10), lines(10, {10})},
        diff_case{"next to last line, short context after", "a.txt", lines(10), lines(10, {9})},
        diff_case{"every line of a short file", "a.txt", lines(3), lines(3, {1, 2, 3})},
        diff_case{"a file of one line", "a.txt", lines(1), lines(1, {1})},
        diff_case{"one line without a line end", "a.txt", lines(1, {}, false), lines(1, {1}, false)},
        diff_case{"changed last line without a line end", "a.txt", lines(10, {}, false), lines(10, {10}, false)},
        diff_case{"unchanged last line without a line end in context", "a.txt", lines(10, {}, false),
                  lines(10, {8}, false)},
        diff_case{"last line without a line end out of context", "a.txt", lines(20, {}, false),
                  lines(20, {3}, false)},
        diff_case{"CR LF lines", "a.txt", lines(12, {}, true, "\r\n"), lines(12, {3, 12}, true, "\r\n")},
        diff_case{"CR LF lines, the last without its line end", "a.txt", lines(5, {}, false, "\r\n"),
                  lines(5, {5}, false, "\r\n")},
        diff_case{"empty lines as context", "a.txt", "\n\nx\n\n\n", "\n\nhex\n\n\n"},
        diff_case{"name in a folder", "src/sub/a.c", lines(5), lines(5, {3})},
        diff_case{"name with a space", "with space.txt", lines(5), lines(5, {3})},
        diff_case{"name with double quotes", "say \"hi\".txt", lines(5), lines(5, {3})},
        diff_case{"name with a backslash", "back\\slash.txt", lines(5), lines(5, {3})},
        diff_case{"name with a tab", "tab\there.txt", lines(5), lines(5, {3})},
        diff_case{"name with a control byte", "bell\a.txt", lines(5), lines(5, {3})},
        diff_case{"name with a non-ASCII letter", "caf\xc3\xa9.txt", lines(5), lines(5, {3})},
        diff_case{"name with DEL, which is not quoted", "del\x7f.txt", lines(5), lines(5, {3})},
        diff_case{"name with bytes patch reads as they are", "it's_a-b+c=d~,%.txt", lines(5), lines(5, {3})},
        diff_case{"folder with a space", "my dir/a b.txt", lines(5), lines(5, {3})}),
    [](const testing::TestParamInfo<diff_case>& info) {
      std::string name = info.param.behaviour;
      // GoogleTest takes only letters, digits and underscores here. The cast matters because
      // isalnum is undefined for a negative char.
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Where a changed line reads as its neighbour did, GNU diff's shortest diff keeps that text as
// context and pairs the lines otherwise; the diff line by line still turns one text into the other.
TEST_F(diff_and_patch, patch_applies_a_diff_that_gnu_diff_would_pair_otherwise) {
  if (!on_path(patch_program)) GTEST_SKIP() << "no patch on PATH to apply the diff with";
  // The new first line reads "hex", just as the old second line does. GNU diff would keep that
  // line, drop "x" before it and add "hehex" after it.
  expect_patch_gives_the_new_text({"", "a.txt", "x\nhex\ny\n", "hex\nhehex\ny\n"});
}

// Covers the header too: two name lines without a hunk would already change `out`.
TEST(unified_diff, appends_nothing_for_equal_texts) {
  std::string out = "kept";
  append_unified_diff(out, "a.txt", lines(5), lines(5));
  append_unified_diff(out, "a.txt", "", "");
  append_unified_diff(out, "a.txt", "no line end", "no line end");
  EXPECT_EQ(out, "kept");
}

TEST(unified_diff, appends_after_what_is_there) {
  std::string out = "kept\n";
  append_unified_diff(out, "a.txt", "a\n", "b\n");
  // A range of one line is written without its count, "-1" and not "-1,1".
  EXPECT_EQ(out, "kept\n--- a.txt\n+++ a.txt\n@@ -1 +1 @@\n-a\n+b\n");
}

}  // namespace
