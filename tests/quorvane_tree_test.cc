// Starts the built tree command in a folder of temporary files and checks what a caller sees:
// which files it takes and the names it prints them under, its modes and their statuses, what it
// writes and what it leaves alone, and how it shares files, memory and signals with other runs.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "program_run.h"
#include "tree_run.h"

namespace {

using namespace program_testing;

// A file a conversion names and leaves alone, whatever its size: beside it, under its backup's
// name, lies a file that others may read, which no run makes.
void plant_foreign_backup(const fs::path& path) {
  write_file(path, "int xchat_x;\n");
  const fs::path backup = path.parent_path() / ("." + path.filename().string() + ".quorvane-backup");
  write_file(backup, "int xchat_x;\n");
  fs::permissions(backup, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// Its failure, as the run names it.
std::string foreign_backup_failure(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string backup = slash == std::string::npos ? "." + name + ".quorvane-backup"
                                                        : name.substr(0, slash + 1) + "." + name.substr(slash + 1) + ".quorvane-backup";
  return "quorvane-tree: " + name + ": " + backup + " lies beside it, not readable and writable by its owner alone";
}

const std::string try_help = "Try 'quorvane-tree --help' for more information." + line_end;

// A name with a number in it, built up by appending, as GCC 12 misreads "literal" + std::string
// as an overlapping copy (-Wrestrict).
std::string numbered(const std::string& before, std::size_t number, const std::string& after) {
  std::string name = before;
  name += std::to_string(number);
  name += after;
  return name;
}

// Dates a file back to 2001, so that a write would show in its modification time at any clock
// resolution.
void date_back(const fs::path& path) {
  const timespec old{978307200, 0};
  const timespec both[2] = {old, old};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), both, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// --- Which files the walk takes, and the names it prints them under --------------------------------

TEST_F(tree_run, takes_the_regular_files_below_each_path_by_the_names_it_reached_them_by) {
  SKIP_ON_WINDOWS("symbolic links made by this test");
  make_walk_tree();
  const std::vector<walk_case> cases{
      {"no PATH: the current folder, printed without ./",
       {},
       {"0-io.c", "a.h", "src/b.c", "src/sub/deep.h", "src/vendor/v.c"},
       "5 would change, 0 unchanged, 4 skipped, 0 failed; 5 insertions to make; "
       "1 binary file holds prefixes, which -a would convert"},
      {". as given",
       {"."},
       {"./0-io.c", "./a.h", "./src/b.c", "./src/sub/deep.h", "./src/vendor/v.c"},
       "5 would change"},
      {"a folder",
       {"src"},
       {"src/b.c", "src/io.c", "src/sub/deep.h", "src/vendor/v.c"},
       "4 would change, 0 unchanged, 2 skipped"},
      {"a folder with a slash",
       {"src/"},
       {"src/b.c", "src/io.c", "src/sub/deep.h", "src/vendor/v.c"},
       "4 would change"},
      {"a file as given", {"./a.h"}, {"./a.h"}, "1 would change, 0 unchanged, 0 skipped"},
      {"paths in any order, the names sorted", {"src/sub", "-a", "a.h"}, {"a.h", "src/sub/deep.h"}, "2 would change"},
      {"a PATH that is a link to a folder is followed",
       {"link-to-src"},
       {"link-to-src/b.c", "link-to-src/io.c", "link-to-src/sub/deep.h", "link-to-src/vendor/v.c"},
       "4 would change"},
      {"a PATH that is a link to a file is followed", {"src/link-to-file"}, {"src/link-to-file"}, "1 would change"},
      {"-a takes the binary file too",
       {"-a"},
       {"0-io.c", "a.h", "bin.o", "src/b.c", "src/sub/deep.h", "src/vendor/v.c"},
       "6 would change, 0 unchanged, 3 skipped, 0 failed; 6 insertions to make"},
      {"--include, given twice",
       {"--include=*.h", "--include", "b.?"},
       {"a.h", "src/b.c", "src/sub/deep.h"},
       "3 would change"},
      {"--exclude, given twice", {"--exclude=*.h", "--exclude=v*"}, {"0-io.c", "src/b.c"}, "2 would change"},
      {"--exclude-dir, given twice",
       {"--exclude-dir=sub", "--exclude-dir", "vend*"},
       {"0-io.c", "a.h", "src/b.c"},
       "3 would change"},
      {"an include and an exclude",
       {"--include=*.c", "--exclude=io.c"},
       {"0-io.c", "src/b.c", "src/vendor/v.c"},
       "3 would change"},
      {"a file named is taken whatever the globs",
       {"--include=*.c", "--exclude=a.h", "a.h", "src/sub"},
       {"a.h"},
       "1 would change"},
      {"globs match base names only", {"--exclude=src", "--include=src*", "src"}, {}, "0 would change"},
  };
  for (const walk_case& walked : cases) expect_walk(walked);
}

TEST_F(tree_run, takes_a_file_reached_by_several_names_once_under_the_first_of_them_in_sorted_order) {
  SKIP_ON_WINDOWS("symbolic links made by this test");
  make_walk_tree();
  const std::vector<walk_case> cases{
      {"hard links in one walk",
       {"--include=*.h", "--include=*io.c"},
       {"0-io.c", "a.h", "src/sub/deep.h"},
       "3 would change"},
      {"a folder given twice",
       {"src", "src"},
       {"src/b.c", "src/io.c", "src/sub/deep.h", "src/vendor/v.c"},
       "4 would change, 0 unchanged, 2 skipped"},
      {"a folder given under two names",
       {"src", "./src"},
       {"./src/b.c", "./src/io.c", "./src/sub/deep.h", "./src/vendor/v.c"},
       "4 would change, 0 unchanged, 2 skipped"},
      {"a folder and a link to it",
       {"src", "link-to-src"},
       {"link-to-src/b.c", "link-to-src/io.c", "link-to-src/sub/deep.h", "link-to-src/vendor/v.c"},
       "4 would change, 0 unchanged, 2 skipped"},
      {"a folder and one below it",
       {".", "./src/sub", "src/sub"},
       {"./0-io.c", "./a.h", "./src/b.c", "./src/sub/deep.h", "./src/vendor/v.c"},
       "5 would change, 0 unchanged, 4 skipped"},
      {"a file and a link to it",
       {"src/link-to-file", "a.h", "z-hard.h"},
       {"a.h"},
       "1 would change, 0 unchanged, 0 skipped"},
  };
  for (const walk_case& walked : cases) expect_walk(walked);
  // Converted, as checked, under the first name alone.
  const run_result result = tree({"-l0", ".", "src", "link-to-src", "a.h", "z-hard.h", "src/link-to-file"});
  EXPECT_EQ(result.status, tree_clean) << result.err;
  EXPECT_EQ(result.out, nul_ended({"./0-io.c", "./a.h", "./src/b.c", "./src/sub/deep.h", "./src/vendor/v.c"}));
  for (const char* name : {"a.h", "src/io.c", "src/b.c", "src/sub/deep.h", "src/vendor/v.c"}) {
    EXPECT_EQ(read_file(file(name)), "int hexchat_x;\n") << name;
  }
}

TEST_F(tree_run, takes_a_large_folder_given_under_two_names_whole_under_the_first) {
  // More files than the job that lists a folder takes itself: the rest are handed out in
  // batches, which the folder's second listing, under its other name, must neither lose nor take
  // under that name. Which listing comes first is up to the jobs, so each order runs a few times.
  std::vector<std::string> names;
  for (int n = 0; n < 200; ++n) {
    char made[16];  // not "f" + a number, which GCC 12 takes for an overlapping copy
    (void)std::snprintf(made, sizeof made, "f%d.c", 1000 + n);
    const std::string name = made;
    put("big/" + name, "int xchat_x;\n");
    names.push_back("./big/" + name);
  }
  // Under valgrind or an emulator, which are slow, one round will do.
  const int rounds = wrapper().empty() ? 3 : 1;
  for (int round = 0; round < rounds; ++round) {
    expect_walk({"the other name first", {"big", "./big"}, names, "200 would change, 0 unchanged, 0 skipped"});
    expect_walk({"the first name first", {"./big", "big"}, names, "200 would change, 0 unchanged, 0 skipped"});
  }
}

TEST_F(tree_run, leaves_alone_what_links_met_in_the_walk_lead_to_and_converts_through_a_linked_path) {
  SKIP_ON_WINDOWS("symbolic links made by this test");
  put("outside/file.h", "xchat_\n");
  put("outside/folder/below.h", "xchat_\n");
  put("tree/own.h", "xchat_\n");
  fs::create_symlink("../outside/file.h", file("tree/link-to-file"));
  fs::create_directory_symlink("../outside/folder", file("tree/link-to-folder"));
  fs::create_directory_symlink(".", file("tree/loop"));

  const std::optional<run_result> walked = finish_within(start_tree({"-l", "tree"}), 10);
  ASSERT_TRUE(walked) << "a link to its own folder kept the walk going";
  EXPECT_EQ(walked->status, tree_clean) << walked->err;
  EXPECT_EQ(walked->out, "tree/own.h\n");
  EXPECT_TRUE(holds(summary_of(walked->err), "1 converted, 0 unchanged, 3 skipped, 0 failed"));
  EXPECT_EQ(read_file(file("outside/file.h")), "xchat_\n");
  EXPECT_EQ(read_file(file("outside/folder/below.h")), "xchat_\n");

  const run_result through = tree({"-l", "tree/link-to-file", "tree/link-to-folder"});
  EXPECT_EQ(through.status, tree_clean) << through.err;
  EXPECT_EQ(through.out, "tree/link-to-file\ntree/link-to-folder/below.h\n");
  EXPECT_EQ(read_file(file("outside/file.h")), "hexchat_\n");
  EXPECT_EQ(read_file(file("outside/folder/below.h")), "hexchat_\n");
  EXPECT_TRUE(fs::is_symlink(file("tree/link-to-file")));
  EXPECT_TRUE(fs::is_symlink(file("tree/link-to-folder")));
}

// A socket made by binding one, as a server would leave it behind.
bool make_socket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound =
      descriptor >= 0 && bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (descriptor >= 0) (void)close(descriptor);
  return bound;
}

// A FIFO without a writer would hold an open that waits for one for ever.
TEST_F(tree_run, passes_fifos_sockets_and_devices_by_without_waiting_and_refuses_one_named) {
  SKIP_ON_WINDOWS("FIFOs, sockets or devices");
  put("src/a.c", "xchat_\n");
  ASSERT_EQ(mkfifo(file("src/fifo").c_str(), 0600), 0);
  ASSERT_TRUE(make_socket(file("src/socket")));
  std::vector<std::string> special{"src/fifo", "src/socket"};
  // Only root may make a device; /dev/null stands in for one named.
  if (mknod(file("src/device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) special.emplace_back("src/device");
  const std::string skipped = std::to_string(special.size()) + " skipped";

  const std::optional<run_result> walked = finish_within(start_tree({"--check", "-0", "src"}), 10);
  ASSERT_TRUE(walked) << "the walk waited on a special file";
  EXPECT_EQ(walked->status, tree_would_change) << walked->err;
  EXPECT_EQ(walked->out, nul_ended({"src/a.c"}));
  EXPECT_TRUE(holds(summary_of(walked->err), "1 would change, 0 unchanged, " + skipped + ", 0 failed"));

  special.emplace_back("/dev/null");
  for (const std::string& name : special) {
    SCOPED_TRACE(name + " named");
    const std::optional<run_result> named = finish_within(start_tree({"-l", name, "src/a.c"}), 10);
    ASSERT_TRUE(named) << "the run waited on a special file";
    EXPECT_EQ(named->status, tree_trouble);
    EXPECT_EQ(named->out, "src/a.c\n");
    EXPECT_TRUE(holds(named->err, "quorvane-tree: " + name + ": not a regular file\n")) << named->err;
    EXPECT_EQ(read_file(file("src/a.c")), "hexchat_\n");
    write_file(file("src/a.c"), "xchat_\n");
  }
  // A list names what git tracks, and git tracks no special file: one listed is passed by.
  write_file(root_ / "list", "src/fifo"s + '\0' + "src/a.c");
  const std::optional<run_result> listed = finish_within(start_tree({"--files0-from", (root_ / "list").string()}), 10);
  ASSERT_TRUE(listed) << "the run waited on a listed FIFO";
  EXPECT_EQ(listed->status, tree_clean) << listed->err;
  EXPECT_TRUE(holds(summary_of(listed->err), "1 converted, 0 unchanged, 1 skipped, 0 failed")) << listed->err;
  EXPECT_EQ(read_file(file("src/a.c")), "hexchat_\n");
}

// --- The modes, their output and their statuses -------------------------------------------------

// Names are printed as the system's users write them: a PATH as given, never with a separator
// doubled, and its files joined to it in the style it was written in.
struct separator_case {
  std::string behaviour;
  std::vector<std::string> arguments;
  std::vector<std::string> names;  // printed, in this order
  bool windows_only;               // a `\` is part of a name elsewhere
};

void PrintTo(const separator_case& c, std::ostream* out) { *out << c.behaviour; }

class separators : public tree_run, public testing::WithParamInterface<separator_case> {};

// Wine's drive Z: is the root of the file system it runs on.
std::string on_drive_z(const std::string& posix_path) {
  std::string path = "Z:" + posix_path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

TEST_P(separators, join_a_name_to_its_folder_in_the_style_the_path_was_written_in) {
  separator_case c = GetParam();
  if (c.windows_only && !testing_windows()) GTEST_SKIP() << "`\\` separates names only on Windows";
  put("lib/curlx/base64.c", "int xchat_x;\n");
  put("lib/curlx/sub/deep.h", "int xchat_x;\n");
  const std::string absolute = on_drive_z(work_.string());
  for (std::string& argument : c.arguments) argument = std::regex_replace(argument, std::regex("^ABSOLUTE"), absolute);
  for (std::string& name : c.names) name = std::regex_replace(name, std::regex("^ABSOLUTE"), absolute);
  std::vector<std::string> arguments{"--check", "-0"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const run_result result = tree(arguments);
  EXPECT_EQ(result.status, tree_would_change) << result.err;
  EXPECT_EQ(result.out, nul_ended(c.names));
}

INSTANTIATE_TEST_SUITE_P(
    cases, separators,
    testing::Values(
        separator_case{"below the current folder, in the system's style",
                       {},
                       {as_printed("lib/curlx/base64.c"), as_printed("lib/curlx/sub/deep.h")},
                       false},
        separator_case{"a folder written with backslashes and one at its end",
                       {".\\lib\\curlx\\"},
                       {".\\lib\\curlx\\base64.c", ".\\lib\\curlx\\sub\\deep.h"},
                       true},
        separator_case{"a folder written with a backslash",
                       {"lib\\curlx"},
                       {"lib\\curlx\\base64.c", "lib\\curlx\\sub\\deep.h"},
                       true},
        separator_case{"a folder written from its drive",
                       {"ABSOLUTE\\lib"},
                       {"ABSOLUTE\\lib\\curlx\\base64.c", "ABSOLUTE\\lib\\curlx\\sub\\deep.h"},
                       true},
        separator_case{"the current folder of a drive, named by the drive alone",
                       {"Z:"},
                       {"Z:lib\\curlx\\base64.c", "Z:lib\\curlx\\sub\\deep.h"},
                       true},
        separator_case{"a folder written without a separator",
                       {"lib"},
                       {as_printed("lib/curlx/base64.c"), as_printed("lib/curlx/sub/deep.h")},
                       false},
        separator_case{"a folder written with slashes and one at its end",
                       {"lib/curlx/"},
                       {"lib/curlx/base64.c", "lib/curlx/sub/deep.h"},
                       false},
        separator_case{"a folder written with a slash", {"lib/curlx"}, {"lib/curlx/base64.c", "lib/curlx/sub/deep.h"}, false},
        separator_case{"a folder written with several slashes at its end, shown with one",
                       {"lib/curlx//"},
                       {"lib/curlx/base64.c", "lib/curlx/sub/deep.h"},
                       false},
        separator_case{"a folder written with several backslashes at its end, shown with one",
                       {"lib\\curlx\\\\"},
                       {"lib\\curlx\\base64.c", "lib\\curlx\\sub\\deep.h"},
                       true},
        separator_case{"a folder written in both styles, ending in a slash",
                       {"lib\\curlx/"},
                       {"lib\\curlx/base64.c", "lib\\curlx/sub/deep.h"},
                       true},
        separator_case{"a folder written in both styles, ending in a backslash",
                       {"lib/curlx\\"},
                       {"lib/curlx\\base64.c", "lib/curlx\\sub\\deep.h"},
                       true}));

// Every line on either stream ends as the system's console tools end theirs: in CR LF on Windows.
// A diff and NUL-ended names are bytes that other tools read, and stay as they are.
struct line_end_case {
  std::string behaviour;
  std::vector<std::string> arguments;
  bool on_standard_output;  // else standard error
  bool as_bytes;            // no CR added to any line
  std::optional<std::string> piped_input = std::nullopt;
};

void PrintTo(const line_end_case& c, std::ostream* out) { *out << c.behaviour; }

class line_ends : public tree_run, public testing::WithParamInterface<line_end_case> {};

TEST_P(line_ends, are_those_of_the_system_but_in_a_diff_and_nul_ended_names) {
  const line_end_case& c = GetParam();
  put("sub/a.c", "int xchat_x;\nint y;\n");
  put("sub/b.c", "int xchat_x;\n");
  run_options options;
  options.piped_input = c.piped_input;
  const run_result result = tree(c.arguments, options);
  const std::string& text = c.on_standard_output ? result.out : result.err;
  ASSERT_FALSE(text.empty()) << "nothing printed there";
  if (c.as_bytes) {
    EXPECT_EQ(text.find('\r'), std::string::npos) << testing::PrintToString(text);
    return;
  }
  std::size_t lines = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', end + 1), ++lines) {
    EXPECT_EQ(text.compare(end + 1 - line_end.size(), line_end.size(), line_end), 0)
        << "line " << lines + 1 << " of " << testing::PrintToString(text);
  }
  EXPECT_EQ(text.substr(text.size() - 1), "\n") << "the last line has no end";
  if (!testing_windows()) {
    EXPECT_EQ(text.find('\r'), std::string::npos) << testing::PrintToString(text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, line_ends,
    testing::Values(line_end_case{"names that would change", {"--check", "sub"}, true, false},
                    line_end_case{"names converted", {"--list", "sub"}, true, false},
                    line_end_case{"the summary", {"--check", "sub"}, false, false},
                    line_end_case{"a message for a PATH that is not there, and the summary", {"missing", "sub"}, false,
                                  false},
                    line_end_case{"a command line refused", {"--no-such-option"}, false, false},
                    line_end_case{"--help", {"--help"}, true, false},
                    line_end_case{"--version", {"--version"}, true, false},
                    line_end_case{"standard input's name, would it change", {"--check", "-"}, true, false, "xchat_\n"},
                    line_end_case{"standard input's locations", {"--check", "--format=locations", "-"}, true, false,
                                  "xchat_\n"},
                    line_end_case{"the summary of standard input", {"--check", "-"}, false, false, "xchat_\n"},
                    line_end_case{"a diff", {"--diff", "sub"}, true, true},
                    line_end_case{"a diff of standard input", {"--diff", "-"}, true, true, "xchat_\n"},
                    line_end_case{"standard input converted", {"-"}, true, true, "xchat_\n"},
                    line_end_case{"NUL-ended names", {"--check", "-0", "sub"}, true, true}));

// Deep trees of long names pass Windows' old limit of 260 characters: a PATH and the names in a
// list that long are opened, and printed as given.
TEST_F(tree_run, converts_below_a_path_and_from_a_list_longer_than_300_characters) {
  std::string deep;
  for (int depth = 0; depth < 4; ++depth) deep += std::string(80, 'd') + std::to_string(depth) + "/";
  put(deep + "sub/a.c", "int xchat_x;\n");
  put(deep + "listed.c", "int xchat_x;\n");
  const std::string path = (work_ / deep).string();
  ASSERT_GT(path.size(), 300U);

  const run_result walked = tree({"--list", "--exclude=listed.c", path});
  EXPECT_EQ(walked.status, tree_clean) << walked.err;
  EXPECT_EQ(walked.out, path + "sub/a.c" + line_end);
  EXPECT_EQ(read_file(file(deep + "sub/a.c")), "int hexchat_x;\n");

  run_options listing;
  listing.piped_input = deep + "listed.c" + '\0';
  const run_result listed = tree({"--list", "--files0-from=-"}, listing);
  EXPECT_EQ(listed.status, tree_clean) << listed.err;
  EXPECT_EQ(listed.out, deep + "listed.c" + line_end);
  EXPECT_EQ(read_file(file(deep + "listed.c")), "int hexchat_x;\n");
}

TEST_F(tree_run, each_mode_prints_what_it_says_writes_only_when_converting_and_ends_with_its_status) {
  struct mode_case {
    std::vector<std::string> arguments;
    bool converted_first;  // the tree was converted before, and nothing would change
    int status;
    std::string out;
    bool writes;  // converts the two files that hold a prefix
  };
  const std::string names = "a.h" + line_end + as_printed("src/b.c") + line_end;
  const std::string diff_of_a = "--- a.h\n+++ a.h\n@@ -1 +1 @@\n-xchat_\n+hexchat_\n";
  const std::string diff_of_both =
      diff_of_a +
      "--- src/b.c\n+++ src/b.c\n@@ -1,2 +1,2 @@\n-int xchat_b;\n-XCHAT_\n"
      "\\ No newline at end of file\n+int hexchat_b;\n+HEXCHAT_\n\\ No newline at end of file\n";
  const std::vector<mode_case> cases{
      {{}, false, tree_clean, "", true},
      {{"-l"}, false, tree_clean, names, true},
      {{"--list", "--null"}, false, tree_clean, nul_ended({"a.h", as_printed("src/b.c")}), true},
      {{"-l0q"}, true, tree_clean, "", false},
      {{"--check"}, false, tree_would_change, names, false},
      {{"-c0"}, false, tree_would_change, nul_ended({"a.h", as_printed("src/b.c")}), false},
      {{"-cl"}, false, tree_would_change, names, false},
      {{"-c"}, true, tree_clean, "", false},
      {{"--diff", "a.h"}, false, tree_would_change, diff_of_a, false},
      {{"-dc0", "-j2"}, false, tree_would_change, diff_of_both, false},
      {{"-d"}, true, tree_clean, "", false},
  };
  for (const mode_case& mode : cases) {
    std::string what = mode.converted_first ? "over a converted tree:" : "";
    for (const std::string& argument : mode.arguments) what += " " + argument;
    SCOPED_TRACE(what);
    clear_work();
    put("a.h", "xchat_\n");
    put("src/b.c", "int xchat_b;\nXCHAT_");
    put("src/plain.c", "int plain;\n");
    if (mode.converted_first) {
      ASSERT_EQ(tree({"-q"}).status, tree_clean);
    }
    for (const char* name : {"a.h", "src/b.c", "src/plain.c"}) date_back(file(name));
    const auto before = snapshot(work_);

    const run_result result = tree(mode.arguments);
    EXPECT_EQ(result.status, mode.status) << result.err;
    EXPECT_EQ(result.out, mode.out);
    if (mode.writes) {
      EXPECT_EQ(read_file(file("a.h")), "hexchat_\n");
      EXPECT_EQ(read_file(file("src/b.c")), "int hexchat_b;\nHEXCHAT_");
    } else {
      EXPECT_EQ(snapshot(work_), before) << "a run that had nothing to write changed a file or its times";
    }
  }
}

TEST_F(tree_run, a_diff_applied_by_patch_in_the_folder_of_the_run_gives_exactly_the_converted_tree) {
  SKIP_ON_WINDOWS("file names with tabs or quotes");
  if (run_tool({"patch", "--version"}, root_, "/dev/null") != 0) GTEST_SKIP() << "patch is not installed";
  const sample large = source_sample(3 << 20);
  std::string far_apart;
  for (int line = 0; line < 40; ++line)
    far_apart += line % 9 == 4 ? "xchat_" + std::to_string(line) + "\n" : "context\n";
  const std::vector<std::pair<std::string, std::string>> files{
      {"plain.c", "int plain;\n"},
      {"crlf.c", "int xchat_a;\r\nint b;\r\n"},
      {"no end.h", "one\ntwo\nXCHAT_END"},
      {"tab\tand \"quote\".h", "xchat-x\n"},
      {"sub/far_apart.c", far_apart},
      {"sub/deeper/large.c", large.original},
      {"-dash.c", "xchat_\n"},
  };
  for (const std::vector<std::string>& paths :
       {std::vector<std::string>{}, {"."}, {"sub", "./plain.c", "-j1", "--", "-dash.c"}}) {
    SCOPED_TRACE(paths.empty() ? "no PATH" : paths[0]);
    clear_work();
    for (const auto& [name, bytes] : files) put(name, bytes);
    fs::remove_all(root_ / "patched");
    fs::copy(work_, root_ / "patched", fs::copy_options::recursive);

    std::vector<std::string> arguments{"--diff"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    const run_result diff = tree(arguments);
    EXPECT_EQ(diff.status, tree_would_change) << diff.err;
    write_file(root_ / "changes.diff", diff.out);
    ASSERT_EQ(run_tool({"patch", "-s", "-p0"}, root_ / "patched", root_ / "changes.diff"), 0)
        << diff.out.substr(0, 2000);

    arguments[0] = "-q";
    ASSERT_EQ(tree(arguments).status, tree_clean);
    for (const auto& [name, bytes] : files) {
      const std::string patched = read_file(root_ / "patched" / name);
      EXPECT_TRUE(patched == read_file(file(name))) << name << ": " << patched.size() << " bytes after patch";
    }
  }
}

TEST_F(tree_run, converts_exactly_the_files_listed_in_files0_from_by_their_names_there) {
  SKIP_ON_WINDOWS("file names with line ends");
  put("a.h", "xchat_\n");
  put("sub/b.c", "xchat_\n");
  put("sub/not-listed.c", "xchat_\n");
  put("with space\nand line.h", "xchat_\n");
  fs::create_hard_link(file("a.h"), file("sub/hard.h"));
  const std::string list = "sub/b.c"s + '\0' + "./a.h" + '\0' + "with space\nand line.h" + '\0' + "sub/hard.h";
  write_file(root_ / "list", list);
  const std::vector<std::string> listed{"./a.h", "sub/b.c", "with space\nand line.h"};
  struct list_case {
    std::string what;
    std::vector<std::string> arguments;
    std::optional<std::string> piped;
    std::vector<std::string> names;
    int status;
    std::string error;  // the line on standard error
  };
  const std::vector<list_case> cases{
      {"a list file", {"--files0-from", (root_ / "list").string()}, std::nullopt, listed, tree_would_change, ""},
      {"standard input, the globs choosing among its names",
       {"--files0-from=-", "--include=*.h", "--exclude-dir=sub"},
       list,
       {"./a.h", "with space\nand line.h"},
       tree_would_change,
       ""},
      {"an empty list", {"--files0-from=-"}, "", {}, tree_clean, ""},
      {"a folder listed (a submodule) is passed by", {"--files0-from=-"}, "sub"s + '\0' + "a.h", {"a.h"}, tree_would_change, ""},
      {"a name that is not there",
       {"--files0-from=-"},
       "a.h"s + '\0' + "gone.h" + '\0',
       {"a.h"},
       tree_trouble,
       "quorvane-tree: gone.h: " + std::string(std::strerror(ENOENT)) + "\n"},
      {"an empty name, as GNU tools have it",
       {"--files0-from=-"},
       "a.h"s + '\0' + '\0' + "sub/b.c",
       {"a.h", "sub/b.c"},
       tree_trouble,
       "quorvane-tree: -:2: invalid zero-length file name\n"},
      {"names ended by line ends, as git ls-files without -z gives them",
       {"--files0-from=-"},
       "a.h\nsub/b.c\n",
       {},
       tree_trouble,
       "quorvane-tree: -: no NUL byte in the list: names must end in one (git ls-files -z, find -print0)\n"},
      {"a list that is not there",
       {"--files0-from=missing"},
       std::nullopt,
       {},
       tree_trouble,
       "quorvane-tree: missing: " + std::string(std::strerror(ENOENT)) + "\n"},
  };
  for (const list_case& listing : cases) {
    SCOPED_TRACE(listing.what);
    run_options options;
    options.piped_input = listing.piped;
    std::vector<std::string> arguments{"-c0"};
    arguments.insert(arguments.end(), listing.arguments.begin(), listing.arguments.end());
    const run_result result = tree(arguments, options);
    EXPECT_EQ(result.status, listing.status) << result.err;
    EXPECT_EQ(result.out, nul_ended(listing.names));
    if (!listing.error.empty()) {
      EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), listing.error);
    } else {
      EXPECT_TRUE(holds(summary_of(result.err), " 0 failed")) << result.err;
    }
  }
  EXPECT_EQ(read_file(file("sub/not-listed.c")), "xchat_\n");
}

TEST_F(tree_run, a_double_dash_ends_the_options_so_that_a_name_may_begin_with_a_dash) {
  put("-odd.c", "xchat_\n");
  put("--check", "xchat_\n");
  const run_result ended = tree({"-l", "--", "-odd.c", "--check"});
  EXPECT_EQ(ended.status, tree_clean) << ended.err;
  EXPECT_EQ(ended.out, "--check" + line_end + "-odd.c" + line_end);
  EXPECT_EQ(read_file(file("-odd.c")), "hexchat_\n");
  EXPECT_EQ(read_file(file("--check")), "hexchat_\n");
}

TEST_F(tree_run, a_bad_command_line_is_refused_with_a_message_and_the_hint_and_converts_nothing) {
  put("a.h", "xchat_\n");
  const std::vector<std::vector<std::string>> command_lines{
      {"--no-such-option"},
      {"-x"},
      {"--exc=*.h"},
      {"-j0"},
      {"--jobs=many"},
      {"-j"},
      {"--include"},
      {"--check=yes"},
      {"--files0-from=-", "a.h"},
      {".", "-cz"},
  };
  for (const std::vector<std::string>& arguments : command_lines) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const run_result result = tree(arguments);
    EXPECT_EQ(result.status, tree_trouble);
    EXPECT_EQ(result.out, "");
    const std::size_t first_end = result.err.find('\n');
    ASSERT_NE(first_end, std::string::npos) << result.err;
    EXPECT_EQ(result.err.rfind("quorvane-tree: ", 0), 0U) << result.err;
    EXPECT_EQ(result.err.substr(first_end + 1), try_help);
    EXPECT_EQ(read_file(file("a.h")), "xchat_\n");
  }
}

TEST_F(tree_run, help_and_version_go_to_standard_output_with_status_zero_and_convert_nothing) {
  put("a.h", "xchat_\n");
  for (const char* asked : {"--help", "--he", "--version", "--vers"}) {
    SCOPED_TRACE(asked);
    const run_result result = tree({"-c", asked, "a.h"});
    EXPECT_EQ(result.status, tree_clean);
    EXPECT_EQ(result.err, "");
    if (std::string(asked).rfind("--h", 0) == 0) {
      EXPECT_EQ(result.out.rfind("Usage: quorvane-tree [OPTION]... [PATH]...", 0), 0U) << result.out;
      for (const char* option : {"--check", "--diff", "--list", "--null", "--jobs", "--include", "--exclude=",
                                 "--exclude-dir", "--files0-from", "--text", "--quiet", "--help", "--version"}) {
        EXPECT_TRUE(holds(result.out, option));
      }
    } else {
      EXPECT_EQ(result.out.rfind("quorvane-tree (Quorvane) ", 0), 0U) << result.out;
    }
    EXPECT_EQ(read_file(file("a.h")), "xchat_\n");
  }
}

TEST_F(tree_run, output_that_cannot_be_written_ends_with_status_two_and_a_message) {
  SKIP_ON_WINDOWS("/dev/full");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"--version"}, {"--check"}, {"-l"}, {"--diff"}}) {
    SCOPED_TRACE(arguments[0]);
    clear_work();
    put("a.h", "xchat_\n");
    run_options options;
    options.output_to = "/dev/full";
    const run_result result = tree(arguments, options);
    EXPECT_EQ(result.status, tree_trouble);
    EXPECT_TRUE(holds(result.err, "quorvane-tree: write error: " + std::string(std::strerror(ENOSPC)) + "\n"));
  }
}

// The write that fails may be long past when the run ends, with a diff larger than the stream
// holds, and much done since: the error named is still the write's.
TEST_F(tree_run, output_that_cannot_be_written_is_named_by_the_write_that_failed) {
  SKIP_ON_WINDOWS("/dev/full");
  std::string large;
  for (int line = 0; line < 20000; ++line) large += "xchat_ x\n";
  put("a.c", large);
  for (int k = 0; k < 50; ++k) put("plain/b" + std::to_string(k) + ".c", "plain\n");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--diff", "-j1"}, {"--diff", "-j4"}, {"--diff", "a.c"}, {"--check", "-0", "a.c"}}) {
    SCOPED_TRACE(arguments[0] + " " + arguments[1]);
    run_options options;
    options.output_to = "/dev/full";
    const run_result result = tree(arguments, options);
    EXPECT_EQ(result.status, tree_trouble);
    EXPECT_TRUE(holds(result.err, "quorvane-tree: write error: " + std::string(std::strerror(ENOSPC)) + "\n"))
        << result.err;
  }
  EXPECT_TRUE(read_file(file("a.c")) == large);
}

// As `quorvane-tree --check | head` leaves it: the reader of the names has gone. The run stops
// as SIGPIPE stops other tools, without a write error, and no file was written.
TEST_F(tree_run, a_reader_that_goes_away_ends_the_run_as_a_broken_pipe_would_and_writes_nothing) {
  SKIP_ON_WINDOWS("SIGPIPE");
  for (int k = 0; k < 400; ++k) {
    const std::string number = std::to_string(k);
    put(std::string("f").append(number).append(".c"), std::string("int xchat_").append(number).append(";\n"));
  }
  const auto before = snapshot(work_);
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--check"}, {"--diff"}}) {
    SCOPED_TRACE(arguments[0]);
    run_options options;
    options.output_to_closed_pipe = true;
    const run_result result = tree(arguments, options);
    EXPECT_EQ(result.status, 128 + SIGPIPE);
    EXPECT_FALSE(holds(result.err, "write error")) << result.err;
    EXPECT_TRUE(holds(result.err, "interrupted by signal " + std::to_string(SIGPIPE))) << result.err;
    EXPECT_EQ(snapshot(work_), before);
  }
}

// --- What each file gets ------------------------------------------------------------------------

// Make and ninja rebuild whatever is newer than its output: a run must not touch a file it has
// nothing to write into.
TEST_F(tree_run, files_that_need_no_change_keep_their_bytes_and_times_and_a_second_run_writes_nothing) {
  put("plain.c", "int plain;\n");
  put("done.h", "int hexchat_x; HEXCHAT_Y exchat_z\n");
  put("empty.h", "");
  put("binary.o", "xchat_\0"s);
  put("sub/todo.c", "int xchat_x;\n");
  for (const char* name : {"plain.c", "done.h", "empty.h", "binary.o", "sub/todo.c"}) date_back(file(name));
  const std::string todo_times = times_of(file("sub/todo.c"));
  const auto before = snapshot(work_);

  const run_result first = tree({"-l"});
  EXPECT_EQ(first.status, tree_clean) << first.err;
  EXPECT_EQ(first.out, as_printed("sub/todo.c") + line_end);
  EXPECT_TRUE(holds(summary_of(first.err), "1 converted, 3 unchanged, 1 skipped, 0 failed"));
  auto expected = before;
  for (auto& [name, state] : expected) {
    if (name == "sub/todo.c") state = times_of(file(name)) + ": int hexchat_x;\n";
  }
  EXPECT_EQ(snapshot(work_), expected);
  EXPECT_NE(times_of(file("sub/todo.c")), todo_times);

  date_back(file("sub/todo.c"));
  const auto converted = snapshot(work_);
  const run_result second = tree({"-l"});
  EXPECT_EQ(second.status, tree_clean) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(holds(summary_of(second.err), "0 converted, 4 unchanged, 1 skipped, 0 failed; 0 insertions"));
  EXPECT_EQ(snapshot(work_), converted) << "a second run over a converted tree wrote to it";
}

TEST_F(tree_run, converts_each_file_to_the_bytes_quorvane_gives_it_in_place_keeping_the_file_itself) {
  const sample large = source_sample((3 << 20) + 5);  // written in several of the rewriter's blocks
  const std::vector<std::pair<std::string, std::string>> files{
      {"every-form.c", "xchat_a xchat-b XCHAT_C\r\n hexchat_d HEXCHAT_E exchat_f Xchat_g xchat xchat_"},
      {"at-the-ends.h", "XCHAT_ middle xchat-"},
      {"high-bytes.c", "caf\xc3\xa9 xchat_\x80\xff\n"s},
      {"sub/large.c", large.original},
      {"sub/empty.c", ""},
      {"sub/runs.c", "xchat_xchat_xchat-XCHAT_XCHAT_\n"},
  };
  for (const auto& [name, bytes] : files) put(name, bytes);
  fs::permissions(file("every-form.c"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::permissions(file("sub/runs.c"), fs::perms::owner_all | fs::perms::others_exec);
  // As root, an owner the run is not, which a file written anew would lose.
  [[maybe_unused]] const int owner_given = chown(file("at-the-ends.h").c_str(), 4321, 8765);
  fs::create_hard_link(file("sub/large.c"), root_ / "outside-link");
  std::vector<std::string> expected;
  std::vector<struct stat> before;
  for (const auto& [name, bytes] : files) {
    expected.push_back(converted_by_quorvane(file(name)));
    before.push_back(status_of(file(name)));
  }

  const run_result result = tree({"-q", "-j3"});
  EXPECT_EQ(result.status, tree_clean) << result.err;
  EXPECT_EQ(result.err, "");
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::string& name = files[k].first;
    SCOPED_TRACE(name);
    const std::string now = read_file(file(name));
    EXPECT_TRUE(now == expected[k]) << now.size() << " bytes, not the " << expected[k].size() << " quorvane gives";
    const struct stat after = status_of(file(name));
    EXPECT_EQ(after.st_ino, before[k].st_ino);
    EXPECT_EQ(after.st_mode, before[k].st_mode);
    EXPECT_EQ(after.st_uid, before[k].st_uid);
    EXPECT_EQ(after.st_gid, before[k].st_gid);
    EXPECT_EQ(after.st_nlink, before[k].st_nlink);
  }
  EXPECT_TRUE(read_file(root_ / "outside-link") == large.converted);
}

// The run goes on past a file it cannot convert, and leaves that file as it was. As root a file
// without read permission is read all the same; a file-size limit fails a write for anyone.
TEST_F(tree_run, a_file_that_cannot_be_converted_is_named_and_left_whole_and_the_others_converted) {
  SKIP_ON_WINDOWS("file-size limits (RLIMIT_FSIZE)");
  const sample small = source_sample(300);
  const sample big = source_sample(200000);
  struct failing_case {
    std::string what;
    std::string original;
    rlim_t size_limit;
    std::string reason;
  };
  std::vector<failing_case> cases{
      {"a conversion past the file-size limit", big.original, big.converted.size() - 100, std::strerror(EFBIG)},
      {"a file larger than the file-size limit", big.original, big.original.size() - 100, "file-size limit"},
      {"a file whose backup's name another file has", "", RLIM_INFINITY, "lies beside it"},
  };
  if (geteuid() != 0)
    cases.push_back({"a file without read permission", small.original, RLIM_INFINITY, "Permission denied"});
  for (const failing_case& failing : cases) {
    SCOPED_TRACE(failing.what);
    clear_work();
    put("a.c", small.original);
    put("m/failing.c", failing.original);
    put("z.c", small.original);
    if (failing.original.empty()) plant_foreign_backup(file("m/failing.c"));
    const struct stat before = status_of(file("m/failing.c"));
    const bool unreadable = failing.reason == "Permission denied";
    if (unreadable) fs::permissions(file("m/failing.c"), fs::perms::none);
    run_options options;
    if (failing.size_limit != RLIM_INFINITY) options.limits = {hard_limit(RLIMIT_FSIZE, failing.size_limit)};

    const run_result result = tree({"-l"}, options);
    EXPECT_EQ(result.status, tree_trouble);
    EXPECT_EQ(result.out, "a.c\nz.c\n");
    const std::string named = "quorvane-tree: m/failing.c: ";
    EXPECT_EQ(result.err.rfind(named, 0), 0U) << result.err;
    EXPECT_TRUE(holds(result.err.substr(0, result.err.find('\n')), failing.reason));
    EXPECT_TRUE(holds(summary_of(result.err), "2 converted, 0 unchanged, 0 skipped, 1 failed"));
    EXPECT_EQ(read_file(file("a.c")), small.converted);
    EXPECT_EQ(read_file(file("z.c")), small.converted);
    if (unreadable) fs::permissions(file("m/failing.c"), static_cast<fs::perms>(before.st_mode & 07777));
    if (failing.original.empty()) {
      EXPECT_EQ(read_file(file("m/failing.c")), "int xchat_x;\n");
    } else {
      expect_original_kept(file("m/failing.c"), failing.original, before);
    }
  }

  // A failure outweighs a file that would change, and a PATH that is not there is one too. A check
  // takes a file of any size: one of 2 GiB of NUL bytes is binary.
  clear_work();
  put("a.c", small.original);
  put("huge.c", "");
  fs::resize_file(file("huge.c"), std::uintmax_t{1} << 31);
  const run_result checked = tree({"--check", "missing", "huge.c", "a.c"});
  EXPECT_EQ(checked.status, tree_trouble);
  EXPECT_EQ(checked.out, "a.c\n");
  EXPECT_TRUE(holds(checked.err, "quorvane-tree: missing: " + std::string(std::strerror(ENOENT)) + "\n"));
  EXPECT_FALSE(holds(checked.err, "quorvane-tree: huge.c:")) << checked.err;
  EXPECT_TRUE(holds(summary_of(checked.err), "1 would change, 0 unchanged, 1 skipped, 1 failed")) << checked.err;
}

// The descriptors a run holds stay a few for each job, however deep or wide the tree.
TEST_F(tree_run, a_deep_and_wide_tree_is_converted_with_a_few_descriptors_for_each_job) {
  SKIP_ON_WINDOWS("descriptor limits");
  if (!wrapper().empty() || sanitized())
    GTEST_SKIP() << "valgrind, the sanitizers and emulators need descriptors of their own";
  std::string folder = "deep";
  std::vector<std::string> names;
  for (std::size_t depth = 0; depth < 100; ++depth) {
    folder += '/';
    folder += std::to_string(depth);
    names.push_back(folder + "/file.h");
  }
  for (std::size_t k = 0; k < 300; ++k) names.push_back(numbered("wide/", k, ".c"));
  for (const std::string& name : names) put(name, "xchat_\n");
  run_options options;
  options.limits = {hard_limit(RLIMIT_NOFILE, 64)};
  const run_result result = tree({"-q", "-j4"}, options);
  EXPECT_EQ(result.status, tree_clean) << result.err.substr(0, 2000);
  for (const std::string& name : names) {
    ASSERT_EQ(read_file(file(name)), "hexchat_\n") << name;
  }
}

// --- Runs at once on one file take turns --------------------------------------------------------

// Large enough that one run takes tens of milliseconds, so that another started a few
// milliseconds later lands in its read or in its write; under valgrind or an emulator, which are
// slow already, less does.
std::size_t size_for_runs_at_once() { return wrapper().empty() ? std::size_t{64} << 20 : std::size_t{8} << 20; }

// Delays from one run's start to the next one's, which land in the first run's walk, its read or
// its write; under valgrind or an emulator a run takes longer to start than any of them.
std::vector<int> delays_into_a_run_ms() {
  return wrapper().empty() ? std::vector<int>{0, 2, 5, 10, 20} : std::vector<int>{0, 300};
}

TEST_F(tree_run, a_tree_run_and_a_quorvane_run_on_one_file_take_turns_and_it_is_converted_once) {
  const sample text = source_sample(size_for_runs_at_once() / 4);
  struct meeting {
    std::string what;
    bool tree_first;
    std::vector<std::string> quorvane;  // its arguments, in the work folder
    std::string copy;                   // the file it writes, if not the tree's
  };
  const std::vector<meeting> meetings{
      {"quorvane in place after the tree", true, {"doc.c", "doc.c"}, ""},
      {"the tree after quorvane in place", false, {"doc.c", "doc.c"}, ""},
      {"a copy by quorvane after the tree", true, {"doc.c", "copy.c"}, "copy.c"},
      {"the tree after a copy by quorvane", false, {"doc.c", "copy.c"}, "copy.c"},
  };
  for (const meeting& met : meetings) {
    for (const int delay_ms : delays_into_a_run_ms()) {
      SCOPED_TRACE(met.what + ", " + std::to_string(delay_ms) + " ms apart");
      clear_work();
      put("doc.c", text.original);
      std::vector<std::string> quorvane_arguments;
      for (const std::string& name : met.quorvane) quorvane_arguments.push_back(file(name).string());
      const auto start_quorvane = [&] { return start(quorvane_arguments); };
      const auto start_the_tree = [&] { return start_tree({"-q", "doc.c"}); };
      const pid_t first = met.tree_first ? start_the_tree() : start_quorvane();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      const pid_t second = met.tree_first ? start_quorvane() : start_the_tree();
      ASSERT_GT(first, 0);
      ASSERT_GT(second, 0);
      const run_result first_result = finish(first);
      const run_result second_result = finish(second);
      const run_result& tree_result = met.tree_first ? first_result : second_result;
      const run_result& quorvane_result = met.tree_first ? second_result : first_result;
      EXPECT_EQ(tree_result.status, tree_clean) << tree_result.err;
      expect_success(quorvane_result);
      const std::string now = read_file(file("doc.c"));
      EXPECT_TRUE(now == text.converted) << "the file holds " << now.size() << " bytes, not the converted "
                                         << text.converted.size();
      if (!met.copy.empty()) {
        const std::string copied = read_file(file(met.copy));
        EXPECT_TRUE(copied == text.converted) << "the copy holds " << copied.size() << " bytes";
      }
    }
  }
}

TEST_F(tree_run, two_tree_runs_over_one_tree_convert_every_file_once_and_whole) {
  const sample large = source_sample(size_for_runs_at_once() / 4);
  const sample small = source_sample(3000);
  std::vector<std::string> names;
  for (std::size_t k = 0; k < 12; ++k) names.push_back(numbered("f", k, k % 3 == 0 ? ".large" : ".small"));
  for (const int delay_ms : delays_into_a_run_ms()) {
    SCOPED_TRACE("the second started after " + std::to_string(delay_ms) + " ms");
    clear_work();
    for (const std::string& name : names)
      put("sub/" + name, name.ends_with(".large") ? large.original : small.original);
    const pid_t first = start_tree({"-q", "-j2"});
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    const pid_t second = start_tree({"-q", "-j2", "sub"});
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    for (const pid_t child : {first, second}) {
      const run_result result = finish(child);
      EXPECT_EQ(result.status, tree_clean) << result.err;
      EXPECT_EQ(result.err, "");
    }
    for (const std::string& name : names) {
      const std::string now = read_file(file("sub/" + name));
      EXPECT_TRUE(now == (name.ends_with(".large") ? large.converted : small.converted))
          << name << " holds " << now.size() << " bytes";
    }
  }
}

// --check and --diff read under the lock that a reading quorvane takes: beside another reader,
// while a conversion waits for every reader to finish.
TEST_F(tree_run, a_run_waits_for_another_runs_lock_as_a_quorvane_run_would) {
  SKIP_ON_WINDOWS("flock to hold a lock with");
  struct lock_case {
    std::string what;
    int operation;
    std::vector<std::string> arguments;
    bool waits;
    std::string bytes = "xchat_\n";
  };
  // A file that needs nothing is only read, without a lock: another run's lock keeps nothing from
  // such a file that a wait would have given.
  const std::vector<lock_case> cases{
      {"a check beside a reader", LOCK_SH, {"--check"}, false},
      {"a diff beside a reader", LOCK_SH, {"--diff"}, false},
      {"a conversion while another reads", LOCK_SH, {}, true},
      {"a check while another converts", LOCK_EX, {"--check"}, true},
      {"a conversion while another converts", LOCK_EX, {}, true},
      {"a check of a file that needs nothing while another converts", LOCK_EX, {"--check"}, false, "hexchat_\n"},
      {"a conversion of a file that needs nothing while another converts", LOCK_EX, {}, false, "hexchat_\n"},
  };
  for (const lock_case& locked : cases) {
    SCOPED_TRACE(locked.what);
    clear_work();
    put("doc.c", locked.bytes);
    std::vector<std::string> arguments{"-q", "-l"};
    arguments.insert(arguments.end(), locked.arguments.begin(), locked.arguments.end());
    lock_held_by_another_run lock(file("doc.c"), locked.operation);
    const pid_t child = start_tree(arguments);
    ASSERT_GT(child, 0);
    if (locked.waits) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_TRUE(still_running(child)) << "the run did not wait for the lock";
      EXPECT_EQ(read_file(file("doc.c")), "xchat_\n");
      lock.release();
    }
    const std::optional<run_result> result = finish_within(child, 10);
    ASSERT_TRUE(result) << "the run did not end within 10 s";
    const bool converts = locked.arguments.empty();
    const bool changes = locked.bytes != "hexchat_\n";
    EXPECT_EQ(result->status, converts || !changes ? tree_clean : tree_would_change) << result->err;
    EXPECT_EQ(read_file(file("doc.c")), converts ? "hexchat_\n" : locked.bytes);
  }
}

// --- A signal stops the run with every file whole ------------------------------------------------

const std::vector<int> stopping_signals{SIGTERM, SIGINT, SIGHUP, SIGUSR1};

// The run, on one job, is held at its third file by another run's lock when the signal comes:
// one that would end the process ends the run, with the two files before converted and neither
// that file nor any after it started; one that by default ends nothing lets it go on.
// Before the first file is taken up nothing can be half-done, so a signal ends the run at once,
// also one still waiting for its list of names (from a FIFO without a writer, or a terminal).
TEST_F(tree_run, a_signal_ends_a_run_still_waiting_for_its_list_of_files_at_once) {
  SKIP_ON_WINDOWS("FIFOs and POSIX signals");
  const std::vector<std::string> around = wrapper();
  if (!around.empty() && around[0].find("valgrind") != std::string::npos) {
    GTEST_SKIP() << "valgrind counts what a run ended at once still holds as lost";
  }
  ASSERT_EQ(mkfifo(file("names").c_str(), 0600), 0);
  put("a.c", "xchat_\n");
  const pid_t child = start_tree({"--files0-from=" + file("names").string()});
  ASSERT_GT(child, 0);
  // Once the run has opened the list, a writer's open succeeds; the writer then sends nothing,
  // and the run waits for the names.
  int writer = -1;
  for (int waited_ms = 0; writer < 0 && waited_ms < 20000; waited_ms += 10) {
    writer = open(file("names").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) (void)usleep(10 * 1000);
  }
  ASSERT_GE(writer, 0) << "the run never opened its list";
  (void)usleep(100 * 1000);
  ASSERT_EQ(kill(child, SIGINT), 0);
  const std::optional<run_result> result = finish_within(child, 5);
  (void)close(writer);
  ASSERT_TRUE(result) << "a run waiting for its list did not end on SIGINT";
  EXPECT_EQ(result->status, 128 + SIGINT);
  EXPECT_EQ(read_file(file("a.c")), "xchat_\n");
}

TEST_F(tree_run, a_signal_ends_the_run_once_its_files_under_way_are_done_with_status_128_and_its_number) {
  SKIP_ON_WINDOWS("POSIX signals");
  const std::vector<std::string> names{"a.c", "b.c", "c.c", "d.c", "e.c"};
  // Each with whether it stops the run.
  const std::vector<std::pair<int, bool>> signals{{SIGTERM, true},  {SIGINT, true},    {SIGHUP, true},
                                                  {SIGUSR1, true},  {SIGWINCH, false}, {SIGCONT, false},
                                                  {SIGCHLD, false}, {SIGURG, false}};
  for (const auto& [signal, stops] : signals) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    clear_work();
    for (const std::string& name : names) put(name, "xchat_\n");
    lock_held_by_another_run lock(file("c.c"), LOCK_SH);
    const pid_t child = start_tree({"-l", "-j1"});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(wait_until_all_hold({"a.c", "b.c"}, "hexchat_\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(still_running(child));
    ASSERT_EQ(kill(child, signal), 0);
    if (!stops) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(still_running(child)) << "a signal that ends nothing stopped the run";
      lock.release();
    }
    const std::optional<run_result> result = finish_within(child, 10);
    ASSERT_TRUE(result) << "the run did not end within 10 s";
    if (stops) {
      EXPECT_EQ(result->status, 128 + signal) << result->err;
      EXPECT_EQ(result->out, "a.c\nb.c\n");
      EXPECT_TRUE(holds(summary_of(result->err), "quorvane-tree: interrupted by signal " + std::to_string(signal) +
                                                     "; 2 converted, 0 unchanged, 0 skipped, 0 failed, 3 not reached"));
      for (const char* name : {"c.c", "d.c", "e.c"}) EXPECT_EQ(read_file(file(name)), "xchat_\n") << name;
    } else {
      EXPECT_EQ(result->status, tree_clean) << result->err;
      EXPECT_EQ(result->out, "a.c\nb.c\nc.c\nd.c\ne.c\n");
      for (const std::string& name : names) EXPECT_EQ(read_file(file(name)), "hexchat_\n") << name;
    }
  }
}

// The numbers of the summary of an interrupted run, added up: every file it listed.
std::size_t files_counted(const std::string& summary) {
  std::size_t total = 0;
  const std::regex count("([0-9]+) (would change|converted|unchanged|skipped|failed|not reached)");
  for (auto match = std::sregex_iterator(summary.begin(), summary.end(), count); match != std::sregex_iterator();
       ++match) {
    total += std::stoul((*match)[1].str());
  }
  return total;
}

// The walk hands a large folder's files out in batches, the first to the job that listed it: a
// stop while that job waits for a lock leaves the other batches untaken, and they are still
// counted, as not reached.
TEST_F(tree_run, a_signal_during_the_walk_counts_every_file_listed) {
  SKIP_ON_WINDOWS("POSIX signals");
  constexpr std::size_t count = 1000;
  for (std::size_t k = 0; k < count; ++k) put(numbered("many/f", k, ".c"), "xchat_\n");
  lock_held_by_another_run lock(file(numbered("many/f", 1, ".c")), LOCK_EX);
  const pid_t child = start_tree({"-l", "-j1"});
  ASSERT_GT(child, 0);
  // The first file converted, the job waits for the lock of the second, the other batches queued.
  ASSERT_TRUE(wait_until_all_hold({numbered("many/f", 0, ".c")}, "hexchat_\n"));
  ASSERT_EQ(kill(child, SIGTERM), 0);
  const std::optional<run_result> result = finish_within(child, 10);
  ASSERT_TRUE(result) << "the run did not end within 10 s";
  EXPECT_EQ(result->status, 128 + SIGTERM) << result->err;
  EXPECT_EQ(files_counted(summary_of(result->err)), count) << summary_of(result->err);
  for (std::size_t k = 1; k < count; ++k) ASSERT_EQ(read_file(file(numbered("many/f", k, ".c"))), "xchat_\n") << k;
  lock.release();
}

// A signal the caller ignored, as `nohup` ignores SIGHUP and a script's background job SIGINT,
// ends nothing: the run held at its third file goes on once the lock is let go, and converts all.
TEST_F(tree_run, signals_ignored_at_the_start_stay_ignored) {
  SKIP_ON_WINDOWS("POSIX signals");
  const std::vector<std::string> names{"a.c", "b.c", "c.c", "d.c"};
  for (const std::string& name : names) put(name, "xchat_\n");
  lock_held_by_another_run lock(file("c.c"), LOCK_SH);
  run_options options;
  options.ignored_signals = {SIGHUP, SIGINT};
  const pid_t child = start_tree({"-l", "-j1"}, options);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(wait_until_all_hold({"a.c", "b.c"}, "hexchat_\n"));
  for (const int signal : options.ignored_signals) ASSERT_EQ(kill(child, signal), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(still_running(child)) << "an ignored signal stopped the run";
  lock.release();
  const std::optional<run_result> result = finish_within(child, 10);
  ASSERT_TRUE(result) << "the run did not end within 10 s";
  EXPECT_EQ(result->status, tree_clean) << result->err;
  EXPECT_EQ(result->out, "a.c\nb.c\nc.c\nd.c\n");
  for (const std::string& name : names) EXPECT_EQ(read_file(file(name)), "hexchat_\n") << name;
}

// A signal may come before the run holds signals, which then ends it before it has begun, or
// after its end; at any moment between, it finishes the files under way.
TEST_F(tree_run, a_signal_at_any_moment_of_a_large_tree_leaves_every_file_whole) {
  SKIP_ON_WINDOWS("POSIX signals");
  const bool slow = !wrapper().empty();
  const sample text = source_sample(slow ? std::size_t{1} << 20 : std::size_t{4} << 20);
  std::vector<std::string> names;
  for (std::size_t k = 0; k < (slow ? 8 : 24); ++k) names.push_back(numbered("sub/f", k, ".c"));
  int round = 0;
  for (const int delay_ms : {0, 5, 10, 15, 20, 30, 40, 50}) {
    const int signal = stopping_signals[static_cast<std::size_t>(round++) % stopping_signals.size()];
    SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(delay_ms) + " ms");
    clear_work();
    for (const std::string& name : names) put(name, text.original);
    const pid_t child = start_tree({"-j2"});
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(slow ? delay_ms * 20 : delay_ms));
    ASSERT_EQ(kill(child, signal), 0);
    const std::optional<run_result> result = finish_within(child, 60);
    ASSERT_TRUE(result) << "the run did not end within a minute of the signal";
    bool all_original = true;
    bool all_converted = true;
    for (const std::string& name : names) {
      const std::string now = read_file(file(name));
      EXPECT_TRUE(now == text.original || now == text.converted) << name << " holds " << now.size() << " bytes";
      all_original = all_original && now == text.original;
      all_converted = all_converted && now == text.converted;
    }
    if (result->status == 128 + signal) {
      EXPECT_TRUE(holds(summary_of(result->err), "interrupted by signal " + std::to_string(signal) + ";"));
    } else if (result->status == 1000 + signal) {
      EXPECT_TRUE(all_original) << "ended by the signal itself after it had begun";
    } else {
      EXPECT_EQ(result->status, tree_clean) << result->err;
      EXPECT_TRUE(all_converted);
    }
  }
}

