// Holds the output to its order: whatever order the results come in, on one thread or several,
// each is handed to the writer in its name's turn and as soon as that turn comes, with what the
// walk passed by told among them; and to the budget: what a result holds is given back once it
// is printed, not before.
#include "ordered_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the output handed over, in order: a file's name, or "passed " and an entry's; and the
// insertions of each file's result, which tell one result from another.
class recording_writer final : public report_writer {
 public:
  // Writes nothing to the stream itself, which goes to the base with the kinds of result to be
  // handed over. By default these are all kinds.
  explicit recording_writer(std::FILE* out, result_kinds handed = every_result_kind) : report_writer(out, handed) {}
  void passed_by(const passed_entry& entry) override { told.push_back("passed " + entry.name); }
  void file(std::string_view name, const file_result& result) override {
    // Makes a string of its own from the view, so the record does not depend on how long the name
    // lives.
    told.emplace_back(name);
    insertions.push_back(result.insertions);
  }
  std::vector<std::string> told;
  // One number for each file told and none for entries passed by, so its places match those of
  // told just where nothing was passed by.
  std::vector<std::int64_t> insertions;
};

// The place of a name in this vector is the index that complete takes, and the order of the names
// is the order the tests expect, so they must be given sorted.
std::vector<tree_entry> files_named(const std::vector<std::string>& names) {
  std::vector<tree_entry> files;
  files.reserve(names.size());
  for (const std::string& name : names) files.push_back({name, named_by_path, 0, {}});
  return files;
}

// What is held is a bare number with no memory behind it: a test that sets it must first take as
// much from the budget, as the output gives it back.
file_result result_of(file_result_kind kind, std::uint64_t held = 0, std::int64_t insertions = 0) {
  file_result result;
  result.kind = kind;
  result.held = held;
  result.insertions = insertions;
  return result;
}

// Rewinding also makes the change from writing to reading valid on the same stream. The character
// is kept as an int so that the byte 0xFF is not taken for the end.
std::string read_back(std::FILE* stream) {
  std::rewind(stream);
  std::string text;
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) text.push_back(static_cast<char>(c));
  return text;
}

// Gives each test two temporary files and a stop flag. The files are opened as members, before
// SetUp, which can then keep the test from running if one is null.
class output_order : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(out_, nullptr);
    ASSERT_NE(err_, nullptr);
  }
  // Runs even when SetUp has failed, hence the checks for null.
  void TearDown() override {
    if (out_ != nullptr) (void)std::fclose(out_);
    if (err_ != nullptr) (void)std::fclose(err_);
  }

  std::FILE* out_ = std::tmpfile();
  std::FILE* err_ = std::tmpfile();
  // Passed to the output by reference, so a test can see whether the output has set it.
  std::atomic<bool> stop_{false};
};

