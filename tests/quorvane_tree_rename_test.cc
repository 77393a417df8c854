// The tree command's --rename on small projects whose names hold the prefixes: what a check and a
// diff show, what the renames leave (the links led to the new names, the names that are guarded,
// taken or ignored kept), that the project still builds, and that a run killed at any rename is
// finished by one more.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "program_run.h"
#include "tree_run.h"

namespace {

using namespace program_testing;


// The parts one after another, made in one string.
std::string text_of(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text += part;
  return text;
}

bool tool_installed(const char* tool) { return run_tool({tool, "--version"}, fs::temp_directory_path()) == 0; }

// Every entry below `folder` but git's own, one a line: a file with its bytes, a folder, a link
// with its target.
std::string entries_below(const fs::path& folder) {
  std::vector<std::string> lines;
  for (auto at = fs::recursive_directory_iterator(folder); at != fs::recursive_directory_iterator(); ++at) {
    // Lexically: a link's name, not what it leads to.
    const std::string name = at->path().lexically_relative(folder).generic_string();
    if (at->path().filename() == ".git") {
      at.disable_recursion_pending();
      continue;
    }
    if (at->is_symlink()) {
      lines.push_back(name + " -> " + fs::read_symlink(at->path()).string());
    } else if (at->is_directory()) {
      lines.push_back(name + "/");
    } else {
      lines.push_back(name + ": " + read_file(at->path()));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class rename_run : public tree_run {
 protected:
  // A C project as a user brings it over: a header and a folder whose names hold the prefixes, a
  // link into the tree by a name of its own and one by a plain name, one out of it, the guarded
  // names, and an ignored folder of what a build made. main.c includes them all.
  void make_project() const {
    for (const char* made : {".git/info", ".git/objects", ".git/refs"}) fs::create_directories(file(made));
    put(".git/HEAD", "ref: refs/heads/main\n");
    put(".gitignore", "out/\n");
    put("Makefile", "app: src/main.c src/xchat_net/xchat_socket.c\n"
                    "\t$(CC) -Isrc -o app src/main.c src/xchat_net/xchat_socket.c\n");
    put("src/xchat-widgets.h", "#define XCHAT_WIDGETS 1\nint xchat_widget_count(void);\n");
    put("src/xchat_net/xchat_socket.c", "#include \"../xchat-widgets.h\"\n"
                                        "int xchat_widget_count(void) { return XCHAT_WIDGETS; }\n");
    put("src/exchat_guard.h", "#define EXCHAT_GUARD 0\n");
    put("src/EXCHAT_CONFIG.h", "#define EXCHAT_CONFIG 0\n");
    put("src/main.c", "#include \"xchat_link.h\"\n#include \"widgets.h\"\n#include \"exchat_guard.h\"\n"
                      "#include \"EXCHAT_CONFIG.h\"\n"
                      "int main(void) { return xchat_widget_count() - 1 + EXCHAT_GUARD + EXCHAT_CONFIG; }\n");
    fs::create_symlink("xchat-widgets.h", file("src/xchat_link.h"));
    fs::create_symlink("./xchat_net/../xchat-widgets.h", file("src/widgets.h"));
    fs::create_symlink("../../elsewhere/xchat_system.h", file("src/xchat_system.h"));
    put("out/xchat_gen/xchat_made.c", "int xchat_made;\n");
  }

  // quorvane-tree with the faults named, in the work folder.
  run_result tree_with(const char* faults, const std::vector<std::string>& arguments) const {
    run_options options;
    options.program = tree_with_faults;
    options.injected_fault = faults;
    options.working_directory = work_;
    options.environment = {{"HOME", (root_ / "no-home").string()}, {"XDG_CONFIG_HOME", {}}};
    return run(arguments, options);
  }

  // What make_project is once renamed.
  static std::string renamed_project() {
    return ".gitignore: out/\n\n"
           "Makefile: app: src/main.c src/hexchat_net/hexchat_socket.c\n"
           "\t$(CC) -Isrc -o app src/main.c src/hexchat_net/hexchat_socket.c\n\n"
           "out/\nout/xchat_gen/\nout/xchat_gen/xchat_made.c: int xchat_made;\n\n"
           "src/\n"
           "src/EXCHAT_CONFIG.h: #define EXCHAT_CONFIG 0\n\n"
           "src/exchat_guard.h: #define EXCHAT_GUARD 0\n\n"
           "src/hexchat-widgets.h: #define HEXCHAT_WIDGETS 1\nint hexchat_widget_count(void);\n\n"
           "src/hexchat_link.h -> hexchat-widgets.h\n"
           "src/hexchat_net/\n"
           "src/hexchat_net/hexchat_socket.c: #include \"../hexchat-widgets.h\"\n"
           "int hexchat_widget_count(void) { return HEXCHAT_WIDGETS; }\n\n"
           "src/hexchat_system.h -> ../../elsewhere/xchat_system.h\n"
           "src/main.c: #include \"hexchat_link.h\"\n#include \"widgets.h\"\n#include \"exchat_guard.h\"\n"
           "#include \"EXCHAT_CONFIG.h\"\n"
           "int main(void) { return hexchat_widget_count() - 1 + EXCHAT_GUARD + EXCHAT_CONFIG; }\n\n"
           "src/widgets.h -> ./hexchat_net/../hexchat-widgets.h\n";
  }
};

TEST_F(rename_run, a_check_names_each_rename_as_old_and_new_and_the_run_leaves_a_project_that_builds) {
  SKIP_ON_WINDOWS("symbolic links made by this test");
  make_project();
  const std::string before = entries_below(work_);
  const run_result check = tree({"--check", "--rename"});
  EXPECT_EQ(check.status, tree_would_change) << check.err;
  EXPECT_EQ(check.out,
            "Makefile\nsrc/main.c\nsrc/xchat-widgets.h\nsrc/xchat_net/xchat_socket.c\n"
            "src/widgets.h -> src/widgets.h\n"
            "src/xchat_link.h -> src/hexchat_link.h\n"
            "src/xchat_system.h -> src/hexchat_system.h\n"
            "src/xchat_net/xchat_socket.c -> src/hexchat_net/hexchat_socket.c\n"
            "src/xchat-widgets.h -> src/hexchat-widgets.h\n"
            "src/xchat_net -> src/hexchat_net\n");
  EXPECT_TRUE(holds(summary_of(check.err), "4 would change, 6 would be renamed,")) << check.err;
  EXPECT_EQ(entries_below(work_), before);

  const run_result renamed = tree({"--rename", "-v"});
  EXPECT_EQ(renamed.status, tree_clean) << renamed.err;
  EXPECT_TRUE(holds(renamed.err, "src/xchat_system.h: its target is left as it is: it leads out of the tree")) << renamed.err;
  EXPECT_TRUE(holds(summary_of(renamed.err), "4 converted, 6 renamed,")) << renamed.err;
  EXPECT_EQ(entries_below(work_), renamed_project());

  const run_result again = tree({"--check", "--rename"});
  EXPECT_EQ(again.status, tree_clean) << again.out << again.err;
  EXPECT_EQ(again.out, "");
  if (!tool_installed("cc")) GTEST_SKIP() << "no C compiler";
  // By the project's Makefile, or as it would build it where make is absent.
  if (tool_installed("make")) {
    EXPECT_EQ(run_tool({"make", "CC=cc"}, work_), 0);
  } else {
    EXPECT_EQ(run_tool({"cc", "-Isrc", "-o", "app", "src/main.c", "src/hexchat_net/hexchat_socket.c"}, work_), 0);
  }
  EXPECT_EQ(run_tool({"./app"}, work_), 0);
}

TEST_F(rename_run, a_diff_with_renames_applied_by_git_apply_or_by_patch_gives_what_the_run_makes_in_place) {
  SKIP_ON_WINDOWS("symbolic links made by this test");
  make_project();
  const run_result diff = tree({"--diff", "--rename", "-q"});
  EXPECT_EQ(diff.status, tree_would_change) << diff.err;
  EXPECT_TRUE(holds(diff.out, "diff --git a/src/xchat-widgets.h b/src/hexchat-widgets.h\n"
                              "rename from src/xchat-widgets.h\nrename to src/hexchat-widgets.h\n"
                              "--- a/src/xchat-widgets.h\n+++ b/src/hexchat-widgets.h\n@@ -1,2 +1,2 @@\n"));
  write_file(root_ / "changes.diff", diff.out);
  struct applier {
    const char* tool;
    std::vector<std::string> arguments;
  };
  for (const applier& way : {applier{"git", {"git", "apply", "-"}}, applier{"patch", {"patch", "-s", "-p1"}}}) {
    SCOPED_TRACE(way.tool);
    if (!tool_installed(way.tool)) continue;
    fs::remove_all(root_ / "applied");
    fs::copy(work_, root_ / "applied", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    EXPECT_EQ(run_tool(way.arguments, root_ / "applied", root_ / "changes.diff"), 0);
    EXPECT_EQ(entries_below(root_ / "applied"), renamed_project());
  }
  EXPECT_EQ(tree({"--rename", "-q"}).status, tree_clean);
  EXPECT_EQ(entries_below(work_), renamed_project());
}

// A name whose new form is taken is a failure that names both, and neither entry changes,
// whatever the two are, nor a link that leads to it; the renames around it are made.
TEST_F(rename_run, a_new_name_that_is_taken_leaves_both_entries_and_names_them) {
  struct taken_case {
    const char* what;
    const char* old_name;
    const char* taken;  // made as a folder where it ends in '/', a link where it holds "->"
  };
  for (const taken_case& c : {taken_case{"a file by a file", "xchat_a.c", "hexchat_a.c"},
                              taken_case{"a folder by a file", "xchat_d/", "hexchat_d"},
                              taken_case{"a file by a folder", "xchat_b.c", "hexchat_b.c/"},
                              taken_case{"a file by a link to nothing", "xchat_c.c", "hexchat_c.c->nowhere"}}) {
    SCOPED_TRACE(c.what);
    const std::string taken(c.taken);
    if (testing_windows() && taken.find("->") != std::string::npos) continue;
    clear_work();
    const std::string old_name(c.old_name);
    if (old_name.ends_with('/')) {
      put(old_name + "inner.c", "int xchat_inner;\n");
    } else {
      put(old_name, "int xchat_x;\n");
    }
    if (taken.ends_with('/')) {
      fs::create_directory(file(taken));
    } else if (const std::size_t arrow = taken.find("->"); arrow != std::string::npos) {
      fs::create_symlink(taken.substr(arrow + 2), file(taken.substr(0, arrow)));
    } else {
      put(taken, "kept\n");
    }
    put("xchat_other.h", "int xchat_other;\n");
    const std::string shown_old = old_name.ends_with('/') ? old_name.substr(0, old_name.size() - 1) : old_name;
    if (!testing_windows()) fs::create_symlink(shown_old, file("lead"));
    const std::string shown_taken = taken.substr(0, std::min(taken.find("->"), taken.find('/')));
    const std::string message = text_of({shown_old, ": not renamed: ", shown_taken, " is taken", line_end});
    for (const bool check : {true, false}) {
      const std::string before = entries_below(work_);
      const run_result run = check ? tree({"--check", "--rename"}) : tree({"--rename"});
      EXPECT_EQ(run.status, tree_trouble) << run.err;
      EXPECT_TRUE(holds(run.err, message)) << run.err;
      if (check) {
        EXPECT_EQ(entries_below(work_), before);
      }
    }
    EXPECT_TRUE(fs::exists(file("hexchat_other.h")));
    EXPECT_TRUE(fs::exists(fs::symlink_status(file(shown_old))));
    EXPECT_TRUE(fs::exists(fs::symlink_status(file(shown_taken))));
    if (!testing_windows()) {
      EXPECT_EQ(fs::read_symlink(file("lead")), shown_old);
    }
  }
}

TEST_F(rename_run, names_are_reported_in_each_format_with_both_names) {
  put("src/xchat_a.h", "plain\n");
  const std::string from = as_printed("src/xchat_a.h");
  const std::string to = as_printed("src/hexchat_a.h");
  struct format_case {
    std::vector<std::string> arguments;
    std::string out;
  };
  for (const format_case& c : {
           format_case{{"-c", "--rename", "src"}, text_of({from, " -> ", to, line_end})},
           format_case{{"-c", "-0", "--rename", "src"}, text_of({from, std::string_view("\0", 1), to, std::string_view("\0", 1)})},
           // git's names, with `/` on every system.
           format_case{{"-d", "--rename", "src"},
                       "diff --git a/src/xchat_a.h b/src/hexchat_a.h\nsimilarity index 100%\n"
                       "rename from src/xchat_a.h\nrename to src/hexchat_a.h\n"},
           format_case{{"-c", "--rename", "--format=locations", "src"}, text_of({from, ": would be renamed to ", to, line_end})},
           format_case{{"-c", "--rename", "--format=github", "src"},
                       text_of({"::error file=", from, "::would be renamed to ", to, line_end})},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const run_result run = tree(c.arguments);
    EXPECT_EQ(run.status, tree_would_change) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
  const run_result json = tree({"-c", "--rename", "--format=json", "src"});
  EXPECT_TRUE(holds(with_lf_ends(json.out), R"({"type":"rename","kind":"file","action":"would_rename","from":)")) << json.out;
  EXPECT_TRUE(holds(json.out, R"("would_rename":1)")) << json.out;
  const run_result listed = tree({"-l", "-0", "--rename", "src"});
  EXPECT_EQ(listed.status, tree_clean) << listed.err;
  EXPECT_EQ(listed.out, from + '\0' + to + '\0');
  EXPECT_EQ(read_file(file("src/hexchat_a.h")), "plain\n");
}

// The names under Wine too: a folder and the files in it, the deepest first, and the guards; a
// PATH keeps its name, and a list lengthens only the names of the files it lists.
TEST_F(rename_run, lengthens_the_names_of_files_and_folders_by_the_rule_of_the_contents_and_no_path) {
  for (const char* name : {"xchat_top/XCHAT_CONFIG.h", "xchat_top/xchat-x-xchat_y.c", "xchat_top/exchat_kept.c",
                           "xchat_top/EXCHAT_KEPT.h", "xchat_top/hexchat_done.c", "plain/XChat_mixed.c"}) {
    put(name, "plain\n");
  }
  put("xchat_named/xchat_in.c", "plain\n");
  const run_result below_path = tree({"--rename", "-q", "xchat_named"});
  EXPECT_EQ(below_path.status, tree_clean) << below_path.err;
  EXPECT_TRUE(fs::exists(file("xchat_named/hexchat_in.c")));
  const run_result run = tree({"--rename", "-q"});
  EXPECT_EQ(run.status, tree_clean) << run.err;
  EXPECT_EQ(entries_below(work_),
            "hexchat_named/\nhexchat_named/hexchat_in.c: plain\n\n"
            "hexchat_top/\nhexchat_top/EXCHAT_KEPT.h: plain\n\nhexchat_top/HEXCHAT_CONFIG.h: plain\n\n"
            "hexchat_top/exchat_kept.c: plain\n\nhexchat_top/hexchat-x-hexchat_y.c: plain\n\n"
            "hexchat_top/hexchat_done.c: plain\n\nplain/\nplain/XChat_mixed.c: plain\n\n");
  EXPECT_EQ(tree({"--check", "--rename", "-q"}).status, tree_clean);

  clear_work();
  put("xchat_listed/xchat_l.c", "plain\n");
  put("xchat_unlisted.c", "plain\n");
  run_options listing;
  listing.piped_input = "xchat_listed/xchat_l.c"s + '\0';
  const run_result listed = tree({"--rename", "-q", "--files0-from=-"}, listing);
  EXPECT_EQ(listed.status, tree_clean) << listed.err;
  EXPECT_EQ(entries_below(work_), "xchat_listed/\nxchat_listed/hexchat_l.c: plain\n\nxchat_unlisted.c: plain\n\n");
}

TEST_F(rename_run, a_conversion_without_rename_says_how_many_names_hold_a_prefix_and_keeps_them) {
  put("xchat_dir/xchat_a.c", "int xchat_a;\n");
  put("xchat_b.h", "plain\n");
  const run_result run = tree({"-q"});
  EXPECT_EQ(run.status, tree_clean) << run.err;
  EXPECT_EQ(with_lf_ends(run.err), "quorvane-tree: 3 names hold a prefix and were kept; --rename lengthens them too\n");
  EXPECT_TRUE(fs::exists(file("xchat_dir/xchat_a.c")));
  // Nothing converted: nothing to say.
  EXPECT_EQ(tree({"-q"}).err, "");
}

// Killed at a rename chosen by the test, seen as the names it has made, the run leaves every entry
// under its old name or its new one, and one more run finishes the job.
TEST_F(rename_run, a_run_killed_at_any_rename_is_finished_by_one_more_run) {
  SKIP_ON_WINDOWS("symbolic links made by this test");
  constexpr int folders = 8;
  constexpr int files_each = 300;
  constexpr int links_each = 40;
  std::mt19937 random(std::random_device{}());
  const unsigned seed = random();
  SCOPED_TRACE("seed " + std::to_string(seed));
  random.seed(seed);
  for (int round = 0; round < 3; ++round) {
    clear_work();
    for (int folder = 0; folder < folders; ++folder) {
      const std::string name = "xchat_d" + std::to_string(folder) + "/";
      for (int at = 0; at < files_each; ++at) put(name + "xchat_f" + std::to_string(at), "plain\n");
      for (int at = 0; at < links_each; ++at) {
        fs::create_symlink("xchat_f" + std::to_string(at), file(name + "xchat_l" + std::to_string(at)));
        fs::create_symlink("../xchat_d" + std::to_string(folder) + "/xchat_f" + std::to_string(at),
                           file(name + "up" + std::to_string(at)));
      }
    }
    const int total = folders * (files_each + links_each) + folders;
    // Counted as the run renames meanwhile: a listing that meets a name gone is made again.
    const auto made = [&] {
      int count = 0;
      try {
        for (const auto& entry : fs::recursive_directory_iterator(work_)) {
          if (entry.path().filename().string().starts_with("hexchat_")) ++count;
        }
      } catch (const fs::filesystem_error&) {
        return 0;
      }
      return count;
    };
    const int kill_at = std::uniform_int_distribution<int>(1, total - 1)(random);
    const pid_t child = start_tree({"--rename", "-q", "-j2"});
    ASSERT_GT(child, 0);
    int exited = 0;
    while (waitpid(child, &exited, WNOHANG) == 0) {
      if (made() >= kill_at) {
        kill(child, SIGKILL);
        (void)waitpid(child, &exited, 0);
        break;
      }
    }
    // Every file whole under one of its names, none lost and none doubled.
    int files_whole = 0;
    for (const auto& entry : fs::recursive_directory_iterator(work_)) {
      if (!entry.is_symlink() && entry.is_regular_file() && read_file(entry.path()) == "plain\n") ++files_whole;
    }
    EXPECT_EQ(files_whole, folders * files_each) << "killed at " << kill_at;
    const run_result finished = tree({"--rename", "-q"});
    EXPECT_EQ(finished.status, tree_clean) << "killed at " << kill_at << ": " << finished.err;
    std::string expected;
    for (int folder = 0; folder < folders; ++folder) {
      const std::string name = "hexchat_d" + std::to_string(folder);
      for (int at = 0; at < files_each; ++at) {
        EXPECT_EQ(read_file(file(name + "/hexchat_f" + std::to_string(at))), "plain\n") << at;
      }
      for (int at = 0; at < links_each; ++at) {
        EXPECT_EQ(fs::read_symlink(file(name + "/hexchat_l" + std::to_string(at))), "hexchat_f" + std::to_string(at));
        EXPECT_EQ(fs::read_symlink(file(name + "/up" + std::to_string(at))),
                  "../" + name + "/hexchat_f" + std::to_string(at));
      }
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(work_)) ++entries;
    EXPECT_EQ(entries, total + folders * links_each) << "killed at " << kill_at;
  }
}

// Where the file system has no rename that never replaces, a file gets its new name as a second
// one before its first goes, and a run killed in between is finished by the next; a folder, which
// cannot have two names, is named and keeps its own.
TEST_F(rename_run, without_a_rename_that_never_replaces_a_file_takes_a_second_name_and_a_folder_is_named) {
  if (tree_with_faults == nullptr || testing_windows()) GTEST_SKIP() << "no tree command with injected faults";
  put("xchat_dir/xchat_a.c", "plain\n");
  put("xchat_b.c", "plain\n");
  const run_result killed = tree_with("no-rename-without-replacing,killed-after-second-name", {"--rename", "-q"});
  EXPECT_EQ(killed.status, 1000 + SIGKILL) << killed.err;
  EXPECT_EQ(status_of(file("xchat_dir/xchat_a.c")).st_nlink, 2U);
  EXPECT_EQ(read_file(file("xchat_dir/hexchat_a.c")), "plain\n");

  const run_result finished = tree_with("no-rename-without-replacing", {"--rename", "-q"});
  EXPECT_EQ(finished.status, tree_trouble);
  EXPECT_EQ(finished.err, "quorvane-tree: xchat_dir: not renamed to hexchat_dir: the file system cannot rename it "
                          "without the risk of replacing another\n");
  EXPECT_EQ(entries_below(work_), "hexchat_b.c: plain\n\nxchat_dir/\nxchat_dir/hexchat_a.c: plain\n\n");
  EXPECT_EQ(status_of(file("xchat_dir/hexchat_a.c")).st_nlink, 1U);
}

}  // namespace
