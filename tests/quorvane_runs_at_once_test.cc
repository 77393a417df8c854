// Runs of the program at once on one file: they take turns through its lock, and each file ends
// converted once and whole.

#include <fcntl.h>
#ifdef __linux__
#include <linux/loop.h>
#include <sys/ioctl.h>
#endif
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
  SKIP_ON_WINDOWS("Linux's loop devices");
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