// --- Memory -------------------------------------------------------------------------------------

// Files are read whole, and the jobs share a budget of the larger of 1 GiB and the largest file.
// Under an address-space limit that the large files read at once would exceed, the run must keep
// to the budget. Each large file is followed by three small ones, so that every job soon has one
// in hand. Checking reads each file whole under the same budget as converting and writes nothing,
// so that the large files can stay sparse: a prefix at their start and NUL bytes after it, which
// -a takes.
TEST_F(tree_run, the_jobs_share_a_memory_budget_that_holds_them_within_an_address_space_all_files_exceed) {
  SKIP_ON_WINDOWS("address-space limits");
  if (!wrapper().empty() || sanitized())
    GTEST_SKIP() << "valgrind, the sanitizers and emulators need more address space than the limit";
  constexpr std::uintmax_t mib = std::uintmax_t{1} << 20;
  struct budget_case {
    std::string what;
    std::vector<std::uintmax_t> large;
    std::string jobs;
    // Beside the files, each job may take a stack of 8 MiB, a block of 1 MiB and 64 MiB for a
    // heap of its own.
    rlim_t address_space;
  };
  const std::vector<budget_case> cases{
      {"fifteen jobs and fifteen files of 200 MiB", std::vector<std::uintmax_t>(15, 200 * mib), "-j15", 2560 * mib},
      {"a file larger than 1 GiB and three of 200 MiB on four jobs",
       {1280 * mib, 200 * mib, 200 * mib, 200 * mib},
       "-j4",
       1792 * mib},
  };
  for (const budget_case& budget : cases) {
    SCOPED_TRACE(budget.what);
    clear_work();
    std::vector<std::string> names;
    for (std::size_t k = 0; k < budget.large.size(); ++k) {
      names.push_back(numbered("f", k + 10, "-0.bin"));
      put(names.back(), "xchat_");
      fs::resize_file(file(names.back()), budget.large[k]);
      for (const char* small : {"-1.c", "-2.c", "-3.c"}) {
        names.push_back(numbered("f", k + 10, small));
        put(names.back(), "xchat_\n");
      }
    }
    run_options options;
    options.limits = {hard_limit(RLIMIT_AS, budget.address_space)};
    const run_result result = tree({"--check", "-a", "-0", budget.jobs}, options);
    EXPECT_EQ(result.status, tree_would_change) << result.err;
    EXPECT_EQ(result.out, nul_ended(names));
    EXPECT_TRUE(holds(summary_of(result.err),
                      std::to_string(names.size()) + " would change, 0 unchanged, 0 skipped, 0 failed"));
  }
}

