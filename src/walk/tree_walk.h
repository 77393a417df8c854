// Which files a run over a tree takes: the walk below each PATH, or the files named in a list,
// sorted by the names they are printed under, each file once.
#ifndef QUORVANE_TREE_WALK_H_
#define QUORVANE_TREE_WALK_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ignore_rules.h"
#include "platform_folders.h"
#include "platform_handles.h"

// No folder: a file or folder named on the command line or in a list, opened by that name.
inline constexpr std::uint32_t named_by_path = UINT32_MAX;

struct tree_folder {
  std::uint32_t parent;  // named_by_path for a PATH
  std::string name;      // within the parent, or the PATH as given
  std::string shown;     // the prefix the names below it are printed with
  platform::file_identity identity;
  folder_ignores ignores;  // what decides for the entries within it
  std::string below = {};  // its path below the PATH, where a path glob needs it; empty at the PATH
};

struct tree_entry {
  std::string name;       // as printed
  std::uint32_t folder;   // where it was found, or named_by_path
  std::uint32_t base_at;  // where in `name` its name within the folder begins; 0 for a path
  platform::file_identity identity;
  std::uint64_t size = 0;  // as listed, which the work is shared out by; 0 where unknown
  // What walk_rules::take_now returned, where the walk handed the file over to it as it listed
  // the file's folder: the job it was called on and the place it returned; -1 where it left the
  // file for after the walk, or was not called. The walk only records them for its caller.
  std::int32_t early_job = -1;
  std::uint32_t early_place = 0;
  // The caller's own mark, which the walk only carries: set by the walk where the caller's filter
  // passed by an entry of the file's folder that goes with the file (walk_rules::filter), or by the
  // caller itself. A flagged file is looked at as its folder is listed, as the caller may take it
  // without the open that would tell what it is (file_seen).
  bool flagged = false;
  // The later names of the file that were flagged, where keep_each_once kept it under this one:
  // what flagged them lies beside those names, not beside this one. Null for nearly every file,
  // and held apart, so that an entry stays cheap to move while the walk sorts and merges.
  std::shared_ptr<std::vector<std::string>> flagged_names = nullptr;
  std::uint32_t links_for_walk = 0;  // its names, as its folder's listing told them; 0 where unknown
  // Listed in a folder the walk met again under another name, after another listing took its
  // files at once (walk_rules::take_now).
  bool in_folder_met_again = false;

  // Its name within the folder, or its path: held once, as the end of the name printed.
  const char* base() const { return name.c_str() + base_at; }
};

// A PATH or folder that could not be taken, and why, in words for the user.
struct walk_problem {
  std::string name;
  std::string what;
};

// An entry the walk passed by, and why, for --verbose: `reason` a word for programs, `why` the
// words for the user.
struct passed_entry {
  std::string name;
  std::string reason;
  std::string why;
};

// What the look at a file found of the file itself, where its folder's listing did not look at it
// (its identity and links unknown): such a file is left to the walk, untouched, where another name
// may lead to it or it is the run's own output.
struct file_seen {
  platform::file_identity identity;
  bool left = false;
  bool own_output = false;
  // Where set, take_now calls it with the file's length as soon as its open tells it, before the
  // file is read: a listing leaves sizes unknown, and the files behind a large one in its batch
  // are then handed to the other jobs instead of waiting for it.
  std::function<void(std::uint64_t length)> found_length = {};
};

// An entry as its folder's listing told it.
struct listed_entry {
  std::string name;
  platform::entry_kind kind;
  platform::file_identity identity;
  int error;  // listed, but not to be looked at: its kind is unknown
  std::uint64_t size;
  std::uint32_t links;
};

// An entry of a folder that the caller's filter has the walk pass by (walk_rules::filter): never
// a file of the tree, nor anything the walk counts.
struct filtered_entry {
  std::size_t at;      // its place among the folder's entries
  std::string reason;  // as passed_entry has them, where the rules explain
  std::string why;
  // The entry of the same folder it goes with, where it goes with one: where the walk takes that
  // entry as a file, the file is flagged (tree_entry::flagged); where not, `problem_alone` is a
  // problem of this entry, unless it is empty.
  std::string goes_with = {};
  std::string problem_alone = {};
};

// A name of a list that the caller's filter has list_named_files pass by, and the problem it is
// where the name is a regular file, unless that is empty; where `reason` is set, it is passed by
// as a passed_entry, for --verbose, and counted as ignored where `ignored` says so.
struct filtered_name {
  std::size_t at;  // its place in the list
  std::string problem;
  std::string reason = {};
  std::string why = {};
  bool ignored = false;
};

// What walk_rules::take_now returns for a file it took that leaves nothing to keep: one that
// prints nothing. The walk keeps no entry of it under any name, only a count of such files
// (tree_listing::done_unkept), so that what the walk holds grows with what is to be printed,
// not with the tree.
inline constexpr std::uint32_t nothing_kept = UINT32_MAX;

