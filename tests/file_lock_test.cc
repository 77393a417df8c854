// The locks both programs take on a file they write in place, as another run on the same file
// meets them: what each lock comes to, what a stop does to a wait, and when the file is read
// again under the write's lock.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "file_conversion.h"
#include "file_lock.h"
#include "platform_files.h"
#include "platform_locks.h"

namespace {

namespace fs = std::filesystem;
using file_conversion::file_lock;
using file_conversion::input_bytes;
using file_conversion::lock_state;
using file_conversion::write_lock_outcome;
using platform::lock_kind;

const std::string first_bytes = "int xchat_first;\n";
const std::string written_meanwhile = "int xchat_written_by_another_run;\n";

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file, and the streams that two runs open on it.
class file_locks : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("file_lock_" + std::to_string(std::random_device{}()));
    fs::create_directory(root_);
    path_ = (root_ / "file.c").string();
    write(path_, first_bytes);
  }

  void TearDown() override {
    for (std::FILE* stream : opened_) (void)std::fclose(stream);
    platform::release_input_buffer(bytes_.bytes);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::FILE* open_input() { return kept(platform::open_input(path_.c_str())); }
  std::FILE* open_output() { return kept(platform::open_output(path_.c_str())); }

  // Another run's stream asks for a shared lock without waiting: busy while this run's conflicts.
  bool busy_for_another_run() {
    std::FILE* other = platform::open_input(path_.c_str());
    bool busy = false;
    platform::file_lock asked = platform::lock_file_unless_busy(other, lock_kind::shared, busy);
    platform::unlock_file(asked);
    (void)std::fclose(other);
    return busy;
  }

  // This run's read, its input closed afterwards as the programs close it.
  void read(std::FILE* input) {
    ASSERT_EQ(file_conversion::read_whole(input, platform::input_length(input), bytes_),
              file_conversion::read_outcome::whole);
    forget(input);
    (void)std::fclose(input);
  }

  std::string bytes() const { return {bytes_.bytes, bytes_.size}; }

  fs::path root_;
  std::string path_;
  input_bytes bytes_;

 private:
  std::FILE* kept(std::FILE* stream) {
    EXPECT_NE(stream, nullptr) << path_;
    if (stream != nullptr) opened_.push_back(stream);
    return stream;
  }
  void forget(std::FILE* stream) { std::erase(opened_, stream); }

  std::vector<std::FILE*> opened_;
};

// How the file is opened again for the read under the write's lock, counted.
struct reopening {
  const std::string* path;
  mutable int opens = 0;
  bool refused = false;
};

std::FILE* reopen(const void* context) {
  const auto* again = static_cast<const reopening*>(context);
  ++again->opens;
  return again->refused ? nullptr : platform::open_input(again->path->c_str());
}

TEST_F(file_locks, a_run_that_will_write_keeps_others_out_and_one_that_only_reads_shares) {
  for (const bool will_write : {false, true}) {
    SCOPED_TRACE(will_write ? "will write" : "only reads");
    file_lock lock = file_conversion::lock_for_reading(open_input(), will_write);
    ASSERT_EQ(lock.state(), lock_state::held) << "this file system has no locks";
    EXPECT_EQ(lock.exclusive(), will_write);
    EXPECT_EQ(busy_for_another_run(), will_write);
    lock.release();
    EXPECT_EQ(lock.state(), lock_state::not_held);
    EXPECT_FALSE(busy_for_another_run()) << "still busy once the lock is given back";
  }
}

// A stop ends a wait for a lock that another run holds, and no more: a lock nobody holds is had.
TEST_F(file_locks, a_stop_ends_the_wait_for_a_lock_another_run_holds) {
  const std::atomic<bool> stop{true};
  std::FILE* other = open_input();
  platform::file_lock held_by_other = platform::lock_file(other, lock_kind::exclusive);
  ASSERT_TRUE(held_by_other.held()) << "this file system has no locks";
  for (const bool will_write : {false, true}) {
    EXPECT_EQ(file_conversion::lock_for_reading(open_input(), will_write, stop).state(), lock_state::stopped);
  }
  file_lock lock;
  EXPECT_EQ(file_conversion::lock_for_writing(lock, open_output(), nullptr, bytes_, stop).outcome,
            write_lock_outcome::stopped);
  platform::unlock_file(held_by_other);

  file_lock free_lock = file_conversion::lock_for_reading(open_input(), true, stop);
  EXPECT_EQ(free_lock.state(), lock_state::held);
  free_lock.release();
}