// --- What the run writes, and what a list names -------------------------------------------------

// Names and diff lines hold prefixes themselves, so that output taken as a file of the tree while
// it is written would show in its bytes.
std::vector<std::string> prefixed_names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t k = 0; k < count; ++k) names.push_back(numbered("src/xchat_", k + 100, ".c"));
  return names;
}

TEST_F(tree_run, output_redirected_into_the_tree_is_never_taken_as_a_file_of_it) {
  SKIP_ON_WINDOWS("standard output sent to a file by the test");
  if (run_tool({"patch", "--version"}, root_, "/dev/null") != 0) GTEST_SKIP() << "patch is not installed";
  const std::vector<std::string> names = prefixed_names(300);
  struct output_case {
    std::string what;
    std::vector<std::string> arguments;
    std::string into;  // the file in the tree that standard output goes to
    bool named;        // the output file is also named, in a list or as a PATH
  };
  const std::vector<output_case> cases{
      {"-l > list.txt", {"-l", "-j8"}, "list.txt", false},
      {"--diff > fix.diff", {"--diff", "-j8"}, "fix.diff", false},
      // Reached last, once much has been written into it.
      {"-l > zz/list.txt", {"-l", "-j8"}, "zz/list.txt", false},
      {"--diff > zz/fix.diff", {"--diff", "-j8"}, "zz/fix.diff", false},
      {"-l > list.txt, list.txt named", {"-l", "-j8", ".", "list.txt"}, "list.txt", true},
  };
  for (const output_case& output : cases) {
    SCOPED_TRACE(output.what);
    clear_work();
    for (const std::string& name : names) put(name, "int xchat_x;\n");
    put(output.into, "xchat_ left by an earlier run\n");
    fs::remove_all(root_ / "patched");
    fs::copy(work_, root_ / "patched", fs::copy_options::recursive);
    run_options options;
    options.output_to = file(output.into);
    const run_result result = tree(output.arguments, options);
    const bool diff = output.arguments[0] == "--diff";
    EXPECT_EQ(result.status, diff ? tree_would_change : tree_clean) << result.err;
    EXPECT_TRUE(holds(summary_of(result.err), "300 " + std::string(diff ? "would change" : "converted") +
                                                  ", 0 unchanged, 1 skipped, 0 failed"))
        << result.err;
    const std::string written = read_file(file(output.into));
    if (diff) {
      write_file(root_ / "changes.diff", written);
      ASSERT_EQ(run_tool({"patch", "-s", "-p0"}, root_ / "patched", root_ / "changes.diff"), 0) << written.substr(0, 2000);
      for (const std::string& name : names) EXPECT_EQ(read_file(root_ / "patched" / name), "int hexchat_x;\n") << name;
    } else {
      std::string listed;
      for (const std::string& name : names) listed += (output.named ? "./" : "") + name + "\n";
      EXPECT_TRUE(written == listed) << written.substr(0, 2000);
      for (const std::string& name : names) EXPECT_EQ(read_file(file(name)), "int hexchat_x;\n") << name;
    }
  }

  // Standard error too, where failure lines and the summary go, and a list that names it.
  clear_work();
  for (const std::string& name : names) put(name, "int xchat_x;\n");
  plant_foreign_backup(file("xchat_huge.c"));
  std::string list;
  for (const std::string& name : names) list += name + '\0';
  list += "errors.txt"s + '\0' + "xchat_huge.c" + '\0';
  run_options options;
  options.errors_to = file("errors.txt");
  options.piped_input = list;
  const run_result result = tree({"-j8", "--files0-from=-"}, options);
  EXPECT_EQ(result.status, tree_trouble);
  const std::string errors = read_file(file("errors.txt"));
  EXPECT_EQ(errors.rfind(foreign_backup_failure("xchat_huge.c"), 0), 0U) << errors;
  EXPECT_TRUE(holds(summary_of(errors), "quorvane-tree: 300 converted, 0 unchanged, 1 skipped, 1 failed")) << errors;
  EXPECT_FALSE(holds(errors, "hexchat")) << errors;
}

