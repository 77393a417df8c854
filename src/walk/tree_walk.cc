#include "tree_walk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "error_words.h"
#include "file_conversion.h"
#include "path_filters.h"
#include "platform_folders.h"
#include "platform_handles.h"
#include "platform_paths.h"
#include "platform_process.h"
#include "tree_jobs.h"
#include "work_tree.h"

namespace {

// A batch of files taken at once holds up to this many files of one folder, and no more than
// they hold in bytes, but one large file: enough that a folder is opened once for most of its
// files, few enough that a large folder's files spread over every job. Each batch is one more
// turn of the walk's lock for every job, and one more open of the folder's path: at 16 files, a
// check of a tree of small folders took a fifth longer.
constexpr std::size_t files_per_batch = 64;
constexpr std::uint64_t bytes_per_batch = std::uint64_t{1} << 20;

// .git is passed by earlier, whatever its kind (names_git).
bool version_control_folder(const std::string& name) { return name == ".hg" || name == ".svn"; }

std::string joined(const std::string& shown, const std::string& name) {
  if (shown.empty()) return name;
  const char separator = platform::separator_after(shown.data(), shown.size());
  return separator == '\0' ? shown + name : shown + separator + name;
}

struct identity_hash {
  std::size_t operator()(const platform::file_identity& identity) const {
    return std::hash<std::uint64_t>()(identity.index * 31 + identity.volume);
  }
};
struct identity_equal {
  bool operator()(const platform::file_identity& a, const platform::file_identity& b) const {
    return platform::same_file(a, b);
  }
};

bool by_name(const tree_entry& a, const tree_entry& b) { return a.name < b.name; }

// Keeps each file of a list sorted by name under the first of its names. Where the walk took the
// file at once under a later name, what it found is the first name's.
void keep_each_once(std::vector<tree_entry>& files) {
  std::unordered_map<platform::file_identity, std::size_t, identity_hash, identity_equal> first;
  first.reserve(files.size());
  std::vector<bool> repeated(files.size(), false);
  for (std::size_t at = 0; at < files.size(); ++at) {
    tree_entry& file = files[at];
    if (!file.identity.known) continue;
    const auto [kept, added] = first.try_emplace(file.identity, at);
    if (added) continue;
    repeated[at] = true;
    tree_entry& first_name = files[kept->second];
    if (file.early_job >= 0 && first_name.early_job < 0) {
      first_name.early_job = file.early_job;
      first_name.early_place = file.early_place;
    }
  }
  std::size_t at = 0;
  std::erase_if(files, [&](const tree_entry&) { return repeated[at++]; });
}

void sort_and_keep_each_once(std::vector<tree_entry>& files) {
  std::sort(files.begin(), files.end(), by_name);
  keep_each_once(files);
}

// Below this many files one thread merges them sooner than others can be started.
constexpr std::size_t files_merged_alone = 20000;

// Names sampled evenly from every list, sorted, and taken evenly again: where the names are cut
// into `parts` ranges of about the same number of files.
std::vector<std::string> cuts_between(const std::vector<std::vector<tree_entry>>& lists, std::size_t parts) {
  std::vector<std::string_view> samples;
  for (const std::vector<tree_entry>& list : lists) {
    for (std::size_t at = 1; at < parts && !list.empty(); ++at) samples.push_back(list[at * list.size() / parts].name);
  }
  std::sort(samples.begin(), samples.end());
  std::vector<std::string> cuts;
  for (std::size_t at = 1; at < parts && !samples.empty(); ++at) cuts.emplace_back(samples[at * samples.size() / parts]);
  return cuts;
}

}  // namespace

