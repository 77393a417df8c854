// quorvane-tree and what a killed conversion leaves beside a file: the walk never takes a backup
// as a file, a conversion finishes or clears what it finds, and a look reports it untouched.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tree_run.h"

namespace {

using namespace program_testing;

std::string backup_of(const std::string& name) { return std::string(".").append(name).append(".quorvane-backup"); }

// Each state a run killed at some instant leaves, made by hand, and one it never leaves.
class tree_backup_run : public tree_run {
 protected:
  void SetUp() override {
    tree_run::SetUp();
    text_ = source_sample(3000);
    const std::string& original = text_.original;
    const std::string& converted = text_.converted;
    put("before.c", original);  // killed once its backup was made
    put(backup_of("before.c"), original);
    put("mid.c", converted.substr(0, 1500) + original.substr(1500));  // killed part-way through the write
    put(backup_of("mid.c"), original);
    put("restoring.c", original.substr(0, 700) + converted.substr(700));  // part-way through a restore
    put(backup_of("restoring.c"), original);
    put("after.c", converted);  // killed before its backup was removed
    put(backup_of("after.c"), original);
    put("edited.c", "int xchat_edited;\n");  // changed by its user since
    put(backup_of("edited.c"), original);
    put("part.c", original);  // killed while its backup was written
    put(".part.c.quorvane-partial", original.substr(0, 100));
    put(backup_of("gone.c"), original);  // its file renamed since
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
    put((path.parent_path() / backup_of(path.filename().string())).lexically_relative(work_).string(), original);
  }

  sample text_;
};

TEST_F(tree_met_by_another_name, a_conversion_finishes_from_the_backup_beside_the_file_itself) {
  struct finished_case {
    const char* what;
    std::vector<std::string> arguments;
    std::function<void()> make;
  };
  const std::vector<finished_case> cases = {
      {"a PATH", {"real/mid.c"}, [] {}},
      {"a link from another folder", {"other/link.c"}, [this] {
         fs::create_directories(file("other"));
         fs::create_symlink("../real/mid.c", file("other/link.c"));
       }},
      {"a hard link in another folder that sorts first", {}, [this] {
         fs::create_directories(file("a"));
         fs::create_hard_link(file("real/mid.c"), file("a/first.c"));
       }},
      {"a list", {"--files0-from=list"}, [this] { put("list", nul_ended({"real/mid.c"})); }},
  };
  for (const finished_case& each : cases) {
    SCOPED_TRACE(each.what);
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
  };
  const std::vector<refused_case> cases = {
      {"--check of a PATH", {"--check", "mid.c"}, "mid.c"},
      {"--diff of a PATH", {"--diff", "mid.c"}, "mid.c"},
      {"--check through a link", {"--check", "other/link.c"}, "other/../mid.c"},
      {"a binary file in the walk", {"bin"}, "bin/bin.dat"},
      {"a binary file as a PATH", {"bin/bin.dat"}, "bin/bin.dat"},
  };
  for (const refused_case& each : cases) {
    SCOPED_TRACE(each.what);
    clear_work();
    killed_midway("mid.c", text_.original, text_.converted);
    const std::string binary = std::string("\0", 1) + text_.original;
    killed_midway("bin/bin.dat", binary, std::string("\0", 1) + text_.converted);
    fs::create_directories(file("other"));
    fs::create_symlink("../mid.c", file("other/link.c"));
    const auto before = snapshot(work_);
    const run_result result = tree(each.arguments);
    EXPECT_EQ(result.status, tree_trouble) << result.err;
    const fs::path shown(each.file);
    EXPECT_TRUE(holds(result.err, (shown.parent_path() / backup_of(shown.filename().string())).string()))
        << result.err;
    EXPECT_TRUE(holds(result.err, std::string("quorvane-tree --restore ") + each.file)) << result.err;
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