// A descriptor closed at the start (`>&-`) is the lowest free one: the first file opened would
// take it, and get the names or the failure lines written into it.
TEST_F(tree_run, closed_standard_descriptors_are_never_taken_by_a_file_of_the_tree) {
  SKIP_ON_WINDOWS("closed standard descriptors");
  if (!wrapper().empty()) GTEST_SKIP() << "valgrind and emulators open descriptors of their own before the program";
  // Enough names to fill standard output's buffer several times, and failures among them, so
  // that both are written while other jobs hold files open.
  const std::vector<std::string> names = prefixed_names(600);
  const std::vector<std::vector<int>> closings{{0}, {1}, {2}, {0, 1, 2}, {1, 2}};
  for (const std::vector<int>& closed : closings) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-l", "-j4"}, {"--check", "-j4"}}) {
      SCOPED_TRACE(testing::PrintToString(closed) + " closed, " + arguments[0]);
      clear_work();
      // A folder under a file's backup name fails the file in every mode.
      std::vector<std::string> failing;
      for (const std::string& name : names) put(name, "int xchat_x;\n");
      for (std::size_t k = 0; k < names.size(); k += 30) {
        failing.push_back(names[k] + ".held");
        put(failing.back(), "int xchat_x;\n");
        const fs::path held = file(failing.back());
        fs::create_directory(held.parent_path() / ("." + held.filename().string() + ".quorvane-backup"));
      }
      run_options options;
      options.closed = closed;
      const run_result result = tree(arguments, options);
      EXPECT_EQ(result.status, tree_trouble);
      const bool converting = arguments[0] == "-l";
      for (const std::string& name : names) {
        ASSERT_EQ(read_file(file(name)), converting ? "int hexchat_x;\n" : "int xchat_x;\n") << name;
      }
      for (const std::string& name : failing) EXPECT_EQ(read_file(file(name)), "int xchat_x;\n") << name;
    }
  }

  // quorvane alike: in place under a file-size limit, where the failure is told after the write.
  const sample text = source_sample(20000);
  for (const std::vector<int>& closed : closings) {
    SCOPED_TRACE("quorvane, " + testing::PrintToString(closed) + " closed");
    clear_work();
    put("a.c", text.original);
    put("b.c", text.original);
    run_options options;
    options.closed = closed;
    EXPECT_EQ(run({file("a.c").string(), file("a.c").string()}, options).status, success_status);
    EXPECT_TRUE(read_file(file("a.c")) == text.converted);
    options.limits = {hard_limit(RLIMIT_FSIZE, text.original.size() + 10)};
    EXPECT_EQ(run({file("b.c").string(), file("b.c").string()}, options).status, failure_status);
    EXPECT_TRUE(read_file(file("b.c")) == text.original) << read_file(file("b.c")).size() << " bytes";
  }
}

