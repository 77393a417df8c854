// What the walk makes of one folder's entries once they are listed: which are files of the tree,
// which folders it enters, and which it passes by, ignores or skips, and why. Decided from the
// entries and the rules alone, without the system.
#ifndef QUORVANE_FOLDER_ENTRIES_H_
#define QUORVANE_FOLDER_ENTRIES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ignore_rules.h"
#include "path_filters.h"
#include "platform_handles.h"
#include "tree_walk.h"

// What decides for a folder's entries, besides the entries themselves.
struct folder_context {
  std::uint32_t index;            // the folder's, in the listing
  const tree_folder& folder;      // its printed name and its path below the PATH
  const folder_ignores& ignores;  // with its own .git and .gitignore taken in
  const path_filters& filters;
  bool explain;  // keep each entry passed by, with why
  bool keep_links = false;
};

// A folder's entries, sorted out.
struct sorted_entries {
  std::vector<tree_entry> files;      // regular files, by name
  std::vector<tree_folder> folders;   // to be listed, by name
  std::vector<listed_entry> ignored;  // what git ignores, counted once each by its identity
  std::size_t ignored_unknown = 0;    // ignored entries that could not be looked at, and so have no identity
  std::vector<platform::file_identity> skipped;  // links and special files
  std::vector<tree_entry> links;      // where the context keeps them, by name
  std::vector<passed_entry> passed;   // where the context explains
  std::vector<walk_problem> problems;
  std::vector<walk_problem> warnings;  // what the walk goes on without (tree_listing::warnings)
};

// Sorts out `entries`, sorted by name, of which `filtered` (in their order) are passed by for the
// caller. An ignored file may still have to be looked at for its identity.
sorted_entries classify(std::vector<listed_entry> entries, std::span<const filtered_entry> filtered,
                        const folder_context& context);

// The name printed for `name` within the folder printed as `shown`.
std::string joined(const std::string& shown, const std::string& name);

#endif  // QUORVANE_FOLDER_ENTRIES_H_
