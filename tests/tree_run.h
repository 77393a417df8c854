// What the tests of the tree command share: its statuses, how its names and its summary are read,
// and a fixture that starts it in the work folder on a tree the test makes there.
#ifndef QUORVANE_TESTS_TREE_RUN_H_
#define QUORVANE_TESTS_TREE_RUN_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"

namespace program_testing {

inline constexpr int tree_clean = 0;         // nothing failed, and in --check or --diff nothing would change
inline constexpr int tree_would_change = 1;  // --check or --diff found a file to change
inline constexpr int tree_trouble = 2;       // a file, a PATH or the command line failed

// When a file was last modified and last changed, which a write moves and a read does not.
inline std::string times_of(const fs::path& path) {
  const struct stat status = status_of(path);
  return "modified " + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) +
         ", changed " + std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
}

// Every regular file below `folder`, by its name there, with its bytes and its times.
inline std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    files.emplace_back(fs::relative(entry.path(), folder).string(),
                       times_of(entry.path()) + ": " + read_file(entry.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// How a printed line ends, on either stream, but for a diff and NUL-ended names: in CR LF on
// Windows, as every console tool there ends its lines.
inline const std::string line_end = testing_windows() ? "\r\n" : "\n";

// Text the tree command printed, with its lines ended as on POSIX: on Windows, where text lines
// end in CR LF, each CR LF becomes LF.
inline std::string with_lf_ends(std::string text) {
  if (!testing_windows()) return text;
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) lf += text[at];
  }
  return lf;
}

