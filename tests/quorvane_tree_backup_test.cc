// quorvane-tree and what a killed conversion leaves beside a file: the walk never takes a backup
// as a file, a conversion finishes or clears what it finds, and a look reports it untouched.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tree_run.h"

namespace {

using namespace program_testing;

std::string backup_of(const std::string& name) { return std::string(".").append(name).append(".quorvane-backup"); }

// The name of fixed length that the backup of a name too long for backup_of's takes, written out
// here as its definition says: the 64-bit FNV-1a hash of the name in 16 lowercase hex digits.
std::string long_name_backup_of(const std::string& name, const std::string& suffix = ".quorvane-backup") {
  std::uint64_t hash = 0xcbf29ce484222325U;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3U;
  }
  char hex[17];
  (void)std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return suffix + "-" + hex;
}

// Each state a run killed at some instant leaves, made by hand, and one it never leaves.
class tree_backup_run : public tree_run {
 protected:
  // A backup as a run makes it: private to its owner, who owns the file too.
  void put_backup(const std::string& name, const std::string& bytes) const {
    put(name, bytes);
    fs::permissions(file(name), fs::perms::owner_read | fs::perms::owner_write);
  }

  void SetUp() override {
    tree_run::SetUp();
    text_ = source_sample(3000);
    const std::string& original = text_.original;
    const std::string& converted = text_.converted;
    put("before.c", original);  // killed once its backup was made
    put_backup(backup_of("before.c"), original);
    put("mid.c", converted.substr(0, 1500) + original.substr(1500));  // killed part-way through the write
    put_backup(backup_of("mid.c"), original);
    put("restoring.c", original.substr(0, 700) + converted.substr(700));  // part-way through a restore
    put_backup(backup_of("restoring.c"), original);
    put("after.c", converted);  // killed before its backup was removed
    put_backup(backup_of("after.c"), original);
    put("edited.c", "int xchat_edited;\n");  // changed by its user since
    put_backup(backup_of("edited.c"), original);
    put("part.c", original);  // killed while its backup was written
    put_backup(".part.c.quorvane-partial", original.substr(0, 100));
    put_backup(backup_of("gone.c"), original);  // its file renamed since
  }

  sample text_;
};

TEST_F(tree_backup_run, a_conversion_finishes_what_a_killed_one_began_and_leaves_what_changed_since) {
  for (const std::vector<std::string>& options : {std::vector<std::string>{"-l"}, {"-l", "--fsync"}}) {
    SCOPED_TRACE(options.back());
    if (options.size() > 1) {
      TearDown();
      SetUp();
    }
    const run_result result = tree(options);
    EXPECT_EQ(result.status, tree_trouble) << result.err;
    std::string listed;
    for (const char* name : {"before.c", "mid.c", "part.c", "restoring.c"}) listed.append(name).append(line_end);
    EXPECT_EQ(result.out, listed);
    for (const char* name : {"before.c", "mid.c", "restoring.c", "after.c", "part.c"}) {
      EXPECT_TRUE(read_file(file(name)) == text_.converted) << name;
    }
    EXPECT_EQ(read_file(file("edited.c")), "int xchat_edited;\n");
    EXPECT_TRUE(read_file(file(backup_of("edited.c"))) == text_.original) << "a backup was converted or changed";
    EXPECT_TRUE(read_file(file(backup_of("gone.c"))) == text_.original) << "a backup was converted or changed";
    EXPECT_EQ(work_files(), (std::vector<std::string>{backup_of("edited.c"), backup_of("gone.c"), "after.c", "before.c",
                                                      "edited.c", "mid.c", "part.c", "restoring.c"}));
    EXPECT_TRUE(holds(result.err, "quorvane-tree: edited.c: has changed since an interrupted conversion left its "
                                  "original in .edited.c.quorvane-backup"));
    EXPECT_TRUE(holds(result.err, "quorvane-tree: .gone.c.quorvane-backup: the original of a file an interrupted "
                                  "conversion left"));
    EXPECT_TRUE(holds(summary_of(result.err), "4 converted, 2 of them finishing an interrupted conversion, 1 unchanged"));
  }
}

