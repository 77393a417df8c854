// What a tree conversion does to one file the walk found: reads it whole under the lock a
// quorvane run takes, and converts it in place as quorvane does, or shows what would change,
// or leaves it alone when nothing would.
#ifndef QUORVANE_TREE_FILE_H_
#define QUORVANE_TREE_FILE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory_budget.h"
#include "platform_handles.h"
#include "prefix_locations.h"
#include "tree_jobs.h"
#include "tree_options.h"
#include "tree_walk.h"

enum class file_result_kind {
  not_started,   // the run was stopped first; the file is untouched
  converted,
  would_change,  // --check and --diff
  unchanged,     // nothing to convert
  binary,        // holds a NUL byte, and was left alone
  failed,
};

struct file_result {
  file_result_kind kind = file_result_kind::not_started;
  std::int64_t insertions = 0;  // made, or that would be made (in a binary file, by -a)
  std::string diff;             // --diff
  std::string failure;          // what went wrong, in words for the user
  std::uint64_t held = 0;       // of the memory budget, by the diff, until it is printed
  bool finished_interrupted = false;  // converted from the backup an interrupted conversion left
  std::vector<prefix_location> locations = {};  // of a file that changes, where the job asks for them
};

// How much of a file's insertions the run prints: their count, only whether there are any, or
// nothing of them. A read goes no further than that asks, once the file is known to change or to
// be binary.
enum class count_shown { exact, whether_any, none };

struct file_job {
  tree_mode mode;
  bool text;  // converts binary files too
  bool sync;  // each backup on the disk before its file changes, and the file before it goes
  memory_budget& budget;
  const std::atomic<bool>& stop;
  bool locate = false;  // finds where each insertion goes, in the files that change
  // True for the file whose output is the next to be printed: it may go past the budget, which
  // the diffs printed after it may hold until then.
  std::function<bool(const tree_entry& file)> first_in_line = {};
  // For --diff: writes part of the diff of the file that is first in line before its result, and
  // whether the diff is coloured. A diff too large to hold is written so, as it is made.
  std::function<void(std::string_view part)> write_ahead = {};
  bool coloured = false;
  // What the run writes to, which a file its folder's listing did not look at may turn out to be.
  const std::vector<platform::file_identity>* own_output = nullptr;
  count_shown changed_count = count_shown::exact;  // of a file that changes (its own, or the summary's total)
  count_shown binary_count = count_shown::exact;   // of a binary file left alone
};

// `folder` is the file's folder, open, or no_folder for a file named by its path; `block` is
// the job's own block for the rewriter's output. For a file its folder's listing did not look at,
// `seen` tells what the open found, and whether the file was left untouched for the walk.
file_result convert_tree_file(const tree_entry& file, platform::folder_handle folder, const file_job& job,
                              std::span<char> block, file_seen* seen = nullptr);

#endif  // QUORVANE_TREE_FILE_H_