// A cut name splits every list alike, so the ranges between cuts are merged apart, on several
// threads, and lie end to end. Within a range, files of one name keep the order of their lists,
// as one merge of all of them would.
std::vector<tree_entry> merged_by_name(std::vector<std::vector<tree_entry>>& lists, unsigned jobs) {
  std::size_t total = 0;
  for (const std::vector<tree_entry>& list : lists) total += list.size();
  const std::size_t threads = total < files_merged_alone ? 1 : std::max(jobs, 1U);
  const std::vector<std::string> cuts = cuts_between(lists, threads * 2);
  const std::size_t parts = cuts.size() + 1;
  // Where each range begins in each list, and in the whole.
  std::vector<std::vector<std::size_t>> begins(parts + 1, std::vector<std::size_t>(lists.size()));
  std::vector<std::size_t> places(parts + 1, 0);
  for (std::size_t part = 0; part <= parts; ++part) {
    for (std::size_t list = 0; list < lists.size(); ++list) {
      const std::vector<tree_entry>& files = lists[list];
      std::size_t begin = files.size();
      if (part == 0) {
        begin = 0;
      } else if (part < parts) {
        begin = static_cast<std::size_t>(
            std::lower_bound(files.begin(), files.end(), cuts[part - 1],
                             [](const tree_entry& file, const std::string& cut) { return file.name < cut; }) -
            files.begin());
      }
      begins[part][list] = begin;
      places[part] += begin;
    }
  }
  std::vector<tree_entry> whole(total);
  const auto merge_part = [&](std::size_t part) {
    auto into = whole.begin() + static_cast<std::ptrdiff_t>(places[part]);
    for (std::size_t list = 0; list < lists.size(); ++list) {
      const auto from = lists[list].begin();
      into = std::move(from + static_cast<std::ptrdiff_t>(begins[part][list]),
                       from + static_cast<std::ptrdiff_t>(begins[part + 1][list]), into);
    }
    std::stable_sort(whole.begin() + static_cast<std::ptrdiff_t>(places[part]), into, by_name);
  };
  std::atomic<std::size_t> next{0};
  const auto merge_parts = [&](unsigned) {
    for (std::size_t part = next.fetch_add(1); part < parts; part = next.fetch_add(1)) merge_part(part);
  };
  // Where no thread could be started, this one does it all.
  if (parts == 1 || !run_on_threads(static_cast<unsigned>(std::min(threads, parts)), merge_parts)) merge_parts(0);
  lists.clear();
  return whole;
}

