// What the tree command reports for CI, editors and hooks, as a caller reads it: each format's
// exact bytes over a tree of awkward names and contents, and standard input taken as a file.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "program_run.h"
#include "tree_run.h"

namespace {

using namespace program_testing;

// The occurrences of the report tree, in name order: name, line, column, found, becomes.
struct occurrence {
  // The raw bytes of the name as put on disk. A name comes back once for each of its occurrences,
  // so multi.c stands three times in the list.
  std::string name;
  // Line and column both count from 1, in the contents before conversion. In "line\n  xchat-y" two
  // spaces come before the prefix on the second line, which gives 2:3.
  const char* line_and_column;
  const char* found;
  const char* becomes;
};
// Nine entries over seven files: bin.o has no entry because a binary file lists no locations, nor
// has clean.c, which needs nothing. The order matters, since the expected -0 output is built by
// walking this list; "new\nline.c" comes before "no-end.c" because 'e' sorts before 'o'.
const std::vector<occurrence> report_tree_occurrences{
    {"bad\xff.c", "1:1", "xchat_", "hexchat_"},      {"colon:name.c", "1:3", "XCHAT_", "HEXCHAT_"},
    {"crlf.c", "2:1", "xchat_", "hexchat_"},         {"multi.c", "1:1", "xchat_", "hexchat_"},
    {"multi.c", "1:9", "xchat_", "hexchat_"},        {"multi.c", "1:17", "XCHAT_", "HEXCHAT_"},
    {"new\nline.c", "1:1", "xchat_", "hexchat_"},    {"no-end.c", "2:3", "xchat-", "hexchat-"},
    {"with space.c", "1:1", "xchat_", "hexchat_"},
};

// One command line and what it must give. Two tests share the type: one adds a -j argument to each
// case, the other runs the arguments as they stand.
struct format_case {
  std::vector<std::string> arguments;
  int status;
  std::string out;
};

// The expected texts further down are written out for exactly this tree, so a file added or
// changed in make_tree needs the same change in the occurrence list and in the names, locations,
// GitHub and JSON texts.
class tree_report : public tree_run {
 protected:
  // A tree with every case a report must carry: occurrences side by side, CR LF, no line end at
  // the end, names with a space, a colon, a newline and a byte that is not UTF-8, a binary file
  // and a file that needs nothing.
  void make_tree() const {
    // The byte 0xff occurs in no UTF-8 text, so JSON cannot carry this name as a string and gives
    // it as base64 under "bytes" instead of "text".
    put("bad\xff.c", "xchat_\n");
    // The s suffix keeps all seven bytes; as a plain literal the contents would end at the NUL and
    // the file would be empty. The escape ends after the 0, because x is no octal digit.
    put("bin.o", "\0xchat_"s);
    // The xchat_ inside hexchat_ follows an e, which guards it, so the file counts as unchanged.
    put("clean.c", "hexchat_ ok\n");
    put("colon:name.c", "a XCHAT_\n");
    // Line ends are counted at the LF, and the CR before it belongs to the first line, so the
    // occurrence is at 2:1.
    put("crlf.c", "one\r\nxchat_x\r\n");
    // Three occurrences on one line, at columns 1, 9 and 17: each of the first two words takes
    // seven bytes and a space.
    put("multi.c", "xchat_a xchat_b XCHAT_C\n");
    put("new\nline.c", "xchat_\n");
    // No line end follows the last line, yet its occurrence must be reported and the conversion
    // must not add one.
    put("no-end.c", "line\n  xchat-y");
    put("with space.c", "xchat_\n");
  }
};

// Names go out raw here, so the one with a newline spreads its record over two lines; the -0 form
// exists for callers who must split such names. Columns are those of the old text: the second
// occurrence in multi.c is at 9, not at 11, where the first insertion would push it. A check and a
// conversion therefore print the same lines.
const std::string locations_lines =
    "bad\xff.c:1:1: xchat_ -> hexchat_\n"
    "colon:name.c:1:3: XCHAT_ -> HEXCHAT_\n"
    "crlf.c:2:1: xchat_ -> hexchat_\n"
    "multi.c:1:1: xchat_ -> hexchat_\n"
    "multi.c:1:9: xchat_ -> hexchat_\n"
    "multi.c:1:17: XCHAT_ -> HEXCHAT_\n"
    "new\nline.c:1:1: xchat_ -> hexchat_\n"
    "no-end.c:2:3: xchat- -> hexchat-\n"
    "with space.c:1:1: xchat_ -> hexchat_\n";

// GitHub reads a property back with %25, %0D, %0A, %3A and %2C undone, and a message with the
// first three.
std::string github_lines(const std::string& level) {
  // The first of each pair is the name already escaped as a property, the second the line number
  // with the column property joined on, so that "1,col=9" after "line=" gives "line=1,col=9". The
  // space and the byte 0xff need no escape and stay as they are.
  const std::vector<std::pair<std::string, std::string>> files{
      {"bad\xff.c", "1,col=1"},  {"colon%3Aname.c", "1,col=3"}, {"crlf.c", "2,col=1"},
      {"multi.c", "1,col=1"},    {"multi.c", "1,col=9"},        {"multi.c", "1,col=17"},
      {"new%0Aline.c", "1,col=1"}, {"no-end.c", "2,col=3"},     {"with space.c", "1,col=1"},
  };
  // Runs in step with the files above: the message at index k belongs to the occurrence at index
  // k. The loop takes its bound from the files, so both lists must keep the same length, nine.
  const std::vector<std::string> messages{"xchat_ -> hexchat_", "XCHAT_ -> HEXCHAT_", "xchat_ -> hexchat_",
                                          "xchat_ -> hexchat_", "xchat_ -> hexchat_", "XCHAT_ -> HEXCHAT_",
                                          "xchat_ -> hexchat_", "xchat- -> hexchat-", "xchat_ -> hexchat_"};
  std::string out;
  for (std::size_t k = 0; k < files.size(); ++k) {
    // The level is "error" for a check, where the occurrence still has to be dealt with, and
    // "notice" for a conversion, which has already dealt with it.
    out += "::" + level + " file=" + files[k].first + ",line=" + files[k].second + "::" + messages[k] + "\n";
  }
  return out;
}

// The first argument is the action of each file that changes, the second the key under which the
// summary counts those files. The callers pass the same word for both, "would_change" or
// "converted".
std::string json_lines(const std::string& changed, const std::string& counted_as) {
  // The location shared by the files whose first bytes are xchat_; multi.c uses it too, for the
  // first of its three.
  const std::string x = R"({"line":1,"column":1,"found":"xchat_","becomes":"hexchat_"})";
  // YmFk/y5j is base64 of the six bytes b, a, d, 0xff, dot and c. In the raw strings "new\nline.c"
  // holds a backslash and an n, the JSON escape, not a newline. The summary's 9 insertions are 3
  // in multi.c and 1 in each of the six other files that change; the one in bin.o shows on its own
  // line but is left out of the sum, as the file is skipped.
  return R"({"type":"file","name":{"bytes":"YmFk/y5j"},"action":")" + changed +
         R"(","insertions":1,"locations":[)" + x + "]}\n" +
         R"({"type":"file","name":{"text":"bin.o"},"action":"binary","insertions":1,"locations":[]})" "\n"
         R"({"type":"file","name":{"text":"clean.c"},"action":"unchanged","insertions":0,"locations":[]})" "\n"
         R"({"type":"file","name":{"text":"colon:name.c"},"action":")" + changed +
         R"(","insertions":1,"locations":[{"line":1,"column":3,"found":"XCHAT_","becomes":"HEXCHAT_"}]})" "\n"
         R"({"type":"file","name":{"text":"crlf.c"},"action":")" + changed +
         R"(","insertions":1,"locations":[{"line":2,"column":1,"found":"xchat_","becomes":"hexchat_"}]})" "\n"
         R"({"type":"file","name":{"text":"multi.c"},"action":")" + changed + R"(","insertions":3,"locations":[)" +
         x + R"(,{"line":1,"column":9,"found":"xchat_","becomes":"hexchat_"})" +
         R"(,{"line":1,"column":17,"found":"XCHAT_","becomes":"HEXCHAT_"}]})" "\n"
         R"({"type":"file","name":{"text":"new\nline.c"},"action":")" + changed +
         R"(","insertions":1,"locations":[)" + x + "]}\n" +
         R"({"type":"file","name":{"text":"no-end.c"},"action":")" + changed +
         R"(","insertions":1,"locations":[{"line":2,"column":3,"found":"xchat-","becomes":"hexchat-"}]})" "\n"
         R"({"type":"file","name":{"text":"with space.c"},"action":")" + changed +
         R"(","insertions":1,"locations":[)" + x + "]}\n" +
         R"({"type":"summary",")" + counted_as +
         R"(":7,"unchanged":1,"skipped":1,"ignored":0,"failed":0,"not_reached":0,"insertions":9})" "\n";
}

