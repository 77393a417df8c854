// What a tree conversion counts, for the summary line and the reports that end with one.
#ifndef QUORVANE_RUN_COUNTS_H_
#define QUORVANE_RUN_COUNTS_H_

#include <cstddef>
#include <cstdint>

#include "tree_walk.h"

struct run_counts {
  std::size_t converted = 0;  // or that would change, in --check and --diff
  std::size_t finished = 0;   // of those converted, from what an interrupted conversion left
  std::size_t unchanged = 0;
  std::size_t skipped = 0;    // binary files, and the links, special files and own output the walk left
  std::size_t binary_with_prefixes = 0;
  std::size_t ignored = 0;    // files and folders that git ignores
  std::size_t failed = 0;     // files, and the PATHs, folders and lists that could not be taken
  std::size_t not_reached = 0;
  std::int64_t insertions = 0;
  std::size_t renamed = 0;    // with --rename: names lengthened, or that would be
};

// Both counts together.
inline run_counts& operator+=(run_counts& counts, const run_counts& more) {
  counts.converted += more.converted;
  counts.finished += more.finished;
  counts.unchanged += more.unchanged;
  counts.skipped += more.skipped;
  counts.binary_with_prefixes += more.binary_with_prefixes;
  counts.ignored += more.ignored;
  counts.failed += more.failed;
  counts.not_reached += more.not_reached;
  counts.insertions += more.insertions;
  return counts;
}

// The counts of the files taken, with what the walk counted as it listed them.
inline run_counts with_walk_counts(run_counts files, const tree_listing& listing) {
  files.skipped += listing.skipped;
  files.ignored += listing.ignored;
  files.failed += listing.problems.size();
  return files;
}

#endif  // QUORVANE_RUN_COUNTS_H_