namespace {

// Sorted by name; a rule file that several work trees share is named once.
void sort_problems(std::vector<walk_problem>& problems) {
  const auto key = [](const walk_problem& problem) { return std::tie(problem.name, problem.what); };
  std::sort(problems.begin(), problems.end(), [&](const walk_problem& a, const walk_problem& b) { return key(a) < key(b); });
  problems.erase(std::unique(problems.begin(), problems.end(), [&](const walk_problem& a, const walk_problem& b) { return key(a) == key(b); }), problems.end());
}

struct listed_entry {
  std::string name;
  platform::entry_kind kind;
  platform::file_identity identity;
  int error;  // listed, but not to be looked at: its kind is unknown
  std::uint64_t size;
  std::uint32_t links;
};

// Looks at an entry that its folder's listing left unlooked: a regular file whose identity, size
// and links it did not tell. One that cannot be looked at stays as it was listed.
void look_at(platform::folder_handle folder, listed_entry& entry) {
  platform::folder_entry found{entry.name.c_str(), entry.kind, {}};
  int error = 0;
  if (entry.identity.known || !platform::look_at_entry(folder, found, error)) return;
  entry.kind = found.kind;
  entry.identity = found.identity;
  entry.size = found.size;
  entry.links = found.links;
}

// The same for a file listed as regular and not looked at: its identity, size and links.
void look_at(platform::folder_handle folder, tree_entry& file) {
  listed_entry entry{file.base(), platform::entry_kind::regular, {}, 0, 0, 0};
  look_at(folder, entry);
  file.identity = entry.identity;
  file.size = entry.size;
  file.links_for_walk = entry.links;
}

void collect_entry(void* context, const platform::folder_entry& entry) {
  static_cast<std::vector<listed_entry>*>(context)->push_back(
      {entry.name, entry.kind, entry.identity, entry.error, entry.size, entry.links});
}

bool is_ancestor(const std::deque<tree_folder>& folders, std::uint32_t folder, const platform::file_identity& identity) {
  for (std::uint32_t at = folder; at != named_by_path; at = folders[at].parent) {
    if (platform::same_file(folders[at].identity, identity)) return true;
  }
  return false;
}

// Adds a problem for each rule file that could not be read; true where there was one.
bool reported(const std::vector<unreadable_file>& unreadable, std::vector<walk_problem>& problems) {
  for (const unreadable_file& file : unreadable) {
    problems.push_back({file.name, file.reason.empty() ? error_words(file.error) : file.reason});
  }
  return !unreadable.empty();
}

// git keeps its repository there, even where it is a file naming it: never a file of the tree. Where
// the work tree folds case, git takes the name in any case.
bool names_git(const std::string& name, const folder_ignores& rules) {
  if (name == ".git") return true;
  if (!rules.work_tree || !rules.work_tree->fold_case || name.size() != 4 || name[0] != '.') return false;
  return std::equal(name.begin() + 1, name.end(), "git", [](char a, char b) { return (a | 0x20) == b; });
}

// Makes `here` the rules for the folder's entries: a .git makes it the top of a work tree, and
// its .gitignore adds to the rules from above. False where a rule file cannot be read, which
// leaves unknown what to ignore.
bool take_rules(platform::folder_handle handle, const std::string& shown, const std::vector<listed_entry>& entries,
                folder_ignores& here, std::vector<walk_problem>& problems) {
  const auto listed = [&](const char* name) {
    return std::find_if(entries.begin(), entries.end(), [&](const listed_entry& entry) { return entry.name == name; });
  };
  if (const auto git = listed(".git"); git != entries.end() && git->kind != platform::entry_kind::other) {
    std::vector<unreadable_file> unreadable;
    // A .git that is no repository leaves the folder a folder like any other, as git has it.
    if (auto work_tree = work_tree_at(shown.empty() ? "." : shown, unreadable, handle)) {
      here = {std::move(work_tree), nullptr, ""};
    }
    if (reported(unreadable, problems)) return false;
  }
  if (!here.work_tree) return true;
  int error = 0;
  if (const auto rules = listed(".gitignore"); rules != entries.end() && rules->kind == platform::entry_kind::regular &&
                                               !add_gitignore(handle, here.from_top, here.levels, error)) {
    problems.push_back({joined(shown, ".gitignore"), error_words(error)});
    return false;
  }
  return true;
}

// What a backup whose file the run does not take says to its user.
constexpr const char* unclaimed_backup =
    "the original of a file an interrupted conversion left, whose file is not taken: move it back to its "
    "file's name if that file lost it, else remove it";

// The backups, and the starts of backups, that interrupted conversions left: never files of the
// tree. Taken out of `entries`, sorted as they were.
std::vector<std::string> take_out_backups(std::vector<listed_entry>& entries) {
  std::vector<std::string> backups;
  std::erase_if(entries, [&](listed_entry& entry) {
    if (file_conversion::file_of_backup(entry.name).empty()) return false;
    backups.push_back(std::move(entry.name));
    return true;
  });
  return backups;
}

// Lists folders on several threads at once: each takes the next folder from the queue, lists it
// without the lock, and adds what it found under it.
class walk {
 public:
  explicit walk(const walk_rules& rules)
      : rules_(rules), filters_(rules.includes, rules.excludes, rules.exclude_dirs) {}

  tree_listing run(const std::vector<std::string>& paths, bool unnamed, unsigned jobs) {
    for (const std::string& path : paths) take_path(path, unnamed);
    queues_.resize(std::max(jobs, 1U));
    for (std::uint32_t root = 0; root < listing_.folders.size(); ++root) queues_[0].push_back(root);
    queued_folders_ = listing_.folders.size();
    files_of_job_.resize(queues_.size());
    const bool walked = run_on_threads(jobs, [this](unsigned job) {
      // Every descriptor a job opens is closed by it before it ends, the folders its opener holds
      // too: they may as well live in a table of the job's own.
      platform::own_descriptor_table();
      folder_opener opener(listing_.folders, &mutex_, rules_.kept_depth);
      const tree_folder* folder = nullptr;
      std::vector<tree_entry> batch;
      for (;;) {
        if (const std::optional<std::uint32_t> next = take_folder(job, folder, batch, opener)) {
          list(opener, job, *next, *folder);
        } else if (!batch.empty()) {
          take_batch(opener, job, batch);
        } else {
          break;
        }
      }
      // Each job sorts what it found, on its own core; the lists are merged after.
      std::sort(files_of_job_[job].begin(), files_of_job_[job].end(), by_name);
    });
    if (!walked && !listing_.folders.empty()) {
      listing_.problems.push_back({listing_.folders[0].shown.empty() ? "." : listing_.folders[0].shown,
                                   "no thread could be started to walk it"});
    }
    // The PATHs that are files, then what each job found.
    std::sort(listing_.files.begin(), listing_.files.end(), by_name);
    files_of_job_.push_back(std::move(listing_.files));
    listing_.files = merged_by_name(files_of_job_, jobs);
    // Where every file was taken as the walk found it, in a folder met once and under its one
    // name, no two names lead to one file.
    const bool all_taken_once = std::all_of(listing_.files.begin(), listing_.files.end(),
                                            [](const tree_entry& file) { return file.early_job >= 0; });
    if (!all_taken_once || folder_met_again_) keep_each_once(listing_.files);
    sort_problems(listing_.problems);
    listing_.unused_globs = filters_.unused();
    std::sort(listing_.passed_by.begin(), listing_.passed_by.end(),
              [](const passed_entry& a, const passed_entry& b) { return a.name < b.name; });
    return std::move(listing_);
  }

