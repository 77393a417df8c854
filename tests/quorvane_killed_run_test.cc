// The program killed at any instant of an in-place conversion: the original is always had, in
// the file or in the backup beside it, and the next run leaves exactly the converted file.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

using namespace program_testing;

const std::string backup = ".doc.quorvane-backup";

// What a killed run may leave: the file whole, or its original in the backup.
void expect_original_had(const fs::path& doc, const fs::path& saved, const sample& text) {
  const std::string now = read_file(doc);
  const bool file_whole = now == text.original || now == text.converted;
  const bool backup_whole = fs::exists(saved) && read_file(saved) == text.original;
  EXPECT_TRUE(file_whole || backup_whole) << "the file holds " << now.size() << " bytes, and "
                                          << (fs::exists(saved) ? "the backup other bytes" : "there is no backup");
}

TEST_F(program_run, killed_at_any_step_of_an_in_place_write_the_next_run_finishes_it) {
  SKIP_WITHOUT_INJECTED_FAULTS();
  // A file of a few hundred bytes, as most sources are, and one written in several blocks.
  for (const std::size_t size : {std::size_t{300}, std::size_t{3} << 20}) {
    const sample text = source_sample(size);
    const std::size_t original = text.original.size();
    const std::size_t converted = text.converted.size();
    const std::vector<std::pair<std::string, std::string>> kills{
        {"part-way through the backup", "killed-after-bytes=" + std::to_string(original / 2)},
        {"after the backup is made", "killed-after-backup"},
        {"at the write's first byte", "killed-after-bytes=" + std::to_string(original)},
        {"part-way through the write", "killed-after-bytes=" + std::to_string(original + converted / 2)},
        {"at the write's last byte", "killed-after-bytes=" + std::to_string(original + converted - 1)},
        {"after the write, before the backup is removed", "killed-before-backup-removed"},
        {"part-way through a restore", "write-fails-after=" + std::to_string(converted / 2) + ",killed-after-bytes=" +
                                           std::to_string(original + converted / 2 + original / 2)},
    };
    for (const auto& [when, kill] : kills) {
      // Where the system makes files without a name, the backup is written as one; else under
      // its partial name. The system copies it, or, where it will not, reads and writes it.
      for (const char* way : {"", ",no-unnamed-files", ",system-copy-refused"}) {
        SCOPED_TRACE(std::to_string(original) + " bytes, killed " + when + way);
        clear_work();
        write_file(file("doc"), text.original);
        const struct stat before = status_of(file("doc"));
        const std::string fault = kill + way;
        run_options options;
        options.program = program_with_faults;
        options.injected_fault = fault.c_str();
        EXPECT_EQ(run({file("doc"), file("doc")}, options).status, 1000 + SIGKILL);
        expect_original_had(file("doc"), file(backup), text);

        expect_success(run({file("doc"), file("doc")}));
        EXPECT_TRUE(read_file(file("doc")) == text.converted) << "the file holds " << fs::file_size(file("doc")) << " bytes";
        EXPECT_EQ(work_files(), std::vector<std::string>{"doc"}) << "the backup, or a part of one, was left";
        const struct stat after = status_of(file("doc"));
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
      }
    }
  }
}

// The backup is copied from the file itself: bytes another program wrote there since the read,
// without changing its length, would be kept as the original of a conversion of other bytes. The
// run leaves the file as that program left it, with no backup beside it.
TEST_F(program_run, a_file_written_between_the_read_and_the_backup_is_left_as_written) {
  SKIP_WITHOUT_INJECTED_FAULTS();
  for (const std::size_t size : {std::size_t{300}, std::size_t{3} << 20}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    clear_work();
    const sample text = source_sample(size);
    write_file(file("doc"), text.original);
    run_options options;
    options.program = program_with_faults;
    options.injected_fault = "written-before-backup";
    expect_failure(run({file("doc"), file("doc")}, options), "Couldn't open file for writing");
    std::string written = text.original;
    written[0] = static_cast<char>(written[0] ^ 0x20);
    EXPECT_TRUE(read_file(file("doc")) == written) << "the other program's byte was written over";
    EXPECT_EQ(work_files(), std::vector<std::string>{"doc"}) << "the backup, or a part of one, was left";
  }
}