TEST_F(file_locks, the_write_keeps_the_exclusive_lock_of_the_read_and_reads_nothing_again) {
  file_lock lock = file_conversion::lock_for_reading(open_input(), true);
  ASSERT_TRUE(lock.exclusive()) << "this file system has no locks";
  reopening again{&path_};
  const file_conversion::input_again how{reopen, &again};
  EXPECT_EQ(file_conversion::lock_for_writing(lock, open_output(), &how, bytes_).outcome, write_lock_outcome::ready);
  EXPECT_EQ(again.opens, 0);
  EXPECT_TRUE(lock.exclusive());
  EXPECT_TRUE(busy_for_another_run());
  lock.release();
}

// As where Linux's NFS client refuses an exclusive lock to a file open only for reading.
TEST_F(file_locks, the_write_reads_again_under_its_own_lock_what_another_run_wrote_after_a_shared_read) {
  std::FILE* input = open_input();
  file_lock lock = file_conversion::lock_for_reading(input, false);
  ASSERT_EQ(lock.state(), lock_state::held) << "this file system has no locks";
  read(input);
  lock.release();
  write(path_, written_meanwhile);
  reopening again{&path_};
  const file_conversion::input_again how{reopen, &again};
  EXPECT_EQ(file_conversion::lock_for_writing(lock, open_output(), &how, bytes_).outcome, write_lock_outcome::ready);
  EXPECT_EQ(again.opens, 1);
  EXPECT_EQ(bytes(), written_meanwhile);
  EXPECT_TRUE(lock.exclusive());
  EXPECT_TRUE(busy_for_another_run());
  lock.release();
}

TEST_F(file_locks, a_file_that_cannot_be_opened_again_keeps_its_first_bytes_and_the_write_does_not_begin) {
  read(open_input());
  file_lock lock;
  reopening again{&path_, 0, true};
  const file_conversion::input_again how{reopen, &again};
  EXPECT_EQ(file_conversion::lock_for_writing(lock, open_output(), &how, bytes_).outcome,
            write_lock_outcome::not_reopened);
  EXPECT_EQ(bytes(), first_bytes);
  lock.release();
}

TEST_F(file_locks, an_output_that_is_not_the_input_has_its_own_lock_and_nothing_is_read_again) {
  file_lock lock = file_conversion::lock_for_reading(open_input(), true);
  ASSERT_TRUE(lock.exclusive()) << "this file system has no locks";
  reopening again{&path_};
  std::FILE* output = platform::open_output((root_ / "output.c").string().c_str());
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(file_conversion::lock_for_writing(lock, output, nullptr, bytes_).outcome, write_lock_outcome::ready);
  EXPECT_EQ(again.opens, 0);
  EXPECT_TRUE(lock.exclusive());
  EXPECT_FALSE(busy_for_another_run()) << "the input's lock is given back before the output's is asked for";
  lock.release();
  (void)std::fclose(output);
}

#ifdef __linux__
// Other programs are kept out of a file only while the run's open, duplicates and all, is its only
// one; meanwhile an open that does not wait meets the rewrite and says so, and once they are let
// in the file opens again.
TEST_F(file_locks, others_are_kept_out_only_of_a_file_open_nowhere_else_and_let_in_afterwards) {
  int error = 0;
  std::FILE* rewritten = platform::open_to_rewrite(path_.c_str(), error);
  ASSERT_NE(rewritten, nullptr) << error;
  std::FILE* written = platform::write_stream_over(rewritten, error);
  (void)std::fclose(rewritten);
  ASSERT_NE(written, nullptr) << error;
  const std::intptr_t handle = platform::keep_handle_for_restore(written);
  (void)std::fclose(written);
  ASSERT_NE(handle, -1);
  std::FILE* elsewhere = platform::open_input(path_.c_str());
  ASSERT_NE(elsewhere, nullptr);
  const platform::others_out with_another_open = platform::keep_others_out(handle);
  (void)std::fclose(elsewhere);
  if (with_another_open == platform::others_out::cannot) {
    (void)platform::close_kept_handle(handle);
    GTEST_SKIP() << "no leases on this file system";
  }
  EXPECT_EQ(with_another_open, platform::others_out::busy);
  ASSERT_EQ(platform::keep_others_out(handle), platform::others_out::kept_out);
  EXPECT_EQ(platform::open_input(path_.c_str(), error), nullptr);
  EXPECT_EQ(error, platform::rewritten_elsewhere);
  platform::let_others_in(handle);
  EXPECT_NE(open_input(), nullptr);
  (void)platform::close_kept_handle(handle);
}
#endif

#ifndef _WIN32
TEST_F(file_locks, a_pipe_has_nothing_to_keep_apart_and_the_run_goes_on_without_a_lock) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* reader = fdopen(ends[0], "rb");
  ASSERT_NE(reader, nullptr);
  file_lock lock = file_conversion::lock_for_reading(reader, true);
  EXPECT_EQ(lock.state(), lock_state::not_held);
  EXPECT_FALSE(lock.exclusive());
  (void)std::fclose(reader);
  (void)close(ends[1]);
}
#endif

}  // namespace