 private:
  void take_path(const std::string& path, bool unnamed) {
    platform::file_identity identity;
    int error = 0;
    const platform::entry_kind kind = platform::kind_of_path(path.c_str(), identity, error);
    if (error != 0) {
      listing_.problems.push_back({path, error_words(error)});
    } else if (kind == platform::entry_kind::folder) {
      // A folder given twice under one name is walked once. Under two names it is walked under
      // each, so that each file below it is then kept under the first of its names.
      const std::string shown = unnamed ? std::string() : path;
      for (const tree_folder& folder : listing_.folders) {
        if (folder.parent == named_by_path && folder.shown == shown && platform::same_file(folder.identity, identity)) {
          return;
        }
      }
      folder_ignores ignores;
      if (rules_.ignore_files) {
        std::vector<unreadable_file> unreadable;
        ignores = ignores_above(path, unreadable);
        if (reported(unreadable, listing_.problems)) return;
      }
      listing_.folders.push_back({named_by_path, path, shown, identity, std::move(ignores)});
    } else if (kind == platform::entry_kind::regular) {
      if (is_own_output(rules_.own_output, identity)) {
        skip(identity);
      } else {
        listing_.files.push_back({path, named_by_path, 0, identity, 0});
      }
    } else {
      listing_.problems.push_back({path, error_words(platform::not_a_regular_file)});
    }
  }

  // The next folder to list, or else the next batch of files to take in `batch`; neither once
  // both queues are empty and no folder is being listed, which could add more. Folders come
  // first, so that the walk stays ahead of the reading.
  std::optional<std::uint32_t> take_folder(unsigned job, const tree_folder*& folder, std::vector<tree_entry>& batch,
                                           folder_opener& opener) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto stopped = [this] { return rules_.stop != nullptr && rules_.stop->load(); };
    queued_.wait(lock, [&] { return queued_folders_ > 0 || !batches_.empty() || in_listing_ == 0 || stopped(); });
    if (stopped() || (queued_folders_ == 0 && batches_.empty())) {
      queued_.notify_all();
      return std::nullopt;
    }
    if (queued_folders_ == 0) {
      batch = std::move(batches_.front());
      batches_.pop_front();
      opener.take_path_under_guard(batch.front().folder);
      return std::nullopt;
    }
    // A job lists the folders it found itself, the last found first: a child or a sibling of the
    // folder it listed last, which its opener still holds the way to. Where it has none left it
    // takes the one another job found first, highest in the tree, so that it goes on below it
    // on its own.
    std::uint32_t next = 0;
    std::deque<std::uint32_t>& own = queues_[job];
    if (!own.empty()) {
      next = own.back();
      own.pop_back();
    } else {
      std::deque<std::uint32_t>& other = *std::find_if(queues_.begin(), queues_.end(),
                                                       [](const std::deque<std::uint32_t>& queue) { return !queue.empty(); });
      next = other.front();
      other.pop_front();
    }
    --queued_folders_;
    ++in_listing_;
    folder = &listing_.folders[next];  // not changed once added, so read without the lock
    opener.take_path_under_guard(next);
    return next;
  }

