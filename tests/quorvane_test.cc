// Starts the built program on temporary files and checks what a caller sees: the exact bytes on
// standard output and standard error, the exit status, and which files exist or changed.

#include <fcntl.h>
#ifdef __linux__
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#endif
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

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The program under test: the one built beside these tests, or QUORVANE_TEST_PROGRAM, such as a
// quorvane.exe that QUORVANE_TEST_WRAPPER starts under Wine. QUORVANE_TEST_TARGET=windows says so.
const char* program_under_test() {
  const char* chosen = std::getenv("QUORVANE_TEST_PROGRAM");
  return chosen != nullptr ? chosen : QUORVANE_PROGRAM;
}

bool testing_windows() {
  const char* target = std::getenv("QUORVANE_TEST_TARGET");
  return target != nullptr && std::strcmp(target, "windows") == 0;
}

#define SKIP_ON_WINDOWS(reason) \
  if (testing_windows()) GTEST_SKIP() << "Windows has no " reason

// Standard output is in text mode on Windows, where a line ends in CR LF as in every console tool.
const std::string usage_line = testing_windows() ? "Syntax: Quorvane Input Output\r\n" : "Syntax: Quorvane Input Output\n";
const std::string cannot_read_open = "Couldn't open file for reading";
const std::string cannot_allocate = "Can't allocate memory";
const std::string cannot_read = "Can't read from file";
const std::string cannot_write_open = "Couldn't open file for writing";
const std::string cannot_write = "Can't write to file";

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

#define SKIP_WITHOUT_INJECTED_FAULTS()                                                            \
  if (program_with_faults == nullptr || testing_windows())                                        \
  GTEST_SKIP() << "no program with injected faults for this target (they are built for glibc only)"

struct run_options {
  std::optional<std::string> piped_input;  // else standard input is /dev/null
  std::vector<std::pair<int, rlimit>> limits;  // setrlimit's resource and limit, set before the start
  int cpu_ms_before_start = 0;  // processor time spent before the start, which counts towards RLIMIT_CPU
  const char* program = program_under_test();
  const char* injected_fault = nullptr;  // for the program built with injected faults
};

