#include "tree_walk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "error_words.h"
#include "folder_entries.h"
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

// A folder PATH as its files are shown below it: as written, but ending in one separator where it
// ends in several, so that `lib//` shows `lib/x.c` and not `lib//x.c`.
std::string shown_folder(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && platform::is_path_separator(path[end - 1]) && platform::is_path_separator(path[end - 2])) --end;
  return path.substr(0, end);
}

// Keeps each file of a list sorted by name under the first of its names. Where the walk took the
// file at once under a later name, what it found is the first name's.
void keep_each_once(std::vector<tree_entry>& files, std::vector<tree_entry>* dropped = nullptr) {
  std::unordered_map<platform::file_identity, std::size_t, identity_hash, identity_equal> first;
  first.reserve(files.size());
  std::vector<bool> repeated(files.size(), false);
  for (std::size_t at = 0; at < files.size(); ++at) {
    tree_entry& file = files[at];
    if (!file.identity.known) continue;
    const auto [kept, added] = first.try_emplace(file.identity, at);
    if (added) continue;
    repeated[at] = true;
    if (dropped != nullptr) dropped->push_back(file);
    tree_entry& first_name = files[kept->second];
    // The mark of a name dropped goes with the file, and where the mark came from with it.
    if (file.flagged) {
      first_name.flagged = true;
      if (!first_name.flagged_names) first_name.flagged_names = std::make_shared<std::vector<std::string>>();
      first_name.flagged_names->push_back(file.name);
    }
    if (file.early_job >= 0 && first_name.early_job < 0) {
      first_name.early_job = file.early_job;
      first_name.early_place = file.early_place;
    }
  }
  std::size_t at = 0;
  std::erase_if(files, [&](const tree_entry&) { return repeated[at++]; });
}

// A file named as given, a PATH or a list's name, that is a regular file and not the run's own
// output: taken, or passed by as the caller's filter has it. Where the caller filters names, a file
// taken is flagged, as no listing of its folder told what lies beside it.
void admit_named_file(const std::string& name, const platform::file_identity& identity, bool filtered,
                      const filtered_name* passed, tree_listing& listing) {
  if (passed == nullptr) {
    listing.files.push_back({name, named_by_path, 0, identity, 0});
    listing.files.back().flagged = filtered;
    return;
  }
  if (!passed->problem.empty()) listing.problems.push_back({name, passed->problem});
  if (!passed->reason.empty()) listing.passed_by.push_back({name, passed->reason, passed->why});
  if (passed->ignored) ++listing.ignored;
}

// The filtered name at `at`, where the filter passes it by; `next` walks the filter's answer,
// which is in the order of the names.
const filtered_name* passed_at(std::size_t at, const std::vector<filtered_name>& filtered,
                               std::vector<filtered_name>::const_iterator& next) {
  if (next == filtered.end() || next->at != at) return nullptr;
  return &*next++;
}

