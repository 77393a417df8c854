// The two settings read from git's configuration files, written every way git reads them.

#include "git_config.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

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

TEST_P(config_test, reads_the_settings_git_reads) {
  const config_case& c = GetParam();
  git_settings settings;
  const config_file_reader read = [](const std::string& path) -> std::optional<std::string> {
    const auto found = included_files.find(path);
    if (found == included_files.end()) return std::nullopt;
    return found->second;
  };
  read_git_config(c.text, "conf", "/home/u", read, settings);
  EXPECT_EQ(settings.excludes_file, c.excludes_file);
  EXPECT_EQ(settings.ignore_case, c.ignore_case);
}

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
        config_case{"word_that_is_no_boolean_is_passed_by", "[core]\nignorecase = true\nignorecase = maybe\n",
                    std::nullopt, true},
        config_case{"setting_on_the_section_line", "[core] excludesFile = a\n", "a", std::nullopt},
        config_case{"bad_line_ends_the_reading", "[core]\nexcludesFile = a\n!!\nexcludesFile = b\n", "a", std::nullopt},
        config_case{"unknown_escape_ends_the_reading", "[core]\nexcludesFile = a\\q\nignorecase\n", std::nullopt,
                    std::nullopt},
        config_case{"include_relative_to_the_file", "[include]\npath = more\n", "from-include", std::nullopt},
        config_case{"include_absolute", "[include]\npath = /abs/more\n", std::nullopt, true},
        config_case{"include_from_home", "[include]\npath = ~/more\n", "from-home-include", std::nullopt},
        config_case{"setting_after_an_include_wins",
                    "[include]\npath = more\n[core]\nexcludesFile = after\n", "after", std::nullopt},
        config_case{"missing_include_is_passed_by", "[include]\npath = none\n[core]\nignorecase\n", std::nullopt, true},
        config_case{"file_that_includes_itself_ends", "[include]\npath = self\n", std::nullopt, true}),
    [](const testing::TestParamInfo<config_case>& info) { return std::string(info.param.what); });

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
