// How the walk hands out the files it takes as it lists their folders: a file that turns out
// large at its open gives the rest of its batch to the other jobs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tree_walk.h"

namespace {

namespace fs = std::filesystem;

class walk_batches : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("walk_batches_" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void write(const std::string& name) const { std::ofstream(root_ / name, std::ios::binary) << "plain text\n"; }

  fs::path root_;
};

// What the jobs took, and the wait of the job on the large file for a file behind it to be taken.
struct taken_files {
  std::mutex mutex;
  std::condition_variable taken;
  std::map<std::string, unsigned> job_of;  // each file's name within the folder, and its job
};

TEST_F(walk_batches, a_file_found_large_lets_the_other_jobs_take_the_files_behind_it) {
  // One folder, one batch: the listing tells no sizes, so the first file's open is the first to
  // tell that it is large.
  for (const char* name : {"a-large", "b", "c", "d"}) write(name);
  taken_files files;
  walk_rules rules;
  rules.ignore_files = false;
  rules.take_now = [&](unsigned job, const tree_entry& file, platform::folder_handle,
                       file_seen& seen) -> std::optional<std::uint32_t> {
    const std::string name = file.base();
    std::unique_lock<std::mutex> lock(files.mutex);
    files.job_of[name] = job;
    files.taken.notify_all();
    if (name != "a-large") return std::nullopt;
    lock.unlock();
    if (seen.found_length) seen.found_length(std::uint64_t{1} << 30);
    lock.lock();
    // Bounded only so that a walk that keeps them waiting fails instead of hanging: the files
    // behind can be taken only by another job while this one holds the large file.
    (void)files.taken.wait_for(lock, std::chrono::seconds(60), [&] { return files.job_of.size() > 1; });
    return std::nullopt;
  };

  const tree_listing listing = walk_paths({root_.string()}, rules, 2);

  ASSERT_EQ(listing.files.size(), 4U);
  ASSERT_EQ(files.job_of.size(), 4U);
  for (const char* behind : {"b", "c", "d"}) EXPECT_NE(files.job_of[behind], files.job_of["a-large"]) << behind;
}

}  // namespace