// The README's recipe for the files git tracks: git tracks a link as a link, and a submodule as
// a folder, so that neither is ever followed out of what the list names.
TEST_F(tree_run, a_list_from_git_ls_files_passes_links_folders_and_submodules_by_and_converts_the_rest) {
  SKIP_ON_WINDOWS("symbolic links made by this test");
  if (run_tool({"git", "--version"}, root_, "/dev/null") != 0) GTEST_SKIP() << "git is not installed";
  put("outside/lib.h", "xchat_\n");
  put("outside/folder/below.h", "xchat_\n");
  put("repo/a.c", "xchat_\n");
  put("repo/sub/b.c", "xchat_\n");
  put("repo/module/m.c", "xchat_\n");
  fs::create_symlink("../outside/lib.h", file("repo/lib.h"));
  fs::create_directory_symlink("../outside/folder", file("repo/folder"));
  const std::string git = "git -c user.name=t -c user.email=t@example.org -c init.defaultBranch=main ";
  const std::string commands = "cd module && " + git + "init -q && " + git + "add m.c && " + git +
                               "commit -qm m && cd .. && " + git + "init -q && " + git +
                               "add a.c sub lib.h folder module 2>/dev/null && " + git +
                               "ls-files -z > ../list && " + git + "ls-files > ../lines";
  ASSERT_EQ(run_tool({"sh", "-c", commands}, file("repo"), "/dev/null"), 0);
  ASSERT_EQ(read_file(file("list")), "a.c"s + '\0' + "folder" + '\0' + "lib.h" + '\0' + "module" + '\0' + "sub/b.c" + '\0');

  run_options options;
  options.working_directory = file("repo");
  options.piped_input = read_file(file("list"));
  const run_result result = tree({"-l", "--files0-from=-"}, options);
  EXPECT_EQ(result.status, tree_clean) << result.err;
  EXPECT_EQ(result.out, "a.c\nsub/b.c\n");
  EXPECT_TRUE(holds(summary_of(result.err), "2 converted, 0 unchanged, 3 skipped, 0 failed")) << result.err;
  for (const char* name : {"outside/lib.h", "outside/folder/below.h", "repo/module/m.c"}) {
    EXPECT_EQ(read_file(file(name)), "xchat_\n") << name;
  }
  EXPECT_TRUE(fs::is_symlink(file("repo/lib.h")));

  options.piped_input = read_file(file("lines"));
  const run_result lines = tree({"-l", "--files0-from=-"}, options);
  EXPECT_EQ(lines.status, tree_trouble);
  EXPECT_EQ(lines.out, "");
  EXPECT_TRUE(holds(lines.err, "names must end in one (git ls-files -z, find -print0)")) << lines.err;
  EXPECT_LT(lines.err.size(), 200U) << lines.err;
}