// Jobs may finish files in any order, so equal bytes under -j1 and -j8 show that the output is put
// in name order and not in order of completion.
TEST_F(tree_report, each_format_gives_its_exact_bytes_in_name_order_whatever_the_jobs) {
  SKIP_ON_WINDOWS("file names with a colon or a newline");
  std::string names_nul;
  std::string locations_nul;
  for (const occurrence& at : report_tree_occurrences) {
    // With -0 the NUL takes the place of the colon after the name, while the line still ends in a
    // newline. The name is repeated for every occurrence.
    locations_nul += at.name + '\0' + at.line_and_column + ": " + at.found + " -> " + at.becomes + "\n";
  }
  // A list of names gives each file once, so multi.c stands here once although it has three
  // occurrences.
  for (const char* name : {"bad\xff.c", "colon:name.c", "crlf.c", "multi.c", "new\nline.c", "no-end.c", "with space.c"}) {
    // The std::string is needed: adding '\0' to a bare pointer would move it by zero and append
    // nothing.
    names_nul += std::string(name) + '\0';
  }
  // The first two cases show that names is the format a check uses when none is given. The last
  // three convert, so they end with the clean status although they report the same occurrences as
  // the checks.
  const std::vector<format_case> cases{
      {{"--check", "-0"}, tree_would_change, names_nul},
      {{"--check", "--format=names", "-0"}, tree_would_change, names_nul},
      {{"--check", "--format=locations"}, tree_would_change, locations_lines},
      {{"-c0", "--format", "locations"}, tree_would_change, locations_nul},
      {{"--check", "--format=github"}, tree_would_change, github_lines("error")},
      {{"--check", "--format=json"}, tree_would_change, json_lines("would_change", "would_change")},
      {{"--format=locations"}, tree_clean, locations_lines},
      {{"--format=github"}, tree_clean, github_lines("notice")},
      {{"--format=json"}, tree_clean, json_lines("converted", "converted")},
  };
  // Where wrapper() is not empty only -j8 is run, which halves the number of runs.
  const std::vector<std::string> job_counts =
      wrapper().empty() ? std::vector<std::string>{"-j1", "-j8"} : std::vector<std::string>{"-j8"};
  for (const format_case& c : cases) {
    for (const std::string& jobs : job_counts) {
      std::string what = jobs;
      for (const std::string& argument : c.arguments) what += " " + argument;
      SCOPED_TRACE(what);
      // Built anew for every run, because a case that converts leaves nothing for the next one to
      // find.
      clear_work();
      make_tree();
      std::vector<std::string> arguments = c.arguments;
      arguments.push_back(jobs);
      const run_result result = tree(arguments);
      EXPECT_EQ(result.status, c.status) << result.err;
      // Compared without any change of line ends, which holds because the test is skipped on
      // Windows.
      EXPECT_EQ(result.out, c.out);
    }
  }
}