// The file as a write killed part-way leaves it, beside its backup.
void leave_killed_midway(const fs::path& folder, const sample& text) {
  fs::create_directories(folder);
  write_file(folder / "doc", text.converted.substr(0, 1500) + text.original.substr(1500));
  write_file(folder / backup, text.original);
  fs::permissions(folder / backup, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(program_run, a_separate_output_of_a_file_a_killed_run_left_is_refused) {
  const sample text = source_sample(3000);
  leave_killed_midway(work_, text);
  const run_result result = run({file("doc").string(), file("out").string()});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.err, "Couldn't open file for reading");
  EXPECT_FALSE(fs::exists(file("out")));
  EXPECT_TRUE(read_file(file(backup)) == text.original);
}

TEST_F(program_run, a_run_through_a_link_finishes_from_the_backup_beside_the_file_itself) {
  SKIP_ON_WINDOWS("a backup beside the file a link leads to, where Windows keeps it beside the name given");
  const sample text = source_sample(3000);
  leave_killed_midway(file("real"), text);
  fs::create_directories(file("other"));
  fs::create_symlink("../real/doc", file("other/link"));
  const std::string link = file("other/link").string();
  EXPECT_EQ(run({link, link}).status, success_status);
  EXPECT_TRUE(read_file(file("real/doc")) == text.converted);
  EXPECT_FALSE(fs::exists(file("real/" + backup)));
  EXPECT_FALSE(fs::exists(file("other/" + backup)));
}

TEST_F(program_run, the_backup_of_a_killed_run_is_private_to_the_file_s_owner) {
  SKIP_WITHOUT_INJECTED_FAULTS();
  write_file(file("doc"), "xchat_x\n");
  fs::permissions(file("doc"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
  run_options options;
  options.program = program_with_faults;
  options.injected_fault = "killed-after-backup";
  EXPECT_EQ(run({file("doc"), file("doc")}, options).status, 1000 + SIGKILL);
  const struct stat saved = status_of(file(backup));
  const struct stat doc = status_of(file("doc"));
  EXPECT_EQ(saved.st_mode & 07777, 0600U);
  EXPECT_EQ(saved.st_uid, doc.st_uid);
  EXPECT_EQ(read_file(file(backup)), "xchat_x\n");
}

// After the kill, the file was changed by someone else: the run touches neither and fails, so
// that the user can compare the two.
TEST_F(program_run, a_file_changed_since_a_killed_run_is_left_with_its_backup) {
  SKIP_WITHOUT_INJECTED_FAULTS();
  const sample text = source_sample(3000);
  write_file(file("doc"), text.original);
  run_options options;
  options.program = program_with_faults;
  const std::string fault = "killed-after-bytes=" + std::to_string(text.original.size() + 1000);
  options.injected_fault = fault.c_str();
  EXPECT_EQ(run({file("doc"), file("doc")}, options).status, 1000 + SIGKILL);
  for (const std::string& change : {std::string("a line added\n"), std::string("")}) {
    SCOPED_TRACE(change.empty() ? "cut to nothing" : "appended to");
    const std::string edited = change.empty() ? "" : read_file(file("doc")) + change;
    write_file(file("doc"), edited);
    expect_failure(run({file("doc"), file("doc")}), cannot_write_open);
    EXPECT_TRUE(read_file(file("doc")) == edited);
    EXPECT_TRUE(read_file(file(backup)) == text.original);
  }
}

TEST_F(program_run, a_backup_that_is_a_link_is_never_followed_nor_written_through) {
  SKIP_ON_WINDOWS("POSIX links, which Wine follows even to delete one");
  write_file(file("doc"), "xchat_x\n");
  write_file(file("elsewhere"), "kept\n");
  fs::create_symlink(file("elsewhere"), file(backup));
  fs::create_symlink(file("elsewhere"), file(".doc.quorvane-partial"));
  const run_result result = run({file("doc"), file("doc")});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(read_file(file("elsewhere")), "kept\n");
  EXPECT_EQ(read_file(file("doc")), "xchat_x\n");
}

// A folder the run may not write in (a shared one, as another user) has no room for the backup:
// nothing is written over without one.
TEST_F(program_run, where_no_backup_can_be_made_the_file_is_left_untouched) {
  SKIP_ON_WINDOWS("POSIX permissions");
  if (!wrapper().empty()) GTEST_SKIP() << "a change of user would not carry valgrind or the emulator";
  fs::create_directory(file("shared"));
  const fs::path doc = file("shared") / "doc";
  write_file(doc, "xchat_x\n");
  run_options options;
  if (geteuid() == 0) {
    constexpr uid_t nobody = 65534;
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_EQ(chown(doc.c_str(), nobody, nobody), 0);
    SKIP_UNLESS_USER_CAN_RUN(nobody, options.program, file("shared"));
    options.user = nobody;
  } else {
    fs::permissions(file("shared"), fs::perms::owner_read | fs::perms::owner_exec);
  }
  expect_failure(run({doc, doc}, options), cannot_write_open);
  fs::permissions(file("shared"), fs::perms::owner_all);
  EXPECT_EQ(read_file(doc), "xchat_x\n");
  EXPECT_FALSE(fs::exists(file("shared") / backup));
}

// A real SIGKILL at random instants of a large in-place write, as the out-of-memory killer or a
// cancelled job sends it.
TEST_F(program_run, killed_at_random_instants_the_file_or_its_backup_holds_the_original) {
  SKIP_ON_WINDOWS("POSIX signals");
  const sample text = source_sample(std::size_t{64} << 20);
  std::mt19937 random(20261231);
  std::uniform_int_distribution<int> delay_us(0, 250000);
  for (int round = 0; round < 6; ++round) {
    const int delay = delay_us(random);
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
    clear_work();
    write_file(file("doc"), text.original);
    const pid_t child = start({file("doc"), file("doc")});
    ASSERT_GT(child, 0);
    (void)usleep(static_cast<useconds_t>(delay));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    (void)finish(child);
    expect_original_had(file("doc"), file(backup), text);
    expect_success(run({file("doc"), file("doc")}));
    EXPECT_TRUE(read_file(file("doc")) == text.converted);
    EXPECT_EQ(work_files(), std::vector<std::string>{"doc"});
  }
}

}  // namespace
