// The two settings read from git's configuration files, written every way git reads them.

#include "git_config.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// One text and the settings it must leave behind. An expected nullopt says that the setting stays
// unset, which differs from false: `ignorecase =` must give false, a text that never names it
// nullopt. `what` becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
struct config_case {
  const char* what;
  std::string text;
  std::optional<std::string> excludes_file;
  std::optional<bool> ignore_case;
};

// Files that an include.path may name.
const std::map<std::string, std::string> included_files{
    {"conf/more", "[core]\n\texcludesFile = from-include\n"},
    {"/abs/more", "[core]\n\tignoreCase = true\n"},
    {"/home/u/more", "[core]\n\texcludesFile = from-home-include\n"},
    {"conf/self", "[include]\n\tpath = self\n[core]\n\tignoreCase = yes\n"},
};

class config_test : public testing::TestWithParam<config_case> {};

// Each text is read as if it stood in the folder "conf" with "/home/u" as home. That is why `path
// = more` asks the reader for "conf/more" and `path = ~/more` for "/home/u/more", the keys of the
// map above.
TEST_P(config_test, reads_the_settings_git_reads) {
  const config_case& c = GetParam();
  git_settings settings;
  // A path not in the map gives nullopt, which stands for a file that is not there. The case with
  // `path = none` relies on it: the read must still succeed and go on to the next section.
  const config_file_reader read = [](const std::string& path) -> std::optional<std::string> {
    const auto found = included_files.find(path);
    if (found == included_files.end()) return std::nullopt;
    return found->second;
  };
  std::string problem;
  EXPECT_TRUE(read_git_config(c.text, "conf", "/home/u", read, settings, problem)) << problem;
  // Whole optionals are compared, so a setting wrongly left unset fails even where false is
  // expected.
  EXPECT_EQ(settings.excludes_file, c.excludes_file);
  EXPECT_EQ(settings.ignore_case, c.ignore_case);
}

// Where a case sets ignorecase twice, the first value is the opposite of the expected one, so the
// second must have been understood: `0` then `2` gives true, `+1` then `0M` false. The texts carry
// C++'s escapes on top of git's: `a\\\\b` here is `a\\b` in the file and `a\b` once read.
INSTANTIATE_TEST_SUITE_P(
    cases, config_test,
    testing::Values(
        config_case{"plain", "[core]\n\texcludesFile = /x/ignore\n\tignoreCase = false\n", "/x/ignore", false},
        config_case{"names_in_any_case", "[CORE]\nEXCLUDESFILE=/x\nIgnoreCase=On\n", "/x", true},
        config_case{"home_made_of_a_tilde", "[core]\nexcludesfile = ~/.ignore\n", "/home/u/.ignore", std::nullopt},
        config_case{"later_setting_wins", "[core]\nexcludesfile = a\n[core]\nexcludesfile = b\n", "b", std::nullopt},
        config_case{"other_sections_say_nothing", "[user]\nexcludesfile = a\n[core \"x\"]\nexcludesfile = b\n",
                    std::nullopt, std::nullopt},
        config_case{"old_subsection_form_is_another_section", "[core.x]\nexcludesfile = b\n", std::nullopt, std::nullopt},
        config_case{"comments_and_spaces", "; c\n# c\n  [core]  # c\n  excludesFile  =  a b  ; c\n", "a b", std::nullopt},
        config_case{"quotes_keep_spaces_and_comment_marks", "[core]\nexcludesFile = \" a;#b \"\n", " a;#b ", std::nullopt},
        config_case{"escapes", "[core]\nexcludesFile = a\\\\b\\\"c\\td\n", "a\\b\"c\td", std::nullopt},
        config_case{"line_continued", "[core]\nexcludesFile = ab\\\ncd\n", "abcd", std::nullopt},
        config_case{"crlf_line_ends", "[core]\r\nexcludesFile = a\r\nignoreCase\r\n", "a", true},
        config_case{"name_alone_is_true", "[core]\nignorecase\n", std::nullopt, true},
        config_case{"empty_value_is_false", "[core]\nignorecase =\n", std::nullopt, false},
        config_case{"numbers_are_booleans", "[core]\nignorecase = 0\nignorecase = 2\n", std::nullopt, true},
        config_case{"numbers_in_any_base_and_unit", "[core]\nignorecase = 0x0\nignorecase = 1k\n", std::nullopt, true},
        config_case{"zero_with_a_unit_is_false", "[core]\nignorecase = +1\nignorecase = 0M\n", std::nullopt, false},
        config_case{"setting_on_the_section_line", "[core] excludesFile = a\n", "a", std::nullopt},
        config_case{"include_relative_to_the_file", "[include]\npath = more\n", "from-include", std::nullopt},
        config_case{"include_absolute", "[include]\npath = /abs/more\n", std::nullopt, true},
        config_case{"include_from_home", "[include]\npath = ~/more\n", "from-home-include", std::nullopt},
        config_case{"setting_after_an_include_wins",
                    "[include]\npath = more\n[core]\nexcludesFile = after\n", "after", std::nullopt},
        config_case{"missing_include_is_passed_by", "[include]\npath = none\n[core]\nignorecase\n", std::nullopt, true},
        config_case{"byte_order_mark_before_the_first_line", "\xEF\xBB\xBF[core]\nignorecase\n", std::nullopt, true}),
    [](const testing::TestParamInfo<config_case>& info) { return std::string(info.param.what); });