// --- What the run may not look at ---------------------------------------------------------------

// A user of the tests' own choosing where they run as root, who reads files by their permissions.
struct permission_user {
  std::optional<uid_t> uid;  // to run as; none where the tests run as that user already
  bool usable = true;
};

permission_user user_for_permissions(const fs::path& root) {
  if (geteuid() != 0) return {};
  const uid_t nobody = 65534;
  // Everything below the test's folder becomes nobody's, so that permissions there are its own.
  const bool owned = chown(root.c_str(), nobody, nobody) == 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (lchown(entry.path().c_str(), nobody, nobody) != 0) return {nobody, false};
  }
  return {nobody, owned};
}

TEST_F(tree_run, an_entry_that_cannot_be_looked_at_is_a_failure_named_with_its_reason) {
  SKIP_ON_WINDOWS("POSIX permissions");
  if (!wrapper().empty()) GTEST_SKIP() << "valgrind and emulators start as the user the test runs as";
  put("open/a.c", "xchat_\n");
  put("listed-only/b.c", "xchat_\n");
  put("listed-only/c.c", "int plain;\n");
  put("z.c", "xchat_\n");
  const permission_user user = user_for_permissions(root_);
  ASSERT_TRUE(user.usable);
  if (user.uid) {
    SKIP_UNLESS_USER_CAN_RUN(*user.uid, tree_program_under_test(), root_);
  }
  // May be listed, but not searched: the names are there, but not what they are.
  fs::permissions(file("listed-only"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::others_read);
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--check"}, {"-l"}}) {
    SCOPED_TRACE(arguments[0]);
    run_options options;
    options.user = user.uid;
    const run_result result = tree(arguments, options);
    EXPECT_EQ(result.status, tree_trouble) << result.err;
    EXPECT_EQ(result.out, "open/a.c\nz.c\n");
    const std::string denied = std::strerror(EACCES);
    EXPECT_TRUE(holds(result.err, "quorvane-tree: listed-only/b.c: " + denied + "\n")) << result.err;
    EXPECT_TRUE(holds(result.err, "quorvane-tree: listed-only/c.c: " + denied + "\n")) << result.err;
    EXPECT_TRUE(holds(summary_of(result.err), "0 skipped, 2 failed")) << result.err;
  }
  fs::permissions(file("listed-only"), fs::perms::owner_all);
  EXPECT_EQ(read_file(file("listed-only/b.c")), "xchat_\n");
}