// The report must not alter the conversion: CR LF, the absent last line end and the binary file
// all have to come through as they do without a format.
TEST_F(tree_report, a_format_in_the_convert_mode_reports_what_it_converted_and_converts_as_without_one) {
  SKIP_ON_WINDOWS("file names with a colon or a newline");
  make_tree();
  ASSERT_EQ(tree({"-q", "--format=locations"}).status, tree_clean);
  EXPECT_EQ(read_file(file("multi.c")), "hexchat_a hexchat_b HEXCHAT_C\n");
  EXPECT_EQ(read_file(file("crlf.c")), "one\r\nhexchat_x\r\n");
  EXPECT_EQ(read_file(file("no-end.c")), "line\n  hexchat-y");
  EXPECT_EQ(read_file(file("bin.o")), "\0xchat_"s);
  // A converted prefix follows an e and is guarded, so a second run finds nothing. The prefix
  // still in bin.o is not printed either, since a binary file has no locations.
  const run_result again = tree({"-q", "--format=locations"});
  EXPECT_EQ(again.status, tree_clean);
  EXPECT_EQ(again.out, "") << "a converted tree has nothing left to report";
}

TEST_F(tree_report, a_file_that_cannot_be_taken_is_an_error_in_github_and_json_and_a_message_on_standard_error) {
  put("held.c", "xchat_\n");
  // A folder under the backup's name cannot be what an interrupted conversion left, so the command
  // refuses held.c before it counts anything in it.
  fs::create_directory(file(".held.c.quorvane-backup"));
  // The text holds commas and a colon on purpose of comparison: in a GitHub message they stay as
  // they are, while in a property such as the file name they would be escaped.
  const std::string why =
      ".held.c.quorvane-backup lies beside it, not a regular file: not what an interrupted conversion leaves, so "
      "never taken for its original; both left alone";
  // The -q silences the summary, but the failure is still told on standard error, next to the line
  // GitHub reads.
  const run_result github = tree({"--check", "--format=github", "-q", "held.c"});
  EXPECT_EQ(github.status, tree_trouble);
  EXPECT_EQ(with_lf_ends(github.out), "::error file=held.c::" + why + "\n");
  EXPECT_TRUE(holds(github.err, "quorvane-tree: held.c: " + why));
  const run_result json = tree({"--check", "--format=json", "-q", "held.c"});
  EXPECT_EQ(json.status, tree_trouble);
  // The failed file shows 0 insertions although it holds a prefix, and its "error" member stands
  // between the count and the empty locations.
  EXPECT_EQ(with_lf_ends(json.out), R"({"type":"file","name":{"text":"held.c"},"action":"failed","insertions":0,"error":")" + why +
                          R"(","locations":[]})" "\n"
                          R"({"type":"summary","would_change":0,"unchanged":0,"skipped":0,"ignored":0,"failed":1,)"
                          R"("not_reached":0,"insertions":0})" "\n");
  // A PATH that is not there is no file taken, but a failure all the same.
  const std::string missing = std::strerror(ENOENT);
  // The comma is in the name to show the escape: a raw one would end the file property, so it must
  // come out as %2C.
  const run_result github_missing = tree({"--check", "--format=github", "-q", "missing,c"});
  EXPECT_EQ(github_missing.status, tree_trouble);
  EXPECT_EQ(with_lf_ends(github_missing.out), "::error file=missing%2Cc::" + missing + "\n");
  // Here the object's type is "problem" and not "file", and it has no action, insertions or
  // locations; the summary counts it under "failed" all the same.
  const run_result json_missing = tree({"--check", "--format=json", "-q", "missing,c"});
  EXPECT_TRUE(holds(with_lf_ends(json_missing.out),
                    R"({"type":"problem","name":{"text":"missing,c"},"error":")" + missing + "\"}\n"));
  EXPECT_TRUE(holds(json_missing.out, R"("failed":1,)"));
}