  void list(folder_opener& opener, unsigned job, std::uint32_t index, const tree_folder& folder) {
    int error = 0;
    const platform::folder_handle handle = opener.open_taken_path(error);
    std::vector<listed_entry> entries;
    // Where the files are taken at once, their open tells what a look at each would.
    const bool listed = handle != platform::no_folder &&
                        platform::list_folder(handle, collect_entry, &entries, error, static_cast<bool>(rules_.take_now));
    std::sort(entries.begin(), entries.end(), [](const listed_entry& a, const listed_entry& b) { return a.name < b.name; });
    const std::string& shown = folder.shown;
    std::vector<walk_problem> problems;
    if (!listed) problems.push_back({shown.empty() ? "." : shown, error_words(error)});
    folder_ignores here = folder.ignores;
    if (listed && rules_.ignore_files && !take_rules(handle, shown, entries, here, problems)) entries.clear();
    const std::vector<std::string> backups = take_out_backups(entries);
    // What the rules decide is decided here, without the lock; what the other jobs' folders
    // decide (a folder met again) under it.
    std::vector<platform::file_identity> ignored;
    std::size_t ignored_unknown = 0;  // entries that could not be looked at, and so have no identity
    std::vector<listed_entry> taken;
    taken.reserve(entries.size());
    std::vector<passed_entry> passed;
    const auto pass_by = [&](const listed_entry& entry, const char* reason, std::string why) {
      if (rules_.explain) passed.push_back({joined(shown, entry.name), reason, std::move(why)});
    };
    for (listed_entry& entry : entries) {
      const bool is_folder = entry.kind == platform::entry_kind::folder;
      if (names_git(entry.name, here)) {
        pass_by(entry, "version_control", "git's repository");
        continue;
      }
      if (entry.error != 0) {
        // What could not be looked at may be a file to convert: passing it by would let --check
        // pass over it. Only where the rules leave it out as a file and as a folder alike is it
        // nothing of the run's.
        const std::string from_top = here.work_tree ? path_from_top(here, entry.name) : "";
        if (!here.work_tree || !is_ignored(here, from_top, false) || !is_ignored(here, from_top, true)) {
          problems.push_back({joined(shown, entry.name), error_words(entry.error)});
        } else {
          ++ignored_unknown;
        }
        continue;
      }
      if (here.work_tree && is_ignored(here, path_from_top(here, entry.name), is_folder)) {
        look_at(handle, entry);  // counted once, however many names lead to it
        ignored.push_back(entry.identity);
        if (rules_.explain) {
          pass_by(entry, "ignored",
                  "ignored by " + described_pattern(pattern_deciding(here, path_from_top(here, entry.name), is_folder)));
        }
        continue;
      }
      const std::string below = filters_.reads_paths() ? joined(folder.below, entry.name) : std::string();
      if (is_folder && version_control_folder(entry.name)) {
        pass_by(entry, "version_control", "a version control folder");
        continue;
      }
      if (is_folder && !filters_.enters_folder(entry.name, below)) {
        if (rules_.explain) pass_by(entry, "excluded", filters_.why_folder_left_out(entry.name, below));
        continue;
      }
      if (entry.kind == platform::entry_kind::regular && !filters_.takes_file(entry.name, below)) {
        if (rules_.explain) pass_by(entry, "excluded", filters_.why_file_left_out(entry.name, below));
        continue;
      }
      if (entry.kind == platform::entry_kind::link) pass_by(entry, "link", "a symbolic link, not followed");
      if (entry.kind == platform::entry_kind::other) pass_by(entry, "special", "not a regular file or folder");
      taken.push_back(std::move(entry));
    }
    std::vector<bool> backed_up(taken.size(), false);
    for (const std::string& backup : backups) {
      const std::string_view file = file_conversion::file_of_backup(backup);
      const auto at = std::lower_bound(taken.begin(), taken.end(), file,
                                       [](const listed_entry& entry, std::string_view name) { return entry.name < name; });
      const bool claimed = at != taken.end() && at->name == file && at->kind == platform::entry_kind::regular;
      if (claimed) backed_up[static_cast<std::size_t>(at - taken.begin())] = true;
      const bool whole = backup == file_conversion::backup_name(file);
      if (!claimed && whole) problems.push_back({joined(shown, backup), unclaimed_backup});
      if (rules_.explain) {
        passed.push_back({joined(shown, backup), "backup",
                          std::string(whole ? "the original " : "the start of the original ") +
                              "that an interrupted conversion left of " + std::string(file)});
      }
    }
    // The files found, made ready before the lock, which the jobs' folders need.
    std::vector<tree_entry> files;
    std::vector<platform::file_identity> passed_files;  // the run's own output: passed by, as links are
    for (std::size_t at = 0; at < taken.size(); ++at) {
      listed_entry& entry = taken[at];
      if (entry.kind != platform::entry_kind::regular) continue;
      // A file with a backup beside it is taken under the lock at once, without the look that
      // would tell what it is.
      if (backed_up[at]) look_at(handle, entry);
      if (is_own_output(rules_.own_output, entry.identity)) {
        passed_files.push_back(entry.identity);
        continue;
      }
      std::string name = joined(shown, entry.name);
      const auto base_at = static_cast<std::uint32_t>(name.size() - entry.name.size());
      files.push_back({std::move(name), index, base_at, entry.identity, entry.size, -1, 0,
                       backed_up[at]});
      files.back().links_for_walk = entry.links;
    }
    // The folders found, and the files split up as they are where this job takes them at once,
    // made ready before the lock too: under it they are only handed over.
    std::vector<tree_folder> found;
    std::vector<platform::file_identity> skipped;  // links and special files
    for (listed_entry& entry : taken) {
      if (entry.kind == platform::entry_kind::folder) {
        folder_ignores below{here.work_tree, here.levels, here.work_tree ? path_from_top(here, entry.name) : ""};
        found.push_back({index, entry.name, joined(shown, entry.name), entry.identity, std::move(below)});
        if (filters_.reads_paths()) found.back().below = joined(folder.below, entry.name);
      } else if (entry.kind != platform::entry_kind::regular) {
        skipped.push_back(entry.identity);
      }
    }
    // This job takes the first batch itself, with the folder open; the rest are queued for any
    // job, after the folders found. A file with other names waits for the end of the walk.
    const std::size_t files_found = files.size();
    std::vector<tree_entry> now;
    std::vector<tree_entry> later;
    std::deque<std::vector<tree_entry>> batches;
    if (rules_.take_now && folder.identity.known) {
      for (tree_entry& file : files) (file.links_for_walk <= 1 ? now : later).push_back(std::move(file));
      const std::vector<std::size_t> ends = turns_by_folder(
          now.size(), [&](std::size_t) { return index; }, [&](std::size_t at) { return now[at].size; }, bytes_per_batch,
          files_per_batch);
      for (std::size_t batch = 1; batch < ends.size(); ++batch) {
        batches.emplace_back(std::make_move_iterator(now.begin() + static_cast<std::ptrdiff_t>(ends[batch - 1])),
                             std::make_move_iterator(now.begin() + static_cast<std::ptrdiff_t>(ends[batch])));
      }
      now.resize(ends.empty() ? 0 : ends.front());
    } else {
      later = std::move(files);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // A file with one name is met under another only where its folder is: the first listing of
    // a folder may take its files at once.
    const bool takes_now = rules_.take_now && folder.identity.known && claimed_.insert(folder.identity).second;
    if (rules_.take_now && !takes_now) folder_met_again_ = true;
    listing_.problems.insert(listing_.problems.end(), problems.begin(), problems.end());
    listing_.passed_by.insert(listing_.passed_by.end(), passed.begin(), passed.end());
    // A folder walked under two names meets its entries twice: each is counted once.
    listing_.ignored += ignored_unknown;
    for (const platform::file_identity& identity : ignored) {
      if (!identity.known || ignored_.insert(identity).second) ++listing_.ignored;
    }
    for (const platform::file_identity& identity : passed_files) skip(identity);
    for (const platform::file_identity& identity : skipped) skip(identity);
    std::size_t handed_over = 0;
    for (tree_folder& below : found) {
      // A folder mounted below itself would be walked for ever.
      if (is_ancestor(listing_.folders, index, below.identity)) {
        skip(below.identity);
        if (rules_.explain) listing_.passed_by.push_back({below.shown, "loop", "the folder it is in, met again"});
        continue;
      }
      queues_[job].push_back(static_cast<std::uint32_t>(listing_.folders.size()));
      ++queued_folders_;
      ++handed_over;
      listing_.folders.push_back(std::move(below));
    }
    if (rules_.folders_found != nullptr) rules_.folders_found->store(listing_.folders.size());
    if (rules_.files_found != nullptr) rules_.files_found->fetch_add(files_found);
    if (takes_now) {
      handed_over += batches.size();
      for (std::vector<tree_entry>& batch : batches) batches_.push_back(std::move(batch));
    }
    --in_listing_;
    const bool last = in_listing_ == 0 && queued_folders_ == 0 && batches_.empty();
    lock.unlock();
    // The jobs waiting for work: as many as there is, or all where the walk has ended.
    if (last || handed_over > 1) {
      queued_.notify_all();
    } else if (handed_over == 1) {
      queued_.notify_one();
    }
    std::vector<tree_entry>& kept = files_of_job_[job];
    const std::size_t first_later = kept.size();
    if (!takes_now) {
      later.insert(later.end(), std::make_move_iterator(now.begin()), std::make_move_iterator(now.end()));
      for (std::vector<tree_entry>& batch : batches) {
        later.insert(later.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
      }
      now.clear();
    }
    kept.insert(kept.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
    if (!now.empty()) take_now(job, now, handle);
    look_at_files_left(job, first_later, handle);
  }

  // The files of this folder, from `first` on in the job's own, that were not taken at once and
  // that its listing left unlooked: looked at now, as the walk looks at every entry, so that the
  // names that lead to one file are known.
  void look_at_files_left(unsigned job, std::size_t first, platform::folder_handle folder) {
    std::vector<tree_entry>& later = files_of_job_[job];
    std::vector<platform::file_identity> own;
    const auto from = later.begin() + static_cast<std::ptrdiff_t>(first);
    later.erase(std::remove_if(from, later.end(), [&](tree_entry& file) {
      if (file.identity.known) return false;
      look_at(folder, file);
      if (!is_own_output(rules_.own_output, file.identity)) return false;
      own.push_back(file.identity);
      return true;
    }), later.end());
    if (own.empty()) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const platform::file_identity& identity : own) skip(identity);
  }

  // Takes a batch of one folder's files as the walk found them, and then adds them to the
  // listing.
  void take_batch(folder_opener& opener, unsigned job, std::vector<tree_entry>& batch) {
    int error = 0;
    const platform::folder_handle handle = opener.open_taken_path(error);
    // A folder that cannot be opened again leaves its files to be taken after the walk, which
    // names the reason for each.
    take_now(job, batch, handle);
  }

  void take_now(unsigned job, std::vector<tree_entry>& files, platform::folder_handle folder) {
    std::vector<platform::file_identity> own_output_met;
    for (tree_entry& file : files) {
      if (folder == platform::no_folder || (rules_.stop != nullptr && rules_.stop->load())) break;
      file_seen seen;
      if (const std::optional<std::uint32_t> place = rules_.take_now(job, file, folder, seen)) {
        file.early_place = *place;
        file.early_job = static_cast<std::int32_t>(job);
      }
      if (!file.identity.known) file.identity = seen.identity;
      if (seen.own_output) own_output_met.push_back(seen.identity);
    }
    // What was not taken, nor opened, is looked at as any entry is.
    std::vector<tree_entry>& kept = files_of_job_[job];
    for (tree_entry& file : files) {
      if (!file.identity.known && folder != platform::no_folder) {
        look_at(folder, file);
        if (is_own_output(rules_.own_output, file.identity)) own_output_met.push_back(file.identity);
      }
      if (!is_own_output(own_output_met, file.identity)) kept.push_back(std::move(file));
    }
    files.clear();
    if (own_output_met.empty()) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const platform::file_identity& identity : own_output_met) skip(identity);
  }

  // Counts a link or special file once, however many of the walked folders lead to it. The
  // caller holds the lock.
  void skip(const platform::file_identity& identity) {
    if (!identity.known || skipped_.insert(identity).second) ++listing_.skipped;
  }

  const walk_rules& rules_;
  const path_filters filters_;
  tree_listing listing_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::vector<std::deque<std::uint32_t>> queues_;  // the folders each job found, still to be listed
  std::size_t queued_folders_ = 0;
  std::deque<std::vector<tree_entry>> batches_;  // files of one folder each, to be taken at once
  std::vector<std::vector<tree_entry>> files_of_job_;  // as each job found them, each job's its own
  std::unordered_set<platform::file_identity, identity_hash, identity_equal> skipped_;
  std::unordered_set<platform::file_identity, identity_hash, identity_equal> ignored_;
  std::unordered_set<platform::file_identity, identity_hash, identity_equal> claimed_;  // folders taken at once
  bool folder_met_again_ = false;  // or met without an identity: its files may be met twice
  unsigned in_listing_ = 0;  // folders being listed, whose entries may add more
};

}  // namespace

