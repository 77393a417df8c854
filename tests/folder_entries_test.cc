// What the walk makes of one folder's entries: which are files and folders of the tree, and which
// it passes by, ignores or skips, and why; decided from the entries and the rules alone.
#include "folder_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "error_words.h"
#include "ignore_rules.h"
#include "path_filters.h"

namespace {

// An entry the caller's filter passes by, and the file it goes with.
struct caller_pass {
  // Must be the name of one of the case's entries, without its kind letter, as filtered_of turns
  // it into that entry's place.
  const char* name;
  // Need not be among the entries: `.gone.kept` goes with `gone`, which its case leaves out, to
  // show what comes of an entry whose file is not there.
  const char* goes_with;
  // Empty, never null, where the entry is no problem by itself, since it is copied into a
  // std::string.
  const char* problem_alone;
};

// One row of the table. The members from `gitignore` on have defaults, so that a case names only
// what it needs; designated initializers must follow the order of declaration, so moving a member
// here means reordering the cases that set it.
struct classify_case {
  // Names the case in the output of a failing test, through PrintTo.
  const char* behaviour;
  // "KIND NAME", sorted by name: f a regular file, d a folder, l a link, o a special file, e an
  // entry that could not be looked at.
  std::vector<std::string> entries;
  // What comes of them, in any order: "file SHOWN", with its name within the folder in brackets
  // and " flagged" where it is; "folder SHOWN", with " below PATH" where it keeps its path below
// the PATH and " from_top PATH" where it is in a work tree; "ignored NAME";
  // "ignored_unknown N"; "skipped NAME"; "passed SHOWN: REASON: WHY"; "problem SHOWN: WHAT",
  // where EACCES stands for its words.
  std::vector<std::string> results;
  // Where set, the folder is in a work tree whose top has this .gitignore, `from_top` below it.
  const char* gitignore = nullptr;
  // Read only where `gitignore` is set, like `tracked`, `ignored_folder` and `fold_case`: without
  // a work tree ignores_of returns before it looks at them.
  std::string from_top = {};
  // Paths from the work tree's top, not from the folder. With build/ and obj/ both ignored,
  // `build/sub/kept.c` is what has `build` entered, while `obj`, below which nothing is tracked,
  // is left out; `build2/x.c` sorts after it and must not be taken for something within `build`.
  std::vector<std::string_view> tracked = {};  // what its index holds, sorted
  // Where set, an entry that is not tracked is still passed by with its pattern, but no longer
  // counted as ignored: `new.c` within `build` gives a "passed" result and no "ignored" one.
  std::string ignored_folder = {};  // where it lies within a folder a pattern ignores
  bool fold_case = false;
  std::vector<std::string> includes = {};
  std::vector<std::string> excludes = {};
  std::vector<std::string> exclude_dirs = {};
  // In any order, as filtered_of sorts them by the place of their entries.
  std::vector<caller_pass> passed_for_caller = {};
  // The prefix of the printed names, without a slash at its end: `top/sub` and `a.c` are printed
  // as `top/sub/a.c`.
  std::string shown = {};
  // What a glob with a slash is matched against, as opposed to `shown`: the case where the two
  // differ excludes `in/sub/skip.c`, though the file is printed as `top/sub/skip.c`.
  std::string below = {};
  // On by default, so that the cases also pin down the reason for each entry passed by; a case
  // that turns it off expects no "passed" result.
  bool explain = true;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its sentence
// instead of dumping the bytes of the struct, so it has to stay in the namespace of classify_case.
void PrintTo(const classify_case& c, std::ostream* out) { *out << c.behaviour; }

// Both `f` and `e` come to the default: an entry that could not be looked at has a nonzero error,
// which says that its kind is unknown, so the kind given here tells nothing.
platform::entry_kind kind_of(char letter) {
  switch (letter) {
    case 'd':
      return platform::entry_kind::folder;
    case 'l':
      return platform::entry_kind::link;
    case 'o':
      return platform::entry_kind::other;
    default:
      return platform::entry_kind::regular;
  }
}

// Each entry but those that could not be looked at has an identity of its own, its place from 1,
// and a size and links that tell it apart.
std::vector<listed_entry> entries_of(const classify_case& c) {
  std::vector<listed_entry> entries;
  for (const std::string& entry : c.entries) {
    // Taken before the entry is added, so that it counts from 1: the third entry gets place 3,
    // size 300 and 3 links. As no two entries share these values, a file that carries another
    // entry's values is noticed in results_of.
    const std::uint64_t place = entries.size() + 1;
    const bool unlooked = entry[0] == 'e';
    // The name begins after the kind letter and one space: "f a.c" gives `a.c`.
    entries.push_back({entry.substr(2), kind_of(entry[0]), {1, place, !unlooked}, unlooked ? EACCES : 0, place * 100,
                       static_cast<std::uint32_t>(place)});
  }
  return entries;
}

// Stands in for the caller's walk_rules::filter, and keeps to its contract: places within the
// entries, in the order of the entries.
std::vector<filtered_entry> filtered_of(const classify_case& c, const std::vector<listed_entry>& entries) {
  std::vector<filtered_entry> filtered;
  for (const caller_pass& pass : c.passed_for_caller) {
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [&](const listed_entry& entry) { return entry.name == pass.name; });
    filtered.push_back({static_cast<std::size_t>(at - entries.begin()), "caller", std::string("goes with ") + pass.goes_with,
                        pass.goes_with, pass.problem_alone});
  }
  // With the entries `.a.c.kept`, `a.c`, `b.c`, `z.c`, `z.c.kept` and `z.c.more`, the places are
  // 0, 4 and 5, whatever order the case names them in.
  std::sort(filtered.begin(), filtered.end(), [](const filtered_entry& a, const filtered_entry& b) { return a.at < b.at; });
  return filtered;
}

// Builds the rules as the walk would hand them down to the folder: one level of patterns, that of
// the top's .gitignore, with the folder's own place given beside it. An entry `build` of the
// folder `sub` is therefore matched as `sub/build`.
folder_ignores ignores_of(const classify_case& c) {
  // Null and empty differ: an empty .gitignore still puts the folder in a work tree, which the
  // cases on `.GIT` need in order to set whether case is folded.
  if (c.gitignore == nullptr) return {};
  auto work_tree = std::make_shared<work_tree_rules>();
  work_tree->fold_case = c.fold_case;
  work_tree->tracked = tracked_paths(c.tracked, {});
  return {work_tree, std::make_shared<const ignore_level>(ignore_level{nullptr, parse_ignore_list(c.gitignore, "")}),
          c.from_top, c.ignored_folder};
}

// The name of the entry whose identity is `identity`, as the entries gave them out.
std::string name_of(const std::vector<listed_entry>& entries, const platform::file_identity& identity) {
  for (const listed_entry& entry : entries) {
    if (platform::same_file(entry.identity, identity)) return entry.name;
  }
  // Differs from every name in the table, so a folder with a wrong identity is marked "(not as
  // listed)" and a skipped one shows up as an unexpected result.
  return "(no entry's identity)";
}

// What classify made of the entries, as the table writes it. A file carries what its folder's
// listing told of it.
std::vector<std::string> results_of(const sorted_entries& sorted, const std::vector<listed_entry>& entries) {
  std::vector<std::string> results;
  for (const tree_entry& file : sorted.files) {
    // Splits the printed name at base_at, so that a wrong offset shows: `top/sub/a.c` with 8 gives
    // "top/sub/[a.c]".
    std::string result = "file " + file.name.substr(0, file.base_at) + "[" + file.base() + "]";
    if (file.flagged) result += " flagged";
    const std::string name = name_of(entries, file.identity);
    const listed_entry& listed = *std::find_if(entries.begin(), entries.end(),
                                               [&](const listed_entry& entry) { return entry.name == name; });
    // 7 is the number the test gives the folder when it calls classify; each file must point back
    // to it.
    if (name != file.base() || file.size != listed.size || file.links_for_walk != listed.links || file.folder != 7) {
      result += " (not as listed)";
    }
    results.push_back(result);
  }
  for (const tree_folder& folder : sorted.folders) {
    std::string result = "folder " + folder.shown;
    if (!folder.below.empty()) result += " below " + folder.below;
    // Written whenever there is a work tree, even if the path were empty, so that a folder which
    // lost its work tree's rules, or gained some, fails the case.
    if (folder.ignores.work_tree) result += " from_top " + folder.ignores.from_top;
    if (!folder.ignores.ignored_folder.empty()) result += " within " + folder.ignores.ignored_folder;
    // A folder found here has the classified folder as its parent, and its bare name within it,
    // not the printed one.
    if (folder.parent != 7 || name_of(entries, folder.identity) != folder.name) result += " (not as listed)";
    results.push_back(result);
  }
  for (const listed_entry& entry : sorted.ignored) results.push_back("ignored " + entry.name);
  // Only a number is kept of these, so the table cannot say which entries they were.
  if (sorted.ignored_unknown > 0) results.push_back("ignored_unknown " + std::to_string(sorted.ignored_unknown));
  // Skipped entries come back as identities alone, so their names are looked up again.
  for (const platform::file_identity& identity : sorted.skipped) results.push_back("skipped " + name_of(entries, identity));
  for (const passed_entry& passed : sorted.passed) {
    results.push_back("passed " + passed.name + ": " + passed.reason + ": " + passed.why);
  }
  for (const walk_problem& problem : sorted.problems) {
    // The system's words for an error vary between platforms, so the table writes EACCES in their
    // place; other problems are compared word for word.
    results.push_back("problem " + problem.name + ": " + (problem.what == error_words(EACCES) ? "EACCES" : problem.what));
  }
  // The results are gathered kind by kind, so they are sorted as text to be compared with the
  // case's list. The order in which classify returns its files and folders is therefore not tested
  // here.
  std::sort(results.begin(), results.end());
  return results;
}

class classify_entries : public testing::TestWithParam<classify_case> {};

TEST_P(classify_entries, sorts_each_entry_into_what_the_rules_make_of_it) {
  const classify_case& c = GetParam();
  const std::vector<listed_entry> entries = entries_of(c);
  const std::vector<filtered_entry> filtered = filtered_of(c, entries);
  const folder_ignores ignores = ignores_of(c);
  const path_filters filters(c.includes, c.excludes, c.exclude_dirs);
  // Its parent is 0, unlike the 7 it is known by itself, so that a folder given the wrong one of
  // the two as its parent is told apart.
  const tree_folder folder{0, "folder", c.shown, {}, ignores, c.below};

  const sorted_entries sorted = classify(entries, filtered, {7, folder, ignores, filters, c.explain});

  std::vector<std::string> expected = c.results;
  std::sort(expected.begin(), expected.end());
  // Compares the whole lists, so a result too many fails the case just as a missing one does.
  EXPECT_EQ(results_of(sorted, entries), expected);
}

// An entry taken or ignored may also have a "passed" line that explains it, so one entry can give
// two results. In the case of entries that cannot be looked at, the patterns are tried on each
// name both as a file and as a folder: `x.tmp` is ignored either way and only counted, `kept.tmp`
// is taken back as a folder by `!kept.tmp/`, `cache` is ignored only as a folder, and `gone`
// matches nothing, so the last three are problems.
const classify_case classify_cases[] = {
    {.behaviour = "files and folders are taken, links and special files skipped",
     .entries = {"f a.c", "o fifo", "l link", "d src"},
     .results = {"file [a.c]", "folder src", "skipped fifo", "skipped link",
                 "passed fifo: special: not a regular file or folder", "passed link: link: a symbolic link, not followed"}},
    {.behaviour = "names are printed below the folder's, and folders keep their path below the PATH for path globs",
     .entries = {"f a.c", "d deeper", "f skip.c"},
     .results = {"file top/sub/[a.c]", "folder top/sub/deeper below in/sub/deeper",
                 "passed top/sub/skip.c: excluded: excluded by --exclude=in/sub/skip.c"},
     .excludes = {"in/sub/skip.c"},
     .shown = "top/sub",
     .below = "in/sub"},
    {.behaviour = "git's repository is passed by whatever its kind; other version control names only as folders",
     .entries = {"f .git", "d .hg", "f .svn", "d CVS"},
     .results = {"file [.svn]", "folder CVS", "passed .git: version_control: git's repository",
                 "passed .hg: version_control: a version control folder"}},
    {.behaviour = "a work tree that folds case takes .GIT for its repository",
     .entries = {"d .GIT", "d .Git"},
     .results = {"passed .GIT: version_control: git's repository", "passed .Git: version_control: git's repository"},
     .gitignore = "",
     .fold_case = true},
    {.behaviour = "a work tree that keeps case takes .GIT as a folder like another",
     .entries = {"d .GIT"},
     .results = {"folder .GIT from_top .GIT"},
     .gitignore = ""},
    {.behaviour = "what git ignores is counted apart, with the pattern that decided, and a folders-only pattern "
                  "leaves a file",
     .entries = {"f a.c", "f a.o", "d build", "f logs", "d src"},
     .results = {"file [a.c]", "file [logs]", "folder src from_top src", "ignored a.o", "ignored build",
                 "passed a.o: ignored: ignored by .gitignore:1:*.o",
                 "passed build: ignored: ignored by .gitignore:2:build/"},
     .gitignore = "*.o\nbuild/\nlogs/\n"},
    {.behaviour = "what git tracks is taken whatever the patterns say, told as tracked, and a folder they ignore "
                  "that holds what it tracks is entered, counted as ignored",
     .entries = {"f a.o", "f b.o", "d build", "d obj", "d sparse", "f x.c"},
     .results = {"file [a.o]", "file [x.c]", "folder build from_top build within build",
                 "folder sparse from_top sparse within sparse", "ignored b.o", "ignored build", "ignored obj",
                 "ignored sparse", "passed a.o: tracked: tracked, though ignored by .gitignore:1:*.o",
                 "passed b.o: ignored: ignored by .gitignore:1:*.o",
                 "passed obj: ignored: ignored by .gitignore:3:obj/"},
     .gitignore = "*.o\nbuild/\nobj/\nsparse/\n",
     .tracked = {"a.o", "build/sub/kept.c", "build2/x.c", "sparse/"}},
    {.behaviour = "within a folder a pattern ignores, only what git tracks is taken, and nothing else is counted, "
                  "nor what could not be looked at",
     .entries = {"f kept.c", "f new.c", "d sub", "d tmp", "e unseen"},
     .results = {"file [kept.c]", "folder sub from_top build/sub within build",
                 "passed kept.c: tracked: tracked, though ignored by .gitignore:1:build/",
                 "passed new.c: ignored: ignored by .gitignore:1:build/",
                 "passed tmp: ignored: ignored by .gitignore:1:build/"},
     .gitignore = "build/\n",
     .from_top = "build",
     .tracked = {"build/kept.c", "build/sub/x.c"},
     .ignored_folder = "build"},
    {.behaviour = "below a work tree's top, the rules read each entry's path from the top",
     .entries = {"d build", "f build.c", "d src"},
     .results = {"file [build.c]", "folder src from_top sub/src", "ignored build",
                 "passed build: ignored: ignored by .gitignore:1:sub/build"},
     .gitignore = "sub/build\n",
     .from_top = "sub"},
    {.behaviour = "an entry that cannot be looked at is a problem, unless git ignores it as a file and as a folder "
                  "alike",
     .entries = {"e cache", "e gone", "e kept.tmp", "e x.tmp"},
     .results = {"problem cache: EACCES", "problem gone: EACCES", "problem kept.tmp: EACCES", "ignored_unknown 1"},
     .gitignore = "*.tmp\n!kept.tmp/\ncache/\n"},
    {.behaviour = "an entry that cannot be looked at outside a work tree is a problem, but for git's repository",
     .entries = {"e .git", "e x.tmp"},
     .results = {"problem x.tmp: EACCES", "passed .git: version_control: git's repository"}},
    {.behaviour = "the globs leave out files by name and folders by --exclude-dir, and say which glob",
     .entries = {"f a.c", "f b.h", "d out", "f skip.c", "d src"},
     .results = {"file [a.c]", "folder src", "passed b.h: excluded: matched by no --include",
                 "passed out: excluded: excluded by --exclude-dir=out",
                 "passed skip.c: excluded: excluded by --exclude=skip.c"},
     .includes = {"*.c"},
     .excludes = {"skip.c"},
     .exclude_dirs = {"out"}},
    {.behaviour = "the caller's entries are passed by before any rule, and flag the file they go with, before or "
                  "after them",
     .entries = {"f .a.c.kept", "f a.c", "f b.c", "f z.c", "f z.c.kept", "f z.c.more"},
     .results = {"file [a.c] flagged", "file [b.c]", "file [z.c] flagged", "passed .a.c.kept: caller: goes with a.c",
                 "passed z.c.kept: caller: goes with z.c", "passed z.c.more: caller: goes with z.c"},
     .gitignore = "*.kept\n*.more\n",
     .passed_for_caller = {{".a.c.kept", "a.c", "alone"}, {"z.c.kept", "z.c", "alone"}, {"z.c.more", "z.c", "alone"}}},
    {.behaviour = "a caller's entry whose file is not taken as a file says its problem, where it has one",
     .entries = {"f .b.c.kept", "f .d.kept", "f .gone.kept", "f .quiet.kept", "f b.c", "d d"},
     .results = {"folder d", "problem .b.c.kept: alone", "problem .d.kept: alone", "problem .gone.kept: alone",
                 "passed .b.c.kept: caller: goes with b.c", "passed .d.kept: caller: goes with d",
                 "passed .gone.kept: caller: goes with gone", "passed .quiet.kept: caller: goes with quiet",
                 "passed b.c: excluded: excluded by --exclude=b.c"},
     .excludes = {"b.c"},
     .passed_for_caller = {{".b.c.kept", "b.c", "alone"}, {".d.kept", "d", "alone"},
                           {".gone.kept", "gone", "alone"}, {".quiet.kept", "quiet", ""}}},
    {.behaviour = "without explaining, nothing passed by is kept, and the rest is as it was",
     .entries = {"f .a.c.kept", "f .git", "f a.c", "f a.o", "l link", "f skip.c"},
     .results = {"file [a.c] flagged", "ignored a.o", "skipped link"},
     .gitignore = "*.o\n",
     .excludes = {"skip.c"},
     .passed_for_caller = {{".a.c.kept", "a.c", "alone"}},
     .explain = false},
    {.behaviour = "an empty folder holds nothing", .entries = {}, .results = {}},
};

// The cases are numbered by their place in the table, so one added in the middle shifts the test
// names of those after it.
INSTANTIATE_TEST_SUITE_P(cases, classify_entries, testing::ValuesIn(classify_cases));

}  // namespace
