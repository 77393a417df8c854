// How the walk hands out the files it takes as it lists their folders: a file that turns out
// large at its open gives the rest of its batch to the other jobs, and a file that leaves nothing
// to keep leaves no entry, counted once however many names lead to its folder.
#include <gtest/gtest.h>

#include <algorithm>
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

struct unkept_case {
  std::string what;
  std::vector<std::string> paths;  // each the test's folder followed by this
  std::vector<std::string> kept;   // the entries the listing keeps, by the name printed
  std::size_t done_unkept;
};

// Only "changes" leaves a result to keep; the others need nothing. Each file is done once.
TEST_F(walk_batches, a_file_that_leaves_nothing_to_keep_leaves_no_entry_and_is_counted_once) {
  for (const char* name : {"a", "b", "changes", "d"}) write(name);
  const std::string root = root_.string();
  const std::vector<unkept_case> cases = {
      {"one PATH", {""}, {"/changes"}, 3},
      {"the folder under two names", {"", "/."}, {"/./changes"}, 3},
      {"a file among the PATHs as well", {"/a", ""}, {"/changes"}, 3},
      {"a file among the PATHs, and its folder under two names", {"/./a", "/.", ""}, {"/./changes"}, 3},
  };
  for (const unkept_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex mutex;
    std::map<std::string, int> taken;
    walk_rules rules;
    rules.ignore_files = false;
    rules.take_now = [&](unsigned, const tree_entry& file, platform::folder_handle,
                         file_seen&) -> std::optional<std::uint32_t> {
      const std::lock_guard<std::mutex> lock(mutex);
      ++taken[file.base()];
      return std::string(file.base()) == "changes" ? 0 : nothing_kept;
    };
    std::vector<std::string> paths;
    for (const std::string& path : c.paths) paths.push_back(root + path);

    const tree_listing listing = walk_paths(paths, rules, 4);

    std::vector<std::string> kept;
    // With either separator: Windows joins a name to its folder with its own.
    for (const tree_entry& file : listing.files) {
      std::string below = file.name.substr(root.size());
      std::replace(below.begin(), below.end(), '\\', '/');
      kept.push_back(below);
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(listing.done_unkept, c.done_unkept);
    for (const auto& [name, times] : taken) EXPECT_EQ(times, 1) << name;
  }
}

}  // namespace