TEST_F(output_order, in_every_order_of_completion_hands_each_file_over_in_its_turn_and_as_soon_as_it_comes) {
  const std::vector<std::string> names{"b", "d", "f", "h", "j"};
  const std::vector<tree_entry> files = files_named(names);
  // The entries sort before the first file, between d and f, and after the last, so that each
  // place where one can be told is covered.
  const std::vector<passed_entry> passed{{"a", "special", ""}, {"e", "special", ""}, {"k", "special", ""}};
  std::vector<std::size_t> order(files.size());
  // Starts in ascending order, from which next_permutation goes through all 120 orders of the five
  // files.
  std::iota(order.begin(), order.end(), 0);
  do {
    SCOPED_TRACE(testing::PrintToString(order));
    recording_writer writer(out_);
    ordered_output output(files, writer, {.verbose = true}, err_, stop_);
    output.explain(passed);
    std::vector<bool> done(files.size());
    for (const std::size_t index : order) {
      output.complete(index, result_of(file_result_kind::unchanged));
      done[index] = true;
      // The number of files done without a gap from the first. If d is completed before b, it is 0
      // after d and nothing may be told; after b it is 2, and "passed a", b and d must all be
      // there.
      const auto ready = static_cast<std::size_t>(std::find(done.begin(), done.end(), false) - done.begin());
      std::vector<std::string> expected;
      for (std::size_t k = 0; k < ready; ++k) {
        if (k == 0) expected.emplace_back("passed a");
        // An entry is told together with the file after it: once d is out, e still waits for f.
        if (k == 2) expected.emplace_back("passed e");
        expected.push_back(names[k]);
      }
      EXPECT_EQ(writer.told, expected);
    }
    (void)output.finish();
    // No file follows k, so finish is what tells it.
    EXPECT_EQ(writer.told,
              (std::vector<std::string>{"passed a", "b", "d", "passed e", "f", "h", "j", "passed k"}));
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(output_order, from_several_threads_at_once_hands_the_files_over_in_name_order) {
  std::vector<std::string> names;
  names.reserve(400);
  // Starting at 1000 gives all the numbers four digits, so that the order of the names as text is
  // that of their indices.
  for (int k = 0; k < 400; ++k) names.push_back("file" + std::to_string(1000 + k));
  const std::vector<tree_entry> files = files_named(names);
  recording_writer writer(out_);
  ordered_output output(files, writer, {}, err_, stop_);
  constexpr std::size_t threads = 4;
  std::vector<std::thread> jobs;
  for (std::size_t job = 0; job < threads; ++job) {
    // Each takes every fourth file, the last first, so that most wait for another thread's.
    jobs.emplace_back([&, job] {
      // Tests before it decrements, so the unsigned counter ends at 0 without a wrong turn: job 1
      // takes 397, 393 and so on down to 1. The 400 files divide evenly by 4, so none is left out.
      for (std::size_t turn = files.size() / threads; turn-- > 0;) {
        const std::size_t index = turn * threads + job;
        // The index stands in for the insertions, to show later whose result was handed over with
        // a name.
        output.complete(index, result_of(file_result_kind::would_change, 0, static_cast<std::int64_t>(index)));
      }
    });
  }
  // The record is a plain vector, so it is read after all threads have ended.
  for (std::thread& job : jobs) job.join();
  EXPECT_EQ(writer.told, names);
  std::vector<std::int64_t> each_its_own(names.size());
  std::iota(each_its_own.begin(), each_its_own.end(), 0);
  EXPECT_EQ(writer.insertions, each_its_own) << "each name with its own file's result";
  EXPECT_EQ(output.finish().converted, names.size());
}

TEST_F(output_order, gives_back_what_a_result_holds_of_the_budget_once_it_is_printed_and_not_before) {
  const std::vector<tree_entry> files = files_named({"a", "b"});
  memory_budget budget(100);
  recording_writer writer(out_);
  ordered_output output(files, writer, {}, err_, stop_, &budget);
  // Takes the whole budget as the holder of b's result, so that even one byte can be had again
  // just when the output gives some back.
  ASSERT_TRUE(budget.try_take(100));
  output.complete(1, result_of(file_result_kind::would_change, 100));
  EXPECT_FALSE(budget.try_take(1)) << "the diff of b waits for a, and holds its memory until it is printed";
  output.complete(0, result_of(file_result_kind::unchanged));
  // Completing a lets b print as well. That all 100 can be taken shows that b's share came back in
  // full.
  EXPECT_TRUE(budget.try_take(100));
}

TEST_F(output_order, at_the_end_prints_what_waits_behind_a_result_that_never_came_and_counts_that_one_not_reached) {
  const std::vector<tree_entry> files = files_named({"a", "b", "c"});
  memory_budget budget(100);
  recording_writer writer(out_);
  ordered_output output(files, writer, {}, err_, stop_, &budget);
  output.complete(0, result_of(file_result_kind::unchanged));
  ASSERT_TRUE(budget.try_take(100));
  output.complete(2, result_of(file_result_kind::would_change, 100));
  // The result of c is there, but b has none, so c must wait until finish passes over b.
  EXPECT_EQ(writer.told, std::vector<std::string>{"a"});
  const run_counts counts = output.finish();
  EXPECT_EQ(writer.told, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(counts.not_reached, 1U);
  EXPECT_EQ(counts.converted, 1U);
  EXPECT_EQ(counts.unchanged, 1U);
  EXPECT_TRUE(budget.try_take(100)) << "what c held is given back at the end";
}

TEST_F(output_order, hands_the_writer_only_the_kinds_it_takes_and_tells_standard_error_of_a_failure_in_any_case) {
  const std::vector<tree_entry> files = files_named({"a", "b", "c"});
  recording_writer writer(out_, kinds_of({file_result_kind::would_change}));
  ordered_output output(files, writer, {}, err_, stop_);
  file_result failed = result_of(file_result_kind::failed);
  failed.failure = "no room";
  // The results come last to first, so none can be dealt with before a is completed.
  output.complete(2, std::move(failed));
  output.complete(1, result_of(file_result_kind::would_change));
  output.complete(0, result_of(file_result_kind::unchanged));
  const run_counts counts = output.finish();
  EXPECT_EQ(writer.told, std::vector<std::string>{"b"});
  // The failure is told here although the writer does not take that kind, and the unchanged a
  // leaves no line.
  EXPECT_EQ(read_back(err_), "quorvane-tree: c: no room\n");
  EXPECT_EQ(counts.failed, 1U);
  // A file that fails neither counts as the reader having gone nor stops the run.
  EXPECT_FALSE(output.reader_gone());
  EXPECT_FALSE(stop_.load());
}

}  // namespace