long processor_ms_used() {
  rusage usage{};
  (void)getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

std::pair<int, rlimit> hard_limit(int resource, rlim_t value) { return {resource, rlimit{value, value}}; }

// A command the program is started under, such as valgrind or an emulator, split at spaces.
std::vector<std::string> wrapper() {
  std::vector<std::string> words;
  const char* text = std::getenv("QUORVANE_TEST_WRAPPER");
  std::istringstream stream(text == nullptr ? "" : text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

bool sanitized() {
#ifdef QUORVANE_SANITIZED
  return true;
#else
  return false;
#endif
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Source text of about `size` bytes with all three prefixes on every line, and what it becomes.
struct sample {
  std::string original;
  std::string converted;
};

sample source_sample(std::size_t size) {
  sample text;
  while (text.original.size() < size) {
    text.original += "int xchat_id = XCHAT_MAX; /* xchat-x */\n";
    text.converted += "int hexchat_id = HEXCHAT_MAX; /* hexchat-x */\n";
  }
  return text;
}

struct stat status_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

// An output path that leads to the same file as `target` in the given way, made beside it.
fs::path same_file_by(const std::string& way, const fs::path& target) {
  const fs::path other = target.parent_path() / ("by-" + way);
  if (way == "hard-link") fs::create_hard_link(target, other);
  if (way == "symbolic-link") fs::create_symlink(target, other);
  return way == "same-path" ? target : other;
}

const std::vector<std::string> ways_to_name_the_input_again{"same-path", "hard-link", "symbolic-link"};

void expect_failure(const run_result& result, const std::string& text) {
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, text);
}

void expect_success(const run_result& result) {
  EXPECT_EQ(result.status, success_status);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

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
      const fs::path out_path = captured_stdout(getpid());
      const fs::path err_path = captured_stderr(getpid());
      int in = options.piped_input ? input_pipe[0] : open("/dev/null", O_RDONLY);
      if (options.piped_input) close(input_pipe[1]);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(120);
      // Only the three standard descriptors are passed on, whatever the test runner left open,
      // so that a descriptor limit means the same everywhere.
      for (int descriptor = 3; descriptor < 1024; ++descriptor) (void)close(descriptor);
      // A run a test ends by a signal leaves no core behind.
      const rlimit no_core{0, 0};
      if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(121);
      for (const auto& [resource, limit] : options.limits) {
        if (setrlimit(resource, &limit) != 0) _exit(121);
      }
      while (processor_ms_used() < options.cpu_ms_before_start) {
      }
      if (options.injected_fault != nullptr) setenv("QUORVANE_INJECT", options.injected_fault, 1);
      std::vector<std::string> command = wrapper();
      command.push_back(options.program);
      command.insert(command.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      argv.reserve(command.size() + 1);
      for (std::string& word : command) argv.push_back(word.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());  // a wrapper such as env is found on PATH
      _exit(122);
    }
    if (options.piped_input) {
      close(input_pipe[0]);
      const std::string& bytes = *options.piped_input;
      if (write(input_pipe[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE();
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

TEST_F(program_run, with_fewer_than_two_paths_prints_the_usage_line_and_touches_no_file) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {file("in").string()}}) {
    const run_result result = run(arguments);
    EXPECT_EQ(result.status, usage_status);
    EXPECT_EQ(result.out, usage_line);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(work_files().empty());
  }
}

TEST_F(program_run, converts_the_input_into_the_output_keeping_every_other_byte) {
  const std::string input = "int xchat_a;\r\n\0XCHAT_B exchat_c \x80\xff xchat-d\n"s;
  write_file(file("in"), input);
  expect_success(run({file("in"), file("out")}));
  EXPECT_EQ(read_file(file("out")), "int hexchat_a;\r\n\0HEXCHAT_B exchat_c \x80\xff hexchat-d\n"s);
  EXPECT_EQ(read_file(file("in")), input);
}

TEST_F(program_run, converts_an_empty_input_into_an_empty_output) {
  write_file(file("in"), "");
  expect_success(run({file("in"), file("out")}));
  ASSERT_TRUE(fs::exists(file("out")));
  EXPECT_EQ(fs::file_size(file("out")), 0U);
}

TEST_F(program_run, truncates_an_existing_longer_output) {
  write_file(file("in"), "xchat_");
  write_file(file("out"), std::string(5000, '#'));
  expect_success(run({file("in"), file("out")}));
  EXPECT_EQ(read_file(file("out")), "hexchat_");
}

TEST_F(program_run, ignores_arguments_after_the_output) {
  write_file(file("in"), "xchat_");
  expect_success(run({file("in"), file("out"), file("extra"), "--help"}));
  EXPECT_EQ(read_file(file("out")), "hexchat_");
  EXPECT_EQ(work_files(), (std::vector<std::string>{"in", "out"}));
}

TEST_F(program_run, converts_in_place_keeping_the_file_its_links_and_its_mode) {
  write_file(file("doc"), "xchat_x XCHAT_");
  fs::permissions(file("doc"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_hard_link(file("doc"), file("link"));
  struct stat before {};
  ASSERT_EQ(stat(file("doc").c_str(), &before), 0);

  expect_success(run({file("doc"), file("doc")}));
  EXPECT_EQ(read_file(file("doc")), "hexchat_x HEXCHAT_");
  EXPECT_EQ(read_file(file("link")), "hexchat_x HEXCHAT_");
  struct stat after {};
  ASSERT_EQ(stat(file("doc").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);

  expect_success(run({file("doc"), file("doc")}));
  EXPECT_EQ(read_file(file("doc")), "hexchat_x HEXCHAT_") << "a second run changed the file";
}

TEST_F(program_run, reports_a_missing_input_and_leaves_an_existing_output_alone) {
  write_file(file("out"), "keep me");
  expect_failure(run({file("missing"), file("out")}), cannot_read_open);
  EXPECT_EQ(read_file(file("out")), "keep me");
  EXPECT_EQ(work_files(), (std::vector<std::string>{"out"}));
}

TEST_F(program_run, refuses_a_directory_as_input_without_creating_the_output) {
  fs::create_directory(file("folder"));
  expect_failure(run({file("folder"), file("out")}), cannot_read_open);
  EXPECT_FALSE(fs::exists(file("out")));
}

// A file that says it is empty and is not, a device without an end, and a FIFO without a writer,
// whose open would wait for one: each is refused at once, and the output is neither created nor
// touched.
TEST_F(program_run, refuses_inputs_that_hold_more_than_their_length_or_have_none) {
  SKIP_ON_WINDOWS("/proc, /dev/zero and FIFOs");
  ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/proc/self/status", cannot_read}, {"/dev/zero", cannot_read}, {file("fifo").string(), cannot_allocate}};
  for (const auto& [input, message] : cases) {
    for (const bool output_exists : {false, true}) {
      SCOPED_TRACE(input + (output_exists ? " into an existing output" : ""));
      fs::remove(file("out"));
      if (output_exists) write_file(file("out"), "keep me");
      const std::optional<run_result> result = finish_within(start({input, file("out")}), 5);
      ASSERT_TRUE(result) << "the run did not end within 5 s";
      expect_failure(*result, message);
      EXPECT_EQ(fs::exists(file("out")), output_exists);
      if (output_exists) {
        EXPECT_EQ(read_file(file("out")), "keep me");
      }
    }
  }
}

TEST_F(program_run, refuses_a_pipe_whose_length_cannot_be_taken) {
  SKIP_ON_WINDOWS("/dev/stdin");
  run_options options;
  options.piped_input = "xchat_\n";
  const run_result result = run({"/dev/stdin", file("out")}, options);
  expect_failure(result, cannot_allocate);
  EXPECT_FALSE(fs::exists(file("out")));
}

TEST_F(program_run, refuses_an_input_of_two_gibibytes_before_reading_it) {
  write_file(file("out"), "keep me");
  write_file(file("huge"), "");
  fs::resize_file(file("huge"), std::uintmax_t{1} << 31);  // sparse: no disk is used
  expect_failure(run({file("huge"), file("out")}), cannot_allocate);
  EXPECT_EQ(read_file(file("out")), "keep me");
}

// A length taken in 32 bits, as Windows' ftell takes it, would see 6 bytes here and convert them.
TEST_F(program_run, refuses_an_input_whose_length_wraps_to_a_few_bytes_in_32_bits) {
  {
    std::ofstream huge(file("huge"), std::ios::binary);
    huge.seekp(std::streamoff{1} << 32);  // sparse: no disk is used
    huge << "xchat_";
  }
  ASSERT_EQ(fs::file_size(file("huge")), (std::uintmax_t{1} << 32) + 6);
  expect_failure(run({file("huge"), file("out")}), cannot_allocate);
  EXPECT_FALSE(fs::exists(file("out")));
}

TEST_F(program_run, keeps_line_ends_and_control_bytes_exactly) {
  // CR LF, a lone LF, a lone CR, NUL, and the byte that ends a file read in text mode on Windows.
  const std::string input = "a\r\nxchat_\nb\rc\0d\x1a" "e\r\n\r\n"s;
  write_file(file("in"), input);
  expect_success(run({file("in"), file("out")}));
  EXPECT_EQ(read_file(file("out")), "a\r\nhexchat_\nb\rc\0d\x1a" "e\r\n\r\n"s);
}

TEST_F(program_run, converts_files_whose_names_are_outside_ascii) {
  const std::string name = "caf\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac.c";
  write_file(work_ / name, "xchat_");
  expect_success(run({(work_ / name).string(), (work_ / (name + ".out")).string()}));
  EXPECT_EQ(read_file(work_ / (name + ".out")), "hexchat_");
  expect_success(run({(work_ / name).string(), (work_ / name).string()}));
  EXPECT_EQ(read_file(work_ / name), "hexchat_");
}

TEST_F(program_run, opens_paths_with_a_drive_letter_and_backslashes) {
  if (!testing_windows()) GTEST_SKIP() << "only Windows has drive letters";
  // Wine's drive Z: is the root of the file system it runs on.
  const auto windows_path = [](const fs::path& path) {
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
  };
  write_file(file("in"), "XCHAT_");
  expect_success(run({windows_path(file("in")), windows_path(file("out"))}));
  EXPECT_EQ(read_file(file("out")), "HEXCHAT_");
}

TEST_F(program_run, converts_the_largest_input_it_can_count) {
  if (!wrapper().empty()) GTEST_SKIP() << "2 GiB is too much to convert under valgrind or an emulator";
  write_file(file("largest"), "");
  fs::resize_file(file("largest"), (std::uintmax_t{1} << 31) - 1);
  expect_success(run({file("largest"), "/dev/null"}));
}

TEST_F(program_run, reports_an_output_that_cannot_be_created_and_leaves_the_input_alone) {
  write_file(file("in"), "xchat_");
  fs::create_directory(file("folder"));
  for (const fs::path& output : {file("no-such-folder") / "out", file("folder")}) {
    expect_failure(run({file("in"), output}), cannot_write_open);
    EXPECT_EQ(read_file(file("in")), "xchat_");
  }
  EXPECT_EQ(work_files(), (std::vector<std::string>{"folder", "in"}));
}

TEST_F(program_run, reports_a_full_device_instead_of_success) {
  SKIP_ON_WINDOWS("/dev/full");
  // One output smaller than a write block and one spread over several.
  for (const std::size_t size : {std::size_t{10}, std::size_t{5} << 20}) {
    write_file(file("in"), std::string(size, 'a') + "xchat_");
    expect_failure(run({file("in"), "/dev/full"}), cannot_write);
  }
}

TEST_F(program_run, reports_memory_it_cannot_get) {
  if (!wrapper().empty() || sanitized()) GTEST_SKIP() << "valgrind, the sanitizers and emulators need more address space than the limit";
  write_file(file("out"), "keep me");
  write_file(file("big"), "");
  fs::resize_file(file("big"), std::uintmax_t{256} << 20);
  run_options options;
  options.limits = {hard_limit(RLIMIT_AS, rlim_t{64} << 20)};
  expect_failure(run({file("big"), file("out")}, options), cannot_allocate);
  EXPECT_EQ(read_file(file("out")), "keep me");
}

TEST_F(program_run, reports_a_read_that_returns_too_few_bytes) {
  SKIP_WITHOUT_INJECTED_FAULTS();
  write_file(file("in"), "xchat_ and more");
  write_file(file("out"), "keep me");
  run_options options;
  options.program = program_with_faults;
  options.injected_fault = "short-read";
  expect_failure(run({file("in"), file("out")}, options), cannot_read);
  EXPECT_EQ(read_file(file("out")), "keep me");
  EXPECT_EQ(read_file(file("in")), "xchat_ and more");
}

TEST_F(program_run, reports_a_failed_close_of_the_output) {
  SKIP_WITHOUT_INJECTED_FAULTS();
  write_file(file("in"), "xchat_");
  run_options options;
  options.program = program_with_faults;
  options.injected_fault = "failed-close";
  expect_failure(run({file("in"), file("out")}, options), cannot_write);
}

TEST_F(program_run, with_faults_built_in_but_none_asked_for_converts_as_usual) {
  SKIP_WITHOUT_INJECTED_FAULTS();
  write_file(file("in"), "xchat_");
  run_options options;
  options.program = program_with_faults;
  expect_success(run({file("in"), file("out")}, options));
  EXPECT_EQ(read_file(file("out")), "hexchat_");
}

// --- In place, a conversion that cannot finish leaves the file as it was ------------------------

// The file must hold exactly `expected`, and be the same file with the same mode as `before`.
void expect_original_kept(const fs::path& path, const std::string& expected, const struct stat& before) {
  const std::string now = read_file(path);
  EXPECT_TRUE(now == expected) << "the file holds " << now.size() << " bytes, not its " << expected.size();
  const struct stat after = status_of(path);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

TEST_F(program_run, in_place_past_a_file_size_limit_keeps_the_original) {
  SKIP_ON_WINDOWS("file-size limit (RLIMIT_FSIZE)");
  // A file of a few hundred bytes, as most sources are, one written in a single block, and one
  // whose failure comes after several.
  for (const std::size_t size : {std::size_t{300}, std::size_t{200000}, std::size_t{5} << 20}) {
    const sample text = source_sample(size);
    // A limit the conversion passes part-way, and one below even the original's length.
    for (const rlim_t limit : {(text.original.size() + text.converted.size()) / 2, text.original.size() / 2}) {
      for (const std::string& way : ways_to_name_the_input_again) {
        SCOPED_TRACE(way + ", " + std::to_string(size) + " bytes, limit " + std::to_string(limit));
        clear_work();
        write_file(file("doc"), text.original);
        fs::permissions(file("doc"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const struct stat before = status_of(file("doc"));
        run_options options;
        options.limits = {hard_limit(RLIMIT_FSIZE, limit)};
        expect_failure(run({file("doc"), same_file_by(way, file("doc"))}, options), cannot_write);
        expect_original_kept(file("doc"), text.original, before);
      }
    }
  }
}

TEST_F(program_run, in_place_within_a_file_size_limit_converts) {
  SKIP_ON_WINDOWS("file-size limit (RLIMIT_FSIZE)");
  const sample text = source_sample(200000);
  for (const std::string& way : ways_to_name_the_input_again) {
    SCOPED_TRACE(way);
    clear_work();
    write_file(file("doc"), text.original);
    run_options options;
    options.limits = {hard_limit(RLIMIT_FSIZE, text.converted.size())};
    expect_success(run({file("doc"), same_file_by(way, file("doc"))}, options));
    EXPECT_TRUE(read_file(file("doc")) == text.converted);
  }
}

TEST_F(program_run, a_separate_output_past_a_file_size_limit_is_reported_and_the_input_kept) {
  SKIP_ON_WINDOWS("file-size limit (RLIMIT_FSIZE)");
  const sample text = source_sample(200000);
  write_file(file("in"), text.original);
  run_options options;
  const rlim_t limit = (text.original.size() + text.converted.size()) / 2;
  options.limits = {hard_limit(RLIMIT_FSIZE, limit)};
  expect_failure(run({file("in"), file("out")}, options), cannot_write);
  EXPECT_TRUE(read_file(file("in")) == text.original);
  EXPECT_LE(fs::file_size(file("out")), limit);
}

TEST_F(program_run, in_place_a_write_that_fails_part_way_or_a_failed_close_puts_the_original_back) {
  SKIP_WITHOUT_INJECTED_FAULTS();
  const std::size_t block = std::size_t{1} << 20;
  // A file of a few hundred bytes, as most sources are, and one written in several blocks.
  for (const std::size_t size : {std::size_t{300}, std::size_t{3} << 20}) {
    const sample text = source_sample(size);
    std::vector<std::string> faults{"failed-close"};
    for (const std::size_t written : {std::size_t{0}, std::size_t{100}, block + block / 2, text.converted.size() - 1}) {
      if (written < text.converted.size()) faults.push_back("write-fails-after=" + std::to_string(written));
    }
    for (const std::string& fault : faults) {
      SCOPED_TRACE(std::to_string(text.original.size()) + " bytes, " + fault);
      write_file(file("doc"), text.original);
      const struct stat before = status_of(file("doc"));
      run_options options;
      options.program = program_with_faults;
      options.injected_fault = fault.c_str();
      expect_failure(run({file("doc"), file("doc")}, options), cannot_write);
      expect_original_kept(file("doc"), text.original, before);
    }
  }
}

TEST_F(program_run, a_separate_output_whose_write_fails_stops_there_and_keeps_the_input) {
  SKIP_WITHOUT_INJECTED_FAULTS();
  const sample text = source_sample(std::size_t{3} << 20);
  write_file(file("in"), text.original);
  const std::size_t written = (std::size_t{3} << 19) + 7;
  run_options options;
  options.program = program_with_faults;
  const std::string fault = "write-fails-after=" + std::to_string(written);
  options.injected_fault = fault.c_str();
  expect_failure(run({file("in"), file("out")}, options), cannot_write);
  EXPECT_TRUE(read_file(file("in")) == text.original);
  // What was written is the start of the conversion, as a copy cut short would be, with no gap.
  EXPECT_TRUE(read_file(file("out")) == text.converted.substr(0, written));
}

// Under a limit the run either converts or refuses before it has touched the file; one ended by
// a signal the limit sends ends with the file whole.
TEST_F(program_run, in_place_under_a_resource_limit_converts_or_keeps_the_original) {
  SKIP_ON_WINDOWS("resource limits");
  if (!wrapper().empty()) GTEST_SKIP() << "the limits would hold valgrind or the emulator as well as the program";
  struct limit_case {
    std::string what;
    const sample* text;
    run_options options;
    bool must_convert = false;
  };
  const sample source = source_sample(std::size_t{8} << 20);
  // Large enough that the write takes tens of milliseconds, for the processor limit to land in.
  const sample large = source_sample(std::size_t{64} << 20);
  std::vector<limit_case> cases;
  for (const rlim_t kib : {1024, 256, 64}) {
    limit_case stack{"a stack of " + std::to_string(kib) + " KiB", &source, {}, true};
    stack.options.limits = {hard_limit(RLIMIT_STACK, kib << 10)};
    cases.push_back(stack);
  }
  // Across the band where the input's buffer is had and what the write needs may not be. The
  // sanitizers reserve far more address space than any of these.
  for (rlim_t extra = 0; extra <= (rlim_t{24} << 20) && !sanitized(); extra += rlim_t{256} << 10) {
    limit_case space{"an address space of the input's size and " + std::to_string(extra >> 10) + " KiB", &source, {}};
    space.options.limits = {hard_limit(RLIMIT_AS, source.original.size() + extra)};
    cases.push_back(space);
  }
  for (const int ms_left : {300, 150, 80, 40, 15}) {
    limit_case processor{"a soft processor limit " + std::to_string(ms_left) + " ms after the start", &large, {}};
    processor.options.limits = {{RLIMIT_CPU, rlimit{1, RLIM_INFINITY}}};
    processor.options.cpu_ms_before_start = 1000 - ms_left;
    cases.push_back(processor);
  }
  for (const limit_case& limited : cases) {
    SCOPED_TRACE(limited.what);
    write_file(file("doc"), limited.text->original);
    const run_result result = run({file("doc"), file("doc")}, limited.options);
    const std::string now = read_file(file("doc"));
    if (result.status == success_status || limited.must_convert) {
      expect_success(result);
      EXPECT_TRUE(now == limited.text->converted) << "converted, yet the file holds " << now.size() << " bytes";
    } else if (result.status == 1000 + SIGXCPU) {
      EXPECT_TRUE(now == limited.text->original || now == limited.text->converted) << now.size() << " bytes left";
    } else {
      EXPECT_EQ(result.status, failure_status) << result.err;
      EXPECT_NE(result.err, "");
      EXPECT_TRUE(now == limited.text->original) << "refused, yet the file holds " << now.size() << " bytes";
    }
  }
}

#ifdef __linux__  // a small tmpfs is the one full file system a test can make
TEST_F(program_run, in_place_on_a_full_file_system_keeps_the_original) {
  const fs::path small = root_ / "small";
  fs::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (it needs root): " << std::strerror(errno);
  }
  struct unmount_at_end {
    explicit unmount_at_end(fs::path mounted) : path(std::move(mounted)) {}
    unmount_at_end(const unmount_at_end&) = delete;
    unmount_at_end& operator=(const unmount_at_end&) = delete;
    ~unmount_at_end() { (void)umount2(path.c_str(), MNT_DETACH); }
    fs::path path;
  } unmount(small);
  // 199,998 bytes fit in 256 KiB; converted, they are 266,664.
  std::string original;
  for (int k = 0; k < 33333; ++k) original += "xchat_";
  const fs::path doc = small / "doc";
  write_file(doc, original);
  ASSERT_EQ(fs::file_size(doc), original.size());
  const struct stat before = status_of(doc);
  expect_failure(run({doc, doc}), cannot_write);
  expect_original_kept(doc, original, before);
}

#endif  // __linux__

TEST_F(program_run, a_termination_signal_during_an_in_place_write_leaves_the_file_whole) {
  SKIP_ON_WINDOWS("POSIX signals");
  // Large enough that the write takes tens of milliseconds, so that some delays land inside it.
  const sample text = source_sample(std::size_t{64} << 20);
  // Those of a terminal and a service manager, and those that end a process as surely: a user's
  // own, a timer's, a processor limit's, a closed pipe's and a real-time one.
  const std::vector<int> signals{SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM, SIGXCPU, SIGPIPE, SIGRTMIN + 1};
  int round = 0;
  for (const int delay_ms : {0, 5, 10, 20, 30, 40, 60, 80, 120, 160, 240, 5, 10, 20, 30, 40, 60, 80}) {
    const int signal = signals[static_cast<std::size_t>(round++) % signals.size()];
    write_file(file("doc"), text.original);
    const pid_t child = start({file("doc"), file("doc")});
    ASSERT_GT(child, 0);
    (void)usleep(static_cast<useconds_t>(delay_ms) * 1000);
    ASSERT_EQ(kill(child, signal), 0);
    const run_result result = finish(child);
    const std::string now = read_file(file("doc"));
    EXPECT_TRUE(now == text.original || now == text.converted)
        << "signal " << signal << " after " << delay_ms << " ms left " << now.size() << " bytes, status "
        << result.status;
    EXPECT_TRUE(result.status == 1000 + signal || result.status == success_status) << result.status;
  }
}

TEST_F(program_run, an_interrupt_still_ends_a_run_whose_output_waits_to_open) {
  SKIP_ON_WINDOWS("FIFOs");
  write_file(file("in"), "xchat_");
  ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
  const pid_t child = start({file("in"), file("fifo")});  // its open waits for a reader that never comes
  ASSERT_GT(child, 0);
  (void)usleep(200 * 1000);
  ASSERT_EQ(kill(child, SIGINT), 0);
  const std::optional<run_result> result = finish_within(child, 5);
  ASSERT_TRUE(result) << "Ctrl-C did not end a run waiting to open its output";
  EXPECT_EQ(result->status, 1000 + SIGINT);
}

// --- Runs at once on one file take turns -------------------------------------------------------

// Large enough that one run takes tens of milliseconds, so that a second one started a few
// milliseconds later lands in its read or in its write; under valgrind or an emulator, which are
// slow already, less does.
std::size_t size_for_runs_at_once() { return wrapper().empty() ? std::size_t{64} << 20 : std::size_t{8} << 20; }

const std::vector<int> delays_into_a_run_ms{0, 5, 15, 30, 60, 100, 150};

// Also where only a file open for writing may be locked exclusively, as over NFS: the runs then
// share the lock while they read and take turns to write.
TEST_F(program_run, two_in_place_runs_through_two_names_take_turns_and_convert_the_file_once) {
  const sample text = source_sample(size_for_runs_at_once());
  const std::vector<std::pair<std::string, const char*>> cases{
      {"hard-link", nullptr}, {"same-path", nullptr}, {"hard-link", "exclusive-lock-refused"}};
  for (const auto& [way, fault] : cases) {
    if (fault != nullptr && (program_with_faults == nullptr || testing_windows())) continue;
    run_options options;
    if (fault != nullptr) options.program = program_with_faults;
    options.injected_fault = fault;
    for (const int delay_ms : delays_into_a_run_ms) {
      SCOPED_TRACE(way + (fault != nullptr ? ", "s + fault : ""s) + ", the second started after " +
                   std::to_string(delay_ms) + " ms");
      clear_work();
      write_file(file("doc"), text.original);
      const fs::path other_name = same_file_by(way, file("doc"));
      const auto [first, second] = start_apart({file("doc"), file("doc")}, delay_ms, {other_name, other_name}, options);
      ASSERT_GT(first, 0);
      ASSERT_GT(second, 0);
      expect_success(finish(first));
      expect_success(finish(second));
      const std::string now = read_file(file("doc"));
      EXPECT_TRUE(now == text.converted) << "the file holds " << now.size() << " bytes, not the "
                                         << text.converted.size() << " converted ones";
    }
  }
}

TEST_F(program_run, several_in_place_runs_started_together_all_succeed_and_convert_the_file) {
  const sample text = source_sample(size_for_runs_at_once() / 4);
  write_file(file("doc"), text.original);
  std::vector<pid_t> runs(8);
  for (pid_t& child : runs) child = start({file("doc"), file("doc")});
  for (const pid_t child : runs) {
    ASSERT_GT(child, 0);
    expect_success(finish(child));
  }
  EXPECT_TRUE(read_file(file("doc")) == text.converted);
}

// The copy is the conversion of the original or of the converted file, which are the same bytes.
TEST_F(program_run, a_copy_taken_while_the_input_is_rewritten_in_place_is_whole) {
  const sample text = source_sample(size_for_runs_at_once());
  for (const int delay_ms : delays_into_a_run_ms) {
    SCOPED_TRACE("the copy started after " + std::to_string(delay_ms) + " ms");
    clear_work();
    write_file(file("doc"), text.original);
    const auto [in_place, copy] = start_apart({file("doc"), file("doc")}, delay_ms, {file("doc"), file("copy")});
    ASSERT_GT(in_place, 0);
    ASSERT_GT(copy, 0);
    expect_success(finish(in_place));
    expect_success(finish(copy));
    const std::string copied = read_file(file("copy"));
    EXPECT_TRUE(copied == text.converted) << "the copy holds " << copied.size() << " bytes";
    EXPECT_TRUE(read_file(file("doc")) == text.converted);
  }
}

// Each run reads one file and writes the other: neither may wait for the other's file while
// holding its own, and each file ends as one of the two conversions, whole.
TEST_F(program_run, two_runs_that_cross_a_to_b_and_b_to_a_both_finish_with_whole_files) {
  const sample a = source_sample(size_for_runs_at_once());
  const sample b = source_sample(size_for_runs_at_once() / 2);
  for (const int delay_ms : {0, 0, 5, 15, 30, 60}) {
    SCOPED_TRACE("the second started after " + std::to_string(delay_ms) + " ms");
    write_file(file("a"), a.original);
    write_file(file("b"), b.original);
    const auto [forth, back] = start_apart({file("a"), file("b")}, delay_ms, {file("b"), file("a")});
    ASSERT_GT(forth, 0);
    ASSERT_GT(back, 0);
    const std::optional<run_result> forth_result = finish_within(forth, 60);
    const std::optional<run_result> back_result = finish_within(back, 60);
    ASSERT_TRUE(forth_result && back_result) << "a run did not finish within a minute";
    expect_success(*forth_result);
    expect_success(*back_result);
    for (const char* name : {"a", "b"}) {
      const std::string now = read_file(file(name));
      EXPECT_TRUE(now == a.converted || now == b.converted) << name << " holds " << now.size() << " bytes";
    }
  }
}

// Locks are advice between runs: where a file system refuses them a run goes on without.
TEST_F(program_run, runs_go_on_without_a_lock_where_the_file_system_refuses_one) {
  SKIP_WITHOUT_INJECTED_FAULTS();
  const sample text = source_sample(300);
  for (const char* fault : {"locks-refused", "exclusive-lock-refused"}) {
    for (const char* output : {"in", "out"}) {
      SCOPED_TRACE(fault + ", in to "s + output);
      clear_work();
      write_file(file("in"), text.original);
      run_options options;
      options.program = program_with_faults;
      options.injected_fault = fault;
      expect_success(run({file("in"), file(output)}, options));
      EXPECT_EQ(read_file(file(output)), text.converted);
    }
  }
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

// While a run waits for a lock it has cut and written nothing, and a signal still ends it at once;
// once the lock is given back it goes on and converts.
TEST_F(program_run, a_run_waiting_for_a_lock_leaves_the_files_alone_and_ends_at_once_on_a_signal) {
  SKIP_ON_WINDOWS("flock to hold a lock with");
  struct waiting_case {
    std::string what;
    std::vector<std::string> files;  // input, output
    std::string locked;
    int operation;
  };
  const std::vector<waiting_case> cases{
      {"in place, while another run reads the file", {"doc", "doc"}, "doc", LOCK_SH},
      {"a separate output that another run reads", {"in", "out"}, "out", LOCK_SH},
      {"an input that another run rewrites in place", {"in", "out"}, "in", LOCK_EX},
  };
  const std::string before = "xchat_ before\n";
  for (const waiting_case& waiting : cases) {
    for (const bool signalled : {true, false}) {
      SCOPED_TRACE(waiting.what + (signalled ? ", ended by SIGTERM" : ", then let go on"));
      clear_work();
      write_file(file("doc"), before);
      write_file(file("in"), before);
      write_file(file("out"), "an older output\n");
      const std::string output_before = read_file(file(waiting.files[1]));
      lock_held_by_another_run lock(file(waiting.locked), waiting.operation);
      const pid_t child = start({file(waiting.files[0]), file(waiting.files[1])});
      ASSERT_GT(child, 0);
      (void)usleep(300 * 1000);
      EXPECT_TRUE(still_running(child)) << "the run did not wait for the lock";
      EXPECT_EQ(read_file(file(waiting.files[1])), output_before);
      if (signalled) {
        ASSERT_EQ(kill(child, SIGTERM), 0);
      } else {
        lock.release();
      }
      const std::optional<run_result> result = finish_within(child, 5);
      ASSERT_TRUE(result) << "the run did not end within 5 s";
      if (signalled) {
        EXPECT_EQ(result->status, 1000 + SIGTERM);
        EXPECT_EQ(read_file(file(waiting.files[1])), output_before);
      } else {
        expect_success(*result);
        EXPECT_EQ(read_file(file(waiting.files[1])), "hexchat_ before\n");
      }
      EXPECT_EQ(read_file(file(waiting.files[0])), waiting.files[0] == waiting.files[1] && !signalled
                                                       ? "hexchat_ before\n"
                                                       : before);
    }
  }
}

// Short of descriptors, a run must wait for the other run's lock or fail, and never convert or
// copy the file meanwhile.
TEST_F(program_run, a_run_out_of_descriptors_for_the_lock_fails_or_waits_and_never_goes_on_unlocked) {
  SKIP_ON_WINDOWS("descriptor limits");
  if (!wrapper().empty() || sanitized()) GTEST_SKIP() << "valgrind, the sanitizers and emulators need descriptors of their own";
  const std::string before = "xchat_ before\n";
  struct held_case {
    std::string what;
    std::vector<std::string> files;  // input, output
    int operation;
  };
  const std::vector<held_case> cases{{"in place, while another run reads the file", {"doc", "doc"}, LOCK_SH},
                                     {"a copy of a file another run rewrites in place", {"doc", "copy"}, LOCK_EX}};
  for (const held_case& held : cases) {
    // Standard input, output and error, and the input: four leaves no room for the lock's own.
    for (const rlim_t descriptors : {4, 5, 6}) {
      SCOPED_TRACE(held.what + ", " + std::to_string(descriptors) + " descriptors");
      clear_work();
      write_file(file("doc"), before);
      lock_held_by_another_run lock(file("doc"), held.operation);
      run_options options;
      options.limits = {hard_limit(RLIMIT_NOFILE, descriptors)};
      const pid_t child = start({file(held.files[0]), file(held.files[1])}, options);
      ASSERT_GT(child, 0);
      (void)usleep(300 * 1000);
      int wait_status = 0;
      const bool waited = waitpid(child, &wait_status, WNOHANG) == 0;
      EXPECT_EQ(read_file(file("doc")), before);
      EXPECT_FALSE(fs::exists(file("copy")));
      lock.release();
      const std::optional<run_result> result = waited ? finish_within(child, 5) : collect(child, wait_status);
      ASSERT_TRUE(result) << "the run did not end within 5 s";
      // Once the lock is had, what the write needs may be short of descriptors in turn.
      if (result->status == success_status) {
        EXPECT_TRUE(waited);
        EXPECT_EQ(read_file(file(held.files[1])), "hexchat_ before\n");
      } else {
        EXPECT_EQ(result->status, failure_status);
        if (!waited) {
          EXPECT_EQ(result->err, cannot_read_open);
        }
        EXPECT_EQ(read_file(file("doc")), before);
      }
    }
  }
}

#ifdef __linux__  // loop devices
// A block device that the test attaches a file to, detached again at its end.
class loop_device {
 public:
  explicit loop_device(const fs::path& backing) {
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int file = open(backing.c_str(), O_RDWR | O_CLOEXEC);
    const int number = control >= 0 ? ioctl(control, LOOP_CTL_GET_FREE) : -1;
    if (number >= 0) path_ = "/dev/loop" + std::to_string(number);
    const int device = number >= 0 ? open(path_.c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (device >= 0 && file >= 0 && ioctl(device, LOOP_SET_FD, file) == 0) attached_ = device;
    reason_ = std::strerror(errno);
    if (attached_ < 0 && device >= 0) (void)close(device);
    for (const int descriptor : {control, file}) {
      if (descriptor >= 0) (void)close(descriptor);
    }
  }
  loop_device(const loop_device&) = delete;
  loop_device& operator=(const loop_device&) = delete;
  ~loop_device() {
    if (attached_ < 0) return;
    (void)ioctl(attached_, LOOP_CLR_FD, 0);
    (void)close(attached_);
  }
  bool attached() const { return attached_ >= 0; }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string reason_;
  int attached_ = -1;
};

std::string read_device(const std::string& path, std::size_t size) {
  std::string bytes(size, '\0');
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t got = descriptor >= 0 ? pread(descriptor, bytes.data(), size, 0) : -1;
  if (descriptor >= 0) (void)close(descriptor);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// A device is rewritten in place like a file, and its runs take turns like a file's. Its size
// stays, so a conversion that would grow it cannot be written and each run puts the original
// back; a copy taken meanwhile is the whole conversion.
TEST_F(program_run, two_in_place_runs_on_a_block_device_take_turns_and_leave_it_whole) {
  const std::size_t size = std::size_t{8} << 20;
  const sample text = source_sample(size / 2);
  const std::string padding(size - text.original.size(), '\0');
  const std::string original = text.original + padding;
  write_file(root_ / "backing", original);
  const loop_device device(root_ / "backing");
  if (!device.attached()) GTEST_SKIP() << "cannot attach a loop device here (it needs root): " << device.reason();
  const std::string converted = text.converted + padding;
  for (const int delay_ms : {0, 5, 15, 30, 60}) {
    SCOPED_TRACE("the second started after " + std::to_string(delay_ms) + " ms");
    const auto [first, second] = start_apart({device.path(), device.path()}, delay_ms, {device.path(), device.path()});
    const pid_t copy = start({device.path(), file("copy")});
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_GT(copy, 0);
    expect_failure(finish(first), cannot_write);
    expect_failure(finish(second), cannot_write);
    expect_success(finish(copy));
    EXPECT_TRUE(read_device(device.path(), size) == original) << "the device no longer holds its original";
    EXPECT_TRUE(read_file(file("copy")) == converted) << "the copy holds " << fs::file_size(file("copy")) << " bytes";
  }
}
#endif  // __linux__

}  // namespace
