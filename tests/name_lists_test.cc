// The lists a tree run reads from files: the NUL-ended names of --files0-from, with the places of
// its empty names and the list of lines it refuses, and the globs of --exclude-from, one a line.
#include "name_lists.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A folder of the test's own, and a file in it holding the bytes a case gives.
class list_file : public testing::Test {
 protected:
  void SetUp() override {
    // The random number makes it unlikely that tests running at the same time share a folder.
    folder_ = fs::temp_directory_path() / ("name_lists_" + std::to_string(std::random_device{}()));
    fs::create_directory(folder_);
  }
  void TearDown() override {
    // With an error code remove_all reports a failed removal instead of throwing, so leftovers do
    // not fail a test.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Writes the bytes as they are, NULs and line ends included, and returns the path. A second call
  // in the same test overwrites the first list, so a list must be read before the next is made.
  std::string holding(const std::string& bytes) const {
    const fs::path path = folder_ / "list";
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before anyone opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  fs::path folder_;
};

// What a list's bytes should give. The bytes are a std::string because they may hold NULs, which a
// plain C string would end at.
struct name_list_case {
  const char* behaviour;
  std::string bytes;
  std::vector<std::string> names;
  // Places counted from 1 among all names, empty ones included: the bytes NUL, a, NUL, NUL, b,
  // NUL, NUL hold five names, of which 1, 3 and 5 are empty.
  std::vector<std::size_t> empty;
  bool list_of_lines = false;
};

// PrintToString escapes NULs and line ends, so that a failing case can be read.
void PrintTo(const name_list_case& c, std::ostream* out) {
  *out << c.behaviour << ": " << testing::PrintToString(c.bytes);
}

// Takes WithParamInterface, as TestWithParam would bring in testing::Test a second time beside the
// one from list_file.
class names_read : public list_file, public testing::WithParamInterface<name_list_case> {};

TEST_P(names_read, give_the_names_the_places_of_empty_ones_and_whether_they_are_lines) {
  const name_list_case& c = GetParam();
  name_list list;
  int error = 0;
  // Stops here on failure, as the list means nothing if it was not read.
  ASSERT_TRUE(read_name_list(holding(c.bytes), list, error)) << error;
  EXPECT_EQ(list.names, c.names);
  EXPECT_EQ(list.empty, c.empty);
  // One name with a line end counts as lines when no NUL ended it. Names and empty places are
  // alike in both cases, so the list must also carry how its last name ended.
  EXPECT_EQ(is_list_of_lines(list), c.list_of_lines);
}

// A literal with a NUL needs the s suffix, or it is cut at the first one. After \0 a name must not
// begin with a digit from 0 to 7, which the compiler would take into the escape.
INSTANTIATE_TEST_SUITE_P(
    cases, names_read,
    testing::Values(
        name_list_case{"names each ended by a NUL", "a.h\0sub/b.c\0"s, {"a.h", "sub/b.c"}, {}},
        name_list_case{"the last name may end with the list", "a.h\0b.c"s, {"a.h", "b.c"}, {}},
        name_list_case{"one name without a NUL", "a.h", {"a.h"}, {}},
        name_list_case{"an empty list names nothing", "", {}, {}},
        name_list_case{"a lone NUL is one empty name", "\0"s, {}, {1}},
        name_list_case{"empty names first, between two and last, counted among the names",
                       "\0a\0\0b\0\0"s,
                       {"a", "b"},
                       {1, 3, 5}},
        name_list_case{"every other byte is part of a name", "a b\r\0\xff\\\0"s, {"a b\r", "\xff\\"}, {}},
        name_list_case{"lines without a NUL are one name, a list of lines", "a.h\nsub/b.c\n", {"a.h\nsub/b.c\n"}, {}, true},
        name_list_case{"one line with its end is a list of lines", "a.h\n", {"a.h\n"}, {}, true},
        name_list_case{"a name with a line end among others is no list of lines", "a\nb\0c\0"s, {"a\nb", "c"}, {}},
        name_list_case{"a name with a line end beside an empty one is no list of lines", "a\nb\0\0"s, {"a\nb"}, {2}},
        name_list_case{"one name with a line end, ended by its NUL, is no list of lines", "a\nb\0"s, {"a\nb"}, {}}));

// The globs are those expected after comments, blank lines, line ends and escaping backslashes are
// taken away, in the order of the lines.
struct glob_list_case {
  const char* behaviour;
  std::string bytes;
  std::vector<std::string> globs;
};

void PrintTo(const glob_list_case& c, std::ostream* out) {
  *out << c.behaviour << ": " << testing::PrintToString(c.bytes);
}

class globs_read : public list_file, public testing::WithParamInterface<glob_list_case> {};

TEST_P(globs_read, give_one_glob_a_line) {
  const glob_list_case& c = GetParam();
  std::vector<std::string> globs;
  int error = 0;
  std::size_t negating_line = 0;
  // Both numbers are printed on failure, since a refused line leaves the error at 0 and shows in
  // its line number alone.
  ASSERT_TRUE(read_glob_list(holding(c.bytes), globs, error, negating_line)) << error << " " << negating_line;
  EXPECT_EQ(globs, c.globs);
}

// The backslashes are doubled for C++: the file holds \#*#, which gives the glob #*#. A backslash
// goes just before a leading # or !, and one CR goes with the line end, so *.o with two CRs keeps
// the first.
INSTANTIATE_TEST_SUITE_P(
    cases, globs_read,
    testing::Values(glob_list_case{"one a line", "*.o\nbuild/\n", {"*.o", "build/"}},
                    glob_list_case{"CR LF line ends", "*.o\r\nbuild/\r\n", {"*.o", "build/"}},
                    glob_list_case{"the last line needs no end", "*.o\n*.a", {"*.o", "*.a"}},
                    glob_list_case{"blank lines hold none, of either end", "\n\r\n*.o\n\n\r\n", {"*.o"}},
                    glob_list_case{"spaces are kept, and a CR within a line", " *.o \na\rb\r\n", {" *.o ", "a\rb"}},
                    glob_list_case{"only one CR is a line's end", "*.o\r\r\n", {"*.o\r"}},
                    glob_list_case{"an empty file holds none", "", {}},
                    glob_list_case{"a line beginning with # is a comment", "# objects\n*.o\n #x\n", {"*.o", " #x"}},
                    glob_list_case{"a comment with a CR LF end", "#*.c\r\n*.o\r\n", {"*.o"}},
                    glob_list_case{"a backslash makes a leading # or ! part of the glob", "\\#*#\n\\!x\n", {"#*#", "!x"}},
                    glob_list_case{"a backslash before anything else stays", "\\*.o\n\\\n", {"\\*.o", "\\"}},
                    glob_list_case{"a # or ! past the start is part of the glob", "a#b\na!b\n", {"a#b", "a!b"}}));

TEST_F(list_file, a_line_that_would_take_back_an_exclude_is_refused_by_its_number) {
  // Lines count from 1, with comments and blank ones among them: the second list is refused at 4,
  // its first line with a leading !, and not at 5. The third shows that a lone ! without a line
  // end is refused too.
  const std::pair<std::string, std::size_t> cases[] = {
      {"!keep.c\n", 1}, {"*.c\n# comment\n\r\n!keep.c\n!other.c\n", 4}, {"*.c\n!", 2}};
  for (const auto& [bytes, line] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    std::vector<std::string> globs;
    int error = 0;
    std::size_t negating_line = 0;
    EXPECT_FALSE(read_glob_list(holding(bytes), globs, error, negating_line));
    // An error of 0 beside a false result tells a refused line from a file that could not be read.
    EXPECT_EQ(error, 0);
    EXPECT_EQ(negating_line, line);
  }
}

TEST_F(list_file, globs_of_several_files_follow_those_given_in_order) {
  std::vector<std::string> globs{"from-the-command-line"};
  int error = 0;
  std::size_t negating_line = 0;
  ASSERT_TRUE(read_glob_list(holding("*.o\n*.a\n"), globs, error, negating_line)) << error;
  ASSERT_TRUE(read_glob_list(holding("*.o\n"), globs, error, negating_line)) << error;
  // The reader appends to what the vector holds and drops no duplicates: *.o stands twice, once
  // from each file.
  EXPECT_EQ(globs, (std::vector<std::string>{"from-the-command-line", "*.o", "*.a", "*.o"}));
}

TEST_F(list_file, a_list_that_cannot_be_read_says_why) {
  struct unreadable {
    const char* what;
    std::string path;
    int error;  // 0: any, as the systems differ on a folder
  };
  const unreadable cases[] = {
      {"a file that is not there", (folder_ / "missing").string(), ENOENT},
      {"a folder", folder_.string(), 0},
  };
  for (const unreadable& c : cases) {
    SCOPED_TRACE(c.what);
    // Asks for some error in both cases, and for the exact number where the case gives one.
    const auto says_why = [&c](int error) {
      EXPECT_NE(error, 0);
      if (c.error != 0) {
        EXPECT_EQ(error, c.error);
      }
    };
    name_list list;
    int error = 0;
    EXPECT_FALSE(read_name_list(c.path, list, error));
    says_why(error);
    std::vector<std::string> globs;
    // Set back to 0 so that the number left by the first reader cannot pass for one from the
    // second.
    error = 0;
    std::size_t negating_line = 0;
    EXPECT_FALSE(read_glob_list(c.path, globs, error, negating_line));
    says_why(error);
  }
}

}  // namespace