// A text that must stop the read, with the message expected for it. The message is compared whole,
// so a change of wording in the reader has to be made here too.
struct refused_case {
  const char* what;
  std::string text;
  std::string problem;  // as git words it
};

class refused_config_test : public testing::TestWithParam<refused_case> {};

// The reader finds no file, so each refusal comes from the text itself. The settings are not
// looked at afterwards: these tests promise nothing about what a refused read leaves in them.
TEST_P(refused_config_test, is_refused_where_git_refuses_it) {
  const refused_case& c = GetParam();
  git_settings settings;
  std::string problem;
  // The lambda returns std::nullopt_t, which converts to the empty optional that a reader gives
  // for a missing file.
  EXPECT_FALSE(read_git_config(c.text, "conf", "/home/u", [](const std::string&) { return std::nullopt; }, settings,
                               problem));
  EXPECT_EQ(problem, c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    cases, refused_config_test,
    testing::Values(
        refused_case{"line_that_is_no_setting", "[core]\nexcludesFile = a\n!!\n", "bad config line 3"},
        refused_case{"unknown_escape", "[core]\nexcludesFile = a\\q\n", "bad config line 2"},
        refused_case{"quote_never_closed", "[core]\nexcludesFile = \"a\n", "bad config line 2"},
        refused_case{"space_after_a_section_name", "[core ]\nignorecase\n", "bad config line 1"},
        refused_case{"space_before_a_section_name", "[ core]\n", "bad config line 1"},
        refused_case{"space_after_a_subsection", "[core \"x\" ]\n", "bad config line 1"},
        refused_case{"vertical_tab_is_no_space", "[core]\nignorecase =\vtrue\n",
                     "bad boolean config value '\vtrue' for 'core.ignorecase'"},
        refused_case{"word_that_is_no_boolean", "[core]\nignorecase = maybe\n",
                     "bad boolean config value 'maybe' for 'core.ignorecase'"},
        refused_case{"number_too_large_for_git", "[core]\nignorecase = 2147483648\n",
                     "bad boolean config value '2147483648' for 'core.ignorecase'"},
        refused_case{"unit_git_does_not_know", "[core]\nignorecase = 1kb\n",
                     "bad boolean config value '1kb' for 'core.ignorecase'"},
        refused_case{"path_without_a_value", "[core]\nexcludesFile\n", "missing value for 'core.excludesfile'"}),
    [](const testing::TestParamInfo<refused_case>& info) { return std::string(info.param.what); });

// git refuses a configuration whose includes go deeper than ten files, which also ends one that
// includes itself, at once; and however they branch, the files read stay few.
TEST(config_includes, deeper_than_git_goes_or_too_many_are_refused_after_a_bounded_number_of_reads) {
  struct include_case {
    const char* what;
    std::string text;
    std::string problem_start;
    // An upper bound, one above the limit concerned: 11 for a depth of 10, 10001 for 10000 files.
    // The read that breaks the limit may thus still happen, but none after it.
    std::size_t most_reads;
  };
  // With six includes in each file, the bound of 11 reads holds only if the first include that
  // goes too deep ends the whole read. Going on to its siblings would multiply the reads at each
  // level.
  std::string six_times;
  for (int k = 0; k < 6; ++k) six_times += "[include]\npath = self\n";
  // Nine levels of six includes each, none deeper than git allows: six to the ninth reads.
  const config_file_reader wide = [](const std::string& path) -> std::optional<std::string> {
    // rfind with position 0 can match only at the start, so this asks whether the path begins with
    // "conf/level".
    if (path.rfind("conf/level", 0) != 0) return std::nullopt;
    // The level is the last character of the path, which works because levels stay single digits.
    // Level 9 includes nothing more, so the depth limit is never reached and the count of files
    // has to stop the read.
    const int level = path.back() - '0';
    if (level >= 9) return "[core]\nignorecase\n";
    std::string text;
    for (int k = 0; k < 6; ++k) text += "[include]\npath = level" + std::to_string(level + 1) + "\n";
    return text;
  };
  const std::vector<include_case> cases{
      {"a file that includes itself", "[include]\npath = self\n",
       "exceeded maximum include depth (10) while including conf/self", 11},
      {"a file that includes itself six times", six_times,
       "exceeded maximum include depth (10) while including conf/self", 11},
      {"includes that branch", "[include]\npath = level1\n", "more than 10000 included files", 10001},
  };
  for (const include_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t reads = 0;
    const config_file_reader counted = [&](const std::string& path) -> std::optional<std::string> {
      ++reads;
      // The included file has the same text as the one that includes it, which closes the loop.
      // The branching case never asks for this path and is served by `wide`.
      if (path == "conf/self") return c.text;
      return wide(path);
    };
    git_settings settings;
    std::string problem;
    EXPECT_FALSE(read_git_config(c.text, "conf", "/home/u", counted, settings, problem));
    // Compares the start of the message only, leaving its remaining words free.
    EXPECT_EQ(problem.rfind(c.problem_start, 0), 0U) << problem;
    EXPECT_LE(reads, c.most_reads);
  }
}

TEST(config_includes, include_if_is_followed_where_its_condition_holds_as_git_decides_it) {
  struct condition_case {
    std::string condition;
    bool holds;
  };
  // The repository that the conditions are held against: its git directory, its branch and the
  // URLs of its remotes.
  const config_conditions conditions{"/home/u/work/proj/.git", "feature/x", {"https://example.org/team/proj.git"}};
  const std::vector<condition_case> cases{
      {"gitdir:/home/u/work/", true},
      {"gitdir:~/work/", true},
      {"gitdir:~/work/proj/.git", true},
      {"gitdir:proj/.git", true},
      {"gitdir:work/", true},
      {"gitdir:/home/u/other/", false},
      {"gitdir:/home/u/wor", false},
      {"gitdir:~/WORK/", false},
      {"gitdir/i:~/WORK/", true},
      {"gitdir:/home/*/proj/.git", false},
      {"gitdir:/home/**/proj/.git", true},
      {"onbranch:feature/", true},
      {"onbranch:feature/*", true},
      {"onbranch:feature", false},
      {"onbranch:main", false},
      {"hasconfig:remote.*.url:https://example.org/**", true},
      {"hasconfig:remote.*.url:https://example.org/*", false},
      {"hasconfig:remote.*.url:https://example.org/*/proj.git", true},
      {"hasconfig:remote.*.url:git@example.org:*", false},
  };
  for (const condition_case& c : cases) {
    SCOPED_TRACE(c.condition);
    git_settings settings;
    std::string problem;
    const config_file_reader read = [](const std::string& path) -> std::optional<std::string> {
      if (path != "/abs/more") return std::nullopt;
      return "[core]\n\tignoreCase = true\n";
    };
    // The included file is the only place that sets ignoreCase, so the setting tells whether the
    // include was followed. The read itself must succeed either way, since a condition that fails
    // is no error.
    ASSERT_TRUE(read_git_config("[includeIf \"" + c.condition + "\"]\n\tpath = /abs/more\n", "conf", "/home/u", read,
                                settings, problem, conditions))
        << problem;
    EXPECT_EQ(settings.ignore_case.value_or(false), c.holds);
  }
  // Without a repository to decide on, no condition holds.
  git_settings settings;
  std::string problem;
  // `gitdir:/` would take in every absolute git directory, so it fails here only because no
  // conditions are passed. The reader is null, as no file is to be fetched.
  ASSERT_TRUE(read_git_config("[includeIf \"gitdir:/\"]\npath = /abs/more\n", "", "", nullptr, settings, problem));
  EXPECT_FALSE(settings.ignore_case);
}

TEST(config_worktree, is_asked_for_by_an_extension) {
  git_settings settings;
  std::string problem;
  ASSERT_TRUE(read_git_config("[extensions]\n\tworktreeConfig = true\n", "", "", nullptr, settings, problem));
  EXPECT_TRUE(settings.worktree_config);
}

// The tilde is replaced only as the first part of a path; in `a/~/b` it is an ordinary name. A
// drive letter makes a path absolute only with a slash or backslash after it, since `C:a` is
// relative to that drive's current folder.
TEST(config_paths, tilde_only_leads_a_path) {
  EXPECT_EQ(expanded_path("~", "/h"), "/h");
  EXPECT_EQ(expanded_path("~/a", "/h"), "/h/a");
  EXPECT_EQ(expanded_path("a/~/b", "/h"), "a/~/b");
  EXPECT_TRUE(is_absolute_path("/a"));
  EXPECT_TRUE(is_absolute_path("C:/a"));
  EXPECT_TRUE(is_absolute_path("C:\\a"));
  EXPECT_FALSE(is_absolute_path("a/b"));
  EXPECT_FALSE(is_absolute_path("C:a"));
}

}  // namespace