// A folder that may be written and searched but not listed (d-wx) holds its files' backups as it
// holds sed -i's new file: both programs convert a file named in it in place.
TEST_F(tree_run, a_file_in_a_folder_that_may_not_be_listed_is_converted_in_place) {
  SKIP_ON_WINDOWS("POSIX permissions");
  if (!wrapper().empty()) GTEST_SKIP() << "valgrind and emulators start as the user the test runs as";
  put("write-only/a.c", "xchat_\n");
  put("write-only/b.c", "xchat_\n");
  const permission_user user = user_for_permissions(root_);
  ASSERT_TRUE(user.usable);
  if (user.uid) {
    SKIP_UNLESS_USER_CAN_RUN(*user.uid, tree_program_under_test(), root_);
    SKIP_UNLESS_USER_CAN_RUN(*user.uid, program_under_test(), root_);
  }
  fs::permissions(file("write-only"), fs::perms::owner_write | fs::perms::owner_exec);
  run_options options;
  options.user = user.uid;
  const fs::path a = file("write-only/a.c");
  const run_result single = run({a.string(), a.string()}, options);
  const run_result named = tree({"write-only/b.c"}, options);
  fs::permissions(file("write-only"), fs::perms::owner_all);
  expect_success(single);
  EXPECT_EQ(named.status, tree_clean) << named.err;
  EXPECT_TRUE(holds(summary_of(named.err), "1 converted, 0 unchanged, 0 skipped, 0 failed")) << named.err;
  for (const char* name : {"a.c", "b.c"}) EXPECT_EQ(read_file(file("write-only") / name), "hexchat_\n") << name;
  EXPECT_EQ(std::distance(fs::directory_iterator(file("write-only")), fs::directory_iterator{}), 2);
}

// --- Limits the run is started under --------------------------------------------------------------

// Folders ten deep, so that every job keeps several open while it converts.
std::vector<std::string> deep_tree_names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t k = 0; k < count; ++k) {
    names.push_back(numbered("t/a", k % 3, "") + numbered("/b", k % 4, "/c/d/e/f/g/h/i/j/") + numbered("f", k, ".c"));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(tree_run, a_descriptor_limit_is_planned_for_whatever_the_number_of_jobs) {
  SKIP_ON_WINDOWS("descriptor limits");
  if (!wrapper().empty() || sanitized())
    GTEST_SKIP() << "valgrind, the sanitizers and emulators need descriptors of their own";
  const std::vector<std::string> names = deep_tree_names(1200);
  rlimit current{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &current), 0);
  struct limit_case {
    std::string what;
    rlimit limit;
  };
  const std::vector<limit_case> limits{
      {"a soft limit of 32", {32, current.rlim_max}},
      {"a hard limit of 64", {64, 64}},
      {"a hard limit of 24", {24, 24}},
  };
  for (const limit_case& limit : limits) {
    for (const char* jobs : {"-j1", "-j8", "-j256"}) {
      SCOPED_TRACE(limit.what + ", " + jobs);
      clear_work();
      for (const std::string& name : names) put(name, "xchat_\n");
      run_options options;
      options.limits = {{RLIMIT_NOFILE, limit.limit}};
      const run_result result = tree({"-l", jobs}, options);
      EXPECT_EQ(result.status, tree_clean) << result.err.substr(0, 2000);
      EXPECT_TRUE(holds(summary_of(result.err), "1200 converted, 0 unchanged, 0 skipped, 0 failed"))
          << result.err.substr(0, 2000);
      std::string listed;
      for (const std::string& name : names) listed += name + "\n";
      EXPECT_TRUE(result.out == listed);
      for (const std::string& name : names) ASSERT_EQ(read_file(file(name)), "hexchat_\n") << name;
    }
  }
}

