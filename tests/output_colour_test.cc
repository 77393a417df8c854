// Holds the colour decision to its rule (asked for, or a terminal without NO_COLOR) and the
// coloured diff to git's colours, line by line, whatever a line's own bytes look like.
#include "output_colour.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The terminal and the variable's value are plain data here, so a case needs neither a real
// terminal nor a change to the environment.
struct decision_case {
  colour_choice choice;
  bool terminal;
  // Null stands for an unset variable and an empty string for one set to nothing. Both leave
  // automatic colour on at a terminal, while a value such as `1` turns it off.
  const char* no_color;
  bool coloured;
};

TEST(colour, is_used_where_asked_for_or_on_a_terminal_unless_no_color_is_set) {
  // `always` outranks both the pipe and `NO_COLOR=1`, and `never` outranks the terminal; the two
  // count under `automatic` alone.
  const std::vector<decision_case> cases{
      {colour_choice::always, false, nullptr, true},      {colour_choice::always, true, "1", true},
      {colour_choice::never, true, nullptr, false},       {colour_choice::never, false, nullptr, false},
      {colour_choice::automatic, true, nullptr, true},    {colour_choice::automatic, false, nullptr, false},
      {colour_choice::automatic, true, "1", false},       {colour_choice::automatic, true, "", true},
      {colour_choice::automatic, false, "", false},
  };
  for (const decision_case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.choice)) + (c.terminal ? " on a terminal" : " in a pipe") +
                 " NO_COLOR=" + (c.no_color == nullptr ? "(unset)" : c.no_color));
    EXPECT_EQ(colours_output(c.choice, c.terminal, c.no_color), c.coloured);
  }
}

TEST(colour, paints_a_diff_as_git_does_with_only_the_first_two_lines_as_headers) {
  // The removed line `-- x xchat_` shows up as `--- x xchat_`, so telling headers by their first
  // bytes would make it bold instead of red.
  const std::string diff =
      "--- a.c\n+++ a.c\n@@ -1,4 +1,4 @@\n-xchat_\r\n+hexchat_\r\n context\n--- x xchat_\n+++ x hexchat_\n"
      "-end xchat_\n\\ No newline at end of file\n+end hexchat_\n\\ No newline at end of file\n";
  std::string out;
  append_coloured_diff(out, diff);
  EXPECT_EQ(out,
            "\033[1m--- a.c\033[m\n\033[1m+++ a.c\033[m\n\033[36m@@ -1,4 +1,4 @@\033[m\n"
            "\033[31m-xchat_\r\033[m\n\033[32m+hexchat_\r\033[m\n context\n"
            "\033[31m--- x xchat_\033[m\n\033[32m+++ x hexchat_\033[m\n"
            "\033[31m-end xchat_\033[m\n\\ No newline at end of file\n"
            "\033[32m+end hexchat_\033[m\n\\ No newline at end of file\n");
}

}  // namespace
