// Starts the built tree command in git work trees and checks that its walk leaves out what git
// calls ignored. Each tree is listed by git itself, as the untracked files it does not ignore, and
// the command must name the same files. What git gives no listing for is held to the names each
// case gives: --no-ignore, files named on the command line, a tree outside any work tree, a walk
// from a subfolder, and a .git file, which is never taken.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program_run.h"
#include "tree_run.h"

namespace {

using namespace program_testing;

// The names of a listing that -0 or git's -z ended, sorted, as each side lists in its own order.
std::vector<std::string> sorted_names(const std::string& listing) {
  // The listing is split at NUL bytes, so a name may hold a line feed or a space. "a\0b\0" gives
  // "a" from 0 to 1 and "b" from 2 to 3, and then start is 4, the size, which ends the loop. An
  // empty listing gives no names.
  std::vector<std::string> names;
  for (std::size_t start = 0; start < listing.size();) {
    // Without a NUL after the last name, find returns npos; the min cuts that to the size, so the
    // last name is still taken whole. Left as npos, end + 1 would wrap round to 0 and the loop
    // would begin again.
    const std::size_t end = std::min(listing.find('\0', start), listing.size());
    names.push_back(listing.substr(start, end - start));
    start = end + 1;
  }
  // The order is that of std::string, byte by byte as unsigned values, so a name that begins with
  // a UTF-8 lead byte such as \xC3 comes after the ASCII names. Lists written out in the tests
  // must follow the same order where they are compared as they stand.
  std::sort(names.begin(), names.end());
  return names;
}

// Takes its list by value, so the caller's own order is kept. std::set_difference needs both its
// ranges in this one order, which is why the lists a case gives pass through here before they are
// compared.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the text just put in, so a `to` that holds `from` is not replaced
  // again. `from` must not be empty: an empty text is found at every place and the loop would not
  // end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// True where a folder above `folder` holds a .git, which would make a tree there a work tree's.
bool inside_a_work_tree(const std::filesystem::path& folder) {
  // The climb begins with `folder` itself, and a .git counts whether it is a file or a folder. A
  // relative path runs out into an empty one, which ends the loop here.
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    if (std::filesystem::exists(at / ".git")) return true;
    // The parent of a root path is that same root, so without this break an absolute path would be
    // looked at for ever.
    if (at == at.root_path()) break;
  }
  return false;
}

bool below_a_git_folder(const std::string& name) {
  // rfind from 0 asks whether the name starts with ".git/". ".git/config" and
  // "nested/.git/info/exclude" are below such a folder; ".gitignore" is not, and neither is
  // "sub/.git", a file of that name, because no slash follows.
  return name.rfind(".git/", 0) == 0 || name.find("/.git/") != std::string::npos;
}

// A file of patterns as the case gives it, with a first line that holds a prefix, so that the
// command takes the file, in a comment, so that the rules stay the case's. A byte-order mark
// stays first, before a pattern, where it is looked for.
std::string with_prefix_comment(const std::string& patterns) {
  const std::string comment = "# xchat_ holds a prefix\n";
  const std::string mark = "\xEF\xBB\xBF";
  // Put first, the comment leaves the end of the patterns as the case wrote it, so a last line
  // without a line feed stays one. After a byte-order mark it goes to the end instead, so such
  // patterns must end in a line feed, or the comment would become part of the last one.
  return patterns.rfind(mark, 0) == 0 ? patterns + comment : comment + patterns;
}

// A tree in a git work tree that holds nothing tracked, and what git leaves out of its listing
// of the untracked files.
struct ignore_case {
  // The cases name these members in designated initializers, which must keep the order of
  // declaration. A member left out takes its initializer here, so a case without .left_out says
  // that git ignores none of its files. This text goes into the trace of a failure.
  std::string what{};
  std::vector<std::string> files{};  // each holds a prefix
  // Files of patterns or settings by their names in the tree: .gitignore files, the
  // .git/info/exclude of the top or of a nested repository, .git/config. Each is added to what
  // git init left there; {HOME} in them stands for the path of HOME.
  std::vector<std::pair<std::string, std::string>> rules{};
  // The user's files, by their names below "~/" (the test's HOME) or "$XDG_CONFIG_HOME/": git's
  // configuration and global excludes files. {HOME} in them stands for the path of HOME.
  std::vector<std::pair<std::string, std::string>> user_files{};
  // False takes the variable away from git and from the command alike, which sends both to the
  // default, ~/.config.
  bool xdg_config_home_set = true;
  std::vector<std::string> nested_repositories{};  // folders made repositories of their own by git init
  std::vector<std::string> left_out{};             // the files and files of patterns git does not list
};

// The fixture keeps one set of user folders, home_ and config_home_, and one switch for
// XDG_CONFIG_HOME. git() and in_folder() both build their environment from these, so git and the
// command see the same user configuration. Cases with an ignore_case go through make() and are
// held to git's listing; the other tests lay out a tree by hand with make_work_tree() and state
// the names they expect.
class tree_ignore_run : public tree_run {
 protected:
  void SetUp() override {
    // The base is set up first, since the two folders below are built from its root_.
    tree_run::SetUp();
    home_ = root_ / "home";
    // Kept apart from home_/.config, so that a case can tell whether a file was found through
    // XDG_CONFIG_HOME or through the default below HOME.
    config_home_ = root_ / "config";
    clear_user_folders();
  }

