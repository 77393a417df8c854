// The ignore rules on their own: git's wildcards, the lines of an ignore file, and which pattern
// decides, with the cases where git's reading differs from a plain glob. The walk's tests check
// the same rules against git itself.

#include "ignore_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// One row for wildcard_matches. The text in what is used as the test's name unchanged, so it may
// hold only letters, digits and underscores and must be unique in its table.
struct wildcard_case {
  const char* what;
  std::string pattern;
  std::string text;
  // True where the text is a path: "*", "?" and sets then stop at a slash. False where a base name
  // is matched and a slash is a byte like the others, so "*" takes "a/b" only in the second case.
  bool slashes_separate;
  bool matches;
};

class wildcard_test : public testing::TestWithParam<wildcard_case> {};

TEST_P(wildcard_test, matches_as_git_does) {
  const wildcard_case& c = GetParam();
  // The last argument turns folding off for the whole table; folding has a test of its own below.
  EXPECT_EQ(wildcard_matches(c.pattern, c.text, c.slashes_separate, false), c.matches)
      << c.pattern << " against " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    cases, wildcard_test,
    testing::Values(
        wildcard_case{"star_takes_no_slash_in_a_path", "*", "a/b", true, false},
        wildcard_case{"star_takes_a_slash_in_a_base_name_match", "*", "a/b", false, true},
        wildcard_case{"trailing_star_takes_the_rest_of_a_name", "a/*", "a/bc", true, true},
        wildcard_case{"trailing_star_takes_no_deeper_name", "a/*", "a/b/c", true, false},
        wildcard_case{"star_then_slash_takes_one_folder", "*/c", "b/c", true, true},
        wildcard_case{"star_then_slash_takes_no_two_folders", "*/c", "a/b/c", true, false},
        wildcard_case{"double_star_alone_takes_everything", "**", "a/b/c", true, true},
        wildcard_case{"leading_double_star_takes_no_folder", "**/c", "c", true, true},
        wildcard_case{"leading_double_star_takes_folders", "**/c", "a/b/c", true, true},
        wildcard_case{"leading_double_star_takes_no_part_of_a_name", "**/c", "abc", true, false},
        wildcard_case{"trailing_double_star_takes_what_is_inside", "a/**", "a/b/c", true, true},
        wildcard_case{"trailing_double_star_takes_not_the_folder_itself", "a/**", "a", true, false},
        wildcard_case{"middle_double_star_takes_no_folder", "a/**/b", "a/b", true, true},
        wildcard_case{"middle_double_star_takes_several_folders", "a/**/b", "a/x/y/b", true, true},
        wildcard_case{"middle_double_star_takes_no_part_of_a_name", "a/**/b", "a/xb", true, false},
        wildcard_case{"double_star_within_a_name_is_a_star", "a**b", "ax/yb", true, false},
        wildcard_case{"double_star_within_a_name_takes_its_bytes", "a**b", "axyb", true, true},
        wildcard_case{"question_mark_takes_one_byte", "a?c", "abc", true, true},
        wildcard_case{"question_mark_takes_no_slash", "a?c", "a/c", true, false},
        wildcard_case{"set_takes_a_member", "[abc]", "b", true, true},
        wildcard_case{"set_takes_a_range", "[a-c]x", "bx", true, true},
        wildcard_case{"set_negated_with_bang", "[!a]", "a", true, false},
        wildcard_case{"set_negated_with_caret", "[^a]", "b", true, true},
        wildcard_case{"closing_bracket_first_is_a_member", "[]a]", "]", true, true},
        wildcard_case{"dash_last_is_a_member", "[a-]", "-", true, true},
        wildcard_case{"escaped_bracket_in_a_set", "[\\]]", "]", true, true},
        wildcard_case{"class_in_a_set", "[[:digit:]]x", "5x", true, true},
        wildcard_case{"class_and_byte_in_one_set", "[[:alpha:]_]", "_", true, true},
        wildcard_case{"unknown_class_matches_nothing", "[[:vowel:]]", "a", true, false},
        wildcard_case{"set_never_closed_matches_nothing", "a[b", "a[b", true, false},
        wildcard_case{"set_takes_no_slash", "a[/]b", "a/b", true, false},
        wildcard_case{"escaped_star_is_a_star", "\\*", "*", true, true},
        wildcard_case{"escaped_star_takes_nothing_else", "\\*", "a", true, false},
        wildcard_case{"trailing_backslash_matches_nothing", "a\\", "a", true, false},
        wildcard_case{"bytes_above_ascii_are_bytes", "\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true, true}),
    [](const testing::TestParamInfo<wildcard_case>& info) { return std::string(info.param.what); });

// The first two checks use the same pattern and text, so only the last argument can account for
// the different answers.
TEST(wildcard, folds_case_only_when_asked) {
  EXPECT_FALSE(wildcard_matches("*.TXT", "a.txt", true, false));
  EXPECT_TRUE(wildcard_matches("*.TXT", "a.txt", true, true));
  EXPECT_TRUE(wildcard_matches("[A-C].o", "b.o", true, true));
  EXPECT_TRUE(wildcard_matches("[[:upper:]]", "q", true, true));
  // git folds the name alone where a set member or an escaped letter is compared.
  EXPECT_TRUE(wildcard_matches("[a]", "A", true, true));
  // The name's byte is already a small "a" and the member stays a capital, so the two differ.
  // Ranges and [:upper:], checked above, take either case.
  EXPECT_FALSE(wildcard_matches("[A]", "a", true, true));
  EXPECT_TRUE(wildcard_matches("\\c", "C", true, true));
  // Here the two matchers part: glob_matches, when folding, lets an escaped capital take the small
  // letter.
  EXPECT_FALSE(wildcard_matches("\\C", "c", true, true));
}

// The set differs from glob_matches, whose [:space:] takes a vertical tab, so the two cannot share
// one definition of the class.
TEST(wildcard, a_space_is_no_vertical_tab_or_form_feed) {
  EXPECT_TRUE(wildcard_matches("[[:space:]]", "\t", true, false));
  EXPECT_FALSE(wildcard_matches("[[:space:]]", "\v", true, false));
  EXPECT_FALSE(wildcard_matches("[[:space:]]", "\f", true, false));
}

// One ignore file's whole text and the patterns that should be kept from it, in the order of its
// lines.
struct line_case {
  const char* what;
  std::string text;
  std::vector<std::string> patterns;  // as kept, with ! and a trailing / written back
};

// Puts the parsed flags back round the text, so that one string comparison covers all three
// fields: "!b/" is kept as the text "b" with negated and folders_only set, and comes back as
// "!b/". The base_name_only flag does not show here and has its own test.
std::string written(const ignore_pattern& pattern) {
  return (pattern.negated ? "!" : "") + pattern.text + (pattern.folders_only ? "/" : "");
}

class ignore_file_test : public testing::TestWithParam<line_case> {};

TEST_P(ignore_file_test, keeps_the_patterns_git_keeps) {
  const line_case& c = GetParam();
  std::vector<std::string> kept;
  // The loop may walk the list inside a temporary because patterns is a data member, which keeps
  // the whole temporary alive until the loop ends. An accessor returning a reference would not.
  // The empty second argument stands for the work tree's top.
  for (const ignore_pattern& pattern : parse_ignore_list(c.text, "").patterns) kept.push_back(written(pattern));
  EXPECT_EQ(kept, c.patterns);
}

INSTANTIATE_TEST_SUITE_P(
    cases, ignore_file_test,
    testing::Values(
        line_case{"blank_lines_and_comments_say_nothing", "\n# a comment\n  \na\n", {"a"}},
        line_case{"escaped_hash_is_a_name", "\\#a\n", {"\\#a"}},
        line_case{"escaped_bang_is_a_name", "\\!a\n", {"\\!a"}},
        line_case{"bang_negates", "!a\n", {"!a"}},
        line_case{"trailing_slash_is_for_folders", "a/\n!b/\n", {"a/", "!b/"}},
        line_case{"trailing_spaces_are_dropped", "a  \n", {"a"}},
        line_case{"escaped_trailing_space_is_kept", "a\\  \n", {"a\\ "}},
        line_case{"tabs_are_kept", "a\t\n", {"a\t"}},
        line_case{"crlf_line_ends", "a\r\nb\r\n", {"a", "b"}},
        line_case{"last_line_without_an_end", "a\nb", {"a", "b"}},
        line_case{"byte_order_mark_at_the_start_is_passed_by", "\xEF\xBB\xBF" "a\n", {"a"}},
        line_case{"nul_byte_ends_a_line", std::string("a\0b\nc\n", 6), {"a", "c"}}),
    [](const testing::TestParamInfo<line_case>& info) { return std::string(info.param.what); });

// A slash at the start or in the middle ties a pattern to its folder, as in "/b" and "c/d". A
// slash at the end only says that folders are meant, so "e/" still matches by base name.
TEST(ignore_file, says_where_a_pattern_matches_only_a_base_name) {
  const ignore_list list = parse_ignore_list("a\n/b\nc/d\ne/\n", "");
  // ASSERT, because the checks below index the list and would read past its end if patterns were
  // missing.
  ASSERT_EQ(list.patterns.size(), 4U);
  EXPECT_TRUE(list.patterns[0].base_name_only);
  EXPECT_FALSE(list.patterns[1].base_name_only);
  EXPECT_FALSE(list.patterns[2].base_name_only);
  EXPECT_TRUE(list.patterns[3].base_name_only);
}

// One ignore file's text, one path, and what that list alone says about it.
struct verdict_case {
  const char* what;
  std::string text;  // of a .gitignore in the folder "sub"
  std::string path;  // from the work tree's top
  bool folder;
  // no_match is not the same as included: it leaves the decision to the next list, whereas
  // included settles it, as the ignore_levels tests show.
  ignore_verdict verdict;
};

class verdict_test : public testing::TestWithParam<verdict_case> {};

TEST_P(verdict_test, last_matching_pattern_decides) {
  const verdict_case& c = GetParam();
  // The list's folder is given with its trailing slash, while the path counts from the work tree's
  // top. An anchored pattern is therefore held against what follows "sub/": "sub/x" leaves "x",
  // which "/x" takes, and "sub/a/x" leaves "a/x", which it does not.
  EXPECT_EQ(match_ignore_list(parse_ignore_list(c.text, "sub/"), c.path, c.folder, false), c.verdict)
      << testing::PrintToString(c.text) << " for " << c.path;
}

// The two keep.o rows hold the same patterns in opposite order and get opposite verdicts, so the
// order of lines has to survive parsing. In the last row "**" follows a literal "a" and still
// crosses the slash in "a/x/b", although "a**b" in the wildcard table does not cross one.
INSTANTIATE_TEST_SUITE_P(
    cases, verdict_test,
    testing::Values(
        verdict_case{"name_matches_at_any_depth", "x\n", "sub/a/x", false, ignore_verdict::ignored},
        verdict_case{"leading_slash_anchors_to_the_file_s_folder", "/x\n", "sub/a/x", false, ignore_verdict::no_match},
        verdict_case{"anchored_name_matches_beside_the_file", "/x\n", "sub/x", false, ignore_verdict::ignored},
        verdict_case{"middle_slash_anchors_too", "a/x\n", "sub/b/a/x", false, ignore_verdict::no_match},
        verdict_case{"folder_pattern_passes_a_file_by", "x/\n", "sub/x", false, ignore_verdict::no_match},
        verdict_case{"folder_pattern_takes_a_folder", "x/\n", "sub/x", true, ignore_verdict::ignored},
        verdict_case{"later_negation_wins", "*.o\n!keep.o\n", "sub/keep.o", false, ignore_verdict::included},
        verdict_case{"later_pattern_wins_over_a_negation", "!keep.o\n*.o\n", "sub/keep.o", false, ignore_verdict::ignored},
        verdict_case{"literal_start_then_double_star", "a**/b\n", "sub/a/x/b", false, ignore_verdict::ignored}),
    [](const testing::TestParamInfo<verdict_case>& info) { return std::string(info.param.what); });

// A work tree: its top's .gitignore, sub's below it, and an exclude file.
folder_ignores rules_in_sub(const std::string& top, const std::string& sub, const std::string& exclude) {
  auto work_tree = std::make_shared<work_tree_rules>();
  // Patterns of an exclude file count from the work tree's top, hence the empty folder.
  work_tree->exclude_files.push_back(parse_ignore_list(exclude, ""));
  // The top level has no level above it, and this null pointer ends the chain.
  auto above = std::make_shared<const ignore_level>(ignore_level{nullptr, parse_ignore_list(top, "")});
  // Each level points to the one above, so a lookup starts at the deepest file and works its way
  // up.
  auto levels = std::make_shared<const ignore_level>(ignore_level{above, parse_ignore_list(sub, "sub/")});
  // The folder is "sub" without a slash here, unlike the "sub/" given to the parser; path_from_top
  // puts the slash in.
  return {work_tree, levels, "sub"};
}

TEST(ignore_levels, the_deepest_file_with_a_match_decides_then_the_exclude_files) {
  // The three files contradict each other on purpose: each of the names "a.o" and "b.c" is matched
  // in two of them with opposite results, so a wrong order of lookup changes an answer.
  const folder_ignores sub = rules_in_sub("*.o\n!b.c\n", "!a.o\n", "*.c\nd.txt\n");
  const auto ignored = [&](const char* name) { return is_ignored(sub, path_from_top(sub, name), false); };
  EXPECT_FALSE(ignored("a.o"));   // sub's negation wins over the top's pattern
  EXPECT_TRUE(ignored("z.o"));    // the top's pattern, where sub's says nothing
  EXPECT_FALSE(ignored("b.c"));   // the top's negation wins over the exclude file
  EXPECT_TRUE(ignored("c.c"));    // the exclude file, where no .gitignore says anything
  EXPECT_TRUE(ignored("d.txt"));
  // No pattern in any of the three files matches, and the answer is then not ignored.
  EXPECT_FALSE(ignored("e.txt"));
  EXPECT_EQ(path_from_top(sub, "a.o"), "sub/a.o");
}

TEST(ignore_levels, nothing_is_ignored_outside_a_work_tree) {
  // An empty folder_ignores has no work tree and no levels, and is_ignored has to accept it.
  EXPECT_FALSE(is_ignored(folder_ignores{}, "a.o", false));
}

TEST(ignore_levels, folds_case_where_the_work_tree_asks) {
  folder_ignores sub = rules_in_sub("*.O\n", "", "");
  EXPECT_FALSE(is_ignored(sub, "sub/a.o", false));
  // Copies the rules, exclude files included, and changes only the copy. The levels in sub stay as
  // they were, so the flag on the work tree alone must reach the patterns of each .gitignore.
  auto folding = std::make_shared<work_tree_rules>(*sub.work_tree);
  folding->fold_case = true;
  sub.work_tree = folding;
  EXPECT_TRUE(is_ignored(sub, "sub/a.o", false));
  // With folding on, a capital in the folder's name must give the same answer as one in the file's
  // name.
  EXPECT_TRUE(is_ignored(sub, "SUB/a.o", false) == is_ignored(sub, "sub/A.o", false));
}

}  // namespace
