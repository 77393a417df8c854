// Other programs that write a file while either program rewrites it in place: an appender, an
// editor that saves by a rename, a writer that cuts the file first. Whatever instant they come
// at, none of their bytes is lost, and a run never reports a success over them.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "tree_run.h"

namespace {

using namespace program_testing;

// Large enough that a rewrite takes tens of milliseconds, so that the instants below fall before
// its read, in it, in the write and after it.
std::size_t size_for_other_writers() { return wrapper().empty() ? std::size_t{24} << 20 : std::size_t{2} << 20; }

const std::vector<int> instants_ms{0, 3, 10, 25, 50, 90, 150};

enum class which_program { quorvane, tree };

struct run_outcome {
  bool converted = false;  // the run said so
  run_result result;
};

class other_writers : public tree_run {
 protected:
  void SetUp() override {
    SKIP_ON_WINDOWS("share modes that Wine holds against the test's own writers");
    tree_run::SetUp();
  }

  pid_t start_rewrite(which_program program, const fs::path& path) const {
    if (program == which_program::quorvane) return start({path.string(), path.string()});
    return start_tree({path.filename().string()});
  }

  // What the run said of its file: a success, or a failure in the program's own words. Anything
  // else is a fault of its own.
  static run_outcome outcome_of(which_program program, const run_result& result) {
    if (program == which_program::quorvane) {
      const bool converted = result.status == success_status && result.err.empty();
      // A file that grows while it is read fails its read.
      if (!converted) {
        EXPECT_EQ(result.status, failure_status);
        if (result.err != cannot_read) expect_failure(result, cannot_write_open);
      }
      return {converted, result};
    }
    const bool converted = result.status == tree_clean;
    if (!converted) {
      EXPECT_EQ(result.status, tree_trouble) << result.err;
    }
    return {converted, result};
  }
};

const char* name_of(which_program program) { return program == which_program::quorvane ? "quorvane" : "quorvane-tree"; }

// Lines without a prefix, so that a run that reads them converts them to themselves.
std::string appended_line(int number) { return "appended line " + std::to_string(number) + "\n"; }

constexpr int appended_lines = 6;

// `>>` opens the file for each line; a logger holds it open for all of them.
void append_lines(const fs::path& path, bool held_open) {
  int descriptor = -1;
  for (int line = 0; line < appended_lines; ++line) {
    if (descriptor < 0) descriptor = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    const std::string text = appended_line(line);
    ASSERT_EQ(write(descriptor, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    if (!held_open) {
      (void)close(descriptor);
      descriptor = -1;
    }
    (void)usleep(3000);
  }
  if (descriptor >= 0) (void)close(descriptor);
}

TEST_F(other_writers, every_line_appended_during_a_rewrite_is_in_the_file_afterwards) {
  const sample text = source_sample(size_for_other_writers());
  std::string appended;
  for (int line = 0; line < appended_lines; ++line) appended += appended_line(line);
  for (const which_program program : {which_program::quorvane, which_program::tree}) {
    for (const bool held_open : {false, true}) {
      for (const int instant_ms : instants_ms) {
        SCOPED_TRACE(std::string(name_of(program)) + (held_open ? ", a logger" : ", >> for each line") +
                     " from " + std::to_string(instant_ms) + " ms");
        clear_work();
        write_file(file("log.c"), text.original);
        const pid_t run = start_rewrite(program, file("log.c"));
        ASSERT_GT(run, 0);
        (void)usleep(static_cast<useconds_t>(instant_ms) * 1000);
        std::thread appender(append_lines, file("log.c"), held_open);
        appender.join();
        const run_outcome ended = outcome_of(program, finish(run));
        const std::string now = read_file(file("log.c"));
        // A run that failed touched nothing; one that converted did so before the lines came,
        // which then follow its conversion, or after, and then converted them with the rest.
        const std::string& before = ended.converted ? text.converted : text.original;
        EXPECT_TRUE(now == before + appended) << "the file holds " << now.size() << " bytes, not the "
                                              << (before + appended).size() << " of the "
                                              << (ended.converted ? "conversion" : "original") << " and the lines";
        EXPECT_EQ(work_files(), std::vector<std::string>{"log.c"}) << ended.result.err;
      }
    }
  }
}

// Where no lease keeps the appender out, the run goes on beside it, and its lines still stay:
// after the original, where the run changed nothing, or after the conversion, where the run
// converted the file, or said that it grew while written.
TEST_F(other_writers, without_a_lease_every_line_appended_during_a_rewrite_is_in_the_file_afterwards) {
  SKIP_WITHOUT_INJECTED_FAULTS();
  const sample text = source_sample(size_for_other_writers());
  std::string appended;
  for (int line = 0; line < appended_lines; ++line) appended += appended_line(line);
  run_options options;
  options.program = program_with_faults;
  options.injected_fault = "leases-refused";
  for (const bool held_open : {false, true}) {
    for (const int instant_ms : instants_ms) {
      SCOPED_TRACE((held_open ? "a logger"s : ">> for each line"s) + " from " + std::to_string(instant_ms) + " ms");
      clear_work();
      write_file(file("log.c"), text.original);
      const pid_t run = start({file("log.c").string(), file("log.c").string()}, options);
      ASSERT_GT(run, 0);
      (void)usleep(static_cast<useconds_t>(instant_ms) * 1000);
      std::thread appender(append_lines, file("log.c"), held_open);
      appender.join();
      const run_result result = finish(run);
      const std::string now = read_file(file("log.c"));
      const bool converted = now == text.converted + appended;
      EXPECT_TRUE(converted || now == text.original + appended) << "the file holds " << now.size() << " bytes";
      if (result.status == success_status) {
        expect_success(result);
        EXPECT_TRUE(converted);
      } else if (result.err == cannot_write) {
        EXPECT_TRUE(converted) << "grew while it was written, and holds its conversion";
      } else {
        EXPECT_FALSE(converted) << result.err;
      }
    }
  }
}

TEST_F(other_writers, a_file_that_another_program_keeps_open_for_writing_is_left_alone) {
  const sample text = source_sample(4096);
  for (const which_program program : {which_program::quorvane, which_program::tree}) {
    SCOPED_TRACE(name_of(program));
    clear_work();
    write_file(file("held.c"), text.original);
    const int held = open(file("held.c").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const run_result result = finish(start_rewrite(program, file("held.c")));
    (void)close(held);
    if (program == which_program::quorvane) {
      expect_failure(result, cannot_write_open);
    } else {
      EXPECT_EQ(result.status, tree_trouble);
      EXPECT_TRUE(holds(result.err, "held.c: open in another program; left alone")) << result.err;
    }
    EXPECT_EQ(read_file(file("held.c")), text.original);
    EXPECT_EQ(work_files(), std::vector<std::string>{"held.c"});
  }
}

// An editor writes its new file beside the old one and renames it over it.
void save_by_rename(const fs::path& path, const std::string& bytes) {
  const fs::path saved = path.parent_path() / ".saved.tmp";
  write_file(saved, bytes);
  fs::rename(saved, path);
}

TEST_F(other_writers, a_file_an_editor_saves_by_a_rename_during_a_rewrite_is_never_written_into) {
  const sample text = source_sample(size_for_other_writers());
  const std::string saved = "int xchat_saved;\n";
  const std::string saved_converted = "int hexchat_saved;\n";
  // The moment between the read and the write is short: the instants are close together.
  std::vector<int> instants;
  for (int instant_ms = 0; instant_ms <= 60; instant_ms += 2) instants.push_back(instant_ms);
  for (const which_program program : {which_program::quorvane, which_program::tree}) {
    for (const int instant_ms : instants) {
      SCOPED_TRACE(std::string(name_of(program)) + ", saved after " + std::to_string(instant_ms) + " ms");
      clear_work();
      write_file(file("edited.c"), text.original);
      const pid_t run = start_rewrite(program, file("edited.c"));
      ASSERT_GT(run, 0);
      (void)usleep(static_cast<useconds_t>(instant_ms) * 1000);
      save_by_rename(file("edited.c"), saved);
      const run_outcome ended = outcome_of(program, finish(run));
      const std::string now = read_file(file("edited.c"));
      // Converted only where the run read the saved file itself.
      EXPECT_TRUE(now == saved || (ended.converted && now == saved_converted))
          << "the saved file holds " << now.size() << " bytes";
    }
  }
}

// `echo new > f`: the file cut to nothing, then written from its start.
void cut_and_write(const fs::path& path, const std::string& bytes) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  (void)close(descriptor);
}

TEST_F(other_writers, a_file_cut_and_written_during_a_rewrite_ends_as_that_writer_left_it) {
  const sample text = source_sample(size_for_other_writers());
  const std::string written = "new\n";
  for (const which_program program : {which_program::quorvane, which_program::tree}) {
    for (const int instant_ms : instants_ms) {
      SCOPED_TRACE(std::string(name_of(program)) + ", cut after " + std::to_string(instant_ms) + " ms");
      clear_work();
      write_file(file("cut.c"), text.original);
      const pid_t run = start_rewrite(program, file("cut.c"));
      ASSERT_GT(run, 0);
      (void)usleep(static_cast<useconds_t>(instant_ms) * 1000);
      cut_and_write(file("cut.c"), written);
      const run_outcome ended = outcome_of(program, finish(run));
      const std::string now = read_file(file("cut.c"));
      EXPECT_TRUE(now == written) << "the file holds " << now.size() << " bytes, after a run that "
                                  << (ended.converted ? "converted" : "failed");
      EXPECT_EQ(work_files(), std::vector<std::string>{"cut.c"}) << ended.result.err;
    }
  }
}

}  // namespace