TEST_F(tree_backup_run, a_check_or_a_diff_reports_each_backup_and_touches_nothing) {
  const auto before = snapshot(work_);
  for (const char* mode : {"--check", "--diff"}) {
    SCOPED_TRACE(mode);
    const run_result result = tree({mode});
    EXPECT_EQ(result.status, tree_trouble);
    for (const char* name : {"before.c", "mid.c", "restoring.c", "after.c", "edited.c"}) {
      EXPECT_TRUE(holds(result.err, std::string("quorvane-tree: ") + name + ": an interrupted conversion left"));
    }
    // The start of a backup is only left before its file was touched: the file is looked at as
    // any other.
    EXPECT_FALSE(holds(result.err, "part.c: "));
    EXPECT_TRUE(holds(result.out, "part.c"));
    EXPECT_TRUE(holds(result.err, "quorvane-tree: .gone.c.quorvane-backup: "));
    EXPECT_EQ(result.out.find("quorvane-backup"), std::string::npos) << "a backup was taken as a file";
    EXPECT_EQ(snapshot(work_), before);
  }
}

TEST_F(tree_backup_run, verbose_names_each_backup_passed_by_and_whose_it_is) {
  const run_result result = tree({"--check", "-v"});
  for (const char* file : {"before.c", "mid.c", "restoring.c", "after.c", "edited.c", "gone.c"}) {
    EXPECT_TRUE(holds(result.err, backup_of(file) + ": passed by: the original that an interrupted conversion left of " +
                                      file));
  }
  EXPECT_TRUE(holds(result.err, ".part.c.quorvane-partial: passed by: the start of the original that an interrupted "
                                "conversion left of part.c"));
}

TEST_F(tree_backup_run, a_backup_whose_file_is_not_taken_says_what_to_do_without_losing_the_file) {
  const run_result result = tree({"--check", "--exclude=mid.c"});
  EXPECT_EQ(result.status, tree_trouble) << result.err;
  // The file is there: only a restore into it keeps its inode, mode and other names.
  EXPECT_TRUE(holds(result.err, "quorvane-tree: .mid.c.quorvane-backup: the original of a file an interrupted conversion "
                                "left, whose file is not taken; it is never converted: name mid.c to finish its "
                                "conversion, or put the original back into it with quorvane-tree --restore given this "
                                "backup"))
      << result.err;
  EXPECT_TRUE(holds(result.err, "quorvane-tree: .gone.c.quorvane-backup: the original of a file an interrupted conversion "
                                "left, whose file is not taken; it is never converted: no file gone.c lies beside it; if "
                                "that file lost its name after the interrupted conversion, mv this backup to gone.c"))
      << result.err;
  EXPECT_FALSE(holds(result.err, "mv this backup to mid.c")) << result.err;
}

TEST_F(tree_backup_run, a_backup_named_in_a_list_is_never_converted) {
  const run_result result =
      tree({"--files0-from=-"}, [] {
        run_options options;
        options.piped_input = nul_ended({"mid.c", backup_of("mid.c"), backup_of("gone.c")});
        return options;
      }());
  EXPECT_EQ(result.status, tree_trouble) << result.err;
  EXPECT_TRUE(read_file(file("mid.c")) == text_.converted);
  EXPECT_FALSE(fs::exists(file(backup_of("mid.c"))));
  EXPECT_TRUE(read_file(file(backup_of("gone.c"))) == text_.original);
  EXPECT_TRUE(holds(result.err, "quorvane-tree: .gone.c.quorvane-backup: "));
}

// What may lie where a backup would, planted beside a converted file by someone else, shaped so
// that the file reads as the backup's conversion stopped short: finished, it would end in the
// planted bytes.
class planted_backup_run : public tree_run {
 protected:
  void SetUp() override {
    tree_run::SetUp();
    text_ = source_sample(3000);
    put("run.sh", text_.converted);
  }

  // The file's original followed by bytes of someone else's, which its conversion would end in.
  std::string planted_bytes() const { return text_.original + "planted\n"; }

