// Starts the built program on temporary files and checks what a caller sees: the exact bytes on
// standard output and standard error, the exit status, and which files exist or changed. Here:
// its command line, conversions into a separate output, and the inputs and outputs it refuses.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program_run.h"

namespace {

using namespace program_testing;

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

// Where the code page is not UTF-8 (Windows before 10 1903, which ignores the manifest), a name in
// it or beyond it is still one file for the read, the write and the backup beside it.
TEST_F(program_run, converts_names_beyond_the_ansi_code_page_in_place_and_into_outputs) {
  const char* ansi_program = std::getenv("QUORVANE_ANSI_TEST_PROGRAM");
  if (!testing_windows() || ansi_program == nullptr) GTEST_SKIP() << "only Windows has a code page other than UTF-8";
  run_options in_work;
  in_work.working_directory = work_;
  in_work.program = ansi_program;
  for (const std::string name : {"caf\xc3\xa9.c", "\xd0\xb6\xd1\x83\xd0\xba.c", "\xe6\x97\xa5\xe6\x9c\xac.c"}) {
    SCOPED_TRACE(name);
    write_file(file(name), "xchat_");
    expect_success(run({name, name}, in_work));
    EXPECT_EQ(read_file(file(name)), "hexchat_");
    expect_success(run({name, name + ".out"}, in_work));
    EXPECT_EQ(read_file(file(name + ".out")), "hexchat_");
  }
  EXPECT_EQ(work_files().size(), 6U) << "a backup was left beside a file";
}

// Windows keeps these names, with any extension, for its devices where a path ends in one; given
// as a file's path, each is the file of that name and never the device.
TEST_F(program_run, converts_files_whose_names_windows_keeps_for_devices) {
  fs::create_directory(file("src"));
  run_options in_work;
  in_work.working_directory = work_;
  for (const std::string name : {"nul.c", "CON", "aux.h", "com1.txt", "Lpt9.x.y"}) {
    SCOPED_TRACE(name);
    const std::string path = "src/" + name;
    write_file(file(path), "xchat_");
    expect_success(run({path, path}, in_work));
    EXPECT_EQ(read_file(file(path)), "hexchat_");
    write_file(file("plain.c"), "XCHAT_");
    expect_success(run({"plain.c", path}, in_work));
    EXPECT_EQ(read_file(file(path)), "HEXCHAT_") << "the output is not the file of that name";
    const std::string named_alone = "prn." + name;
    write_file(file(named_alone), "xchat-");
    expect_success(run({named_alone, named_alone}, in_work));
    EXPECT_EQ(read_file(file(named_alone)), "hexchat-");
  }
}

// Deep trees of long names pass Windows' old limit of 260 characters, in copies and in place.
TEST_F(program_run, converts_a_file_whose_path_is_longer_than_300_characters) {
  fs::path folder = work_;
  for (int depth = 0; depth < 4; ++depth) folder /= std::string(80, 'd') + std::to_string(depth);
  fs::create_directories(folder);
  const fs::path input = folder / (std::string(60, 'f') + ".c");
  ASSERT_GT(input.string().size(), 300U);
  write_file(input, "xchat_");
  expect_success(run({input.string(), (folder / "out.c").string()}));
  EXPECT_EQ(read_file(folder / "out.c"), "hexchat_");
  expect_success(run({input.string(), input.string()}));
  EXPECT_EQ(read_file(input), "hexchat_");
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

}  // namespace
