// The tree command's command line: which mode, which files, how many jobs.
#ifndef QUORVANE_TREE_OPTIONS_H_
#define QUORVANE_TREE_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

#include "output_colour.h"

enum class tree_mode { convert, check, diff };

// How the files that change (or would) are reported on standard output; see output_formats.h.
enum class output_format { names, locations, github, json };

struct tree_options {
  tree_mode mode = tree_mode::convert;
  bool list = false;        // in the convert mode, name each file converted
  bool null_ends = false;   // end printed names with NUL instead of a line end
  bool text = false;        // convert files that look binary too
  bool quiet = false;       // no summary line
  bool verbose = false;     // name each entry passed by, and why
  bool help = false;
  bool version = false;
  unsigned jobs = 0;        // 0: as many as the processors this process may use
  std::vector<std::string> includes;
  std::vector<std::string> excludes;
  std::vector<std::string> exclude_dirs;
  std::vector<std::string> exclude_from;  // files of --exclude globs, one a line
  bool no_ignore = false;   // walk what git ignores too
  bool force_exclude = false;  // the globs and .quorvaneignore leave out files named as PATHs too
  bool restore = false;     // puts each FILE's original back from its backup, the PATHs being the FILEs
  bool rename = false;      // lengthen the prefixes in the names below each PATH too
  bool sync = false;        // --fsync: each backup on the disk before its file changes, the file before it goes
  std::optional<std::string> files0_from;
  std::vector<std::string> paths;  // a lone "-" among them is standard input
  output_format format = output_format::names;
  std::optional<std::string> stdin_name;  // the name standard input is reported under
  colour_choice colour = colour_choice::automatic;
  bool coloured = false;  // what `colour` comes to for this run's standard output
};

// True when the run converts standard input, its one PATH being "-".
bool reads_standard_input(const tree_options& options);

// Either the options, or the one line that says what is wrong with the command line.
struct parsed_tree_options {
  tree_options options;
  std::string error;
};

// Reads the arguments after the program's name, as GNU tools read theirs: options and paths in
// any order, short options bundled (-cl0, -j4), long ones abbreviated where unambiguous, their
// values after `=` or as the next argument, and `--` ending the options.
parsed_tree_options parse_tree_options(const std::vector<std::string>& arguments);

#endif  // QUORVANE_TREE_OPTIONS_H_