  // Makes the backup beside the file a regular one holding planted_bytes, of `mode`.
  void plant(fs::perms mode) const {
    put(backup, planted_bytes());
    fs::permissions(file(backup), mode);
  }

  // Each program in turn on the file: it must be left as it is, the planted thing untouched, and
  // what lies there named in the tree's words.
  void expect_left_alone(const std::string& reason) const {
    const auto before = snapshot(work_);
    expect_failure(run({file("run.sh"), file("run.sh")}), cannot_write_open);
    EXPECT_EQ(snapshot(work_), before);
    for (const char* mode : {"-q", "--check"}) {
      SCOPED_TRACE(mode);
      const run_result result = tree({mode});
      EXPECT_EQ(result.status, tree_trouble) << result.err;
      EXPECT_EQ(snapshot(work_), before);
      if (std::string(mode) == "-q") {
        EXPECT_TRUE(holds(result.err, "quorvane-tree: run.sh: " + backup + " lies beside it, " + reason +
                                          ": not what an interrupted conversion leaves, so never taken for its "
                                          "original; both left alone"));
      }
    }
    EXPECT_TRUE(read_file(file("run.sh")) == text_.converted) << "the planted bytes were taken for the original";
  }

  // Outside the tree, which would take it as a file of its own.
  fs::path elsewhere() const { return root_ / "elsewhere"; }

  struct planted {
    std::string what;
    std::string reason;  // as the tree names it
    std::function<void()> make;
  };

  // Each thing a run would not have made, as someone else may put it where the backup would lie.
  std::vector<planted> planted_things() const {
    const fs::perms private_mode = fs::perms::owner_read | fs::perms::owner_write;
    const std::string not_private = "not readable and writable by its owner alone";
    const std::string not_regular = "not a regular file";
    return {
        {"readable by others", not_private,
         [=, this] { plant(private_mode | fs::perms::group_read | fs::perms::others_read); }},
        {"not writable by its owner", not_private, [this] { plant(fs::perms::owner_read); }},
        {"a second name elsewhere", "a file of more than one name", [=, this] {
           plant(private_mode);
           fs::create_hard_link(file(backup), elsewhere());
         }},
        {"a link", not_regular, [=, this] {
           write_file(elsewhere(), planted_bytes());
           fs::permissions(elsewhere(), private_mode);
           fs::create_symlink(elsewhere(), file(backup));
         }},
        {"a FIFO", not_regular, [this] { ASSERT_EQ(mkfifo(file(backup).c_str(), 0600), 0); }},
        {"a folder", not_regular, [this] { fs::create_directory(file(backup)); }},
    };
  }

  // The converted file again, with `thing` beside it.
  void remake_with(const planted& thing) const {
    clear_work();
    fs::remove(elsewhere());
    put("run.sh", text_.converted);
    thing.make();
  }

  const std::string backup = backup_of("run.sh");
  sample text_;
};

TEST_F(planted_backup_run, what_a_run_would_not_have_made_is_never_taken_for_the_original) {
  SKIP_ON_WINDOWS("POSIX modes, FIFOs or links");
  for (const planted& thing : planted_things()) {
    SCOPED_TRACE(thing.what);
    remake_with(thing);
    expect_left_alone(thing.reason);
  }
}

TEST_F(planted_backup_run, restore_never_puts_back_what_a_run_would_not_have_made) {
  SKIP_ON_WINDOWS("POSIX modes, FIFOs or links");
  for (const planted& thing : planted_things()) {
    SCOPED_TRACE(thing.what);
    remake_with(thing);
    const auto before = snapshot(work_);
    const run_result result = tree({"--restore", "run.sh"});
    EXPECT_EQ(result.status, tree_trouble) << result.err;
    EXPECT_TRUE(holds(result.err, "quorvane-tree: run.sh: " + backup + " lies beside it, " + thing.reason +
                                      ": not what an interrupted conversion leaves"))
        << result.err;
    EXPECT_EQ(snapshot(work_), before);
    EXPECT_TRUE(read_file(file("run.sh")) == text_.converted) << "the planted bytes were put back";
  }
}

