// The program converting a file in place: it keeps the file, its links and its mode, and a
// conversion that cannot finish (a limit, a full disk, a failed write, a signal) leaves the file
// as it was.

#ifdef __linux__
#include <sys/mount.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program_run.h"

namespace {

using namespace program_testing;

// --- In place, a conversion that cannot finish leaves the file as it was ------------------------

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

// A name of 248 bytes leaves no room for ".NAME.quorvane-backup" within a name's 255: its backup
// takes a name of fixed length, which the next run finds as the killed one made it.
TEST_F(program_run, a_long_name_is_converted_in_place_and_a_run_killed_during_it_is_finished_by_the_next) {
  const std::string name = std::string(246, 'n') + ".c";
  const sample text = source_sample(3000);
  write_file(file(name), text.original);
  expect_success(run({file(name), file(name)}));
  EXPECT_TRUE(read_file(file(name)) == text.converted);
  EXPECT_EQ(work_files(), std::vector<std::string>{name});

  if (program_with_faults == nullptr || testing_windows()) return;
  // Killed once the backup is whole, and part-way through the write, by either way of making it.
  const std::vector<std::string> kills{"killed-after-backup",
                                      "killed-after-bytes=" + std::to_string(text.original.size() + 1500)};
  for (const std::string& kill : kills) {
    for (const char* way : {"", ",no-unnamed-files"}) {
      SCOPED_TRACE(kill + way);
      clear_work();
      write_file(file(name), text.original);
      const std::string fault = kill + way;
      run_options options;
      options.program = program_with_faults;
      options.injected_fault = fault.c_str();
      EXPECT_EQ(run({file(name), file(name)}, options).status, 1000 + SIGKILL);
      EXPECT_GE(work_files().size(), 2U) << "no backup beside the file";
      expect_success(run({file(name), file(name)}));
      EXPECT_TRUE(read_file(file(name)) == text.converted);
      EXPECT_EQ(work_files(), std::vector<std::string>{name}) << "the backup, or a part of one, was left";
    }
  }
}

// A run by a user who may write another's file cannot give its backup away: the backup is that
// user's, whose next run finishes it, and which the file's owner does not take for one.
TEST_F(program_run, a_backup_left_by_a_user_who_may_write_the_file_is_finished_by_that_user_s_next_run) {
  SKIP_WITHOUT_INJECTED_FAULTS();
  if (!wrapper().empty()) GTEST_SKIP() << "a change of user would not carry valgrind or the emulator";
  if (geteuid() != 0) GTEST_SKIP() << "only root may start a run as another user";
  constexpr uid_t nobody = 65534;
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(work_, fs::perms::all);
  const fs::path doc = file("doc");
  write_file(doc, "xchat_x\n");
  fs::permissions(doc, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read | fs::perms::others_write);
  run_options as_nobody;
  as_nobody.user = nobody;
  as_nobody.program = program_with_faults;
  SKIP_UNLESS_USER_CAN_RUN(nobody, as_nobody.program, work_);
  as_nobody.injected_fault = "killed-after-backup";
  EXPECT_EQ(run({doc, doc}, as_nobody).status, 1000 + SIGKILL);
  const fs::path backup = file(".doc.quorvane-backup");
  EXPECT_EQ(status_of(backup).st_uid, nobody);

  expect_failure(run({doc, doc}), cannot_write_open);  // the file's owner, root
  EXPECT_EQ(read_file(doc), "xchat_x\n");
  as_nobody.injected_fault = "";
  expect_success(run({doc, doc}, as_nobody));
  EXPECT_EQ(read_file(doc), "hexchat_x\n");
  EXPECT_FALSE(fs::exists(backup));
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
    // The hard processor limit may be reached before the program even starts: the time spent
    // before it is not counted to the millisecond.
    bool may_be_killed_at_start = false;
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
    // As `ulimit -t 2` sets it, the hard limit with the soft one, reached during the write: the
    // run lowers the soft one by a second, so that the SIGXCPU it holds comes before the SIGKILL
    // it cannot.
    limit_case both{"a hard processor limit equal to the soft one, " + std::to_string(ms_left) + " ms after the start",
                    &large, {}};
    both.options.limits = {{RLIMIT_CPU, rlimit{2, 2}}};
    both.options.cpu_ms_before_start = 2000 - ms_left;
    both.may_be_killed_at_start = true;
    cases.push_back(both);
  }
  for (const limit_case& limited : cases) {
    SCOPED_TRACE(limited.what);
    write_file(file("doc"), limited.text->original);
    const run_result result = run({file("doc"), file("doc")}, limited.options);
    const std::string now = read_file(file("doc"));
    if (result.status == success_status || limited.must_convert) {
      expect_success(result);
      EXPECT_TRUE(now == limited.text->converted) << "converted, yet the file holds " << now.size() << " bytes";
    } else if (result.status == 1000 + SIGXCPU || (limited.may_be_killed_at_start && result.status == 1000 + SIGKILL)) {
      EXPECT_TRUE(now == limited.text->original || now == limited.text->converted) << now.size() << " bytes left";
    } else {
      EXPECT_EQ(result.status, failure_status) << result.err;
      EXPECT_NE(result.err, "");
      EXPECT_TRUE(now == limited.text->original) << "refused, yet the file holds " << now.size() << " bytes";
    }
  }
}

#ifdef __linux__  // a small tmpfs is the one full file system a test can make
TEST_F(program_run, in_place_on_a_full_file_system_keeps_the_original_and_leaves_no_backup) {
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
  // 199,998 bytes fit in 256 KiB, but not twice: there is no room for the backup, and nothing is
  // written. 120,000 bytes fit twice, but not beside their conversion of 160,000: the write fails
  // and the original is put back.
  for (const auto& [count, failure] : {std::pair{33333, cannot_write_open}, std::pair{20000, cannot_write}}) {
    SCOPED_TRACE(std::to_string(count) + " prefixes");
    std::string original;
    for (int k = 0; k < count; ++k) original += "xchat_";
    const fs::path doc = small / "doc";
    write_file(doc, original);
    ASSERT_EQ(fs::file_size(doc), original.size());
    const struct stat before = status_of(doc);
    expect_failure(run({doc, doc}), failure);
    expect_original_kept(doc, original, before);
    EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 1) << "a backup was left";
    fs::remove(doc);
  }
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

}  // namespace