// One run with its standard input. The first argument also decides how the output is compared, so
// a case that checks must begin with --check or with a group of short options that starts with -c.
struct input_case {
  std::string what;
  std::vector<std::string> arguments;
  // A std::string, so that an input with a NUL byte reaches the command whole.
  std::string input;
  int status;
  std::string out;
  std::string summary;  // the summary line on standard error without its time; none where empty
};

TEST_F(tree_report, standard_input_is_converted_to_standard_output_or_checked_or_diffed_under_its_name) {
  // The hunk alone, to which each case adds its own two header lines. The unchanged line keeps its
  // CR, as a diff carries the bytes of the input.
  const std::string diff_lines = "@@ -1,2 +1,2 @@\n one\r\n-a xchat_b\n+a hexchat_b\n";
  // The start of the summary line; it is looked for inside the real one, which goes on with a
  // time.
  const std::string would_change = "quorvane-tree: 1 would change, 0 unchanged, 0 skipped, 0 failed; "
                                   "1 insertion to make";
  const std::string nothing_to_change = "quorvane-tree: 0 would change, 1 unchanged, 0 skipped, 0 failed; "
                                        "0 insertions to make";
  // A filter ends clean even when it converted something, while a check or a diff of the same
  // input reports that it would change. In "a xchat_b" the prefix is the third byte, hence 2:3
  // when a line precedes it.
  std::vector<input_case> cases{
      {"a filter converts, quietly", {"-"}, "one\r\na xchat_b\n", tree_clean, "one\r\na hexchat_b\n", ""},
      {"a name changes nothing in a filter", {"--stdin-name=src/a.c", "-"}, "XCHAT_", tree_clean, "HEXCHAT_", ""},
      {"an empty input", {"-"}, "", tree_clean, "", ""},
      {"binary input passes through", {"-"}, "a\0xchat_"s, tree_clean, "a\0xchat_"s, ""},
      {"binary input converted with -a", {"-a", "-"}, "a\0xchat_"s, tree_clean, "a\0hexchat_"s, ""},
      {"a check names standard input -", {"--check", "-"}, "a xchat_b\n", tree_would_change, "-\n", would_change},
      {"a check under a name",
       {"-c", "--stdin-name", "src/a.c", "-"},
       "a xchat_b\n",
       tree_would_change,
       "src/a.c\n",
       would_change},
      {"a check with locations under a name",
       {"-cq", "--format=locations", "--stdin-name=src/a b.c", "-"},
       "one\r\na xchat_b\n",
       tree_would_change,
       "src/a b.c:2:3: xchat_ -> hexchat_\n",
       ""},
      {"a check with JSON",
       {"-c", "--format=json", "-"},
       "xchat-",
       tree_would_change,
       R"({"type":"file","name":{"text":"-"},"action":"would_change","insertions":1,)"
       R"("locations":[{"line":1,"column":1,"found":"xchat-","becomes":"hexchat-"}]})"
       "\n"
       R"({"type":"summary","would_change":1,"unchanged":0,"skipped":0,"ignored":0,"failed":0,"not_reached":0,)"
       R"("insertions":1})"
       "\n",
       would_change},
      {"a check of what needs nothing", {"-c", "-"}, "hexchat_\n", tree_clean, "", nothing_to_change},
      {"a check of an empty input", {"-c", "-"}, "", tree_clean, "", nothing_to_change},
      {"a check of binary input",
       {"-c", "-"},
       "a\0xchat_"s,
       tree_clean,
       "",
       "quorvane-tree: 0 would change, 0 unchanged, 1 skipped, 0 failed; 0 insertions to make; "
       "1 binary file holds prefixes, which -a would convert"},
      {"a check of binary input with -a", {"-ca", "-"}, "a\0xchat_"s, tree_would_change, "-\n", would_change},
      {"a diff labelled -", {"--diff", "-"}, "one\r\na xchat_b\n", tree_would_change, "--- -\n+++ -\n" + diff_lines,
       would_change},
      {"a diff labelled with the name",
       {"-d", "--stdin-name=lib/x.c", "-"},
       "one\r\na xchat_b\n",
       tree_would_change,
       "--- lib/x.c\n+++ lib/x.c\n" + diff_lines,
       would_change},
      {"a diff of what needs nothing", {"-dq", "-"}, "hexchat_", tree_clean, "", ""},
  };
  // Only there is a backslash a separator; elsewhere it is an ordinary byte of a name, and turning
  // it into / would name another file.
  if (testing_windows()) {
    cases.push_back({"a diff labelled with a name written with backslashes, as patch reads it",
                     {"-d", "--stdin-name=lib\\sub\\x.c", "-"},
                     "one\r\na xchat_b\n",
                     tree_would_change,
                     "--- lib/sub/x.c\n+++ lib/sub/x.c\n" + diff_lines,
                     would_change});
  }
  for (const input_case& c : cases) {
    SCOPED_TRACE(c.what);
    run_options options;
    options.piped_input = c.input;
    const run_result result = tree(c.arguments, options);
    EXPECT_EQ(result.status, c.status) << result.err;
    // A check prints lines, ended as the system ends them; a filter and a diff print bytes.
    const bool lines = c.arguments.front().starts_with("-c") || c.arguments.front() == "--check";
    EXPECT_EQ(lines ? with_lf_ends(result.out) : result.out, c.out);
    // The comparison above hides how lines end, so the raw output is looked at once more for CR
    // LF. An empty output has no line to judge.
    if (lines && testing_windows() && !result.out.empty()) {
      EXPECT_TRUE(holds(result.out, "\r\n")) << "lines end in CR LF there";
    }
    // An empty summary means that nothing at all may reach standard error, which covers filters
    // and runs with -q.
    if (c.summary.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_TRUE(holds(summary_of(result.err), c.summary));
    }
    // The folder is not cleared between cases, so a file made by any of them, for instance under
    // the name given with --stdin-name, would be found here.
    EXPECT_EQ(work_files(), std::vector<std::string>{}) << "standard input is no file to write";
  }
}