TEST_F(planted_backup_run, a_check_or_a_diff_names_what_lies_under_the_backup_s_name_and_never_waits_on_it) {
  SKIP_ON_WINDOWS("POSIX modes, FIFOs or links");
  for (const planted& thing : planted_things()) {
    remake_with(thing);
    const auto before = snapshot(work_);
    for (const char* mode : {"--check", "--diff"}) {
      SCOPED_TRACE(thing.what + " " + mode);
      const run_result result = tree({mode, "run.sh"});
      EXPECT_EQ(result.status, tree_trouble) << result.err;
      EXPECT_TRUE(holds(result.err, "quorvane-tree: run.sh: " + backup + " lies beside it, " + thing.reason +
                                        ": not what an interrupted conversion leaves"))
          << result.err;
      EXPECT_EQ(snapshot(work_), before);
    }
  }
}

// In a folder that anyone may write in, another user can put a file where the backup of
// root's file would lie, of the mode a run gives it.
TEST_F(planted_backup_run, a_backup_of_another_user_s_is_never_taken_for_the_original) {
  SKIP_ON_WINDOWS("POSIX owners");
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  constexpr uid_t nobody = 65534;
  plant(fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(chown(file(backup).c_str(), nobody, nobody), 0);
  expect_left_alone("owned by neither the file's owner nor this run's user");
}

// Names of 248 bytes, too long for ".NAME.quorvane-backup": their backups have names of fixed
// length, which the walk passes by as backups and ties to their files.
class long_name_backup_run : public tree_run {
 protected:
  void SetUp() override {
    tree_run::SetUp();
    text_ = source_sample(3000);
  }

  // A backup as a run makes it: private to its owner, who owns the file too.
  void put_backup(const std::string& name, const std::string& bytes) const {
    put(name, bytes);
    fs::permissions(file(name), fs::perms::owner_read | fs::perms::owner_write);
  }

  const std::string mid_ = std::string(244, 'm') + ".c";
  const std::string gone_ = std::string(244, 'g') + ".c";
  sample text_;
};

TEST_F(long_name_backup_run, a_long_name_is_converted_in_place) {
  put(mid_, text_.original);
  const run_result result = tree({"-q"});
  EXPECT_EQ(result.status, tree_clean) << result.err;
  EXPECT_TRUE(read_file(file(mid_)) == text_.converted);
  EXPECT_EQ(work_files(), std::vector<std::string>{mid_});
}

TEST_F(long_name_backup_run, what_a_killed_conversion_left_of_a_long_name_is_finished_or_reported) {
  const auto make = [&] {
    clear_work();
    put(mid_, text_.converted.substr(0, 1500) + text_.original.substr(1500));
    put_backup(long_name_backup_of(mid_), text_.original);
    put_backup(long_name_backup_of(gone_), text_.original);
  };
  make();
  const run_result verbose = tree({"--check", "-v"});
  EXPECT_EQ(verbose.status, tree_trouble) << verbose.err;
  EXPECT_TRUE(holds(verbose.err, long_name_backup_of(mid_) +
                                     ": passed by: the original that an interrupted conversion left of " + mid_));
  EXPECT_TRUE(holds(verbose.err, "quorvane-tree: " + mid_ + ": an interrupted conversion left its original beside it in " +
                                     long_name_backup_of(mid_)));
  EXPECT_TRUE(holds(verbose.err, "quorvane-tree: " + long_name_backup_of(gone_) + ": the original of a file"));
  EXPECT_EQ(verbose.out.find(".quorvane-backup"), std::string::npos) << "a backup was taken as a file";

  const run_result converted = tree({"-l"});
  EXPECT_EQ(converted.status, tree_trouble) << converted.err;  // for the backup whose file is gone
  EXPECT_EQ(converted.out, mid_ + line_end);
  EXPECT_TRUE(holds(summary_of(converted.err), "1 converted, 1 of them finishing an interrupted conversion"));
  EXPECT_TRUE(read_file(file(mid_)) == text_.converted);
  EXPECT_EQ(work_files(), (std::vector<std::string>{long_name_backup_of(gone_), mid_}));

  make();
  expect_success(run({file(mid_), file(mid_)}));
  EXPECT_TRUE(read_file(file(mid_)) == text_.converted);
  EXPECT_FALSE(fs::exists(file(long_name_backup_of(mid_))));
}

TEST_F(long_name_backup_run, restore_puts_a_long_name_s_original_back_from_its_backup_of_fixed_length) {
  for (const std::string& named : {mid_, long_name_backup_of(mid_)}) {
    SCOPED_TRACE(named.substr(0, 20));
    clear_work();
    put(mid_, text_.converted.substr(0, 1500) + text_.original.substr(1500));
    put_backup(long_name_backup_of(mid_), text_.original);
    const auto inode = status_of(file(mid_)).st_ino;
    const run_result result = tree({"--restore", named});
    EXPECT_EQ(result.status, tree_clean) << result.err;
    EXPECT_TRUE(read_file(file(mid_)) == text_.original);
    EXPECT_EQ(status_of(file(mid_)).st_ino, inode);
    EXPECT_EQ(work_files(), std::vector<std::string>{mid_});
  }
}

TEST_F(long_name_backup_run, a_separate_output_of_a_long_name_is_refused_only_beside_its_backup) {
  put(mid_, text_.original);
  expect_success(run({file(mid_), file("out")}));
  EXPECT_TRUE(read_file(file("out")) == text_.converted);
  fs::remove(file("out"));
  put_backup(long_name_backup_of(mid_), text_.original);
  expect_failure(run({file(mid_), file("out")}), cannot_read_open);
  EXPECT_FALSE(fs::exists(file("out")));
}

TEST_F(long_name_backup_run, a_backup_of_fixed_length_named_alone_is_never_converted_and_says_what_to_do) {
  put(mid_, text_.converted.substr(0, 1500) + text_.original.substr(1500));
  put_backup(long_name_backup_of(mid_), text_.original);
  put_backup(long_name_backup_of(gone_), text_.original);
  const auto before = snapshot(work_);
  const run_result result = tree({long_name_backup_of(mid_), long_name_backup_of(gone_)});
  EXPECT_EQ(result.status, tree_trouble) << result.err;
  EXPECT_EQ(snapshot(work_), before);
  EXPECT_TRUE(holds(result.err, "quorvane-tree: " + long_name_backup_of(mid_) + ": the original of a file an interrupted "
                                "conversion left, whose file is not taken; it is never converted: name " + mid_ +
                                " to finish its conversion, or put the original back into it with quorvane-tree "
                                "--restore " + mid_))
      << result.err;
  // Only a file gone from beside its backup may have the backup moved to its name.
  EXPECT_TRUE(holds(result.err, "quorvane-tree: " + long_name_backup_of(gone_) + ": the original of a file an "
                                "interrupted conversion left, whose file is not taken; it is never converted: no file "
                                "of it lies beside it; if that file lost its name after the interrupted conversion, mv "
                                "this backup to the name its file had"))
      << result.err;
}

TEST_F(long_name_backup_run, the_start_of_a_long_name_s_backup_is_cleared_by_its_conversion) {
  put(mid_, text_.original);
  put_backup(long_name_backup_of(mid_, ".quorvane-partial"), text_.original.substr(0, 100));
  const run_result result = tree({"-q"});
  EXPECT_EQ(result.status, tree_clean) << result.err;
  EXPECT_TRUE(read_file(file(mid_)) == text_.converted);
  EXPECT_EQ(work_files(), std::vector<std::string>{mid_});
}

// A file killed part-way through its write, with its backup beside it, met by each way a run can
// name it: each finishes it from the backup or refuses naming the backup, never converts what it holds.
class tree_met_by_another_name : public tree_run {
 protected:
  void SetUp() override {
    tree_run::SetUp();
    text_ = source_sample(3000);
  }

  // The state a kill part-way through the write leaves of `original`, at `name`.
  void killed_midway(const std::string& name, const std::string& original, const std::string& converted) const {
    put(name, converted.substr(0, 1500) + original.substr(1500));
    const fs::path path = file(name);
    const fs::path backup = path.parent_path() / backup_of(path.filename().string());
    put(backup.lexically_relative(work_).string(), original);
    fs::permissions(backup, fs::perms::owner_read | fs::perms::owner_write);
  }

  sample text_;
};

TEST_F(tree_met_by_another_name, a_conversion_finishes_from_the_backup_beside_the_file_itself) {
  struct finished_case {
    const char* what;
    std::vector<std::string> arguments;
    std::function<void()> make;
    bool through_a_symbolic_link = false;  // on Windows the backup lies beside the name given
  };
  const std::vector<finished_case> cases = {
      {"a PATH", {"real/mid.c"}, [] {}},
      {"a link from another folder", {"other/link.c"}, [this] {
         fs::create_directories(file("other"));
         fs::create_symlink("../real/mid.c", file("other/link.c"));
       }, true},
      {"a hard link in another folder that sorts first", {}, [this] {
         fs::create_directories(file("a"));
         fs::create_hard_link(file("real/mid.c"), file("a/first.c"));
       }},
      {"a list", {"--files0-from=list"}, [this] { put("list", nul_ended({"real/mid.c"})); }},
  };
  for (const finished_case& each : cases) {
    SCOPED_TRACE(each.what);
    if (testing_windows() && each.through_a_symbolic_link) continue;
    clear_work();
    killed_midway("real/mid.c", text_.original, text_.converted);
    each.make();
    const run_result result = tree(each.arguments);
    EXPECT_EQ(result.status, tree_clean) << result.err;
    EXPECT_TRUE(read_file(file("real/mid.c")) == text_.converted) << "the half-written file was converted";
    EXPECT_FALSE(fs::exists(file("real/" + backup_of("mid.c"))));
    EXPECT_TRUE(holds(summary_of(result.err), "1 converted, 1 of them finishing an interrupted conversion"))
        << result.err;
  }
}

TEST_F(tree_met_by_another_name, a_look_or_a_binary_file_names_the_backup_and_touches_nothing) {
  struct refused_case {
    const char* what;
    std::vector<std::string> arguments;
    const char* file;  // as the backup is printed beside it
    bool through_a_symbolic_link = false;  // on Windows the backup lies beside the name given
  };
  const std::vector<refused_case> cases = {
      {"--check of a PATH", {"--check", "mid.c"}, "mid.c"},
      {"--diff of a PATH", {"--diff", "mid.c"}, "mid.c"},
      {"--check through a link", {"--check", "other/link.c"}, "other/../mid.c", true},
      {"a binary file in the walk", {"bin"}, "bin/bin.dat"},
      {"a binary file as a PATH", {"bin/bin.dat"}, "bin/bin.dat"},
  };
  for (const refused_case& each : cases) {
    SCOPED_TRACE(each.what);
    if (testing_windows() && each.through_a_symbolic_link) continue;
    clear_work();
    killed_midway("mid.c", text_.original, text_.converted);
    const std::string binary = std::string("\0", 1) + text_.original;
    killed_midway("bin/bin.dat", binary, std::string("\0", 1) + text_.converted);
    fs::create_directories(file("other"));
    fs::create_symlink("../mid.c", file("other/link.c"));
    const auto before = snapshot(work_);
    const run_result result = tree(each.arguments);
    EXPECT_EQ(result.status, tree_trouble) << result.err;
    // The walk joins names with the system's separator.
    std::string err = result.err;
    std::replace(err.begin(), err.end(), '\\', '/');
    const std::string shown(each.file);
    const std::size_t base = shown.rfind('/') + 1;  // 0 where it has no folder
    EXPECT_TRUE(holds(err, shown.substr(0, base) + backup_of(shown.substr(base)))) << result.err;
    EXPECT_TRUE(holds(err, std::string("quorvane-tree --restore ") + each.file)) << result.err;
    EXPECT_EQ(snapshot(work_), before);
  }
}

TEST_F(tree_met_by_another_name, a_backup_named_as_a_path_is_never_converted) {
  killed_midway("mid.c", text_.original, text_.converted);
  put("other.c", "int xchat_other;\n");
  const run_result result = tree({backup_of("mid.c"), "other.c"});
  EXPECT_EQ(result.status, tree_trouble) << result.err;
  EXPECT_TRUE(read_file(file(backup_of("mid.c"))) == text_.original) << "the only original was converted";
  EXPECT_TRUE(holds(result.err, "quorvane-tree: " + backup_of("mid.c") + ": ")) << result.err;
  EXPECT_TRUE(holds(result.err, "--restore mid.c")) << result.err;
  EXPECT_EQ(read_file(file("other.c")), "int hexchat_other;\n");
}

TEST_F(tree_met_by_another_name, restore_puts_the_original_back_into_the_file_itself) {
  SKIP_ON_WINDOWS("POSIX modes, inodes and links");
  struct restore_case {
    const char* what;
    std::string named;  // as --restore is given it
  };
  const std::vector<restore_case> cases = {
      {"the file", "run.sh"},
      {"its backup", backup_of("run.sh")},
      {"a link to it", "link.sh"},
  };
  for (const restore_case& each : cases) {
    SCOPED_TRACE(each.what);
    clear_work();
    killed_midway("run.sh", text_.original, text_.converted);
    fs::permissions(file("run.sh"), fs::perms(0755));
    fs::create_hard_link(file("run.sh"), file("other-name.sh"));
    fs::create_symlink("run.sh", file("link.sh"));
    const struct stat before = status_of(file("run.sh"));
    const run_result result = tree({"--restore", each.named});
    EXPECT_EQ(result.status, tree_clean) << result.err;
    const struct stat after = status_of(file("run.sh"));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0755U) << "the script is no longer executable";
    EXPECT_EQ(after.st_nlink, 2U);
    EXPECT_TRUE(read_file(file("run.sh")) == text_.original);
    EXPECT_TRUE(read_file(file("other-name.sh")) == text_.original);
    EXPECT_FALSE(fs::exists(file(backup_of("run.sh"))));
  }
}