// A stack limit is what every thread gets by default; the run's threads set their own, and the
// failure lines printed while other jobs write cannot overflow it.
TEST_F(tree_run, a_small_stack_limit_leaves_every_file_whole_and_every_failure_named) {
  SKIP_ON_WINDOWS("stack limits");
  if (!wrapper().empty() || sanitized()) GTEST_SKIP() << "valgrind, the sanitizers and emulators need more stack";
  const sample text = source_sample(1 << 20);
  std::vector<std::string> names;
  for (std::size_t k = 0; k < 40; ++k) names.push_back(numbered("t/f", k + 10, ".c"));
  for (const rlim_t kib : {16, 64}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB of stack");
    clear_work();
    for (const std::string& name : names) put(name, text.original);
    std::vector<std::string> huge;
    for (std::size_t k = 0; k < names.size(); k += 5) {
      huge.push_back(names[k] + ".huge");
      plant_foreign_backup(file(huge.back()));
    }
    rlimit stack{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    stack.rlim_cur = kib << 10;
    run_options options;
    options.limits = {{RLIMIT_STACK, stack}};
    // At 16 KiB the C library's own start (any program's: even true's, now and then, as the
    // place of the stack varies) may overflow before the program's first line, with nothing
    // touched yet; such a start is made again.
    run_result result = tree({"-j8"}, options);
    for (int start = 0; start < 10 && result.status == 1000 + SIGSEGV && result.err.empty(); ++start) {
      for (const std::string& name : names) ASSERT_TRUE(read_file(file(name)) == text.original) << name;
      result = tree({"-j8"}, options);
    }
    EXPECT_EQ(result.status, tree_trouble) << result.err;
    for (const std::string& name : huge) EXPECT_TRUE(holds(result.err, foreign_backup_failure(name)));
    EXPECT_TRUE(holds(summary_of(result.err), "40 converted, 0 unchanged, 0 skipped, 8 failed")) << result.err;
    for (const std::string& name : names) {
      const std::string now = read_file(file(name));
      ASSERT_TRUE(now == text.converted) << name << " holds " << now.size() << " bytes";
    }
  }
}

// Under an address-space limit the files wait for their turn instead of failing, and where not
// even a thread fits the run says so and ends with status 2.
TEST_F(tree_run, under_an_address_space_limit_files_wait_their_turn_and_no_thread_is_an_error_not_an_abort) {
  SKIP_ON_WINDOWS("address-space limits");
  if (!wrapper().empty() || sanitized())
    GTEST_SKIP() << "valgrind, the sanitizers and emulators need more address space than the limit";
  const sample text = source_sample(20 << 20);
  std::vector<std::string> names;
  for (std::size_t k = 0; k < 24; ++k) names.push_back(numbered("f", k + 10, ".c"));
  for (const std::string& name : names) put(name, text.original);
  constexpr rlim_t mib = rlim_t{1} << 20;
  for (const rlim_t limit : {200 * mib, 300 * mib, 500 * mib}) {
    SCOPED_TRACE(std::to_string(limit / mib) + " MiB of address space");
    run_options options;
    options.limits = {hard_limit(RLIMIT_AS, limit)};
    const run_result result = tree({"--check", "-j8"}, options);
    EXPECT_EQ(result.status, tree_would_change) << result.err.substr(0, 2000);
    EXPECT_TRUE(holds(summary_of(result.err), "24 would change, 0 unchanged, 0 skipped, 0 failed"))
        << result.err.substr(0, 2000);
  }
  run_options options;
  options.limits = {hard_limit(RLIMIT_AS, 5 * mib)};
  const run_result result = tree({"--check", "-j8"}, options);
  EXPECT_EQ(result.status, tree_trouble) << result.err;
  EXPECT_TRUE(holds(result.err, "quorvane-tree: ")) << result.err;
  EXPECT_FALSE(holds(result.err, "terminate called")) << result.err;
}

// A folder of 50,000 files lists more than a small address space holds: the walk's job that finds
// no memory stops the run, as a signal would, with a message and status 2, never an abort, and
// every file is whole. A limit with room enough finishes.
TEST_F(tree_run, memory_that_runs_out_on_a_job_stops_the_run_with_a_message_and_every_file_whole) {
  SKIP_ON_WINDOWS("address-space limits");
  if (!wrapper().empty() || sanitized())
    GTEST_SKIP() << "valgrind, the sanitizers and emulators need more address space than the limit";
  constexpr std::size_t count = 50000;
  fs::create_directory(file("flat"));
  for (std::size_t k = 0; k < count; ++k) write_file(file(numbered("flat/a_file_with_a_longer_name_", k, ".c")), "xchat_\n");
  constexpr rlim_t mib = rlim_t{1} << 20;
  bool ran_out = false;
  for (const auto& [limit, mode] : {std::pair{40 * mib, "--check"}, std::pair{80 * mib, "--check"},
                                    std::pair{40 * mib, "-l"}, std::pair{80 * mib, "-l"}}) {
    SCOPED_TRACE(std::to_string(limit / mib) + " MiB of address space, " + mode);
    run_options options;
    options.limits = {hard_limit(RLIMIT_AS, limit)};
    options.output_to = root_ / "names";  // 50,000 of them where the run finishes
    const run_result result = tree({mode, "-q", "flat"}, options);
    EXPECT_FALSE(holds(result.err, "terminate called")) << result.err.substr(0, 2000);
    ASSERT_LT(result.status, 1000) << "ended by signal " << result.status - 1000;
    if (result.status == tree_trouble) {
      EXPECT_EQ(result.err, "quorvane-tree: " + std::string(std::strerror(ENOMEM)) + "\n");
      ran_out = true;
    } else {
      EXPECT_EQ(result.status, std::string(mode) == "-l" ? tree_clean : tree_would_change) << result.err;
    }
  }
  EXPECT_TRUE(ran_out) << "memory never ran out: the limits no longer test what they were chosen for";
  for (const auto& entry : fs::directory_iterator(file("flat"))) {
    const std::string now = read_file(entry.path());
    ASSERT_TRUE(now == "xchat_\n" || now == "hexchat_\n") << entry.path() << " holds " << now;
  }
}

// --- A signal during the walk ---------------------------------------------------------------------

// The walk of a large tree on one job takes most of a second; a signal in it ends the run within
// a small part of that, with every file whole, and a second signal is taken too.
TEST_F(tree_run, a_signal_during_the_walk_ends_the_run_at_once_and_a_second_one_is_not_lost) {
  SKIP_ON_WINDOWS("POSIX signals");
  if (!wrapper().empty()) GTEST_SKIP() << "under valgrind or an emulator the start alone takes longer than the walk";
  if (thread_sanitized()) GTEST_SKIP() << "ThreadSanitizer hands a signal to the thread waiting for it about a second late";
  const auto make_folder = [](const fs::path& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; };
  make_folder(file("t"));
  for (std::size_t a = 0; a < 40; ++a) {
    const fs::path first = file(numbered("t/", a, ""));
    make_folder(first);
    for (std::size_t b = 0; b < 50; ++b) {
      const fs::path second = first / std::to_string(b);
      make_folder(second);
      for (std::size_t c = 0; c < 12; ++c) make_folder(second / std::to_string(c));
    }
  }
  put("t/zz/last.c", "xchat_\n");
  const auto walk_start = std::chrono::steady_clock::now();
  const run_result whole = tree({"--check", "-j1", "t"});
  const auto walk_time = std::chrono::steady_clock::now() - walk_start;
  ASSERT_EQ(whole.status, tree_would_change) << whole.err;
  struct signal_case {
    int delay_ms;
    std::vector<int> signals;
  };
  for (const signal_case& sent : {signal_case{100, {SIGINT}}, signal_case{200, {SIGTERM}},
                                  signal_case{100, {SIGINT, SIGTERM}}, signal_case{300, {SIGHUP, SIGINT}}}) {
    SCOPED_TRACE(std::to_string(sent.delay_ms) + " ms, " + testing::PrintToString(sent.signals));
    const pid_t child = start_tree({"-j1", "t"});
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(sent.delay_ms));
    const auto signalled = std::chrono::steady_clock::now();
    for (const int signal : sent.signals) {
      ASSERT_EQ(kill(child, signal), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::optional<run_result> result = finish_within(child, 30);
    ASSERT_TRUE(result) << "the run did not end within 30 s of the signal";
    const auto taken = std::chrono::steady_clock::now() - signalled;
    if (result->status == tree_clean) continue;  // the machine was slow, and the run over before the signal
    EXPECT_EQ(result->status, 128 + sent.signals[0]) << result->err;
    // Files are taken as the walk finds them: one found before the signal may be converted.
    const std::string last = read_file(file("t/zz/last.c"));
    EXPECT_TRUE(last == "xchat_\n" || last == "hexchat_\n") << last;
    // A generous bound: the walk it cut short takes several times as long.
    EXPECT_LT(taken, walk_time / 3) << "the walk went on after the signal";
  }
}

// --- What a diff takes ------------------------------------------------------------------------------

// A diff holds the file, its conversion and its own text, and counts toward the budget until it
// is printed: under an address-space limit the diffs of the files behind a large one wait for
// their turn instead of failing the run.
TEST_F(tree_run, a_diff_takes_a_few_times_its_file_and_keeps_to_the_memory_budget_until_printed) {
  SKIP_ON_WINDOWS("address-space limits");
  if (!wrapper().empty() || sanitized()) GTEST_SKIP() << "valgrind, the sanitizers and emulators take memory of their own";
  if (run_tool({"patch", "--version"}, root_, "/dev/null") != 0) GTEST_SKIP() << "patch is not installed";
  const sample large = source_sample(48 << 20);
  const sample small = source_sample(1 << 20);
  put("a.c", large.original);
  const pid_t alone = start_tree({"--diff", "-q", "a.c"});
  ASSERT_GT(alone, 0);
  int wait_status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(alone, &wait_status, 0, &usage), alone);
  EXPECT_EQ(collect(alone, wait_status).status, tree_would_change);
  // A generous bound: the file, its conversion and the diff's text come to about four and a half.
  const auto peak = static_cast<std::uint64_t>(usage.ru_maxrss) << 10;
  EXPECT_LT(peak, 5 * large.original.size()) << "peak " << (peak >> 20) << " MiB for a diff of 48 MiB";

  std::vector<std::string> names{"a.c"};
  for (std::size_t k = 0; k < 120; ++k) {
    names.push_back(numbered("f", k + 100, ".c"));
    put(names.back(), small.original);
  }
  fs::copy(work_, root_ / "patched", fs::copy_options::recursive);
  run_options options;
  options.limits = {hard_limit(RLIMIT_AS, rlim_t{600} << 20)};
  const run_result diff = tree({"--diff", "-j4"}, options);
  EXPECT_EQ(diff.status, tree_would_change) << diff.err.substr(0, 2000);
  EXPECT_TRUE(holds(summary_of(diff.err), "121 would change, 0 unchanged, 0 skipped, 0 failed")) << diff.err.substr(0, 2000);
  write_file(root_ / "changes.diff", diff.out);
  ASSERT_EQ(run_tool({"patch", "-s", "-p0"}, root_ / "patched", root_ / "changes.diff"), 0);
  EXPECT_TRUE(read_file(root_ / "patched" / "a.c") == large.converted);
  for (std::size_t k = 1; k < names.size(); ++k) {
    ASSERT_TRUE(read_file(root_ / "patched" / names[k]) == small.converted) << names[k];
  }
}

// --- One terminal for the names, the messages and the progress line ---------------------------------

// What a terminal keeps of what was written to it: each line as it stands once every carriage
// return has sent the writing back to its start, without the spaces that cleared it.
std::vector<std::string> lines_a_terminal_keeps(const std::string& written) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t column = 0;
  for (const char c : written) {
    if (c == '\n') {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(line);
      line.clear();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST_F(tree_run, names_messages_and_the_progress_line_share_a_terminal_without_mixing) {
  SKIP_ON_WINDOWS("pseudo-terminals");
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string side = ptsname(terminal);
  std::vector<std::string> names;
  for (std::size_t k = 0; k < 40; ++k) names.push_back(numbered("src/f", k + 10, ".c"));
  for (const std::string& name : names) put(name, "xchat_\n");
  plant_foreign_backup(file("src/f30.c.huge"));
  // Held at its twenty-first file past the first second, so that the progress line is drawn
  // before the names and the failure after it are printed.
  lock_held_by_another_run lock(file(names[20]), LOCK_SH);
  const pid_t child = fork();
  if (child == 0) {
    const int pty = open(side.c_str(), O_RDWR);
    const int nothing = open("/dev/null", O_RDONLY);
    if (pty < 0 || nothing < 0 || dup2(nothing, 0) < 0 || dup2(pty, 1) < 0 || dup2(pty, 2) < 0) _exit(120);
    if (chdir(work_.c_str()) != 0) _exit(123);
    (void)setenv("HOME", (root_ / "no-home").c_str(), 1);
    std::vector<std::string> command = wrapper();
    command.insert(command.end(), {fs::absolute(tree_program_under_test()).string(), "-l", "-j1", "src"});
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(122);
  }
  ASSERT_GT(child, 0);
  std::string written;
  const auto read_what_is_there = [&] {
    char block[4096];
    for (;;) {
      pollfd ready{terminal, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0 || (ready.revents & POLLIN) == 0) return;
      const ssize_t got = read(terminal, block, sizeof block);
      if (got <= 0) return;
      written.append(block, static_cast<std::size_t>(got));
    }
  };
  for (int waited_ms = 0; waited_ms < 2500; waited_ms += 50) read_what_is_there();
  lock.release();
  int wait_status = 0;
  for (;;) {
    read_what_is_there();
    const pid_t ended = waitpid(child, &wait_status, WNOHANG);
    if (ended == child) break;
    ASSERT_EQ(ended, 0);
  }
  read_what_is_there();
  (void)close(terminal);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == tree_trouble);
  EXPECT_TRUE(holds(written, "files\r")) << "no progress line was drawn: " << testing::PrintToString(written);
  // The walk hands each file over as it lists the folder, and says what it does to them.
  EXPECT_TRUE(holds(written, "walking 1 folder, converting 20 of 41 files\r")) << testing::PrintToString(written);
  // A terminal turns each line end into CR LF.
  std::vector<std::string> kept = lines_a_terminal_keeps(written);
  std::vector<std::string> expected = names;
  expected.insert(expected.begin() + 21, foreign_backup_failure("src/f30.c.huge") +
                                             ": not what an interrupted conversion leaves, so never taken for its "
                                             "original; both left alone");
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(holds(kept.back(), "quorvane-tree: 40 converted, 0 unchanged, 0 skipped, 1 failed")) << kept.back();
  kept.pop_back();
  EXPECT_EQ(kept, expected);
}

// All that a run started with `arguments` in the work folder writes to a terminal that is both its
// standard output and its standard error (under Wine, the console Wine makes of it).
std::string written_on_a_terminal(const fs::path& work, const fs::path& home, const std::vector<std::string>& arguments) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return "no terminal could be had";
  const std::string side = ptsname(terminal);
  std::vector<std::string> command = wrapper();
  command.push_back(fs::absolute(tree_program_under_test()).string());
  command.insert(command.end(), arguments.begin(), arguments.end());
  const pid_t child = fork();
  if (child == 0) {
    (void)setsid();
    const int pty = open(side.c_str(), O_RDWR);
    const int nothing = open("/dev/null", O_RDONLY);
    if (pty < 0 || nothing < 0 || dup2(nothing, 0) < 0 || dup2(pty, 1) < 0 || dup2(pty, 2) < 0) _exit(120);
    if (chdir(work.c_str()) != 0) _exit(123);
    (void)setenv("HOME", home.c_str(), 1);
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(122);
  }
  std::string written;
  const auto read_what_is_there = [&] {
    char block[4096];
    for (;;) {
      pollfd ready{terminal, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0 || (ready.revents & POLLIN) == 0) return;
      const ssize_t got = read(terminal, block, sizeof block);
      if (got <= 0) return;
      written.append(block, static_cast<std::size_t>(got));
    }
  };
  int wait_status = 0;
  while (child > 0 && waitpid(child, &wait_status, WNOHANG) == 0) read_what_is_there();
  read_what_is_there();
  (void)close(terminal);
  return written;
}

TEST_F(tree_run, names_reach_a_terminal_as_the_characters_they_hold_and_a_pipe_as_their_bytes) {
  const std::string name = "sub/\xe6\x97\xa5\xe6\x9c\xac.h";  // 日本.h, in UTF-8
  put(name, "int xchat_a;\n");
  const run_result piped = tree({"--check", "-q"});
  EXPECT_EQ(piped.out, as_printed(name) + line_end);
  // Under Wine, whose console shows the bytes written to it in code page 437, the name reaches
  // the terminal whole only as the characters it holds.
  const std::string written = written_on_a_terminal(work_, root_ / "no-home", {"--check"});
  EXPECT_TRUE(holds(written, as_printed(name))) << testing::PrintToString(written);
  EXPECT_TRUE(holds(written, "1 would change")) << testing::PrintToString(written);
}

}  // namespace