tree_listing walk_paths(const std::vector<std::string>& paths, const walk_rules& rules, unsigned jobs) {
  walk walker(rules);
  if (paths.empty()) return walker.run({"."}, true, jobs);
  return walker.run(paths, false, jobs);
}

namespace {

std::string_view base_of(std::string_view path) {
  std::size_t base = path.size();
  while (base > 0 && !platform::is_path_separator(path[base - 1])) --base;
  return path.substr(base);
}

// A backup named in a list is passed by where its file is named too, which finishes or clears it,
// and is the user's to look at where not.
bool is_named_backup(const std::string& name, const std::vector<std::string>& names) {
  const std::string_view base = base_of(name);
  const std::string_view file = file_conversion::file_of_backup(base);
  if (file.empty() || base != file_conversion::backup_name(file)) return false;
  const std::string file_path = name.substr(0, name.size() - base.size()) + std::string(file);
  return std::find(names.begin(), names.end(), file_path) == names.end();
}

}  // namespace

tree_listing list_named_files(const std::vector<std::string>& names,
                              const std::vector<platform::file_identity>& own_output) {
  tree_listing listing;
  for (const std::string& name : names) {
    platform::file_identity identity;
    int error = 0;
    // The file is later opened as the one seen here, by its identity, so that a link put in its
    // place meanwhile cannot lead the write outside what the list names.
    const platform::entry_kind kind = platform::kind_of_named_entry(name.c_str(), identity, error);
    if (error != 0) {
      listing.problems.push_back({name, error_words(error)});
    } else if (kind != platform::entry_kind::regular || is_own_output(own_output, identity)) {
      ++listing.skipped;
    } else if (is_named_backup(name, names)) {
      listing.problems.push_back({name, unclaimed_backup});
    } else if (file_conversion::file_of_backup(base_of(name)).empty()) {
      listing.files.push_back({name, named_by_path, 0, identity, 0, -1, 0, true});
    }
  }
  sort_and_keep_each_once(listing.files);
  sort_problems(listing.problems);
  return listing;
}