TEST_F(tree_met_by_another_name, restore_of_a_file_without_a_backup_names_it_and_goes_on) {
  killed_midway("mid.c", text_.original, text_.converted);
  put("plain.c", "int xchat_plain;\n");
  const run_result result = tree({"--restore", "plain.c", "mid.c"});
  EXPECT_EQ(result.status, tree_trouble);
  EXPECT_TRUE(holds(result.err, "quorvane-tree: plain.c: no backup beside it")) << result.err;
  EXPECT_EQ(read_file(file("plain.c")), "int xchat_plain;\n");
  EXPECT_TRUE(read_file(file("mid.c")) == text_.original);
}

// A real SIGKILL at random instants of a tree conversion on several jobs.
TEST_F(tree_run, killed_at_random_instants_each_file_or_its_backup_holds_the_original) {
  SKIP_ON_WINDOWS("POSIX signals");
  if (!wrapper().empty()) GTEST_SKIP() << "too large for valgrind or the emulator";
  const sample text = source_sample(std::size_t{4} << 20);
  std::vector<std::string> names;
  names.reserve(40);
  for (int k = 0; k < 40; ++k) names.push_back(std::string("f").append(std::to_string(k)).append(".c"));
  std::mt19937 random(1231);
  std::uniform_int_distribution<int> delay_us(0, 200000);
  for (int round = 0; round < 4; ++round) {
    const int delay = delay_us(random);
    SCOPED_TRACE(std::string("killed after ").append(std::to_string(delay)).append(" us"));
    clear_work();
    for (const std::string& name : names) put(name, text.original);
    const pid_t child = start_tree({"-q", "-j4"});
    ASSERT_GT(child, 0);
    (void)usleep(static_cast<useconds_t>(delay));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    (void)finish(child);
    for (const std::string& name : names) {
      const std::string now = read_file(file(name));
      const bool whole = now == text.original || now == text.converted;
      EXPECT_TRUE(whole || read_file(file(backup_of(name))) == text.original) << name;
    }
    const run_result next = tree({"-q"});
    EXPECT_EQ(next.status, tree_clean) << next.err;
    for (const std::string& name : names) EXPECT_TRUE(read_file(file(name)) == text.converted) << name;
    EXPECT_EQ(work_files().size(), names.size()) << "a backup, or a part of one, was left";
  }
}

}  // namespace