  void clear_user_folders() const {
    for (const fs::path& folder : {home_, config_home_}) {
      // Removing a folder that is not there is no error, so this serves both for the first setup
      // and between the cases of one test, where a .gitconfig left by the case before would change
      // what git ignores.
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
  }

  fs::path user_file(const std::string& name) const {
    const std::string xdg = "$XDG_CONFIG_HOME/";
    // "$XDG_CONFIG_HOME/git/ignore" becomes config_home_/git/ignore, and "~/.gitconfig" becomes
    // home_/.gitconfig. The path alone is worked out; a caller has to make the folders on the way
    // itself.
    if (name.rfind(xdg, 0) == 0) return config_home_ / name.substr(xdg.size());
    // A name with neither start is a slip in a case and is reported as a failure, though its first
    // two characters are then cut off all the same.
    EXPECT_EQ(name.rfind("~/", 0), 0U) << name;
    return home_ / name.substr(2);
  }

  // Runs git in `folder` with the user's HOME and XDG_CONFIG_HOME, no system-wide configuration,
  // and nothing else of the test's environment but PATH. Its standard output, or nothing where it
  // failed or could not be started.
  std::optional<std::string> git(const std::vector<std::string>& arguments, const fs::path& folder) const {
    std::vector<std::string> words{"git"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The list is git's whole environment, so variables of the shell that started the tests,
    // GIT_DIR for one, cannot turn git to another repository.
    std::vector<std::string> variables{"GIT_CONFIG_NOSYSTEM=1", "HOME=" + home_.string()};
    // execvpe looks for git along the PATH of this process; the entry here hands git the same PATH
    // for the programs it starts in its turn.
    if (const char* path = std::getenv("PATH")) variables.push_back("PATH="s + path);
    // Where a case wants the variable unset it is left out altogether.
    if (xdg_config_home_set_) variables.push_back("XDG_CONFIG_HOME=" + config_home_.string());
    std::vector<char*> argv;
    std::vector<char*> envp;
    argv.reserve(words.size() + 1);
    envp.reserve(variables.size() + 1);
    // The pointers lead into the strings' own buffers, so `words` and `variables` must be complete
    // by now and stay unchanged until the child has started. Both arrays are built before the
    // fork, which spares the child any allocation.
    for (std::string& word : words) argv.push_back(word.data());
    for (std::string& variable : variables) envp.push_back(variable.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // Outside the work folder, where git would list it as one more untracked file. Each call
    // overwrites this one file, so two runs of git in the same fixture must not overlap.
    const fs::path output = root_ / "git-output";
    const pid_t child = fork();
    if (child == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open("/dev/null", O_WRONLY);
      // The output file is opened before chdir, so a relative path would still mean the folder the
      // test runs in. The change of folder happens in the child and leaves the test's own working
      // directory as it was.
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
          chdir(folder.c_str()) != 0) {
        // _exit, not exit: the child is a copy of the test program and must neither run its exit
        // handlers nor write out its buffered output a second time. The caller sees 127 as a
        // failed run, like any other status but 0.
        _exit(127);
      }
      execvpe(argv[0], argv.data(), envp.data());
      // Reached if execvpe returns, which it does when git could not be started, for example where
      // none is installed.
      _exit(127);
    }
    int wait_status = 0;
    if (child < 0 || waitpid(child, &wait_status, 0) != child) return std::nullopt;
    // A git that a signal ended counts as failed too. An empty listing with status 0 is a success
    // and comes back as an empty string, which callers tell apart from nullopt.
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) return std::nullopt;
    return read_file(output);
  }

  bool git_installed() const {
    // Asked once for the whole test program and then remembered, since every test that depends on
    // git would otherwise start one more process. The answer rests on git starting at all, not on
    // the fixture that happens to ask first.
    static const bool installed = git({"--version"}, root_).has_value();
    return installed;
  }

  // A folder below the work folder, or the work folder itself, made a git work tree: by git init
  // where git is installed, as a user's is made, else by the least of a .git folder that git
  // takes for a repository.
  void make_work_tree(const std::string& folder = ".") const {
    fs::create_directories(file(folder));
    // Unlike make(), which gives up if git init fails, this goes on to build the folder by hand,
    // so that the tests with names of their own also run on a machine without git.
    if (git_installed() && git({"init", "-q"}, file(folder))) return;
    for (const char* made : {".git/info", ".git/objects", ".git/refs"}) fs::create_directories(file(folder) / made);
    // HEAD names a branch that has no commit yet, which is also the state git init leaves. No
    // .git/config is written here, so tests that add to one first ask whether it exists.
    write_file(file(folder) / ".git/HEAD", "ref: refs/heads/main\n");
  }

  // git's listing of the untracked files in `folder` that it does not ignore, below `paths`
  // where given. A nested repository, which git lists as its folder, is listed by git inside it.
  std::vector<std::string> listed_by_git(const fs::path& folder, const std::vector<std::string>& paths = {},
                                         const std::string& prefix = "") const {
    // --others asks for untracked files and --exclude-standard brings in the .gitignore files,
    // info/exclude and the user's global file. The closing "--" keeps a path from being read as an
    // option.
    std::vector<std::string> arguments{"ls-files", "-z", "--others", "--exclude-standard", "--"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    const std::optional<std::string> listing = git(arguments, folder);
    // The check does not end the method: after a failure the listing counts as empty, and the
    // comparison in the caller is likely to fail as well.
    EXPECT_TRUE(listing) << "git ls-files failed in " << folder;
    std::vector<std::string> names;
    for (const std::string& name : sorted_names(listing.value_or(""))) {
      // A name that ends in a slash stands for a nested repository; the others are files and get
      // the prefix of the folders walked through so far.
      if (!name.ends_with('/')) {
        names.push_back(prefix + name);
        continue;
      }
      // For "nested/" git runs again in folder/nested with the prefix "nested/", so its "a.log"
      // comes back as "nested/a.log". `paths` is not handed on, because it was written relative to
      // the outer folder.
      const std::vector<std::string> inside = listed_by_git(folder / name, {}, prefix + name);
      names.insert(names.end(), inside.begin(), inside.end());
    }
    return sorted(names);
  }

  // Whether git lists the untracked files of `folder` at all: it refuses a repository whose
  // configuration it cannot read.
  bool listed_by_git_if_it_lists(const fs::path& folder) const {
    // The exit status alone decides: a repository with nothing to list gives true.
    return git({"ls-files", "-z", "--others", "--exclude-standard"}, folder).has_value();
  }

  // Starts the command in `folder`, with HOME and XDG_CONFIG_HOME as git has them, and no other
  // global configuration file, which git is not given either. Wine keeps
  // the HOME of Linux from a Windows program, and hands it WINEHOME as its HOME instead.
  run_options in_folder(const fs::path& folder) const {
    run_options options;
    options.working_directory = folder;
    const std::optional<std::string> config_home =
        xdg_config_home_set_ ? std::optional(config_home_.string()) : std::nullopt;
    // XDG_CONFIG_HOME is named in both states, with no value where the case wants it unset. A
    // variable changed here must be changed in git() too, or the two sides would no longer be
    // asked about the same configuration.
    options.environment = {{"HOME", home_.string()}, {"XDG_CONFIG_HOME", config_home}, {"GIT_CONFIG_GLOBAL", {}}};
    if (testing_windows()) options.environment.emplace_back("WINEHOME", home_.string());
    return options;
  }

  // The files `quorvane-tree --check -0 -j1 ARGUMENTS` names, run in `folder`.
  std::vector<std::string> listed_by_tree(const std::vector<std::string>& arguments, const fs::path& folder,
                                          const std::optional<std::string>& piped = std::nullopt) const {
    run_options options = in_folder(folder);
    options.piped_input = piped;
    // The fixed options come first and the caller's after them, so `arguments` may hold options,
    // paths or both.
    std::vector<std::string> command{"--check", "-0", "-j1"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const run_result result = tree(command, options);
    // Names are brought to forward slashes, the form git lists them in, and then sorted, so the
    // order in which the walk meets the files plays no part in the comparisons.
    std::vector<std::string> names = sorted_names(with_slashes(result.out));
    // The status has to fit the names: tree_clean with none, tree_would_change with at least one.
    // A run that ends in trouble therefore fails here even if its names are right, and tests that
    // expect trouble call tree() themselves.
    EXPECT_EQ(result.status, names.empty() ? tree_clean : tree_would_change) << result.err;
    return names;
  }

  // Makes the case's tree, a git work tree that tracks nothing, and the user's files.
  bool make(const ignore_case& tree_case) {
    clear_work();
    clear_user_folders();
    // Set before the first git() below, which reads it. It stays as it is until the next make(),
    // so listed_by_git() and listed_by_tree() run under the same setting afterwards.
    xdg_config_home_set_ = tree_case.xdg_config_home_set;
    // The content is the bare prefix, so the command has something to change in each file and
    // --check names it unless a rule or its name keeps it out.
    for (const std::string& name : tree_case.files) put(name, "xchat_\n");
    // The outer repository comes first, then the nested ones in the order given. All are made
    // before the rules are written, as the rules are added to files that git init may have left.
    std::vector<std::string> repositories{"."};
    repositories.insert(repositories.end(), tree_case.nested_repositories.begin(), tree_case.nested_repositories.end());
    for (const std::string& repository : repositories) {
      fs::create_directories(file(repository));
      if (!git({"init", "-q"}, file(repository))) return false;
    }
    for (const auto& [name, patterns] : tree_case.rules) {
      // .git/config must keep the settings git init wrote, and info/exclude its own lines, so the
      // old text goes before the new. For a file that is not there yet, such as a .gitignore, this
      // is empty.
      const std::string before = fs::exists(file(name)) ? read_file(file(name)) : "";
      put(name, before + with_prefix_comment(replaced(patterns, "{HOME}", home_.string())));
    }
    for (const auto& [name, bytes] : tree_case.user_files) {
      fs::create_directories(user_file(name).parent_path());
      // These files lie outside the work tree, where no walk meets them, so they are written as
      // the case gives them, without the comment that holds a prefix.
      write_file(user_file(name), replaced(bytes, "{HOME}", home_.string()));
    }
    return true;
  }

  // The command must take exactly the files git lists, and git must leave out what the case
  // says, which shows the case to be about what it is named after.
  void expect_taken_as_git_lists(const ignore_case& tree_case) {
    SCOPED_TRACE(tree_case.what);
    // On failure this leaves only this method, so the loop over the cases goes on with the next
    // one.
    ASSERT_TRUE(make(tree_case)) << "git init failed";
    const std::vector<std::string> by_git = listed_by_git(work_);
    std::vector<std::string> every_file = tree_case.files;
    for (const auto& [name, patterns] : tree_case.rules) {
      // What lies below a .git folder is listed neither by git nor by the command, and counted
      // here it would look like something the rules left out. A file that is itself named .git,
      // such as "sub/.git", does count, so a case has to name it in left_out.
      if (!below_a_git_folder(name)) every_file.push_back(name);
    }
    every_file = sorted(every_file);
    std::vector<std::string> left_out;
    std::set_difference(every_file.begin(), every_file.end(), by_git.begin(), by_git.end(),
                        std::back_inserter(left_out));
    // This holds the case itself to account: were git to ignore nothing, the comparison below
    // could pass without testing the rule the case is named after.
    EXPECT_EQ(left_out, sorted(tree_case.left_out)) << "git itself leaves out other files than the case says";
    EXPECT_EQ(listed_by_tree({}, work_), by_git) << "quorvane-tree takes other files than git lists";
  }

  void expect_each_taken_as_git_lists(const std::vector<ignore_case>& cases) {
    // The cases share one work folder, which make() clears before each, so none of them depends on
    // its place in the list.
    for (const ignore_case& tree_case : cases) expect_taken_as_git_lists(tree_case);
  }

  // Both are made from root_ in SetUp and emptied by clear_user_folders().
  fs::path home_;
  fs::path config_home_;
  // Read by git() and in_folder(). make() sets it from its case; a test that does not call make()
  // keeps it true.
  bool xdg_config_home_set_ = true;
};

// A macro because GTEST_SKIP returns from the function it stands in: from a helper it would leave
// that helper and the test would run on. It belongs at the top of a test, before anything is made.
#define SKIP_WITHOUT_GIT() \
  if (!git_installed()) GTEST_SKIP() << "git is not installed"

// --- Held to git's own listing -------------------------------------------------------------------

TEST_F(tree_ignore_run, leaves_out_what_the_patterns_of_a_gitignore_match_as_git_does) {
  SKIP_WITHOUT_GIT();
  const std::vector<std::string> around_x{"x", "a/x", "b/x/inner", "xy", "a/xy"};
  expect_each_taken_as_git_lists({
      {.what = "blank lines, # comments and lines of spaces alone are no patterns",
       .files = {"a.txt", "b.txt", "#c.txt"},
       .rules = {{".gitignore", "\n# b.txt\n#c.txt\n   \n\na.txt\n"}},
       .left_out = {"a.txt"}},
      {.what = "a folder whose .git is no repository is a folder like any other, and its .git no file",
       .files = {"sub/x", "sub/y", "empty/x", "empty/.git/z"},
       .rules = {{".gitignore", "x\n"}, {"sub/.git", "gitdir: nowhere\n"}},
       .left_out = {"sub/x", "sub/.git", "empty/x", "empty/.git/z"}},
      {.what = "a backslash makes a leading # or ! part of the name",
       .files = {"#hash", "!bang", "hash", "bang"},
       .rules = {{".gitignore", "\\#hash\n\\!bang\n"}},
       .left_out = {"#hash", "!bang"}},
      {.what = "a pattern without a slash matches a file or a folder at any depth",
       .files = around_x,
       .rules = {{".gitignore", "x\n"}},
       .left_out = {"x", "a/x", "b/x/inner"}},
      {.what = "a leading slash anchors a pattern to the folder of its .gitignore",
       .files = around_x,
       .rules = {{".gitignore", "/x\n"}},
       .left_out = {"x"}},
      {.what = "a trailing slash matches folders only",
       .files = around_x,
       .rules = {{".gitignore", "x/\n"}},
       .left_out = {"b/x/inner"}},
      {.what = "**/ before a name matches it at any depth, as the name alone does",
       .files = around_x,
       .rules = {{".gitignore", "**/x\n"}},
       .left_out = {"x", "a/x", "b/x/inner"}},
      {.what = "a slash in the middle anchors a pattern too",
       .files = {"a/b", "c/a/b", "a/bc"},
       .rules = {{".gitignore", "a/b\n"}},
       .left_out = {"a/b"}},
      {.what = "**/ before a path matches that path at any depth",
       .files = {"foo/bar", "deep/foo/bar", "foo/x/bar", "foo/barx"},
       .rules = {{".gitignore", "**/foo/bar\n"}},
       .left_out = {"foo/bar", "deep/foo/bar"}},
      {.what = "a * matches no slash in a pattern that has one",
       .files = {"doc/a.txt", "doc/sub/b.txt", "other/doc/c.txt"},
       .rules = {{".gitignore", "doc/*.txt\n"}},
       .left_out = {"doc/a.txt"}},
      {.what = "/* at the end matches what the folder holds, a subfolder whole",
       .files = {"a/x", "a/b/y", "ab/x", "c/a/x"},
       .rules = {{".gitignore", "a/*\n"}},
       .left_out = {"a/x", "a/b/y"}},
      {.what = "/** at the end matches everything inside the folder, but not a file of its name",
       .files = {"a/x", "a/b/y", "ab/x", "c/a/x", "f"},
       .rules = {{".gitignore", "a/**\nf/**\n"}},
       .left_out = {"a/x", "a/b/y"}},
      {.what = "/* with a subfolder re-included leaves that subfolder's files alone",
       .files = {"a/x", "a/b/y"},
       .rules = {{".gitignore", "a/*\n!a/b\n"}},
       .left_out = {"a/x"}},
      {.what = "/** with a subfolder re-included still matches that subfolder's files",
       .files = {"a/x", "a/b/y"},
       .rules = {{".gitignore", "a/**\n!a/b\n"}},
       .left_out = {"a/x", "a/b/y"}},
      {.what = "/**/ at the end matches every folder below, and no file directly inside",
       .files = {"a/x", "a/b/y", "a/b/c/z"},
       .rules = {{".gitignore", "a/**/\n"}},
       .left_out = {"a/b/y", "a/b/c/z"}},
      {.what = "/**/ matches no folder or any number of them",
       .files = {"a/b", "a/x/b", "a/x/y/b", "a/bb", "c/a/b", "b"},
       .rules = {{".gitignore", "a/**/b\n"}},
       .left_out = {"a/b", "a/x/b", "a/x/y/b"}},
      {.what = "two asterisks within a name match as one",
       .files = {"d/xay", "d/xa/by", "d/xy"},
       .rules = {{".gitignore", "d/x**y\n"}},
       .left_out = {"d/xay", "d/xy"}},
      {.what = "a ! re-includes a file whose folder is not excluded",
       .files = {"dir/keep", "dir/drop"},
       .rules = {{".gitignore", "dir/*\n!dir/keep\n"}},
       .left_out = {"dir/drop"}},
      {.what = "a ! cannot re-include a file below an excluded folder",
       .files = {"dir/keep", "dir/drop"},
       .rules = {{".gitignore", "dir/\n!dir/keep\n"}},
       .left_out = {"dir/keep", "dir/drop"}},
      {.what = "everything ignored but for one kind of file, every folder re-included",
       .files = {"a.c", "a.h", "sub/b.c", "sub/b.h"},
       .rules = {{".gitignore", "*\n!*/\n!*.c\n"}},
       .left_out = {".gitignore", "a.h", "sub/b.h"}},
      {.what = "of the patterns that match, the last one wins",
       .files = {"a.txt", "b.txt", "c.txt"},
       .rules = {{".gitignore", "!b.txt\n*.txt\n!a.txt\n"}},
       .left_out = {"b.txt", "c.txt"}},
      {.what = "a .gitignore that ignores itself still applies",
       .files = {"a.o", "a.c"},
       .rules = {{".gitignore", ".gitignore\n*.o\n"}},
       .left_out = {".gitignore", "a.o"}},
      {.what = "a bracket expression matches one character of its set or range",
       .files = {"fa.c", "fb.c", "fc.c", "fab.c", "g1.c", "g3.c"},
       .rules = {{".gitignore", "f[ab].c\ng[0-2].c\n"}},
       .left_out = {"fa.c", "fb.c", "g1.c"}},
      {.what = "a bracket expression negated by ! or ^ matches any character but its own",
       .files = {"na.c", "nb.c", "ma.c", "mb.c", "n.c"},
       .rules = {{".gitignore", "n[!a].c\nm[^a].c\n"}},
       .left_out = {"nb.c", "mb.c"}},
      {.what = "a ] first or a - last in a bracket expression is one of its characters",
       .files = {"b].c", "bx.c", "by.c", "c].c", "cy.c", "h-.c", "hx.c", "hy.c"},
       .rules = {{".gitignore", "b[]x].c\nc[!]].c\nh[x-].c\n"}},
       .left_out = {"b].c", "bx.c", "cy.c", "h-.c", "hx.c"}},
      {.what = "character classes in a bracket expression",
       .files = {"d1", "dx", "uA", "u1", "l1x", "lax", "l-x"},
       .rules = {{".gitignore", "d[[:digit:]]\nu[[:upper:]]\nl[[:alpha:][:digit:]]x\n"}},
       .left_out = {"d1", "uA", "l1x", "lax"}},
      {.what = "a [ never closed matches nothing",
       .files = {"[ab", "a", "b", "c["},
       .rules = {{".gitignore", "[ab\nc[\n"}},
       .left_out = {}},
      {.what = "? matches one character, but not a slash",
       .files = {"q1.c", "q.c", "q12.c", "d/axb", "d/a/b"},
       .rules = {{".gitignore", "q?.c\nd/a?b\n"}},
       .left_out = {"q1.c", "d/axb"}},
      {.what = "CRLF line ends end a line as LF does",
       .files = {"crlf.txt", "x.log", "spaced.txt", "kept.c"},
       .rules = {{".gitignore", "crlf.txt\r\n*.log\r\nspaced.txt  \r\n"}},
       .left_out = {"crlf.txt", "x.log", "spaced.txt"}},
      {.what = "the last line needs no line end",
       .files = {"a.txt", "last.txt", "other.txt"},
       .rules = {{".gitignore", "a.txt\nlast.txt"}},
       .left_out = {"a.txt", "last.txt"}},
      {.what = "a tab at a line's end stays part of its pattern, where spaces are trimmed",
       .files = {"tabbed", "spaced"},
       .rules = {{".gitignore", "tabbed\t\nspaced  \n"}},
       .left_out = {"spaced"}},
      {.what = "a leading space is part of the pattern",
       .files = {"lead.txt", " lead.txt"},
       .rules = {{".gitignore", " lead.txt\n"}},
       .left_out = {" lead.txt"}},
      {.what = "a byte-order mark before the first pattern is not part of it",
       .files = {"bom.txt", "other.txt"},
       .rules = {{".gitignore", "\xEF\xBB\xBF" "bom.txt\n"}},
       .left_out = {"bom.txt"}},
      {.what = "names with spaces and UTF-8 characters match byte for byte",
       .files = {"with space.txt", "with space kept.txt", "caf\xC3\xA9.txt", "cafe.txt", "\xC3\xA9t\xC3\xA9/x.c",
                 "ete/y.c"},
       .rules = {{".gitignore", "with space.txt\ncaf\xC3\xA9.*\n\xC3\xA9t\xC3\xA9/\n"}},
       .left_out = {"with space.txt", "caf\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9/x.c"}},
      {.what = "? matches one byte, so not a character of two bytes in UTF-8",
       .files = {"e.c", "\xC3\xA9.c", "ee.c"},
       .rules = {{".gitignore", "?.c\n"}},
       .left_out = {"e.c"}},
  });
}

// Names that Windows cannot give a file, or takes for another's.
TEST_F(tree_ignore_run, leaves_out_names_with_trailing_spaces_glob_characters_or_bytes_beyond_utf8_as_git_does) {
  SKIP_ON_WINDOWS("names that end in a space, hold a *, ? or backslash, bytes that are not UTF-8, or differ "
                  "in case alone");
  // After the Windows check, so that there the reason given is the names and not a missing git.
  SKIP_WITHOUT_GIT();
  expect_each_taken_as_git_lists({
      {.what = "trailing spaces are trimmed, but for one a backslash escapes",
       .files = {"trimmed", "trimmed ", "kept", "kept ", "both ", "both  "},
       .rules = {{".gitignore", "trimmed   \nkept\\ \nboth\\  \n"}},
       .left_out = {"trimmed", "kept ", "both "}},
      {.what = "a backslash makes a *, a ? or a backslash match itself alone",
       .files = {"star*", "starX", "q?", "qx", "back\\slash", "backXslash"},
       .rules = {{".gitignore", "star\\*\nq\\?\nback\\\\slash\n"}},
       .left_out = {"star*", "q?", "back\\slash"}},
      {.what = "bytes that are not UTF-8 match byte for byte, and in ranges",
       .files = {"raw\xFF.txt", "raw\xFE.txt", "lat\xE9", "lat\xF0", "lat\xC3\xA9"},
       .rules = {{".gitignore", "raw\xFF.txt\nlat[\xE0-\xEF]\n"}},
       .left_out = {"raw\xFF.txt", "lat\xE9"}},
      {.what = "patterns match in the case they are written in",
       .files = {"Upper.txt", "upper.txt", "LOWER.TXT", "lower.txt"},
       .rules = {{".gitignore", "upper.txt\n*.TXT\n"}},
       .left_out = {"upper.txt", "LOWER.TXT"}},
      {.what = "with core.ignoreCase set, patterns match in any case",
       .files = {"Upper.txt", "upper.txt", "LOWER.TXT", "lower.txt", "Other.c"},
       .rules = {{".gitignore", "upper.txt\n*.TXT\n"}, {".git/config", "[core]\n\tignoreCase = true\n"}},
       .left_out = {"Upper.txt", "upper.txt", "LOWER.TXT", "lower.txt"}},
      {.what = "with core.ignoreCase set, a set member or an escaped letter matches in any case where written in "
               "lower case, and nothing where written in upper case",
       .files = {"a.c", "A.c", "b.c", "B.c", "c.c", "C.c", "d.c", "D.c"},
       .rules = {{".gitignore", "[A].c\n[b].c\n\\C.c\n\\d.c\n"}, {".git/config", "[core]\n\tignoreCase = true\n"}},
       .left_out = {"b.c", "B.c", "d.c", "D.c"}},
      {.what = "with core.ignoreCase set, a .git in another case is never taken",
       .files = {".GIT", "sub/.Git/x", "a.c"},
       .rules = {{".git/config", "[core]\n\tignoreCase = true\n"}},
       .left_out = {".GIT", "sub/.Git/x"}},
      {.what = "core.ignoreCase in the work tree's own config.worktree, which an extension asks for",
       .files = {"A", "b"},
       .rules = {{".gitignore", "a\n"},
                 {".git/config", "[extensions]\n\tworktreeConfig = true\n[core]\n\trepositoryformatversion = 1\n"},
                 {".git/config.worktree", "[core]\n\tignoreCase = true\n"}},
       .left_out = {"A"}},
      {.what = "a space in a set is no vertical tab or form feed, as git has it",
       .files = {"x y", "x\ty", "x\vy", "x\fy"},
       .rules = {{".gitignore", "x[[:space:]]y\n"}},
       .left_out = {"x y", "x\ty"}},
  });
}

// The cases set the sources against one another two at a time. Together they give the order of
// weight: a deeper .gitignore, then a higher one, then info/exclude, then the global file. A !
// therefore undoes a match from its own file or from a weaker source, but not from a stronger one.
TEST_F(tree_ignore_run, weighs_gitignore_files_info_exclude_and_the_global_file_against_one_another_as_git_does) {
  SKIP_WITHOUT_GIT();
  // In the last case nested/a.log and nested/c.outer are still listed, although the outer
  // .gitignore and info/exclude name such files, while nested/e.swp is left out by the global
  // file, which counts in every repository. skipped-repo is excluded as a folder from outside, so
  // its z.c goes with it.
  expect_each_taken_as_git_lists({
      {.what = "info/exclude applies as a .gitignore at the top would",
       .files = {"a.bak", "sub/b.bak", "top-only.txt", "sub/top-only.txt"},
       .rules = {{".git/info/exclude", "*.bak\n/top-only.txt\n"}},
       .left_out = {"a.bak", "sub/b.bak", "top-only.txt"}},
      {.what = "a ! in a .gitignore re-includes what info/exclude ignores",
       .files = {"keep.bak", "x.bak"},
       .rules = {{".git/info/exclude", "*.bak\n"}, {".gitignore", "!keep.bak\n"}},
       .left_out = {"x.bak"}},
      {.what = "a ! in info/exclude does not re-include what a .gitignore ignores",
       .files = {"keep.bak", "x.bak"},
       .rules = {{".git/info/exclude", "!keep.bak\n"}, {".gitignore", "*.bak\n"}},
       .left_out = {"keep.bak", "x.bak"}},
      {.what = "a ! in info/exclude re-includes what the global file ignores",
       .files = {"keep.swp", "x.swp"},
       .rules = {{".git/info/exclude", "!keep.swp\n"}},
       .user_files = {{"$XDG_CONFIG_HOME/git/ignore", "*.swp\n"}},
       .left_out = {"x.swp"}},
      {.what = "a ! in the global file does not re-include what info/exclude ignores",
       .files = {"keep.bak", "x.bak"},
       .rules = {{".git/info/exclude", "*.bak\n"}},
       .user_files = {{"$XDG_CONFIG_HOME/git/ignore", "!keep.bak\n"}},
       .left_out = {"keep.bak", "x.bak"}},
      {.what = "a deeper .gitignore re-includes what a higher one ignores",
       .files = {"top.log", "sub/keep.log", "sub/other.log"},
       .rules = {{".gitignore", "*.log\n"}, {"sub/.gitignore", "!keep.log\n"}},
       .left_out = {"top.log", "sub/other.log"}},
      {.what = "a deeper .gitignore ignores what a higher one re-includes",
       .files = {"special.txt", "x.txt", "sub/special.txt", "sub/y.txt"},
       .rules = {{".gitignore", "*.txt\n!special.txt\n"}, {"sub/.gitignore", "special.txt\n"}},
       .left_out = {"x.txt", "sub/special.txt", "sub/y.txt"}},
      {.what = "a deeper .gitignore re-includes a folder a higher one excludes",
       .files = {"gen/a.c", "sub/gen/b.c"},
       .rules = {{".gitignore", "gen/\n"}, {"sub/.gitignore", "!gen/\n"}},
       .left_out = {"gen/a.c"}},
      {.what = "a subfolder's .gitignore applies below that subfolder alone",
       .files = {"x.txt", "sub/x.txt", "sub/deeper/x.txt", "other/x.txt"},
       .rules = {{"sub/.gitignore", "x.txt\n"}},
       .left_out = {"sub/x.txt", "sub/deeper/x.txt"}},
      {.what = "a leading slash in a subfolder's .gitignore anchors to that subfolder",
       .files = {"x", "sub/x", "sub/deeper/x"},
       .rules = {{"sub/.gitignore", "/x\n"}},
       .left_out = {"sub/x"}},
      {.what = "a slash in the middle of a subfolder's pattern is read from that subfolder",
       .files = {"deeper/y", "sub/deeper/y", "sub/other/deeper/y"},
       .rules = {{"sub/.gitignore", "deeper/y\n"}},
       .left_out = {"sub/deeper/y"}},
      {.what = "a .gitignore in an excluded folder is not read",
       .files = {"build/keep.c", "build/drop.c"},
       .rules = {{".gitignore", "build/\n"}, {"build/.gitignore", "!keep.c\n"}},
       .left_out = {"build/.gitignore", "build/keep.c", "build/drop.c"}},
      {.what = "below a nested repository only its own rules and the global file apply, and one the outer "
               "rules exclude is not entered",
       .files = {"a.log", "c.outer", "e.swp", "f.c", "sub/x.sub", "sub/y.c", "nested/a.log", "nested/b.tmp",
                 "nested/c.outer", "nested/d.inner", "nested/e.swp", "nested/f.c", "nested/deep/g.tmp",
                 "sub/nested2/x.sub", "sub/nested2/y.log", "skipped-repo/z.c"},
       .rules = {{".gitignore", "*.log\n/skipped-repo/\n"},
                 {".git/info/exclude", "*.outer\n"},
                 {"sub/.gitignore", "*.sub\n"},
                 {"nested/.gitignore", "*.tmp\n"},
                 {"nested/.git/info/exclude", "*.inner\n"}},
       .user_files = {{"$XDG_CONFIG_HOME/git/ignore", "*.swp\n"}},
       .nested_repositories = {"nested", "sub/nested2", "skipped-repo"},
       .left_out = {"a.log", "c.outer", "e.swp", "sub/x.sub", "nested/b.tmp", "nested/d.inner", "nested/e.swp",
                    "nested/deep/g.tmp", "skipped-repo/z.c"}},
  });
}

TEST_F(tree_ignore_run, finds_the_users_global_excludes_file_where_git_does) {
  SKIP_WITHOUT_GIT();
  // Used where one excludes file is in play: *.swp is ignored at the top and in a subfolder if
  // that file was found, and a.c is listed either way.
  const std::vector<std::string> swap_files{"a.swp", "sub/b.swp", "a.c"};
  const std::vector<std::string> swap_files_left_out{"a.swp", "sub/b.swp"};
  // Used where two sources compete. One of them ignores *.swp and the other *.tmp, so the name
  // that is left out tells which of the two was read.
  const std::vector<std::string> three_kinds{"a.swp", "a.tmp", "a.c"};
  // In the last case core.excludesFile names a file that is missing, and a.tmp is still listed:
  // the default global file does not step in for it. The relative my-excludes is given under
  // rules, not user_files, since it has to lie in the work tree; it is an untracked file there and
  // is itself listed.
  expect_each_taken_as_git_lists({
      {.what = "core.excludesFile in ~/.gitconfig, its patterns read from the top of the work tree",
       .files = {"a.swp", "sub/b.swp", "a.c", "only-top.bak", "sub/only-top.bak"},
       .user_files = {{"~/.gitconfig", "[core]\n\texcludesFile = {HOME}/global-excludes\n"},
                      {"~/global-excludes", "*.swp\n/only-top.bak\n"}},
       .left_out = {"a.swp", "sub/b.swp", "only-top.bak"}},
      {.what = "core.excludesFile beginning with ~/",
       .files = swap_files,
       .user_files = {{"~/.gitconfig", "[core]\n\texcludesfile = ~/global-excludes\n"},
                      {"~/global-excludes", "*.swp\n"}},
       .left_out = swap_files_left_out},
      {.what = "core.excludesFile among other settings, its path quoted and with a space",
       .files = swap_files,
       .user_files = {{"~/.gitconfig",
                       "# the user's own\n[user]\n\tname = Some One\n\temail = one@example.org\n[core]\n"
                       "\tautocrlf = input\n\texcludesFile = \"{HOME}/my excludes\"\n[alias]\n\tst = status\n"},
                      {"~/my excludes", "*.swp\n"}},
       .left_out = swap_files_left_out},
      {.what = "core.excludesFile with a comment after it",
       .files = swap_files,
       .user_files = {{"~/.gitconfig", "[core]\n\texcludesfile = ~/global-excludes ; beside the settings\n"},
                      {"~/global-excludes", "*.swp\n"}},
       .left_out = swap_files_left_out},
      {.what = "core.excludesFile in a file that ~/.gitconfig includes, by a path relative to it",
       .files = swap_files,
       .user_files = {{"~/.gitconfig", "[user]\n\tname = Some One\n[include]\n\tpath = dotfiles/git-settings\n"},
                      {"~/dotfiles/git-settings", "[core]\n\texcludesFile = ~/global-excludes\n"},
                      {"~/global-excludes", "*.swp\n"}},
       .left_out = swap_files_left_out},
      {.what = "core.excludesFile in $XDG_CONFIG_HOME/git/config",
       .files = swap_files,
       .user_files = {{"$XDG_CONFIG_HOME/git/config", "[core]\n\texcludesFile = {HOME}/global-excludes\n"},
                      {"~/global-excludes", "*.swp\n"}},
       .left_out = swap_files_left_out},
      {.what = "core.excludesFile in ~/.config/git/config where XDG_CONFIG_HOME is not set",
       .files = swap_files,
       .user_files = {{"~/.config/git/config", "[core]\n\texcludesFile = {HOME}/global-excludes\n"},
                      {"~/global-excludes", "*.swp\n"}},
       .xdg_config_home_set = false,
       .left_out = swap_files_left_out},
      {.what = "the core.excludesFile of ~/.gitconfig wins over that of $XDG_CONFIG_HOME/git/config",
       .files = three_kinds,
       .user_files = {{"$XDG_CONFIG_HOME/git/config", "[core]\n\texcludesFile = {HOME}/from-xdg\n"},
                      {"~/from-xdg", "*.tmp\n"},
                      {"~/.gitconfig", "[core]\n\texcludesFile = {HOME}/from-home\n"},
                      {"~/from-home", "*.swp\n"}},
       .left_out = {"a.swp"}},
      {.what = "$XDG_CONFIG_HOME/git/ignore where no core.excludesFile is set",
       .files = swap_files,
       .user_files = {{"$XDG_CONFIG_HOME/git/ignore", "*.swp\n"}},
       .left_out = swap_files_left_out},
      {.what = "~/.config/git/ignore where XDG_CONFIG_HOME is not set",
       .files = swap_files,
       .user_files = {{"~/.config/git/ignore", "*.swp\n"}},
       .xdg_config_home_set = false,
       .left_out = swap_files_left_out},
      {.what = "~/.config/git/ignore is not read where XDG_CONFIG_HOME is set",
       .files = swap_files,
       .user_files = {{"~/.config/git/ignore", "*.swp\n"}},
       .left_out = {}},
      {.what = "a core.excludesFile set leaves the default global file unread",
       .files = three_kinds,
       .user_files = {{"~/.gitconfig", "[core]\n\texcludesFile = {HOME}/global-excludes\n"},
                      {"~/global-excludes", "*.swp\n"},
                      {"$XDG_CONFIG_HOME/git/ignore", "*.tmp\n"}},
       .left_out = {"a.swp"}},
      {.what = "the core.excludesFile of the repository's own .git/config wins over the user's",
       .files = three_kinds,
       .rules = {{".git/config", "[core]\n\texcludesFile = {HOME}/from-repository\n"}},
       .user_files = {{"~/.gitconfig", "[core]\n\texcludesFile = {HOME}/from-home\n"},
                      {"~/from-home", "*.swp\n"},
                      {"~/from-repository", "*.tmp\n"}},
       .left_out = {"a.tmp"}},
      {.what = "a relative core.excludesFile is found from the top of the work tree",
       .files = swap_files,
       .rules = {{"my-excludes", "*.swp\n"}},
       .user_files = {{"~/.gitconfig", "[core]\n\texcludesFile = my-excludes\n"}},
       .left_out = swap_files_left_out},
      {.what = "a core.excludesFile that is not there ignores nothing",
       .files = three_kinds,
       .user_files = {{"~/.gitconfig", "[core]\n\texcludesFile = {HOME}/missing\n"},
                      {"$XDG_CONFIG_HOME/git/ignore", "*.tmp\n"}},
       .left_out = {}},
  });
}

// --- Held to the names each case gives ------------------------------------------------------------

TEST_F(tree_ignore_run, a_walk_from_a_subfolder_applies_the_rules_from_the_top_of_its_work_tree) {
  make_work_tree();
  // A repository within the first, so that a walk from below it has two work trees above and must
  // stop at the nearer one.
  make_work_tree("inner");
  // The comment with the prefix makes the .gitignore a file the command would change, so its own
  // name turns up in the expected lists.
  put(".gitignore", "# xchat_\n*.log\n/top-only.c\nsub/generated/\n");
  put("sub/.gitignore", "# xchat_\n!keep.log\n");
  put("inner/.gitignore", "# xchat_\n*.tmp\n");
  const std::string accented = "sub/\xC3\xA9t\xC3\xA9";  // a name that is not ASCII, on the way up too
  // sub/top-only.c stands against the anchored /top-only.c: it would go missing if a walk from sub
  // read the top's patterns as though they belonged to sub.
  for (const std::string& name : {"top-only.c"s, "a.log"s, "sub/top-only.c"s, "sub/a.log"s, "sub/keep.log"s,
                                  "sub/generated/g.c"s, "sub/deeper/b.log"s, "sub/deeper/c.c"s, accented + "/d.log",
                                  accented + "/e.c", "inner/deep/f.log"s, "inner/deep/g.tmp"s}) {
    put(name, "xchat_\n");
  }
  struct subfolder_case {
    std::string folder;  // where the run starts, below the work folder
    // Given to the command and to git alike, relative to `folder`; empty walks the folder itself.
    std::vector<std::string> paths;
    // Expected names, relative to `folder` and in byte order, as they are compared without being
    // sorted first.
    std::vector<std::string> names;
  };
  // From sub, a.log is ignored by the top's *.log, keep.log is re-included by sub's own file and
  // generated/ is excluded from the top. In inner/deep, f.log is taken, since the *.log of the
  // outer tree ends at the nested repository, and g.tmp falls to inner's own rule.
  const std::vector<subfolder_case> cases{
      {".",
       {"sub"},
       {"sub/.gitignore", "sub/deeper/c.c", "sub/keep.log", "sub/top-only.c", "sub/\xC3\xA9t\xC3\xA9/e.c"}},
      {".", {"sub/deeper"}, {"sub/deeper/c.c"}},
      {".", {accented}, {accented + "/e.c"}},
      {"sub", {}, {".gitignore", "deeper/c.c", "keep.log", "top-only.c", "\xC3\xA9t\xC3\xA9/e.c"}},
      {"sub", {"deeper"}, {"deeper/c.c"}},
      {accented, {}, {"e.c"}},
      // Below a nested repository, whose top is the nearer.
      {"inner", {"deep"}, {"deep/f.log"}},
      {"inner/deep", {}, {"f.log"}},
  };
  for (const subfolder_case& walked : cases) {
    SCOPED_TRACE("in " + walked.folder + ", " + testing::PrintToString(walked.paths));
    const fs::path folder = file(walked.folder);
    EXPECT_EQ(listed_by_tree(walked.paths, folder), walked.names);
    // git is a second witness here and not the measure: without it the names above are still
    // checked.
    if (git_installed()) {
      EXPECT_EQ(listed_by_git(folder, walked.paths), walked.names) << "git lists otherwise";
    }
  }
}

TEST_F(tree_ignore_run, no_ignore_takes_every_file_but_those_in_version_control_folders_and_named_git) {
  make_work_tree();
  // This pattern matches the .gitignore as well, so with the rules in force nothing at all is left
  // to name.
  put(".gitignore", "# xchat_\n*\n");
  // A prefix inside .git, so that a walk which entered the folder would name this file.
  put(".git/info/exclude", "# xchat_\n");
  // .hg/store, .svn/entries and nested/.git/HEAD hold the prefix like the others, so their place
  // alone can keep them out. sub/.hidden.c shows that a leading dot is no reason to pass a file
  // by.
  for (const char* name : {"a.c", "build/out.c", "sub/.hidden.c", ".hg/store", ".svn/entries", "nested/.git/HEAD",
                           "nested/n.c", "mod/m.c"}) {
    put(name, "xchat_\n");
  }
  // Here .git is a file, with a prefix in its text: a walk that knew .git as a folder alone would
  // take it.
  put("mod/.git", "gitdir: ../.git/modules/xchat_mod\n");
  // This run shows that the rules do apply in this tree, so the names in the next one are owed to
  // --no-ignore.
  EXPECT_EQ(listed_by_tree({}, work_), std::vector<std::string>{}) << "the .gitignore ignores everything";
  EXPECT_EQ(listed_by_tree({"--no-ignore"}, work_),
            (std::vector<std::string>{".gitignore", "a.c", "build/out.c", "mod/m.c", "nested/n.c", "sub/.hidden.c"}));
}

TEST_F(tree_ignore_run, takes_a_file_named_on_the_command_line_or_listed_though_it_is_ignored) {
  make_work_tree();
  put(".gitignore", "# xchat_\n*.log\nbuild/\n");
  for (const char* name : {"a.log", "b.c", "build/out.c", "build/x.log", "sub/c.log", "sub/d.c"}) put(name, "xchat_\n");
  struct named_case {
    std::string what;
    std::vector<std::string> arguments;
    // What the run reads from its standard input, for --files0-from=-; nullopt where the case
    // pipes nothing.
    std::optional<std::string> piped;
    std::vector<std::string> names;
  };
  // Naming build lifts the rule build/ for that folder but not the rules for what is in it:
  // build/out.c is taken and build/x.log still falls to *.log. The list for --files0-from=- adds
  // each NUL as a character, since a NUL inside a literal would end the text there.
  const std::vector<named_case> cases{
      {"files named", {"a.log", "build/out.c", "b.c"}, std::nullopt, {"a.log", "b.c", "build/out.c"}},
      {"a file named beside a folder, whose walk still ignores", {"sub", "a.log"}, std::nullopt, {"a.log", "sub/d.c"}},
      {"an ignored folder named, whose files the rules still decide", {"build"}, std::nullopt, {"build/out.c"}},
      {"files listed", {"--files0-from=-"}, "a.log"s + '\0' + "build/out.c" + '\0', {"a.log", "build/out.c"}},
  };
  for (const named_case& named : cases) {
    SCOPED_TRACE(named.what);
    EXPECT_EQ(listed_by_tree(named.arguments, work_, named.piped), named.names);
  }
}

TEST_F(tree_ignore_run, ignores_nothing_outside_a_git_work_tree) {
  // The same climb as in inside_a_work_tree(), but it keeps hold of the folder where a .git was
  // found, for the message of the skip.
  for (fs::path folder = work_; !folder.empty(); folder = folder.parent_path()) {
    if (fs::exists(folder / ".git")) GTEST_SKIP() << "the temporary folder is inside a git work tree, at " << folder;
    if (folder == folder.root_path()) break;
  }
  put(".gitignore", "# xchat_\n*\n");
  // Every source the command could read says "*" here: two .gitignore files, the default global
  // file and the one core.excludesFile names. Heeding any of them would take names out of the list
  // expected below.
  put("sub/.gitignore", "# xchat_\n*\n");
  for (const char* name : {"a.c", "sub/b.log"}) put(name, "xchat_\n");
  // The folder has to be there before the file is written into it.
  fs::create_directories(user_file("$XDG_CONFIG_HOME/git"));
  write_file(user_file("$XDG_CONFIG_HOME/git/ignore"), "*\n");
  write_file(user_file("~/.gitconfig"), "[core]\n\texcludesFile = " + user_file("~/excludes").string() + "\n");
  write_file(user_file("~/excludes"), "*\n");
  EXPECT_EQ(listed_by_tree({}, work_), (std::vector<std::string>{".gitignore", "a.c", "sub/.gitignore", "sub/b.log"}));
}

// A submodule's work tree has a .git file that names where its repository is; a work tree that
// git worktree adds has one at its top.
TEST_F(tree_ignore_run, never_takes_or_converts_a_file_named_git_and_reads_rules_where_one_marks_the_top) {
  // Holds the prefix, so a conversion that took the file would change the path and cut the
  // submodule off from its repository.
  const std::string submodule_link = "gitdir: ../.git/modules/xchat_mod\n";
  const std::string top_link = "gitdir: ../xchat_store/worktrees/work\n";
  // A linked work tree's repository folder, which shares the objects and refs of its main one.
  const fs::path store = root_ / "xchat_store";
  // objects and refs lie in the store itself, while HEAD lies in worktrees/work. From there
  // commondir leads "../.." back up to the store, and top_link leads from the work tree down to
  // worktrees/work. With one of these parts missing git would not take the folder for a
  // repository.
  fs::create_directories(store / "objects");
  fs::create_directories(store / "refs");
  fs::create_directories(store / "worktrees/work");
  write_file(store / "worktrees/work/HEAD", "ref: refs/heads/work\n");
  write_file(store / "worktrees/work/commondir", "../..\n");
  put(".git", top_link);
  put(".gitignore", "# xchat_\n*.log\n");
  put("mod/.git", submodule_link);
  for (const char* name : {"a.c", "b.log", "mod/m.c"}) put(name, "xchat_\n");
  // b.log is missing because the .git file marks the top of a work tree and so puts the .gitignore
  // in force; mod/m.c is there because a submodule's files are walked.
  const std::vector<std::string> taken{".gitignore", "a.c", "mod/m.c"};
  EXPECT_EQ(listed_by_tree({}, work_), taken);
  EXPECT_EQ(listed_by_tree({"--no-ignore"}, work_),
            (std::vector<std::string>{".gitignore", "a.c", "b.log", "mod/m.c"}));

  // Converted in earnest, the ignored file last.
  for (const bool no_ignore : {false, true}) {
    SCOPED_TRACE(no_ignore ? "--no-ignore" : "ignoring");
    // The round that heeds the rules has to come first: once --no-ignore has converted b.log,
    // there would be no unchanged file left to show that it was passed by.
    const run_result converted =
        tree(no_ignore ? std::vector<std::string>{"-q", "--no-ignore"} : std::vector<std::string>{"-q"},
             in_folder(work_));
    // A run that converts ends in tree_clean, where --check on the same files would give
    // tree_would_change.
    EXPECT_EQ(converted.status, tree_clean) << converted.err;
    EXPECT_EQ(read_file(file(".git")), top_link);
    EXPECT_EQ(read_file(file("mod/.git")), submodule_link);
    // Checked in both rounds: the second run meets text that is already converted and must leave
    // it as it is.
    EXPECT_EQ(read_file(file("mod/m.c")), "hexchat_\n");
    EXPECT_EQ(read_file(file("b.log")), no_ignore ? "hexchat_\n" : "xchat_\n");
  }
}

TEST_F(tree_ignore_run, passes_by_a_gitignore_that_is_a_link_as_git_does) {
  SKIP_ON_WINDOWS("links as the tests make them");
  SKIP_WITHOUT_GIT();
  make_work_tree();
  // This file would ignore *.log if it were read through the link below. At the top its name gives
  // it no force, so it is one more file to take.
  put("rules", "# xchat_\n*.log\n");
  for (const char* name : {"a.log", "sub/b.log", "sub/c.c"}) put(name, "xchat_\n");
  // The target of a link is read from the folder the link is in, so ../rules in sub is the file at
  // the top.
  fs::create_symlink("../rules", file("sub/.gitignore"));
  // git lists the link as a file; the walk passes links by.
  std::vector<std::string> by_git = listed_by_git(work_);
  std::erase(by_git, "sub/.gitignore");
  // sub/b.log is the name that matters: it is listed because the patterns behind the link are not
  // read.
  EXPECT_EQ(by_git, (std::vector<std::string>{"a.log", "rules", "sub/b.log", "sub/c.c"}));
  EXPECT_EQ(listed_by_tree({}, work_), by_git);
}

TEST_F(tree_ignore_run, a_gitignore_that_cannot_be_read_fails_its_folder_and_no_other) {
  SKIP_ON_WINDOWS("permissions as the tests set them");
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its permissions";
  make_work_tree();
  for (const char* name : {"a.c", "sub/b.c", "sub/deeper/c.c"}) put(name, "xchat_\n");
  // No prefix here, so this file could not be named as one to change even if it were readable.
  put("sub/.gitignore", "*.c\n");
  fs::permissions(file("sub/.gitignore"), fs::perms::none);
  // tree() is called directly, as listed_by_tree() would report the status of this run as a
  // failure.
  const run_result result = tree({"--check", "-0", "-j1"}, in_folder(work_));
  // Set back before the checks, so that the tree can be removed whatever they find.
  fs::permissions(file("sub/.gitignore"), fs::perms::owner_all);
  EXPECT_EQ(result.status, tree_trouble);
  // a.c shows that the run goes on elsewhere. sub/b.c and sub/deeper/c.c are both missing, since
  // the rules that could not be read would decide for the whole folder and what is below it.
  EXPECT_EQ(result.out, nul_ended({"a.c"}));
  EXPECT_TRUE(holds(result.err, "quorvane-tree: sub/.gitignore: Permission denied")) << result.err;
}

TEST_F(tree_ignore_run, a_configuration_that_git_refuses_fails_the_work_tree_with_gits_words) {
  make_work_tree();
  put("a.c", "xchat_\n");
  put("sub/b.c", "xchat_\n");
  // Empty where make_work_tree() built the repository by hand, which leaves no config. Otherwise
  // the settings of git init are kept, so the added value is the one thing git can object to.
  const std::string config = fs::exists(file(".git/config")) ? read_file(file(".git/config")) : "";
  put(".git/config", config + "[core]\n\tignoreCase = maybe\n");
  if (git_installed()) {
    EXPECT_FALSE(listed_by_git_if_it_lists(work_)) << "git takes the configuration";
  }
  // Once from the top and once with a path below it: the configuration belongs to the work tree,
  // so both must fail in the same way.
  for (const std::vector<std::string>& paths : {std::vector<std::string>{}, {"sub"}}) {
    const run_result result = tree([&] {
      std::vector<std::string> arguments{"--check", "-0", "-j1"};
      arguments.insert(arguments.end(), paths.begin(), paths.end());
      return arguments;
    }(), in_folder(work_));
    EXPECT_EQ(result.status, tree_trouble);
    // Not one file is named, as the setting bears on how every pattern matches.
    EXPECT_EQ(result.out, "");
    // The key stands in lower case, as git prints it, though the file has it as ignoreCase.
    EXPECT_TRUE(holds(result.err, ".git/config: bad boolean config value 'maybe' for 'core.ignorecase'")) << result.err;
  }
}

TEST_F(tree_ignore_run, the_summary_counts_what_the_walk_left_out_but_not_what_lies_within_a_folder_left_out) {
  make_work_tree();
  // Without a prefix, so the .gitignore is read and left as it is: it is the one "unchanged" file
  // in the counts below.
  put(".gitignore", "*.log\nbuild/\n");
  for (const char* name : {"a.c", "a.log", "sub/b.log", "build/one.c", "build/two.c"}) put(name, "xchat_\n");
  const run_result heeded = tree({"--check", "-j1"}, in_folder(work_));
  // The 3 ignored are a.log, sub/b.log and the folder build, which counts as one entry; the two
  // files in it are not looked at.
  EXPECT_TRUE(holds(summary_of(heeded.err), "1 would change, 1 unchanged, 0 skipped, 3 ignored, 0 failed")) << heeded.err;
  const run_result walked = tree({"--check", "-j1", "--no-ignore"}, in_folder(work_));
  // Now a.c, a.log, sub/b.log and the two files in build would change, which makes 5, and the
  // summary has no "ignored" part.
  EXPECT_TRUE(holds(summary_of(walked.err), "5 would change, 1 unchanged, 0 skipped, 0 failed")) << walked.err;
  // A folder given under two names is walked under each, but what it leaves out is counted once.
  const run_result twice = tree({"--check", "-j1", "sub", "./sub"}, in_folder(work_));
  // The one entry left out is sub/b.log, met once through sub and once through ./sub.
  EXPECT_TRUE(holds(summary_of(twice.err), "0 would change, 0 unchanged, 0 skipped, 1 ignored, 0 failed")) << twice.err;
}

// --- git's configuration corners ------------------------------------------------------------------

TEST_F(tree_ignore_run, reads_a_configuration_with_a_byte_order_mark_or_conditional_includes_as_git_does) {
  SKIP_ON_WINDOWS("paths of this system in includeIf conditions");
  SKIP_WITHOUT_GIT();
  const std::vector<std::string> swap_files{"a.swp", "sub/b.swp", "a.c"};
  const std::vector<std::string> swap_files_left_out{"a.swp", "sub/b.swp"};
  // The path goes into gitdir conditions with its links resolved, so it is the true place of the
  // tree even where the temporary folder is reached through a link. Given a null buffer, realpath
  // allocates the result, which is why it is copied and freed.
  char* real = realpath(work_.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string work = real;
  std::free(real);
  std::string shouted = work;
  // toupper takes an int that must be in the range of unsigned char, so the lambda takes each
  // character as one; a plain char beyond ASCII could be negative.
  std::transform(shouted.begin(), shouted.end(), shouted.begin(), [](unsigned char c) { return std::toupper(c); });
  // Each condition guards the same file, ~/with-excludes. That file sets core.excludesFile, which
  // in turn names the list with *.swp, so the .swp files are left out exactly where the condition
  // holds.
  const auto included_if = [](const std::string& condition) {
    return "[includeIf \"" + condition + "\"]\n\tpath = ~/with-excludes\n";
  };
  const std::pair<std::string, std::string> with_excludes{"~/with-excludes", "[core]\n\texcludesFile = ~/global-excludes\n"};
  const std::pair<std::string, std::string> excludes{"~/global-excludes", "*.swp\n"};
  // A condition that ends in a slash covers what lies below that folder, and so the .git in it.
  // The branch pattern ma* suits main as well as master. The cases that are not to be followed
  // have no left_out, which means that git must list all three files.
  expect_each_taken_as_git_lists({
      {.what = "a byte-order mark before the first line of ~/.gitconfig",
       .files = swap_files,
       .user_files = {{"~/.gitconfig", "\xEF\xBB\xBF[core]\n\texcludesFile = ~/global-excludes\n"}, excludes},
       .left_out = swap_files_left_out},
      {.what = "includeIf gitdir: with the work tree's folder",
       .files = swap_files,
       .user_files = {{"~/.gitconfig", included_if("gitdir:" + work + "/")}, with_excludes, excludes},
       .left_out = swap_files_left_out},
      {.what = "includeIf gitdir: with the last name only, at any depth",
       .files = swap_files,
       .user_files = {{"~/.gitconfig", included_if("gitdir:work/")}, with_excludes, excludes},
       .left_out = swap_files_left_out},
      {.what = "includeIf gitdir/i: in another case",
       .files = swap_files,
       .user_files = {{"~/.gitconfig", included_if("gitdir/i:" + shouted + "/")}, with_excludes, excludes},
       .left_out = swap_files_left_out},
      {.what = "includeIf gitdir: in another case is not followed",
       .files = swap_files,
       .user_files = {{"~/.gitconfig", included_if("gitdir:" + shouted + "/")}, with_excludes, excludes}},
      {.what = "includeIf gitdir: of another folder is not followed",
       .files = swap_files,
       .user_files = {{"~/.gitconfig", included_if("gitdir:/elsewhere/")}, with_excludes, excludes}},
      {.what = "includeIf onbranch: with the branch git init made",
       .files = swap_files,
       .user_files = {{"~/.gitconfig", included_if("onbranch:ma*")}, with_excludes, excludes},
       .left_out = swap_files_left_out},
      {.what = "includeIf onbranch: with another branch is not followed",
       .files = swap_files,
       .user_files = {{"~/.gitconfig", included_if("onbranch:other")}, with_excludes, excludes}},
      {.what = "includeIf hasconfig:remote.*.url: with a remote the work tree's configuration names",
       .files = swap_files,
       .rules = {{".git/config", "[remote \"origin\"]\n\turl = https://example.org/team/proj.git\n"}},
       .user_files = {{"~/.gitconfig", included_if("hasconfig:remote.*.url:https://example.org/**")}, with_excludes,
                      excludes},
       .left_out = swap_files_left_out},
      {.what = "includeIf hasconfig:remote.*.url: with a remote no file names is not followed",
       .files = swap_files,
       .rules = {{".git/config", "[remote \"origin\"]\n\turl = https://example.org/team/proj.git\n"}},
       .user_files = {{"~/.gitconfig", included_if("hasconfig:remote.*.url:https://elsewhere.org/**")}, with_excludes,
                      excludes}},
  });
}

// git stops at once where includes go ten files deep; a file that includes itself six times would
// otherwise be read six to the tenth times.
TEST_F(tree_ignore_run, a_configuration_that_includes_itself_fails_at_once_as_git_fails_it) {
  make_work_tree();
  put("a.c", "xchat_\n");
  const std::string config = fs::exists(file(".git/config")) ? read_file(file(".git/config")) : "";
  std::string includes;
  // The path is read relative to the file that includes, so "config" in .git/config is that same
  // file. Six includes followed ten deep would come to 6^10, about 60 million readings.
  for (int k = 0; k < 6; ++k) includes += "[include]\n\tpath = config\n";
  put(".git/config", config + includes);
  // git is asked as well, so the test would show it if git came to accept such a file.
  if (git_installed()) {
    EXPECT_FALSE(listed_by_git_if_it_lists(work_)) << "git takes the configuration";
  }
  // The run is started without waiting for it and given 20 seconds, so that one which follows the
  // includes to the end fails the test and does not hold up the whole suite.
  const std::optional<run_result> result = finish_within(start_tree({"--check", "-0", "-j1"}, in_folder(work_)), 20);
  // Must end the test, because the lines below look into the result.
  ASSERT_TRUE(result) << "the run read its includes for longer than 20 s";
  EXPECT_EQ(result->status, tree_trouble);
  EXPECT_EQ(result->out, "");
  EXPECT_TRUE(holds(result->err, ".git/config: exceeded maximum include depth (10) while including")) << result->err;
}

// Above the PATH, a .gitignore is opened by its path as git opens it: in a folder that may be
// searched but not read too, and one that is a link is passed by, as in the walk.
TEST_F(tree_ignore_run, the_gitignore_files_above_the_path_are_read_as_git_reads_them) {
  SKIP_ON_WINDOWS("links and permissions as the tests make them");
  SKIP_WITHOUT_GIT();
  make_work_tree();
  put("rules", "# xchat_\n*.log\n");
  put("sub/.gitignore", "# xchat_\n*.tmp\n");
  // The walks below start in the two folders named deeper, which have no .gitignore of their own,
  // so whatever is ignored there comes from a file above.
  for (const char* name : {"sub/deeper/a.log", "sub/deeper/b.tmp", "sub/deeper/c.c", "linked/deeper/d.log",
                           "linked/deeper/e.c"}) {
    put(name, "xchat_\n");
  }
  fs::create_symlink("../rules", file("linked/.gitignore"));
  // d.log is listed by git, which shows that it does not follow the linked .gitignore; the command
  // has to agree.
  EXPECT_EQ(listed_by_git(file("linked/deeper")), (std::vector<std::string>{"d.log", "e.c"}));
  EXPECT_EQ(listed_by_tree({}, file("linked/deeper")), (std::vector<std::string>{"d.log", "e.c"}));

  // Taken while sub may still be read. b.tmp is missing through sub/.gitignore, the file the
  // command has to open once the permissions are changed.
  const std::vector<std::string> by_git = listed_by_git(file("sub/deeper"));
  EXPECT_EQ(by_git, (std::vector<std::string>{"a.log", "c.c"}));
  // What follows may need the command to run as another user, which a wrapper does not allow; the
  // link has been tested by then.
  if (!wrapper().empty()) return;  // valgrind and emulators start as the user the test runs as
  std::optional<uid_t> user;
  // Root may read any folder, so under root the permissions below would prove nothing. The tree is
  // handed to an ordinary user and the command runs as that one.
  if (geteuid() == 0) {
    user = 65534;  // nobody, who reads files by their permissions
    ASSERT_EQ(chown(root_.c_str(), *user, *user), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      // lchown changes a link itself. chown would follow linked/.gitignore and change the file it
      // leads to.
      ASSERT_EQ(lchown(entry.path().c_str(), *user, *user), 0) << entry.path();
    }
  }
  // The owner keeps write and search but not read: sub/.gitignore can be opened by its path, while
  // listing sub fails. A command that looked for the file by listing the folder would miss it and
  // take b.tmp.
  fs::permissions(file("sub"), fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec |
                                   fs::perms::others_exec);
  if (user) {
    SKIP_UNLESS_USER_CAN_RUN(*user, tree_program_under_test(), root_);
  }
  run_options options = in_folder(file("sub/deeper"));
  options.user = user;
  const run_result result = tree({"--check", "-0", "-j1"}, options);
  // Given back before the checks, so that sub can be listed again when the tree is cleared away.
  fs::permissions(file("sub"), fs::perms::owner_all);
  EXPECT_EQ(result.status, tree_would_change) << result.err;
  EXPECT_EQ(sorted_names(result.out), by_git);
}

// Where a folder above the PATH cannot be reached (its parent may not be searched, once the run
// stands below it), git fails, and what it would ignore is not known: the run says so with status
// 2, and walks nothing there, rather than take what git ignores.
TEST_F(tree_ignore_run, a_work_tree_above_the_path_that_cannot_be_found_out_is_a_failure) {
  SKIP_ON_WINDOWS("permissions as the tests make them");
  if (!wrapper().empty()) GTEST_SKIP() << "valgrind and emulators start as the user the test runs as";
  make_work_tree();
  // The rule that cannot be known from below: it would ignore locked/sub/a.log but not a.c.
  put(".gitignore", "*.log\n");
  put("locked/sub/a.c", "xchat_\n");
  put("locked/sub/a.log", "xchat_\n");
  run_options options = in_folder(file("locked/sub"));
  // Root passes any folder whatever its permissions, so the run is handed to an ordinary user, who
  // must own the tree for the chmod below to be allowed.
  if (geteuid() == 0) {
    options.user = 65534;  // nobody, who reaches folders by their permissions
    ASSERT_EQ(chown(root_.c_str(), *options.user, *options.user), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      ASSERT_EQ(lchown(entry.path().c_str(), *options.user, *options.user), 0) << entry.path();
    }
    SKIP_UNLESS_USER_CAN_RUN(*options.user, tree_program_under_test(), root_);
  }
  // The folder above is closed to search only once the run stands below it.
  options.program = "/bin/sh";
  // Mode 600 takes away the right to search "..", which is locked. exec then puts the command in
  // the shell's place, in the same working folder. The program comes in as $0, with an absolute
  // path, since a relative one would be looked up from locked/sub.
  const run_result result = run({"-c", "chmod 600 .. && exec \"$0\" --check -0 -j1 .",
                                 fs::absolute(tree_program_under_test()).string()},
                                options);
  // Needed before the last check as well, which reads a file below locked.
  fs::permissions(file("locked"), fs::perms::owner_all);
  EXPECT_EQ(result.status, tree_trouble) << result.err;
  // Even a.c, which no rule matches, is not named, because the run could not find that out.
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(holds(result.err, std::string("/locked/sub: ") + std::strerror(EACCES) + "\n")) << result.err;
  EXPECT_EQ(read_file(file("locked/sub/a.log")), "xchat_\n");
}

// --- The command line's globs in a work tree that folds case -------------------------------------

// Each glob is given to git as an exclude pattern too (a folder glob with its trailing `/`), and
// what git then calls ignored is what the glob must leave out, in either case.
TEST_F(tree_ignore_run, the_filter_globs_fold_case_where_core_ignorecase_asks_as_git_folds_its_patterns) {
  SKIP_WITHOUT_GIT();
  struct glob_case {
    std::string option;
    std::string glob;
    // The same glob as git reads it: a folder glob gets a trailing slash, without which git would
    // match files of that name too.
    std::string as_git_pattern;
  };
  // For *.C git ignores a.c, B.C and Src/Vendor/v.c where case is folded, which leaves c.h,
  // src/io.h and vendor/w.h to take; with case kept it ignores B.C alone. VENDOR/ takes out
  // Src/Vendor/v.c and vendor/w.h when folding and nothing otherwise.
  const std::vector<glob_case> cases{
      {"--exclude", "*.C", "*.C"},
      {"--exclude", "[A-B].c", "[A-B].c"},
      {"--exclude", "SRC/*.H", "SRC/*.H"},
      {"--exclude-dir", "VENDOR", "VENDOR/"},
      {"--exclude-dir", "src/v?ndor", "src/v?ndor/"},
  };
  // Sorted once here, since std::set_difference below reads it in order.
  const std::vector<std::string> files = sorted({"a.c", "B.C", "c.h", "src/io.h", "Src/Vendor/v.c", "vendor/w.h"});
  for (const bool folds : {true, false}) {
    for (const glob_case& glob : cases) {
      SCOPED_TRACE(glob.option + "=" + glob.glob + (folds ? ", folding case" : ", keeping case"));
      // Tree and repository are made anew for each pairing, so no setting is carried over from the
      // one before.
      clear_work();
      make_work_tree();
      ASSERT_TRUE(git({"config", "core.ignoreCase", folds ? "true" : "false"}, work_));
      for (const std::string& name : files) put(name, "xchat_\n");
      // -i turns the listing round to the files that are ignored. Without --exclude-standard the
      // one pattern given is the only rule, so nothing but the glob is compared.
      const std::optional<std::string> ignored =
          git({"ls-files", "-z", "--others", "-i", "--exclude=" + glob.as_git_pattern}, work_);
      ASSERT_TRUE(ignored);
      const std::vector<std::string> left_out = sorted_names(*ignored);
      std::vector<std::string> taken;
      std::set_difference(files.begin(), files.end(), left_out.begin(), left_out.end(), std::back_inserter(taken));
      EXPECT_EQ(listed_by_tree({glob.option + "=" + glob.glob}, work_), sorted(taken));
    }
  }
}

// git names the repository's exclude file from the work tree's top, wherever it is run from.
TEST_F(tree_ignore_run, verbose_names_the_repositorys_exclude_file_as_git_does_from_the_top_and_below) {
  make_work_tree();
  put(".git/info/exclude", "*.log\n");
  put("a.log", "xchat_\n");
  put("sub/b.log", "xchat_\n");
  // A -v line holds one separator, the one its names are shown with: the system's.
  const std::string exclude = testing_windows() ? ".git\\info\\exclude" : ".git/info/exclude";
  const run_result top = tree({"--check", "-v", "-j1"}, in_folder(work_));
  // Reads as file, line and pattern, parted by colons, which is also the form git check-ignore -v
  // gives.
  EXPECT_TRUE(holds(top.err, "quorvane-tree: a.log: passed by: ignored by " + exclude + ":1:*.log" + line_end)) << top.err;
  const run_result below = tree({"--check", "-v", "-j1"}, in_folder(file("sub")));
  // The file's name is relative to sub, where the run started, while the exclude file is still
  // named from the top.
  EXPECT_TRUE(holds(below.err, "quorvane-tree: b.log: passed by: ignored by " + exclude + ":1:*.log" + line_end)) << below.err;
  // Started outside the work tree with an absolute path, so the top has to be found from the path
  // and not from the working folder.
  const run_result absolute = tree({"--check", "-v", "-j1", file("sub").string()}, in_folder(root_));
  // Its PATH is written with `/`, which its names are then shown with.
  EXPECT_TRUE(holds(absolute.err, "passed by: ignored by .git/info/exclude:1:*.log" + line_end)) << absolute.err;
  if (git_installed()) {
    // Ties the expected wording to git's own: source, line and pattern, then a tab and the path.
    EXPECT_EQ(git({"check-ignore", "-v", "b.log"}, file("sub")).value_or(""), ".git/info/exclude:1:*.log\tb.log\n");
  }
}

// --- Names given as they are, the globs and the project's own ignore file ------------------------

// The same tree in a git work tree and outside any: the .quorvaneignore files decide alike in
// both, for the walk, for a list's names and, with --force-exclude, for files named as PATHs.
TEST_F(tree_ignore_run, lists_and_named_files_heed_the_globs_and_quorvaneignore_in_and_out_of_git) {
  struct names_case {
    std::string what;
    std::vector<std::string> arguments;
    std::vector<std::string> listed;  // piped to --files0-from=- where not empty
    // Sorted when it is compared, so a case may give the names in any order.
    std::vector<std::string> taken;
  };
  // The rules of make_tree leave a.c and src/x.c of these: b.log and vendor/keep.log fall to
  // *.log, the rest of vendor to vendor/, and src/gen/y.c to the gen/ of src.
  const std::vector<std::string> every{"a.c", "b.log", "src/x.c", "src/gen/y.c", "vendor/v.c", "vendor/keep.log"};
  // --no-ignore turns off the ignore files but not the globs, so with --exclude=*.log the two .log
  // files still go. A name given as ./src/x.c is matched without its ./, yet a name that is taken
  // is shown as it was given. --force-exclude brings files named as paths under both the globs and
  // the ignore files.
  const std::vector<names_case> cases{
      {"the walk", {}, {}, {"a.c", "src/x.c"}},
      {"the walk, --no-ignore", {"--no-ignore"}, {}, every},
      {"a list", {}, every, {"a.c", "src/x.c"}},
      {"a list, --no-ignore", {"--no-ignore"}, every, every},
      {"a list, --exclude-dir of a folder a name passes through", {"--exclude-dir=src"}, every, {"a.c"}},
      {"a list, --exclude of a path", {"--exclude=src/*.c"}, every, {"a.c"}},
      {"a list, --include", {"--include=x.*"}, every, {"src/x.c"}},
      {"a list, --no-ignore and --exclude", {"--no-ignore", "--exclude=*.log"}, every,
       {"a.c", "src/gen/y.c", "src/x.c", "vendor/v.c"}},
      {"a list whose names start with ./", {"--exclude=src/x.c"}, {"./a.c", "./src/x.c", "./src/gen/y.c"}, {"./a.c"}},
      {"files named, always taken", {"a.c", "b.log", "vendor/v.c", "src/gen/y.c"}, {},
       {"a.c", "b.log", "src/gen/y.c", "vendor/v.c"}},
      {"files named, --force-exclude", {"--force-exclude", "a.c", "b.log", "vendor/v.c", "src/gen/y.c"}, {}, {"a.c"}},
      {"files named, --force-exclude and --exclude", {"--force-exclude", "--exclude=a.*", "a.c", "src/x.c"}, {},
       {"src/x.c"}},
      {"files named, --force-exclude and --no-ignore", {"--force-exclude", "--no-ignore", "--exclude-dir=vendor",
       "a.c", "b.log", "vendor/v.c"}, {}, {"a.c", "b.log"}},
      {"a folder named, --force-exclude, still walked by the rules", {"--force-exclude", "src"}, {}, {"src/x.c"}},
  };
  const auto make_tree = [&] {
    for (const std::string& name : every) put(name, "xchat_\n");
    // No prefix in either file, so the .quorvaneignore files do not turn up among the names
    // themselves.
    put(".quorvaneignore", "*.log\nvendor/\n");
    put("src/.quorvaneignore", "gen/\n");
  };
  for (const bool in_git : {true, false}) {
    clear_work();
    if (in_git) {
      make_work_tree();
    } else if (inside_a_work_tree(work_)) {
      // With a work tree around the temporary folder, "outside any" cannot be tested, and the
      // round is passed over while the one in git still counts.
      continue;
    }
    make_tree();
    for (const names_case& named : cases) {
      SCOPED_TRACE(named.what + (in_git ? ", in a git work tree" : ", outside any"));
      std::vector<std::string> arguments = named.arguments;
      std::optional<std::string> piped;
      // An empty `listed` means that no list is given at all, so these cases cannot express a list
      // with nothing in it.
      if (!named.listed.empty()) {
        arguments.emplace_back("--files0-from=-");
        piped = nul_ended(named.listed);
      }
      EXPECT_EQ(listed_by_tree(arguments, work_, piped), sorted(named.taken));
    }
  }
}

// A list's names fold case where the work tree does, in the globs and in .quorvaneignore alike.
TEST_F(tree_ignore_run, a_lists_names_fold_case_where_the_work_tree_does) {
  make_work_tree();
  if (git_installed()) {
    ASSERT_TRUE(git({"config", "core.ignoreCase", "true"}, work_));
  } else {
    // Writes the whole file, which loses nothing, as the repository made by hand has no config.
    put(".git/config", "[core]\n\tignorecase = true\n");
  }
  for (const char* name : {"A.C", "b.c", "Vendor/v.c", "Gen/g.c"}) put(name, "xchat_\n");
  // Written in lower case against the folder Gen, so that folding has to work for the ignore file
  // and not just for the two options.
  put(".quorvaneignore", "gen/\n");
  const std::string list = nul_ended({"A.C", "b.c", "Vendor/v.c", "Gen/g.c"});
  // A.C falls to --exclude=a.c, Vendor/v.c to --exclude-dir=vendor and Gen/g.c to gen/ in the
  // ignore file. b.c is left, which shows that folding does not make the globs match everything.
  EXPECT_EQ(listed_by_tree({"--exclude=a.c", "--exclude-dir=vendor", "--files0-from=-"}, work_, list),
            std::vector<std::string>{"b.c"});
}

TEST_F(tree_ignore_run, verbose_names_the_quorvaneignore_line_that_leaves_out_an_entry_or_a_name) {
  make_work_tree();
  put(".quorvaneignore", "# generated\nthird_party/\n");
  put("sub/.quorvaneignore", "*.gen\n");
  for (const char* name : {"third_party/t.c", "sub/s.gen", "a.c"}) put(name, "xchat_\n");
  run_result walked = tree({"--check", "-v", "-j1"}, in_folder(work_));
  // The messages show names with the system's separator; with forward slashes one expected text
  // serves on every system.
  walked.err = with_slashes(walked.err);
  EXPECT_TRUE(holds(walked.err, "quorvane-tree: third_party: passed by: ignored by .quorvaneignore:2:third_party/" + line_end))
      << walked.err;
  EXPECT_TRUE(holds(walked.err, "quorvane-tree: sub/s.gen: passed by: ignored by sub/.quorvaneignore:1:*.gen" + line_end))
      << walked.err;
  run_options listing = in_folder(work_);
  listing.piped_input = nul_ended({"third_party/t.c", "sub/s.gen", "a.c"});
  run_result listed = tree({"--check", "-v", "-j1", "--files0-from=-"}, listing);
  listed.err = with_slashes(listed.err);
  EXPECT_TRUE(holds(listed.err, "quorvane-tree: third_party/t.c: passed by: ignored by .quorvaneignore:2:third_party/" + line_end))
      << listed.err;
  EXPECT_TRUE(holds(listed.err, "quorvane-tree: sub/s.gen: passed by: ignored by sub/.quorvaneignore:1:*.gen" + line_end))
      << listed.err;
  // Each name of a list counts by itself: third_party/t.c and sub/s.gen.
  EXPECT_TRUE(holds(listed.err, "2 ignored")) << listed.err;
  const run_result named = tree({"--check", "-v", "-j1", "--force-exclude", "--exclude=a.*", "a.c"}, in_folder(work_));
  // A glob is named by the option that gave it, since there is no file and line to point to.
  EXPECT_TRUE(holds(named.err, "quorvane-tree: a.c: passed by: excluded by --exclude=a.*" + line_end)) << named.err;
  // The one file named was excluded, so nothing is left to change, and that is no failure.
  EXPECT_EQ(named.status, tree_clean) << named.err;
}

}  // namespace
