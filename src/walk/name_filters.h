// What leaves out a name given as it is, a list's or one the command line names: the globs of
// --include, --exclude and --exclude-dir, and the project's .quorvaneignore files. A name is
// matched as written, without a leading "./": its base name, the path it gives, and each folder
// it passes through, as the walk would meet them below the folder the name starts in.
#ifndef QUORVANE_NAME_FILTERS_H_
#define QUORVANE_NAME_FILTERS_H_

#include <string>
#include <vector>

#include "tree_walk.h"

struct names_filtered {
  std::vector<filtered_name> passed;    // in the order of the names, each with why
  std::vector<walk_problem> problems;   // the rule files that could not be read
  std::vector<std::string> unused_globs;  // "--include=GLOB" for each glob that matched no name
};

// The names that `rules` leave out: by the globs, and where rules.ignore_files, by the
// .quorvaneignore files (see project_rules_of). A name whose folder's rule file cannot be read
// is passed by, as the walk passes by such a folder's entries, and that file named a problem.
// With `files_only`, as for PATHs, a name that is no regular file is left to the walk.
names_filtered names_left_out(const std::vector<std::string>& names, const walk_rules& rules, bool files_only = false);

// The two filters' answers as one, in the order of the names; at one place, `first` decides.
std::vector<filtered_name> merged_filters(std::vector<filtered_name> first, std::vector<filtered_name> second);

#endif  // QUORVANE_NAME_FILTERS_H_