// A file of a folder met again, which the folder's other listing took at once, that no other
// entry names: that listing kept nothing of it, as it needed nothing, and it is done.
void drop_done_elsewhere(std::vector<tree_entry>& files) {
  std::unordered_map<platform::file_identity, std::size_t, identity_hash, identity_equal> names;
  for (const tree_entry& file : files) {
    if (file.identity.known) ++names[file.identity];
  }
  std::erase_if(files, [&](const tree_entry& file) {
    return file.in_folder_met_again && file.links_for_walk <= 1 && file.identity.known && names[file.identity] == 1;
  });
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

// The same for a file whose identity is not known yet: neither its folder's listing nor an open
// of it told it.
void look_at(platform::folder_handle folder, tree_entry& file) {
  platform::folder_entry found{file.base(), platform::entry_kind::regular, {}};
  int error = 0;
  if (file.identity.known || !platform::look_at_entry(folder, found, error)) return;
  file.identity = found.identity;
  file.size = found.size;
  file.links_for_walk = found.links;
}

// Below this many entries, a folder's are sorted as they are.
constexpr std::size_t entries_sorted_whole = 256;

// A large folder's entries are sorted by their names alone, each then moved once into its place:
// moving whole entries about is most of what sorting them costs.
void sort_by_name(std::vector<listed_entry>& entries) {
  const auto by_entry_name = [](const listed_entry& a, const listed_entry& b) { return a.name < b.name; };
  if (entries.size() < entries_sorted_whole) {
    std::sort(entries.begin(), entries.end(), by_entry_name);
    return;
  }
  std::vector<std::pair<std::string_view, std::size_t>> names;
  names.reserve(entries.size());
  for (std::size_t at = 0; at < entries.size(); ++at) names.emplace_back(entries[at].name, at);
  std::sort(names.begin(), names.end());
  std::vector<listed_entry> sorted;
  sorted.reserve(entries.size());
  for (const auto& [name, at] : names) sorted.push_back(std::move(entries[at]));
  entries = std::move(sorted);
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

// A work tree's index that is there but cannot be read, named once however often it is met.
void warn_of_index(const work_tree_rules& work_tree, std::vector<walk_problem>& warnings) {
  if (!work_tree.unreadable_index.empty()) warnings.push_back({work_tree.unreadable_index, work_tree.index_problem});
}

// Makes `here` the rules for the folder's entries: a .git makes it the top of a work tree, and
// its .gitignore and then its .quorvaneignore, heeded first, add to the rules from above; outside
// a work tree, only the .quorvaneignore. False where a rule file cannot be read, which leaves
// unknown what to ignore. Within a folder a pattern ignores, which is walked only for what git
// tracks, git reads neither, and neither does the walk.
bool take_rules(platform::folder_handle handle, const std::string& shown, const std::vector<listed_entry>& entries,
                folder_ignores& here, std::vector<walk_problem>& problems, std::vector<walk_problem>& warnings) {
  if (!here.ignored_folder.empty()) return true;
  // The entries are sorted by name.
  const auto listed = [&](const char* name) {
    const auto found = std::lower_bound(entries.begin(), entries.end(), std::string_view(name),
                                        [](const listed_entry& entry, std::string_view wanted) { return entry.name < wanted; });
    return found != entries.end() && found->name == name ? found : entries.end();
  };
  if (const auto git = listed(".git"); git != entries.end() && git->kind != platform::entry_kind::other) {
    std::vector<unreadable_file> unreadable;
    // A .git that is no repository leaves the folder a folder like any other, as git has it.
    if (auto work_tree = work_tree_at(shown.empty() ? "." : shown, unreadable, handle)) {
      warn_of_index(*work_tree, warnings);
      here = {std::move(work_tree), nullptr, ""};
    }
    if (reported(unreadable, problems)) return false;
  }
  if (!here.work_tree) return true;
  int error = 0;
  if (const auto rules = listed(".gitignore"); here.work_tree->git && rules != entries.end() &&
                                               rules->kind == platform::entry_kind::regular &&
                                               !add_gitignore(handle, here.from_top, here.levels, error)) {
    problems.push_back({joined(shown, ".gitignore"), error_words(error)});
    return false;
  }
  if (const auto rules = listed(project_ignore_name); rules != entries.end() &&
                                                      rules->kind == platform::entry_kind::regular &&
                                                      !add_project_ignore(handle, here.from_top, here.levels, error)) {
    problems.push_back({joined(shown, project_ignore_name), error_words(error)});
    return false;
  }
  return true;
}

// Lists folders on several threads at once: each takes the next folder from the queue, lists it
// without the lock, and adds what it found under it.
class walk {
 public:
  explicit walk(const walk_rules& rules)
      : rules_(rules), filters_(rules.includes, rules.excludes, rules.exclude_dirs) {}

  tree_listing run(const std::vector<std::string>& paths, bool unnamed, unsigned jobs) {
    const std::vector<filtered_name> filtered =
        rules_.name_filter ? rules_.name_filter(paths) : std::vector<filtered_name>();
    auto next_filtered = filtered.cbegin();
    for (std::size_t at = 0; at < paths.size(); ++at) {
      take_path(paths[at], unnamed, passed_at(at, filtered, next_filtered));
    }
    // A file named among the PATHs may be met again in the walk: what the walk took of them is
    // remembered, so that the file is done once.
    remembers_done_ = !listing_.files.empty();
    queues_.resize(std::max(jobs, 1U));
    for (std::uint32_t root = 0; root < listing_.folders.size(); ++root) queues_[0].push_back(root);
    queued_folders_ = listing_.folders.size();
    files_of_job_.resize(queues_.size());
    done_of_job_.resize(queues_.size());
    done_identities_.resize(queues_.size());
    const bool walked = run_on_threads(jobs, [this](unsigned job) {
      // Every descriptor a job opens is closed by it before it ends, the folders its opener holds
      // too: they may as well live in a table of the job's own. No descriptor crosses from one
      // job to another, nor to the run after the walk; only the threads a job starts itself for
      // one large file share its table, and they end before it goes on. ThreadSanitizer cannot
      // follow such tables: its build keeps the one table (QUORVANE_THREAD_SANITIZE).
      platform::own_descriptor_table();
      folder_opener opener(listing_.folders, &mutex_, rules_.kept_depth);
      try {
        take_work(job, opener);
      } catch (const std::bad_alloc&) {
        // The run stops; the jobs waiting for a folder this one would have listed wake to it.
        note_memory_ran_out();
        { const std::lock_guard<std::mutex> lock(mutex_); }
        queued_.notify_all();
        return;
      }
      // Each job sorts what it found, on its own core; the lists are merged after.
      std::sort(files_of_job_[job].begin(), files_of_job_[job].end(), by_name);
    });
    if (!walked && !listing_.folders.empty()) {
      listing_.problems.push_back({listing_.folders[0].shown.empty() ? "." : listing_.folders[0].shown,
                                   "no thread could be started to walk it"});
    }
    // The PATHs that are files, then what each job found, and the batches a stop left untaken:
    // files listed all the same, which the run counts as not reached.
    std::sort(listing_.files.begin(), listing_.files.end(), by_name);
    files_of_job_.push_back(std::move(listing_.files));
    files_of_job_.push_back(untaken_batches());
    listing_.files = merged_by_name(files_of_job_, jobs);
    // Where every file was taken as the walk found it, in a folder met once and under its one
    // name, no two names lead to one file.
    const bool all_taken_once = std::all_of(listing_.files.begin(), listing_.files.end(),
                                            [](const tree_entry& file) { return file.early_job >= 0; });
    if (remembers_done_) drop_done_already(listing_.files);
    if (folder_met_again_) drop_done_elsewhere(listing_.files);
    if (!all_taken_once || folder_met_again_) {
      keep_each_once(listing_.files, rules_.keep_every_name ? &listing_.other_names : nullptr);
    }
    for (const std::size_t done : done_of_job_) listing_.done_unkept += done;
    sort_problems(listing_.problems);
    sort_problems(listing_.warnings);
    listing_.unused_globs = filters_.unused();
    std::sort(listing_.passed_by.begin(), listing_.passed_by.end(),
              [](const passed_entry& a, const passed_entry& b) { return a.name < b.name; });
    return std::move(listing_);
  }

 private:
  void take_work(unsigned job, folder_opener& opener) {
    const tree_folder* folder = nullptr;
    std::vector<tree_entry> batch;
    bool in_hand = false;
    for (;;) {
      if (const std::optional<std::uint32_t> next = take_folder(job, folder, batch, opener, in_hand)) {
        list(opener, job, *next, *folder);
      } else if (!batch.empty()) {
        take_batch(opener, job, batch);
      } else {
        return;
      }
    }
  }

  // A file take_now kept nothing of, which may be met again under a name among the PATHs: its
  // identity, looked at where take_now's open did not tell it.
  static void remember_done(platform::folder_handle folder, tree_entry& file, std::vector<platform::file_identity>& done) {
    if (!file.identity.known) look_at(folder, file);
    if (file.identity.known) done.push_back(file.identity);
  }

  // The files met under another name too, which the walk took there and kept nothing of: done.
  void drop_done_already(std::vector<tree_entry>& files) {
    std::unordered_set<platform::file_identity, identity_hash, identity_equal> done;
    for (const std::vector<platform::file_identity>& identities : done_identities_) done.insert(identities.begin(), identities.end());
    std::erase_if(files, [&](const tree_entry& file) { return file.early_job < 0 && done.contains(file.identity); });
    done_identities_.clear();
  }

  std::vector<tree_entry> untaken_batches() {
    std::vector<tree_entry> files;
    for (std::vector<tree_entry>& batch : batches_) {
      files.insert(files.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    }
    batches_.clear();
    std::sort(files.begin(), files.end(), by_name);
    return files;
  }

  void take_path(const std::string& path, bool unnamed, const filtered_name* passed) {
    platform::file_identity identity;
    int error = 0;
    const platform::entry_kind kind = platform::kind_of_path(path.c_str(), identity, error);
    if (error != 0) {
      listing_.problems.push_back({path, error_words(error)});
    } else if (kind == platform::entry_kind::folder) {
      // A folder given twice under one name is walked once. Under two names it is walked under
      // each, so that each file below it is then kept under the first of its names.
      const std::string shown = unnamed ? std::string() : shown_folder(path);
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
        if (ignores.work_tree) warn_of_index(*ignores.work_tree, listing_.warnings);
      }
      listing_.folders.push_back({named_by_path, path, shown, identity, std::move(ignores)});
    } else if (kind == platform::entry_kind::regular) {
      if (is_own_output(rules_.own_output, identity)) {
        skip(identity);
      } else {
        admit_named_file(path, identity, static_cast<bool>(rules_.name_filter), passed, listing_);
      }
    } else {
      listing_.problems.push_back({path, error_words(platform::not_a_regular_file)});
    }
  }

  // The next folder to list, or else the next batch of files to take in `batch`; neither once
  // both queues are empty and no folder is being listed nor batch taken, which could add more.
  // Folders come first, so that the walk stays ahead of the reading. `in_hand` is the job's: true
  // while what it took last is still counted as in hand, which this turn of the lock ends.
  std::optional<std::uint32_t> take_folder(unsigned job, const tree_folder*& folder, std::vector<tree_entry>& batch,
                                           folder_opener& opener, bool& in_hand) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (in_hand) --in_hand_;
    in_hand = false;
    const auto stopped = [this] { return (rules_.stop != nullptr && rules_.stop->load()) || memory_ran_out(); };
    queued_.wait(lock, [&] { return queued_folders_ > 0 || !batches_.empty() || in_hand_ == 0 || stopped(); });
    if (stopped() || (queued_folders_ == 0 && batches_.empty())) {
      queued_.notify_all();
      return std::nullopt;
    }
    if (queued_folders_ == 0) {
      batch = std::move(batches_.front());
      batches_.pop_front();
      ++in_hand_;
      in_hand = true;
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
    ++in_hand_;
    in_hand = true;
    folder = &listing_.folders[next];  // not changed once added, so read without the lock
    opener.take_path_under_guard(next);
    return next;
  }

  // What a job found in a folder it listed, made ready before the lock, as the jobs' folders
  // need it: under the lock it is only handed over.
  struct folder_found {
    sorted_entries sorted;
    std::size_t files_found = 0;
    // The files split up as they are where this job takes them at once: the first batch, which it
    // takes itself with the folder open, the others, queued for any job after the folders found,
    // and the files with other names, which wait for the end of the walk.
    std::vector<tree_entry> now = {};
    std::deque<std::vector<tree_entry>> batches = {};
    std::vector<tree_entry> later = {};
    bool met_again = false;  // another listing of the folder took its files at once
  };

  void list(folder_opener& opener, unsigned job, std::uint32_t index, const tree_folder& folder) {
    int error = 0;
    const platform::folder_handle handle = opener.open_taken_path(error);
    folder_found found{sort_out(handle, error, index, folder)};
    settle_files(handle, found.sorted.files, found.sorted.skipped);
    split_for_taking(index, folder, found);
    const bool takes_now = hand_over(job, index, folder, found);
    keep_and_take(job, takes_now, handle, found);
  }

  // Lists the folder and sorts out its entries. What the rules decide is decided here, without
  // the lock; what the other jobs' folders decide (a folder met again) under it.
  sorted_entries sort_out(platform::folder_handle handle, int error, std::uint32_t index,
                          const tree_folder& folder) const {
    std::vector<listed_entry> entries;
    // Where the files are taken at once, their open tells what a look at each would.
    const bool listed = handle != platform::no_folder &&
                        platform::list_folder(handle, collect_entry, &entries, error, static_cast<bool>(rules_.take_now));
    sort_by_name(entries);
    std::vector<walk_problem> problems;
    std::vector<walk_problem> warnings;
    if (!listed) problems.push_back({folder.shown.empty() ? "." : folder.shown, error_words(error)});
    folder_ignores here = folder.ignores;
    if (listed && rules_.ignore_files && !take_rules(handle, folder.shown, entries, here, problems, warnings)) {
      entries.clear();
    }
    const std::vector<filtered_entry> filtered =
        rules_.filter && !entries.empty() ? rules_.filter(entries) : std::vector<filtered_entry>();
    sorted_entries sorted = classify(std::move(entries), filtered, {index, folder, here, filters_, rules_.explain, rules_.keep_every_name});
    sorted.problems.insert(sorted.problems.end(), problems.begin(), problems.end());
    sorted.warnings = std::move(warnings);
    // Counted once, however many names lead to it.
    for (listed_entry& entry : sorted.ignored) look_at(handle, entry);
    return sorted;
  }

  // A flagged file is looked at as it is listed, as the caller may take it without the open that
  // would tell what it is; the run's own output is then passed by, as links are.
  void settle_files(platform::folder_handle handle, std::vector<tree_entry>& files,
                    std::vector<platform::file_identity>& skipped) const {
    std::erase_if(files, [&](tree_entry& file) {
      if (file.flagged) look_at(handle, file);
      if (!is_own_output(rules_.own_output, file.identity)) return false;
      skipped.push_back(file.identity);
      return true;
    });
  }

  // Where files are taken as the walk lists them, and this folder can be told when it is met
  // again, a file that can be met under no other name is taken at once, in batches; the others
  // wait for the end of the walk.
  void split_for_taking(std::uint32_t index, const tree_folder& folder, folder_found& found) const {
    std::vector<tree_entry>& files = found.sorted.files;
    found.files_found = files.size();
    if (!rules_.take_now || !folder.identity.known) {
      found.later = std::move(files);
      return;
    }
    std::vector<tree_entry>& now = found.now;
    for (tree_entry& file : files) (file.links_for_walk <= 1 ? now : found.later).push_back(std::move(file));
    const std::vector<std::size_t> ends = turns_by_folder(
        now.size(), [&](std::size_t) { return index; }, [&](std::size_t at) { return now[at].size; }, bytes_per_batch,
        files_per_batch);
    for (std::size_t batch = 1; batch < ends.size(); ++batch) {
      found.batches.emplace_back(std::make_move_iterator(now.begin() + static_cast<std::ptrdiff_t>(ends[batch - 1])),
                                 std::make_move_iterator(now.begin() + static_cast<std::ptrdiff_t>(ends[batch])));
    }
    now.resize(ends.empty() ? 0 : ends.front());
  }

  // Adds what the folder held to the listing, under the lock, and wakes the jobs waiting for the
  // work it adds; true where this job takes the folder's files at once.
  bool hand_over(unsigned job, std::uint32_t index, const tree_folder& folder, folder_found& found) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A file with one name is met under another only where its folder is: the first listing of
    // a folder may take its files at once.
    const bool takes_now = rules_.take_now && folder.identity.known && claimed_.insert(folder.identity).second;
    if (rules_.take_now && !takes_now) folder_met_again_ = true;
    found.met_again = rules_.take_now && folder.identity.known && !takes_now;
    sorted_entries& sorted = found.sorted;
    listing_.problems.insert(listing_.problems.end(), sorted.problems.begin(), sorted.problems.end());
    listing_.warnings.insert(listing_.warnings.end(), sorted.warnings.begin(), sorted.warnings.end());
    listing_.passed_by.insert(listing_.passed_by.end(), sorted.passed.begin(), sorted.passed.end());
    listing_.links.insert(listing_.links.end(), std::make_move_iterator(sorted.links.begin()),
                          std::make_move_iterator(sorted.links.end()));
    // A folder walked under two names meets its entries twice: each is counted once.
    listing_.ignored += sorted.ignored_unknown;
    for (const listed_entry& entry : sorted.ignored) {
      if (!entry.identity.known || ignored_.insert(entry.identity).second) ++listing_.ignored;
    }
    for (const platform::file_identity& identity : sorted.skipped) skip(identity);
    std::size_t handed_over = queue_folders(job, index, sorted.folders);
    if (rules_.folders_found != nullptr) rules_.folders_found->store(listing_.folders.size());
    if (rules_.files_found != nullptr) rules_.files_found->fetch_add(found.files_found);
    if (takes_now) {
      handed_over += found.batches.size();
      for (std::vector<tree_entry>& batch : found.batches) batches_.push_back(std::move(batch));
    }
    lock.unlock();
    // The jobs waiting for work, as many as there is. The folder stays in hand until this job's
    // next turn of the lock, as its first batch may give files back.
    if (handed_over > 1) {
      queued_.notify_all();
    } else if (handed_over == 1) {
      queued_.notify_one();
    }
    return takes_now;
  }

  // Queues the folders found in the folder `index` on this job, and returns how many. The caller
  // holds the lock.
  std::size_t queue_folders(unsigned job, std::uint32_t index, std::vector<tree_folder>& found) {
    std::size_t queued = 0;
    for (tree_folder& below : found) {
      // A folder mounted below itself would be walked for ever.
      if (is_ancestor(listing_.folders, index, below.identity)) {
        skip(below.identity);
        if (rules_.explain) listing_.passed_by.push_back({below.shown, "loop", "the folder it is in, met again"});
        continue;
      }
      queues_[job].push_back(static_cast<std::uint32_t>(listing_.folders.size()));
      ++queued_folders_;
      ++queued;
      listing_.folders.push_back(std::move(below));
    }
    return queued;
  }

  // Keeps the folder's files that wait for the end of the walk, and takes the first batch where
  // this job takes them at once; where another listing of the folder does, they wait too.
  void keep_and_take(unsigned job, bool takes_now, platform::folder_handle handle, folder_found& found) {
    std::vector<tree_entry>& later = found.later;
    if (!takes_now) {
      later.insert(later.end(), std::make_move_iterator(found.now.begin()), std::make_move_iterator(found.now.end()));
      for (std::vector<tree_entry>& batch : found.batches) {
        later.insert(later.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
      }
      found.now.clear();
      for (tree_entry& file : later) file.in_folder_met_again = found.met_again;
    }
    std::vector<tree_entry>& kept = files_of_job_[job];
    const std::size_t first_later = kept.size();
    kept.insert(kept.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
    look_at_files_left(job, first_later, handle, {});
    if (!found.now.empty()) take_now(job, found.now, handle);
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

  // Hands each file over to the caller's take_now, and keeps them all but the run's own output,
  // which its open may find.
  void take_now(unsigned job, std::vector<tree_entry>& files, platform::folder_handle folder) {
    std::vector<platform::file_identity> own_output_met;
    for (std::size_t at = 0; at < files.size(); ++at) {
      if (folder == platform::no_folder || (rules_.stop != nullptr && rules_.stop->load())) break;
      tree_entry& file = files[at];
      file_seen seen;
      seen.found_length = [this, &files, at](std::uint64_t length) {
        if (length > bytes_per_batch) give_back_after(files, at);
      };
      if (const std::optional<std::uint32_t> place = rules_.take_now(job, file, folder, seen)) {
        file.early_place = *place;
        file.early_job = static_cast<std::int32_t>(job);
      }
      if (!file.identity.known) file.identity = seen.identity;
      if (seen.own_output) own_output_met.push_back(seen.identity);
    }
    std::vector<tree_entry>& kept = files_of_job_[job];
    const std::size_t first = kept.size();
    for (tree_entry& file : files) {
      if (file.early_job >= 0 && file.early_place == nothing_kept) {
        ++done_of_job_[job];
        if (remembers_done_) remember_done(folder, file, done_identities_[job]);
      } else {
        kept.push_back(std::move(file));
      }
    }
    files.clear();
    // What was not taken, nor opened, is looked at as any entry is.
    look_at_files_left(job, first, folder, std::move(own_output_met));
  }

  // The files of a batch after the one at `at`, handed back as a batch of their own, first in
  // line for any job: a file larger than a batch holds would keep them waiting on this job.
  void give_back_after(std::vector<tree_entry>& files, std::size_t at) {
    const auto rest = files.begin() + static_cast<std::ptrdiff_t>(at + 1);
    if (rest >= files.end()) return;
    std::vector<tree_entry> given(std::make_move_iterator(rest), std::make_move_iterator(files.end()));
    files.erase(rest, files.end());
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      batches_.push_front(std::move(given));
    }
    queued_.notify_one();
  }

  // The files of a folder, from `first` on in the job's own, whose identity is not known yet:
  // looked at now, as the walk looks at every entry, so that the names that lead to one file are
  // known. The run's own output among them, which an open may have found already (`own`), is
  // taken out, and counted as skipped.
  void look_at_files_left(unsigned job, std::size_t first, platform::folder_handle folder,
                          std::vector<platform::file_identity> own) {
    std::vector<tree_entry>& files = files_of_job_[job];
    const auto from = files.begin() + static_cast<std::ptrdiff_t>(first);
    files.erase(std::remove_if(from, files.end(),
                               [&](tree_entry& file) {
                                 if (!file.identity.known && folder != platform::no_folder) {
                                   look_at(folder, file);
                                   if (is_own_output(rules_.own_output, file.identity)) own.push_back(file.identity);
                                 }
                                 return is_own_output(own, file.identity);
                               }),
                files.end());
    if (own.empty()) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const platform::file_identity& identity : own) skip(identity);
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
  std::vector<std::size_t> done_of_job_;  // files each job took that left nothing to keep
  // Where a PATH is a file, which the walk may meet again: the identities of those files.
  bool remembers_done_ = false;
  std::vector<std::vector<platform::file_identity>> done_identities_;
  std::unordered_set<platform::file_identity, identity_hash, identity_equal> skipped_;
  std::unordered_set<platform::file_identity, identity_hash, identity_equal> ignored_;
  std::unordered_set<platform::file_identity, identity_hash, identity_equal> claimed_;  // folders taken at once
  bool folder_met_again_ = false;  // or met without an identity: its files may be met twice
  unsigned in_hand_ = 0;  // folders being listed and batches being taken, which may add more
};

}  // namespace

tree_listing walk_paths(const std::vector<std::string>& paths, const walk_rules& rules, unsigned jobs) {
  walk walker(rules);
  if (paths.empty()) return walker.run({"."}, true, jobs);
  return walker.run(paths, false, jobs);
}

tree_listing list_named_files(
    const std::vector<std::string>& names, const std::vector<platform::file_identity>& own_output,
    const std::function<std::vector<filtered_name>(const std::vector<std::string>& names)>& filter) {
  tree_listing listing;
  const std::vector<filtered_name> filtered = filter ? filter(names) : std::vector<filtered_name>();
  auto next_filtered = filtered.cbegin();
  for (std::size_t at = 0; at < names.size(); ++at) {
    const std::string& name = names[at];
    const filtered_name* passed = passed_at(at, filtered, next_filtered);
    platform::file_identity identity;
    int error = 0;
    // The file is later opened as the one seen here, by its identity, so that a link put in its
    // place meanwhile cannot lead the write outside what the list names.
    const platform::entry_kind kind = platform::kind_of_named_entry(name.c_str(), identity, error);
    if (error != 0) {
      listing.problems.push_back({name, error_words(error)});
    } else if (kind != platform::entry_kind::regular || is_own_output(own_output, identity)) {
      ++listing.skipped;
    } else {
      admit_named_file(name, identity, static_cast<bool>(filter), passed, listing);
    }
  }
  sort_and_keep_each_once(listing.files);
  sort_problems(listing.problems);
  std::sort(listing.passed_by.begin(), listing.passed_by.end(),
            [](const passed_entry& a, const passed_entry& b) { return a.name < b.name; });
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