struct walk_rules {
  // Base names, or with a `/` paths below the PATH (see path_filters.h).
  std::vector<std::string> includes;      // files; none means all
  std::vector<std::string> excludes;      // files
  std::vector<std::string> exclude_dirs;  // folders
  bool ignore_files = true;               // leave out what git ignores below a work tree
  bool explain = false;                   // keep each entry passed by, with why
  // What the run itself writes to (its standard output and error): a list or a diff redirected
  // into the tree must not be taken as a file of it while it is written.
  std::vector<platform::file_identity> own_output;
  const std::atomic<bool>* stop = nullptr;  // once set, no folder more is listed
  std::size_t kept_depth = 8;               // folders each job keeps open (folder_opener)
  std::atomic<std::size_t>* folders_found = nullptr;  // counted as the walk finds them, for a progress line
  std::atomic<std::size_t>* files_found = nullptr;
  // Where set, the walk hands over each file that can be met under no other name (it has one
  // link, and the walk one PATH) as soon as its folder is listed, on the job that listed it and
  // with that folder open, so that reading overlaps listing; it returns the place its result is
  // kept in, or none where it leaves the file for after the walk. The others are left for after
  // the walk, which tells which of their names comes first. A file listed without a look at it
  // (links_for_walk 0) is taken with `seen`, which tells what its open found.
  std::function<std::optional<std::uint32_t>(unsigned job, const tree_entry& file, platform::folder_handle folder,
                                             file_seen& seen)>
      take_now;
  // Where set, called once for each folder listed, with its entries sorted by name, on the job
  // that lists it; it returns the entries to pass by, in the order of the entries.
  std::function<std::vector<filtered_entry>(std::span<const listed_entry> entries)> filter;
  // Where set, called once with the PATHs, and returns those to pass by where they are files, as
  // list_named_files' filter does for a list.
  std::function<std::vector<filtered_name>(const std::vector<std::string>& names)> name_filter;
  // Keep the links the walk meets and the later names of the files it keeps once
  // (tree_listing::links, other_names), whose names a run may change.
  bool keep_every_name = false;
};

struct tree_listing {
  std::deque<tree_folder> folders;     // never moved once added, as jobs may read them meanwhile
  std::vector<tree_entry> files;       // sorted by name, each file under the first of its names
  std::vector<walk_problem> problems;  // sorted by name
  // What the walk went on without, sorted by name, each once: a work tree's index that cannot be
  // read, which leaves the patterns to decide for the files it tracks.
  std::vector<walk_problem> warnings;
  std::size_t skipped = 0;             // links, special files and the run's own output
  std::size_t ignored = 0;             // files and folders met in the walk that git ignores
  std::vector<std::string> unused_globs;  // "--include=GLOB" for each glob that matched nothing
  std::vector<passed_entry> passed_by;    // where the rules ask, sorted by name
  // Files take_now took that left nothing to keep (nothing_kept), and of which no entry is kept
  // in `files`, under any of their names: what they count for is the caller's.
  std::size_t done_unkept = 0;
  std::vector<tree_entry> links;          // where walk_rules::keep_every_name asks, sorted by name
  std::vector<tree_entry> other_names;    // the same: a file's names after the one it is kept under
};

// Walks below each PATH (the current folder, printed without "./", when there is none) on
// `jobs` threads. Links met in the walk are not followed, nor are .git, .hg and .svn entered; a
// PATH is followed. Below a git work tree, what git ignores is left out, but what it tracks is
// taken: an ignored folder is entered only for what it tracks, and a folder that holds a .git of
// its own is the top of a work tree of its own.
tree_listing walk_paths(const std::vector<std::string>& paths, const walk_rules& rules, unsigned jobs);

// Takes exactly the files named, as named: no walk, no rules. A name is not followed where it is
// a link, as git tracks the link itself: a link, a folder (a submodule) or a special file is
// skipped, and so is the run's own output; a name that is not there is a problem. Where set,
// `filter` is called once with the names, and returns those to pass by, in the order of the list;
// each file taken is then flagged, as no listing of its folder told what lies beside it. A PATH
// that is a file is admitted in the same way, by walk_rules::name_filter.
tree_listing list_named_files(
    const std::vector<std::string>& names, const std::vector<platform::file_identity>& own_output,
    const std::function<std::vector<filtered_name>(const std::vector<std::string>& names)>& filter = {});

// Merges lists, each sorted by name, into one sorted by name, on up to `jobs` threads; files of one
// name keep the order of their lists. The lists are emptied.
std::vector<tree_entry> merged_by_name(std::vector<std::vector<tree_entry>>& lists, unsigned jobs);

// True where `identity` is one of what the run writes to (its standard output and error).
bool is_own_output(const std::vector<platform::file_identity>& own_output, const platform::file_identity& identity);

// Opens the folders of a listing from their PATH down, one step at a time, each step refusing a
// link and checked against what the walk saw. It keeps the last chain open for the next open, up
// to a few folders deep, so that its descriptors stay few however deep the tree.
class folder_opener {
 public:
  // Where other threads add folders meanwhile, `guard` is the lock they add them under.
  // Folders above `kept_depth` stay open between opens; below it only the last one does.
  explicit folder_opener(const std::deque<tree_folder>& folders, std::mutex* guard = nullptr,
                         std::size_t kept_depth = 8)
      : folders_(folders), guard_(guard), kept_depth_(kept_depth < 1 ? 1 : kept_depth) {}
  folder_opener(const folder_opener&) = delete;
  folder_opener& operator=(const folder_opener&) = delete;
  ~folder_opener();

  // The folder's handle, kept by the opener and good until the next open; no_folder with
  // `error` where a step fails.
  platform::folder_handle open(std::uint32_t folder, int& error);

  // open in two steps, for a caller that holds the guard already: the way to the folder is taken
  // under it, and the folders are opened after, without it.
  void take_path_under_guard(std::uint32_t folder);
  platform::folder_handle open_taken_path(int& error);

 private:
  struct open_folder {
    std::uint32_t folder;
    std::size_t depth;
    platform::folder_handle handle;
  };
  void close_from(std::size_t kept);

  struct step {
    std::uint32_t folder;
    std::string name;
    platform::file_identity identity;
  };
  void take_path(std::uint32_t folder);

  const std::deque<tree_folder>& folders_;
  std::mutex* guard_;
  const std::size_t kept_depth_;
  std::vector<open_folder> chain_;
  std::vector<step> path_;
};

#endif  // QUORVANE_TREE_WALK_H_