bool is_own_output(const std::vector<platform::file_identity>& own_output, const platform::file_identity& identity) {
  return std::any_of(own_output.begin(), own_output.end(),
                     [&](const platform::file_identity& output) { return platform::same_file(output, identity); });
}

folder_opener::~folder_opener() { close_from(0); }

void folder_opener::close_from(std::size_t kept) {
  while (chain_.size() > kept) {
    platform::close_folder(chain_.back().handle);
    chain_.pop_back();
  }
}

void folder_opener::take_path(std::uint32_t folder) {
  std::unique_lock<std::mutex> lock;
  if (guard_ != nullptr) lock = std::unique_lock<std::mutex>(*guard_);
  take_path_under_guard(folder);
}

void folder_opener::take_path_under_guard(std::uint32_t folder) {
  path_.clear();
  for (std::uint32_t at = folder; at != named_by_path; at = folders_[at].parent) {
    path_.push_back({at, folders_[at].name, folders_[at].identity});
  }
  std::reverse(path_.begin(), path_.end());
}

platform::folder_handle folder_opener::open(std::uint32_t folder, int& error) {
  take_path(folder);
  return open_taken_path(error);
}

platform::folder_handle folder_opener::open_taken_path(int& error) {
  std::size_t common = 0;
  while (common < chain_.size() && chain_[common].depth < path_.size() &&
         chain_[common].folder == path_[chain_[common].depth].folder) {
    ++common;
  }
  close_from(common);
  for (std::size_t depth = chain_.empty() ? 0 : chain_.back().depth + 1; depth < path_.size(); ++depth) {
    const step& step = path_[depth];
    platform::folder_handle handle = platform::no_folder;
    if (depth == 0) {
      handle = platform::open_folder(step.name.c_str(), error);
      // The PATH itself is followed, but must still be the folder the walk began in.
      if (handle != platform::no_folder && !platform::same_file(platform::identity_of_folder(handle), step.identity)) {
        platform::close_folder(handle);
        handle = platform::no_folder;
        error = platform::replaced_meanwhile;
      }
    } else {
      handle = platform::open_folder_in(chain_.back().handle, step.name.c_str(), step.identity, error);
    }
    if (handle == platform::no_folder) return platform::no_folder;
    if (chain_.size() >= kept_depth_) {
      platform::close_folder(chain_.back().handle);
      chain_.back() = {step.folder, depth, handle};
    } else {
      chain_.push_back({step.folder, depth, handle});
    }
  }
  return chain_.empty() ? platform::no_folder : chain_.back().handle;
}