TEST_F(tree_report, a_file_named_dash_is_still_reached_as_dot_slash_dash) {
  put("-", "xchat_\n");
  const run_result result = tree({"--check", "./-"});
  EXPECT_EQ(result.status, tree_would_change) << result.err;
  // The name is printed with the ./ it was given, so a caller can hand it back without its being
  // read as standard input.
  EXPECT_EQ(result.out, "./-" + line_end);
  run_options options;
  // The input holds no prefix while the file named - does, so a clean status can only come from
  // reading the input.
  options.piped_input = "nothing\n";
  EXPECT_EQ(tree({"--check", "-q", "-"}, options).status, tree_clean) << "a lone - is standard input";
}

TEST_F(tree_report, colours_diffs_and_locations_when_asked_and_never_in_a_pipe_unless_asked) {
  put("a.c", "int xchat_a;\n");
  const std::string plain_diff = "--- a.c\n+++ a.c\n@@ -1 +1 @@\n-int xchat_a;\n+int hexchat_a;\n";
  const std::string plain_locations = "a.c:1:5: xchat_ -> hexchat_\n";
  // Each coloured piece is closed by its reset before the newline, so colour never runs on into
  // the next line. In a location the name, the two numbers and the found prefix are coloured, the
  // colons and the new form are not. Output is captured here, not shown on a terminal, so auto
  // must give the same plain bytes as never.
  const std::vector<format_case> cases{
      {{"-dq", "--color=always"}, tree_would_change,
       "\033[1m--- a.c\033[m\n\033[1m+++ a.c\033[m\n\033[36m@@ -1 +1 @@\033[m\n\033[31m-int xchat_a;\033[m\n"
       "\033[32m+int hexchat_a;\033[m\n"},
      {{"-cq", "--format=locations", "--color=always"}, tree_would_change,
       "\033[35ma.c\033[m:\033[32m1\033[m:\033[32m5\033[m: \033[1;31mxchat_\033[m -> hexchat_\n"},
      {{"-dq"}, tree_would_change, plain_diff},
      {{"-dq", "--color=auto"}, tree_would_change, plain_diff},
      {{"-dq", "--color=never"}, tree_would_change, plain_diff},
      {{"-cq", "--format=locations", "--color=auto"}, tree_would_change, plain_locations},
      {{"-cq", "--color=always"}, tree_would_change, "a.c\n"},  // names stay plain, for scripts
  };
  for (const format_case& c : cases) {
    std::string what;
    for (const std::string& argument : c.arguments) what += " " + argument;
    SCOPED_TRACE(what);
    // These runs only check or diff and leave a.c as it was, so the file made at the start serves
    // every case.
    const run_result result = tree(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    // A diff is bytes as they are; other lines end as the system's do.
    EXPECT_EQ(c.arguments[0] == "-dq" ? result.out : with_lf_ends(result.out), c.out);
  }
}

TEST_F(tree_report, verbose_names_each_entry_passed_by_once_with_why_in_name_order) {
  SKIP_ON_WINDOWS("FIFOs or symbolic links made by a test");
  // The least of a .git folder that is taken for a repository, so that no git is needed.
  for (const char* made : {".git/info", ".git/objects", ".git/refs"}) fs::create_directories(file(made));
  put(".git/HEAD", "ref: refs/heads/main\n");
  // The comment takes the first line, so the pattern is on the second and the reason must read
  // .gitignore:2.
  put(".gitignore", "# what the build makes\nbuild/\n");
  // The second pattern takes keep.o back out of the first, so of the two object files only x.o is
  // passed by. Both patterns reach only below sub, which is why bin.o in the top folder is told as
  // binary and not as ignored.
  put("sub/.gitignore", "*.o\n!keep.o\n");
  put("sub/keep.o", "xchat_\n");
  put("sub/x.o", "xchat_\n");
  put("a.c", "xchat_\n");
  put("bin.o", "\0xchat_"s);
  // An ignored folder is told once by its own name; the file in it, though it holds a prefix, must
  // not appear.
  put("build/out.c", "xchat_\n");
  put(".hg/store", "xchat_\n");
  put("lib/v.c", "xchat_\n");
  put("e.h", "xchat_\n");
  fs::create_symlink("a.c", file("link.c"));
  // Opening a FIFO to read waits for a writer, and there is none, so the command has to tell it by
  // its type and pass it by unopened.
  ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);

  const run_result result = tree({"-cv", "--exclude=*.h", "--exclude-dir=lib"});
  EXPECT_EQ(result.status, tree_would_change) << result.err;
  EXPECT_EQ(result.out, "a.c\nsub/keep.o\n");
  // The summary is the last message and carries a time, so the text is cut where that message
  // starts and the rest can be compared exactly.
  const std::string told = result.err.substr(0, result.err.rfind("quorvane-tree: ", result.err.size() - 2));
  // The whole text is compared, which also shows that no entry is told twice and that the files
  // taken, a.c and sub/keep.o, are not told.
  EXPECT_EQ(told,
            "quorvane-tree: .git: passed by: git's repository\n"
            "quorvane-tree: .hg: passed by: a version control folder\n"
            "quorvane-tree: bin.o: passed by: binary (holds a NUL byte); -a would convert it\n"
            "quorvane-tree: build: passed by: ignored by .gitignore:2:build/\n"
            "quorvane-tree: e.h: passed by: excluded by --exclude=*.h\n"
            "quorvane-tree: fifo: passed by: not a regular file or folder\n"
            "quorvane-tree: lib: passed by: excluded by --exclude-dir=lib\n"
            "quorvane-tree: link.c: passed by: a symbolic link, not followed\n"
            "quorvane-tree: sub/x.o: passed by: ignored by sub/.gitignore:1:*.o\n");

  // With an --include, a file that matches none is passed by, though no rule excludes it by name.
  const run_result included = tree({"-cvq", "--include=sub/*"});
  EXPECT_TRUE(holds(included.err, "quorvane-tree: a.c: passed by: matched by no --include\n"));
  EXPECT_EQ(included.out, "sub/keep.o\n");

  // Each object carries a fixed word as its reason, for programs, and the sentence of the plain
  // message as its "why", for people.
  const run_result json = tree({"-cvq", "--format=json", "--exclude-dir=lib"});
  for (const char* object :
       {R"({"type":"passed_by","name":{"text":".git"},"reason":"version_control","why":"git's repository"})",
        R"({"type":"passed_by","name":{"text":"build"},"reason":"ignored","why":"ignored by .gitignore:2:build/"})",
        R"({"type":"passed_by","name":{"text":"lib"},"reason":"excluded","why":"excluded by --exclude-dir=lib"})",
        R"({"type":"passed_by","name":{"text":"link.c"},"reason":"link","why":"a symbolic link, not followed"})",
        R"({"type":"passed_by","name":{"text":"fifo"},"reason":"special","why":"not a regular file or folder"})"}) {
    // The newline is part of what is looked for, so the object must end its line and have no
    // further members.
    EXPECT_TRUE(holds(json.out, std::string(object) + "\n"));
  }
  // The entries passed by are mixed in with the files by name and not gathered before or after
  // them.
  EXPECT_LT(json.out.find(R"("text":"a.c")"), json.out.find(R"("text":"build")")) << "in name order";

  // Without -q there is still a summary, so the test looks for the phrase instead of expecting an
  // empty standard error.
  const run_result quiet = tree({"-c", "--exclude-dir=lib"});
  EXPECT_EQ(quiet.err.find("passed by"), std::string::npos) << "without -v nothing is told";
}

