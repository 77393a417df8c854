// What the tests that start the built programs share: the programs under test, a fixture that
// starts one on temporary files, in a folder of the test's choice, and collects what a caller sees
// (the exact bytes on standard output and standard error, and the exit status), and the files and
// texts the tests are made of.
#ifndef QUORVANE_TESTS_PROGRAM_RUN_H_
#define QUORVANE_TESTS_PROGRAM_RUN_H_

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace program_testing {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The program under test: the one built beside these tests, or QUORVANE_TEST_PROGRAM, such as a
// quorvane.exe that QUORVANE_TEST_WRAPPER starts under Wine. QUORVANE_TEST_TARGET=windows says so.
inline const char* program_under_test() {
  const char* chosen = std::getenv("QUORVANE_TEST_PROGRAM");
  return chosen != nullptr ? chosen : QUORVANE_PROGRAM;
}

// The tree command under test, chosen in the same way by QUORVANE_TREE_TEST_PROGRAM.
inline const char* tree_program_under_test() {
  const char* chosen = std::getenv("QUORVANE_TREE_TEST_PROGRAM");
  return chosen != nullptr ? chosen : QUORVANE_TREE_PROGRAM;
}

inline bool testing_windows() {
  const char* target = std::getenv("QUORVANE_TEST_TARGET");
  return target != nullptr && std::strcmp(target, "windows") == 0;
}

#define SKIP_ON_WINDOWS(reason) \
  if (program_testing::testing_windows()) GTEST_SKIP() << "Windows has no " reason

// Standard output is in text mode on Windows, where a line ends in CR LF as in every console tool.
inline const std::string usage_line =
    testing_windows() ? "Syntax: Quorvane Input Output\r\n" : "Syntax: Quorvane Input Output\n";
inline const std::string cannot_read_open = "Couldn't open file for reading";
inline const std::string cannot_allocate = "Can't allocate memory";
inline const std::string cannot_read = "Can't read from file";
inline const std::string cannot_write_open = "Couldn't open file for writing";
inline const std::string cannot_write = "Can't write to file";

constexpr int usage_status = 255;
constexpr int failure_status = 0;
constexpr int success_status = 1;

struct run_result {
  int status = -1;  // the exit status, or 1000 plus the signal that ended the program
  std::string out;
  std::string err;
};

// The copy of the program with injected faults, where the build has one.
#ifdef QUORVANE_WITH_FAULTS
constexpr const char* program_with_faults = QUORVANE_WITH_FAULTS;
#else
constexpr const char* program_with_faults = nullptr;
#endif

// The copy of the tree command with the same faults.
#ifdef QUORVANE_TREE_WITH_FAULTS
constexpr const char* tree_with_faults = QUORVANE_TREE_WITH_FAULTS;
#else
constexpr const char* tree_with_faults = nullptr;
#endif

// The copy of the tree command whose reads fail past a given byte (injected_read_faults.cc).
#ifdef QUORVANE_TREE_WITH_READ_FAULTS
constexpr const char* tree_with_read_faults = QUORVANE_TREE_WITH_READ_FAULTS;
#else
constexpr const char* tree_with_read_faults = nullptr;
#endif

#define SKIP_WITHOUT_INJECTED_FAULTS()                                                                     \
  if (program_testing::program_with_faults == nullptr || program_testing::testing_windows())              \
  GTEST_SKIP() << "no program with injected faults for this target (they are built for glibc only)"

struct run_options {
  std::optional<std::string> piped_input;  // else standard input is /dev/null
  std::vector<std::pair<int, rlimit>> limits;  // setrlimit's resource and limit, set before the start
  int cpu_ms_before_start = 0;  // processor time spent before the start, which counts towards RLIMIT_CPU
  const char* program = program_under_test();
  const char* injected_fault = nullptr;  // for the program built with injected faults
  std::optional<fs::path> working_directory;  // else the test's own
  std::optional<fs::path> output_to;  // where standard output goes instead of being collected
  bool output_to_closed_pipe = false;  // standard output a pipe whose reader has gone, as after `| head`
  std::optional<fs::path> errors_to;  // where standard error goes instead of being collected
  std::vector<int> closed;            // standard descriptors closed at the start, as `>&-` leaves them
  std::optional<uid_t> user;          // run as this user (and its own group), where the test runs as root
  std::vector<int> ignored_signals;   // ignored at the start, as `nohup` or a script's background job leaves them
  // Variables set in the program's environment, or, where without a value, taken out of it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

inline long processor_ms_used() {
  rusage usage{};
  (void)getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// Whether `user` may start `program` and enter `folder`, as a run made as that user needs to: a
// build in a folder that only its owner may enter (a release unpacked in a private temporary
// folder, say) leaves another user unable to.
inline bool user_can_run(uid_t user, const char* program, const fs::path& folder) {
  const pid_t child = fork();
  if (child == 0) {
    const bool switched = setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0;
    _exit(switched && access(program, X_OK) == 0 && access(folder.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#define SKIP_UNLESS_USER_CAN_RUN(user, program, folder)                                              \
  if (!program_testing::user_can_run(user, program, folder))                                         \
  GTEST_SKIP() << "user " << (user) << " cannot start " << (program) << " or enter the test's folder"

inline std::pair<int, rlimit> hard_limit(int resource, rlim_t value) { return {resource, rlimit{value, value}}; }

// A command the program is started under, such as valgrind or an emulator, split at spaces.
inline std::vector<std::string> wrapper() {
  std::vector<std::string> words;
  const char* text = std::getenv("QUORVANE_TEST_WRAPPER");
  std::istringstream stream(text == nullptr ? "" : text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Writes `bytes` to a run's standard input. A run may end without reading it (one that refuses a
// pipe does), and a write to a pipe without a reader must then fail, not end the test by SIGPIPE:
// the signal is held for this write, and one that it raised is taken before it is let go.
inline void write_to_run(int pipe_end, const std::string& bytes) {
  sigset_t broken_pipe;
  sigset_t before;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken_pipe, &before);
  const ssize_t written = write(pipe_end, bytes.data(), bytes.size());
  if (written != static_cast<ssize_t>(bytes.size()) && errno != EPIPE) ADD_FAILURE() << "the input was not written";
  const timespec at_once{0, 0};
  while (sigtimedwait(&broken_pipe, nullptr, &at_once) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

inline bool sanitized() {
#ifdef QUORVANE_SANITIZED
  return true;
#else
  return false;
#endif
}

inline bool thread_sanitized() {
#ifdef QUORVANE_THREAD_SANITIZED
  return true;
#else
  return false;
#endif
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Source text of about `size` bytes with all three prefixes on every line, and what it becomes.
struct sample {
  std::string original;
  std::string converted;
};

inline sample source_sample(std::size_t size) {
  sample text;
  while (text.original.size() < size) {
    text.original += "int xchat_id = XCHAT_MAX; /* xchat-x */\n";
    text.converted += "int hexchat_id = HEXCHAT_MAX; /* hexchat-x */\n";
  }
  return text;
}

inline struct stat status_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

// An output path that leads to the same file as `target` in the given way, made beside it.
inline fs::path same_file_by(const std::string& way, const fs::path& target) {
  const fs::path other = target.parent_path() / ("by-" + way);
  if (way == "hard-link") fs::create_hard_link(target, other);
  if (way == "symbolic-link") fs::create_symlink(target, other);
  return way == "same-path" ? target : other;
}

inline const std::vector<std::string> ways_to_name_the_input_again{"same-path", "hard-link", "symbolic-link"};

inline void expect_failure(const run_result& result, const std::string& text) {
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, text);
}

inline void expect_success(const run_result& result) {
  EXPECT_EQ(result.status, success_status);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

// The file must hold exactly `expected`, and be the same file with the same mode as `before`.
inline void expect_original_kept(const fs::path& path, const std::string& expected, const struct stat& before) {
  const std::string now = read_file(path);
  EXPECT_TRUE(now == expected) << "the file holds " << now.size() << " bytes, not its " << expected.size();
  const struct stat after = status_of(path);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

// Another run's lock, held here by the test itself through the same call the program makes.
class lock_held_by_another_run {
 public:
  // Not inherited by the runs this test starts, which would hold it on.
  lock_held_by_another_run(const fs::path& path, int operation) : descriptor_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(descriptor_, 0) << path;
    EXPECT_EQ(flock(descriptor_, operation), 0) << std::strerror(errno);
  }
  lock_held_by_another_run(const lock_held_by_another_run&) = delete;
  lock_held_by_another_run& operator=(const lock_held_by_another_run&) = delete;
  ~lock_held_by_another_run() { release(); }
  void release() {
    if (descriptor_ >= 0) (void)close(descriptor_);
    descriptor_ = -1;
  }

 private:
  int descriptor_;
};

class program_run : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvane-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    work_ = root_ / "work";
    fs::create_directory(work_);
  }

  void TearDown() override { fs::remove_all(root_); }

  // Where a started program's standard output and standard error go, one pair for each process,
  // so that runs at once keep theirs apart.
  fs::path captured_stdout(pid_t child) const { return root_ / ("stdout-" + std::to_string(child)); }
  fs::path captured_stderr(pid_t child) const { return root_ / ("stderr-" + std::to_string(child)); }

  // Empties the work folder, for a test that runs through a table of cases.
  void clear_work() const {
    fs::remove_all(work_);
    fs::create_directory(work_);
  }

  fs::path file(const std::string& name) const { return work_ / name; }

  // The names in the work folder, to show that a run created nothing it should not.
  std::vector<std::string> work_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  run_result run(const std::vector<std::string>& arguments, const run_options& options = {}) const {
    return finish(start(arguments, options));
  }

  // Starts the program and returns at once with its process id, or -1.
  pid_t start(const std::vector<std::string>& arguments, const run_options& options = {}) const {
    int input_pipe[2] = {-1, -1};
    if (options.piped_input && pipe(input_pipe) != 0) return -1;

    const pid_t child = fork();
    if (child == 0) {
      const fs::path out_path = options.output_to ? *options.output_to : captured_stdout(getpid());
      const fs::path err_path = options.errors_to ? *options.errors_to : captured_stderr(getpid());
      int in = options.piped_input ? input_pipe[0] : open("/dev/null", O_RDONLY);
      if (options.piped_input) close(input_pipe[1]);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(120);
      // Only the three standard descriptors are passed on, whatever the test runner left open,
      // so that a descriptor limit means the same everywhere.
      for (int descriptor = 3; descriptor < 1024; ++descriptor) (void)close(descriptor);
      if (options.output_to_closed_pipe) {
        int gone[2] = {-1, -1};
        if (pipe(gone) != 0 || dup2(gone[1], 1) < 0) _exit(120);
        (void)close(gone[0]);
        (void)close(gone[1]);
      }
      // A run a test ends by a signal leaves no core behind.
      const rlimit no_core{0, 0};
      if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(121);
      for (const auto& [resource, limit] : options.limits) {
        if (setrlimit(resource, &limit) != 0) _exit(121);
      }
      while (processor_ms_used() < options.cpu_ms_before_start) {
      }
      if (options.user && (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 || setuid(*options.user) != 0)) {
        _exit(124);
      }
      for (const int signal : options.ignored_signals) {
        if (std::signal(signal, SIG_IGN) == SIG_ERR) _exit(121);
      }
      if (options.injected_fault != nullptr) setenv("QUORVANE_INJECT", options.injected_fault, 1);
      for (const auto& [name, value] : options.environment) {
        if ((value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str())) != 0) _exit(121);
      }
      std::vector<std::string> command = wrapper();
      // The program's path is taken where the test runs, before the move to the run's folder.
      command.push_back(options.working_directory ? fs::absolute(options.program).string() : options.program);
      if (options.working_directory && chdir(options.working_directory->c_str()) != 0) _exit(123);
      command.insert(command.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      argv.reserve(command.size() + 1);
      for (std::string& word : command) argv.push_back(word.data());
      argv.push_back(nullptr);
      for (const int descriptor : options.closed) (void)close(descriptor);
      execvp(argv[0], argv.data());  // a wrapper such as env is found on PATH
      _exit(122);
    }
    if (options.piped_input) {
      close(input_pipe[0]);
      write_to_run(input_pipe[1], *options.piped_input);
      close(input_pipe[1]);
    }
    return child;
  }

  // Starts two runs, the second `delay_ms` after the first, so that it lands in a chosen part of
  // the first one's work.
  std::pair<pid_t, pid_t> start_apart(const std::vector<std::string>& first, int delay_ms,
                                      const std::vector<std::string>& second, const run_options& options = {}) const {
    const pid_t first_run = start(first, options);
    (void)usleep(static_cast<useconds_t>(delay_ms) * 1000);
    return {first_run, start(second, options)};
  }

  // Waits for a program that start() started, and collects what it left.
  run_result finish(pid_t child) const {
    int wait_status = 0;
    if (child < 0 || waitpid(child, &wait_status, 0) != child) return {};
    return collect(child, wait_status);
  }

  // The same, but a program still running after `seconds` is killed, and nothing is returned.
  std::optional<run_result> finish_within(pid_t child, int seconds) const {
    int wait_status = 0;
    for (int waited_ms = 0; waited_ms < seconds * 1000; waited_ms += 20) {
      const pid_t ended = waitpid(child, &wait_status, WNOHANG);
      if (ended == child) return collect(child, wait_status);
      if (ended < 0) return std::nullopt;
      (void)usleep(20 * 1000);
    }
    (void)kill(child, SIGKILL);
    (void)waitpid(child, &wait_status, 0);
    return std::nullopt;
  }

  // True while a started program has not ended; it is left running.
  static bool still_running(pid_t child) {
    int wait_status = 0;
    return waitpid(child, &wait_status, WNOHANG) == 0;
  }

  run_result collect(pid_t child, int wait_status) const {
    run_result result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
    result.out = read_file(captured_stdout(child));
    result.err = read_file(captured_stderr(child));
    return result;
  }

  fs::path root_;
  fs::path work_;
};

}  // namespace program_testing

#endif  // QUORVANE_TESTS_PROGRAM_RUN_H_