// `name`, found below the current folder or a PATH written without a separator, as the tree
// command prints it: on Windows with `\\` between its folders.
inline std::string as_printed(std::string name) {
  if (testing_windows()) std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Printed names with `/` between their folders on every system, as git writes them.
inline std::string with_slashes(std::string names) {
  if (testing_windows()) std::replace(names.begin(), names.end(), '\\', '/');
  return names;
}

// A name ended as -0 ends it.
inline std::string nul_ended(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += name + '\0';
  return out;
}

// The summary, the last line on standard error, without its time, which differs from run to run.
inline std::string summary_of(const std::string& err) {
  std::string line = err;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  line.erase(0, line.rfind('\n') + 1);  // all of it where there is one line
  return std::regex_replace(line, std::regex(" in [0-9]+\\.[0-9]+ s"), "");
}

inline testing::AssertionResult holds(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << testing::PrintToString(text) << " does not hold "
                                     << testing::PrintToString(part);
}

// A walk over the tree of make_walk_tree, seen through --check -0.
struct walk_case {
  std::string what;
  std::vector<std::string> arguments;
  std::vector<std::string> names;  // printed, in this order
  std::string counts;              // what the summary says
};

class tree_run : public program_run {
 protected:
  // Starts quorvane-tree, in the work folder unless the options say otherwise.
  // A run that sets no environment of its own gets a home folder with nothing in it, so that the
  // ignore files of whoever runs the tests leave out nothing of theirs.
  pid_t start_tree(const std::vector<std::string>& arguments, run_options options = {}) const {
    // Another copy of the tree command, where the options name one. Compared by their text: two
    // uses of one string literal need not be one object (nor are they, under AddressSanitizer).
    if (std::strcmp(options.program, program_under_test()) == 0) options.program = tree_program_under_test();
    if (!options.working_directory) options.working_directory = work_;
    if (options.environment.empty()) {
      const std::string no_home = (root_ / "no-home").string();
      options.environment = {{"HOME", no_home}, {"XDG_CONFIG_HOME", {}}, {"GIT_CONFIG_GLOBAL", {}}};
      if (testing_windows()) options.environment.emplace_back("WINEHOME", no_home);
    }
    return start(arguments, options);
  }

  // Under Wine, a start that fails before the program runs (seen now and then on a loaded machine)
  // ends with status 1 and not a byte on either output, which quorvane-tree never does:
  // its status 1 comes with the names or the diff that caused it. Such a start is made again once.
  run_result tree(const std::vector<std::string>& arguments, const run_options& options = {}) const {
    run_result result = finish(start_tree(arguments, options));
    if (testing_windows() && result.status == 1 && result.out.empty() && result.err.empty()) {
      result = finish(start_tree(arguments, options));
    }
    return result;
  }

  // Writes a file below the work folder, with the folders it needs.
  void put(const std::string& name, const std::string& bytes) const {
    fs::create_directories(file(name).parent_path());
    write_file(file(name), bytes);
  }

  // The bytes `quorvane FILE FILE` leaves in a copy of the file.
  std::string converted_by_quorvane(const fs::path& path) const {
    const fs::path copy = root_ / "copy-for-quorvane";
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    EXPECT_EQ(run({copy.string(), copy.string()}).status, success_status) << path;
    return read_file(copy);
  }

  // Waits until every file given holds `bytes`; false after 10 s.
  bool wait_until_all_hold(const std::vector<std::string>& names, const std::string& bytes) const {
    for (int waited_ms = 0; waited_ms < 10000; waited_ms += 10) {
      if (std::all_of(names.begin(), names.end(),
                      [&](const std::string& name) { return read_file(file(name)) == bytes; })) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // A tree where every file holds one prefix, so that --check names each file the walk takes,
  // and with each thing the walk must pass by: links, a binary file, version control folders,
  // and files with two names.
  void make_walk_tree() const {
    for (const char* name : {"a.h", "src/io.c", "src/b.c", "src/sub/deep.h", "src/vendor/v.c", ".git/config",
                             ".hg/store", ".svn/entries", "src/sub/.git/HEAD"}) {
      put(name, "int xchat_x;\n");
    }
    put("bin.o", "\177ELF\0xchat_x"s);
    fs::create_hard_link(file("a.h"), file("z-hard.h"));     // sorts after its other name
    fs::create_hard_link(file("src/io.c"), file("0-io.c"));  // sorts before it
    fs::create_directory_symlink("src", file("link-to-src"));
    fs::create_symlink("../a.h", file("src/link-to-file"));
    fs::create_symlink("missing", file("src/link-to-nothing"));
  }

  // Whatever the number of jobs, the same names in the same order. Under valgrind or an
  // emulator, which are slow, one number will do.
  void expect_walk(const walk_case& walked) const {
    const std::vector<std::string> job_counts =
        wrapper().empty() ? std::vector<std::string>{"-j1", "-j8"} : std::vector<std::string>{"-j8"};
    for (const std::string& jobs : job_counts) {
      SCOPED_TRACE(walked.what + ", " + jobs);
      std::vector<std::string> arguments{"--check", "-0", jobs};
      arguments.insert(arguments.end(), walked.arguments.begin(), walked.arguments.end());
      const run_result result = tree(arguments);
      EXPECT_EQ(result.status, walked.names.empty() ? tree_clean : tree_would_change) << result.err;
      EXPECT_EQ(result.out, nul_ended(walked.names));
      EXPECT_TRUE(holds(summary_of(result.err), walked.counts));
    }
  }
};

// Runs a tool found on PATH in `folder`, with `input` as its standard input, and returns its exit
// status; 127 where it cannot be started.
inline int run_tool(const std::vector<std::string>& arguments, const fs::path& folder,
                    const fs::path& input = "/dev/null") {
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int quiet = open("/dev/null", O_WRONLY);
    if (in < 0 || quiet < 0 || dup2(in, 0) < 0 || dup2(quiet, 1) < 0 || chdir(folder.c_str()) != 0) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int wait_status = 0;
  if (child < 0 || waitpid(child, &wait_status, 0) != child) return 127;
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 127;
}

}  // namespace program_testing

#endif  // QUORVANE_TESTS_TREE_RUN_H_