TEST_F(tree_report, verbose_names_the_ignore_file_with_the_separators_of_the_name_beside_it) {
  for (const char* made : {".git/info", ".git/objects", ".git/refs"}) fs::create_directories(file(made));
  put(".git/HEAD", "ref: refs/heads/main\n");
  put("sub/.gitignore", "deep/*.o\n");
  put("sub/deep/x.o", "xchat_\n");
  put("sub/a.c", "xchat_\n");
  struct written_case {
    std::vector<std::string> paths;
    std::string told;  // the pattern keeps its own `/`
  };
  // Without a PATH, or with a bare sub, the command joins the names itself and uses the system's
  // separator. With sub/ the caller has written a slash, and both the entry and its ignore file
  // keep to it, so that case expects / on every system.
  const written_case cases[] = {
      {{}, as_printed("sub/deep/x.o") + ": passed by: ignored by " + as_printed("sub/.gitignore") + ":1:deep/*.o"},
      {{"sub"}, as_printed("sub/deep/x.o") + ": passed by: ignored by " + as_printed("sub/.gitignore") + ":1:deep/*.o"},
      {{"sub/"}, "sub/deep/x.o: passed by: ignored by sub/.gitignore:1:deep/*.o"},
  };
  for (const written_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.paths));
    std::vector<std::string> arguments{"-cvq"};
    arguments.insert(arguments.end(), c.paths.begin(), c.paths.end());
    const run_result result = tree(arguments);
    // sub/a.c is matched by no pattern and holds a prefix, so every run still has something to
    // change.
    EXPECT_EQ(result.status, tree_would_change) << result.err;
    EXPECT_TRUE(holds(with_lf_ends(result.err), "quorvane-tree: " + c.told + "\n")) << result.err;
  }
}

}  // namespace
