// quorvane-tree [OPTION]... [PATH]...: converts, in place, every file below each PATH that holds
// a prefix to lengthen, with the bytes quorvane gives it, on every core.
//
// Exit status: 0 when every file was converted or needed nothing (with --check or --diff: when
// nothing would change), 1 when --check or --diff found a file that would change, 2 when a file,
// a PATH or the command line failed, and 128 plus the signal's number when a signal stopped the
// run. A signal starts no new file; the files under way are finished first, so that none is
// left half-written.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "backups_beside.h"
#include "error_words.h"
#include "file_conversion.h"
#include "job_plan.h"
#include "memory_budget.h"
#include "name_filters.h"
#include "name_lists.h"
#include "name_renames.h"
#include "ordered_output.h"
#include "output_formats.h"
#include "platform_console.h"
#include "platform_files.h"
#include "platform_handles.h"
#include "platform_paths.h"
#include "platform_process.h"
#include "progress_line.h"
#include "restore_files.h"
#include "run_counts.h"
#include "signal_taker.h"
#include "standard_input.h"
#include "tree_file.h"
#include "tree_jobs.h"
#include "tree_options.h"
#include "tree_walk.h"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "unknown"
#endif

namespace {

constexpr int status_clean = 0;
constexpr int status_would_change = 1;
constexpr int status_trouble = 2;

constexpr const char* usage_line = "Usage: quorvane-tree [OPTION]... [PATH]...\n";

constexpr const char* help_text =
    "Converts, in place, every file below each PATH (the current folder when none is given)\n"
    "that holds one of the name prefixes xchat_, xchat- or XCHAT_, lengthening them as\n"
    "quorvane does. Files that need no change are not written.\n"
    "\n"
    "  -c, --check             write nothing; print the name of each file that would change\n"
    "  -d, --diff              write nothing; print a unified diff of what would change\n"
    "  -l, --list              print the name of each file converted\n"
    "  -0, --null              end each printed name with a NUL byte, not a line end\n"
    "  -j, --jobs=N            convert with N threads (default: one per processor)\n"
    "      --include=GLOB      take only files whose base name matches GLOB (with a '/': whose\n"
    "                          path below the PATH matches it, as in a .gitignore)\n"
    "      --exclude=GLOB      leave out files whose base name (or path) matches GLOB\n"
    "      --exclude-from=FILE leave out files that match a glob of FILE, one a line ('#'\n"
    "                          begins a comment, a '!' line is refused)\n"
    "      --exclude-dir=GLOB  leave out folders whose base name (or path) matches GLOB\n"
    "      --no-ignore         walk what git ignores and .quorvaneignore leaves out too\n"
    "      --force-exclude     leave out the files named as PATHs that the globs or a\n"
    "                          .quorvaneignore leave out, as for a list's names\n"
    "      --files0-from=FILE  convert the files named in FILE, NUL-separated ('-': standard\n"
    "                          input), instead of walking\n"
    "      --rename            lengthen the prefixes in the names of the files, folders and\n"
    "                          links below each PATH too, the deepest first, and lead each\n"
    "                          link to the new name of what it leads to\n"
    "      --restore           put back into each FILE (the PATHs) the original that an\n"
    "                          interrupted conversion left beside it, keeping the file itself\n"
    "      --fsync             put each file's backup on the disk before the file changes, and\n"
    "                          the converted file before its backup is removed\n"
    "      --format=FORMAT     what --check and the conversion print: names (the default),\n"
    "                          locations (NAME:LINE:COLUMN: message), github (workflow\n"
    "                          commands) or json (JSON Lines)\n"
    "      --stdin-name=NAME   the name standard input ('-') is reported under\n"
    "      --color=WHEN        colour --diff and locations: auto (on a terminal, unless\n"
    "                          NO_COLOR is set), always or never\n"
    "  -a, --text              also convert files that look binary (hold a NUL byte)\n"
    "  -q, --quiet             print no summary line\n"
    "  -v, --verbose           name on standard error each entry passed by, and why, and each\n"
    "                          tracked file a pattern would have left out\n"
    "      --help              print this help and exit\n"
    "      --version           print the version and exit\n"
    "\n"
    "A PATH of '-' reads standard input: with --check and --diff it is checked as a file,\n"
    "else its converted bytes are written to standard output.\n"
    "A line holding 'quorvane-tree: keep' is left as it is, and so are the lines from one\n"
    "holding 'quorvane-tree: off' to one holding 'quorvane-tree: on'.\n"
    "Links met in the walk are not followed; .git, .hg and .svn are not entered. Below a git\n"
    "work tree, the walk leaves out what git ignores (.gitignore, .git/info/exclude and the\n"
    "user's excludes file) but takes what git tracks; in and out of work trees, it leaves out\n"
    "what .quorvaneignore files leave out, tracked or not, and so does a list. Files named on\n"
    "the command line are taken, unless --force-exclude.\n"
    "Exit status: 0 when nothing failed (and, with --check or --diff, nothing would change),\n"
    "1 when --check or --diff found a file that would change, 2 when anything failed.\n";

int finish_standard_output(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    (void)std::fprintf(stderr, "quorvane-tree: write error: %s\n", std::strerror(errno));
    return status_trouble;
  }
  return status;
}

int command_line_error(const std::string& error) {
  (void)std::fprintf(stderr, "quorvane-tree: %s\nTry 'quorvane-tree --help' for more information.\n", error.c_str());
  return status_trouble;
}

std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

void print_summary(const run_counts& files, const tree_options& options, const tree_listing& listing, int signal,
                   double seconds) {
  const run_counts counts = with_walk_counts(files, listing);
  const bool showing = options.mode != tree_mode::convert;
  std::string line = "quorvane-tree: ";
  if (signal != 0) line += "interrupted by signal " + std::to_string(signal) + "; ";
  line += std::to_string(counts.converted) + (showing ? " would change, " : " converted, ");
  if (options.rename) line += std::to_string(counts.renamed) + (showing ? " would be renamed, " : " renamed, ");
  if (counts.finished > 0) line += std::to_string(counts.finished) + " of them finishing an interrupted conversion, ";
  line += std::to_string(counts.unchanged) + " unchanged, ";
  line += std::to_string(counts.skipped) + " skipped, ";
  if (counts.ignored > 0) line += std::to_string(counts.ignored) + " ignored, ";
  line += std::to_string(counts.failed) + " failed";
  if (counts.not_reached > 0) line += ", " + std::to_string(counts.not_reached) + " not reached";
  line += "; " + plural(static_cast<std::size_t>(counts.insertions), "insertion", "insertions");
  if (showing) line += " to make";
  char time[32];
  (void)std::snprintf(time, sizeof time, " in %.2f s", seconds);
  line += time;
  if (counts.binary_with_prefixes > 0 && !options.text) {
    line += "; " + plural(counts.binary_with_prefixes, "binary file holds", "binary files hold") +
            " prefixes, which -a would convert";
  }
  (void)std::fprintf(stderr, "%s\n", line.c_str());
}

// Every job's own block for the rewriter, had before any file is touched; fewer jobs where
// memory is short.
std::vector<std::span<char>> write_blocks(unsigned jobs) {
  std::vector<std::span<char>> blocks;
  for (unsigned job = 0; job < jobs; ++job) {
    const std::span<char> block = file_conversion::allocate_write_block();
    if (block.empty()) break;
    blocks.push_back(block);
  }
  return blocks;
}

void end_report(report_writer& report, const run_counts& files, const tree_listing& listing, int signal = 0) {
  report.end(with_walk_counts(files, listing), signal);
}

// A PATH of "-". A signal ends the run as it ends any filter: no file is written.
int run_on_standard_input(const tree_options& options) {
  const auto start = std::chrono::steady_clock::now();
  platform::read_standard_input_as_bytes();
  // Names and locations are lines, ended as every other report's.
  if (options.mode != tree_mode::check || options.null_ends) platform::write_standard_output_as_bytes();
  const std::string name = options.stdin_name.value_or("-");
  held_input input;
  int error = 0;
  // A check needs no more of the input than a block at a time; a diff and a conversion hold it,
  // a long one in a temporary file.
  file_result checked;
  const bool locate = options.format != output_format::names;
  const bool read = options.mode == tree_mode::check ? check_input(stdin, options.text, locate, checked, error)
                                                      : input.read(stdin, error);
  if (!read) {
    (void)std::fprintf(stderr, "quorvane-tree: %s: %s\n", name.c_str(), std::strerror(error));
    return status_trouble;
  }
  if (options.mode == tree_mode::convert) {
    const file_result result = convert_held_to(input, options.text, stdout);
    if (result.kind != file_result_kind::failed) return finish_standard_output(status_clean);
    (void)std::fprintf(stderr, "quorvane-tree: %s: %s\n", name.c_str(), result.failure.c_str());
    return status_trouble;
  }
  // Only named: standard input is opened by no name.
  const std::vector<tree_entry> files{{name, named_by_path, 0, {}}};
  std::atomic<bool> stop{false};
  const std::unique_ptr<report_writer> report = make_report_writer(options, stdout);
  report->begin();
  ordered_output output(files, *report, {.verbose = options.verbose}, stderr, stop);
  const auto write_ahead = [&output](std::string_view part) { output.write_ahead(part); };
  output.complete(0, options.mode == tree_mode::check
                         ? std::move(checked)
                         : examine_held(input, name, options.mode, options.text, locate, write_ahead, options.coloured));
  const run_counts tally = output.finish();
  const tree_listing nothing_walked;
  end_report(*report, tally, nothing_walked);
  int status = tally.failed > 0 ? status_trouble : tally.converted > 0 ? status_would_change : status_clean;
  status = finish_standard_output(status);
  if (!options.quiet) {
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    print_summary(tally, options, nothing_walked, 0, taken.count());
  }
  return status;
}

// A job takes up to this many files of one folder at a time, and no more than they hold in bytes:
// enough that a folder is opened once for most of its files, few enough that the last turns
// spread over every job, and a large file is always a turn of its own.
constexpr std::size_t files_per_turn = 16;
constexpr std::uint64_t bytes_per_turn = std::uint64_t{1} << 20;

// As many jobs as asked for, or one per processor, as far as the limits the run was started
// under let them all hold what they must.
job_plan plan_for(const tree_options& options) {
  // More threads than this only wait for one another.
  constexpr unsigned most_jobs = 256;
  return plan_jobs(std::min(options.jobs != 0 ? options.jobs : platform::processors_available(), most_jobs),
                   platform::raise_descriptor_limit(), platform::address_space_left());
}

// What the run writes to: a list or a diff redirected into the tree must not be taken as a file
// of it while it is written.
std::vector<platform::file_identity> own_output_of_run() {
  std::vector<platform::file_identity> own_output;
  for (std::FILE* stream : {stdout, stderr}) {
    if (const platform::file_identity identity = platform::identity_of(stream); identity.known) own_output.push_back(identity);
  }
  return own_output;
}

// What the steps of a run of the tree share, from the listing of its files to its summary.
struct run_state {
  run_state(const tree_options& run_options, const job_plan& run_plan, memory_budget& run_budget,
            signal_taker& run_signals)
      : options(run_options),
        plan(run_plan),
        signals(run_signals),
        own_output(own_output_of_run()),
        job_rules{options.mode, options.text, options.sync, run_budget, signals.stop(),
                  options.format != output_format::names} {
    // Counts are printed by the summary and by JSON, a binary file's own by JSON alone; the
    // summary and --verbose tell only whether a binary file holds a prefix.
    const bool json = options.format == output_format::json;
    job_rules.changed_count = json || !options.quiet ? count_shown::exact : count_shown::whether_any;
    job_rules.binary_count = json                                 ? count_shown::exact
                             : !options.quiet || options.verbose ? count_shown::whether_any
                                                                 : count_shown::none;
  }

  const tree_options& options;
  const job_plan plan;
  signal_taker& signals;
  const std::vector<platform::file_identity> own_output;
  file_job job_rules;
  std::atomic<std::size_t> folders_found{0};
  std::atomic<std::size_t> files_found{0};
  std::atomic<std::size_t> files_taken{0};  // as the walk found them
  std::optional<progress_line> progress;  // not while a list is read, which may come from the terminal
  tree_listing listing;
  names_filtered forced;  // what --force-exclude left out of the PATHs
  std::unique_ptr<report_writer> report;  // in the format asked for, from the first problem on
  std::vector<std::span<char>> blocks;
  // What the jobs found of the files they took as the walk listed them, each job's in order, and
  // the counts of those that print nothing, of which nothing else is kept.
  std::vector<std::vector<file_result>> taken_in_walk;
  std::vector<run_counts> counted_in_walk;
  rename_plan renames;  // with --rename
  std::vector<rename_failure> names_taken;  // found before the renames, which leave them
};

// The --exclude globs and those of every --exclude-from file; none, once it is said why, where a
// file cannot be read or would negate.
std::optional<std::vector<std::string>> excludes_of(const tree_options& options) {
  std::vector<std::string> excludes = options.excludes;
  for (const std::string& path : options.exclude_from) {
    int error = 0;
    std::size_t negating_line = 0;
    if (read_glob_list(path, excludes, error, negating_line)) continue;
    if (error != 0) {
      (void)std::fprintf(stderr, "quorvane-tree: --exclude-from=%s: %s\n", path.c_str(), std::strerror(error));
    } else {
      (void)std::fprintf(stderr,
                         "quorvane-tree: --exclude-from=%s:%zu: a line beginning with ! cannot take back an exclude; "
                         "write \\! for a glob that begins with !\n",
                         path.c_str(), negating_line);
    }
    return std::nullopt;
  }
  return excludes;
}

// The globs and rule files that leave out names given as they are, with `excludes` as read.
walk_rules rules_for_names(const tree_options& options, std::vector<std::string> excludes) {
  walk_rules rules;
  rules.includes = options.includes;
  rules.excludes = std::move(excludes);
  rules.exclude_dirs = options.exclude_dirs;
  rules.ignore_files = !options.no_ignore;
  return rules;
}

// Takes the files named in the --files0-from list; where they cannot be taken, the status the run
// ends with.
std::optional<int> list_named_in_file(run_state& state) {
  const std::string& list_name = *state.options.files0_from;
  name_list list;
  int error = 0;
  state.signals.set_reading_names(true);
  const bool read = read_name_list(list_name, list, error);
  state.signals.set_reading_names(false);
  if (state.signals.stop().load()) return 128 + state.signals.signal();
  if (!read) {
    (void)std::fprintf(stderr, "quorvane-tree: %s: %s\n", list_name.c_str(), std::strerror(error));
    return status_trouble;
  }
  if (is_list_of_lines(list)) {
    (void)std::fprintf(stderr,
                       "quorvane-tree: %s: no NUL byte in the list: names must end in one "
                       "(git ls-files -z, find -print0)\n",
                       list_name.c_str());
    return status_trouble;
  }
  std::optional<std::vector<std::string>> excludes = excludes_of(state.options);
  if (!excludes) return status_trouble;
  const walk_rules filters = rules_for_names(state.options, std::move(*excludes));
  state.progress.emplace(state.options.mode, state.folders_found, state.files_found, state.files_taken);
  state.listing = list_named_files_but_backups(list.names, state.own_output, &filters);
  for (const std::size_t place : list.empty) {
    state.listing.problems.push_back({list_name + ":" + std::to_string(place), "invalid zero-length file name"});
  }
  return std::nullopt;
}

// True where a file's result, in the names format, prints nothing on either stream.
bool prints_nothing(const file_result& result, bool verbose) {
  const bool told = result.kind == file_result_kind::binary && verbose;
  return result.failure.empty() && !told &&
         (result.kind == file_result_kind::unchanged || result.kind == file_result_kind::binary);
}

// What the walk takes and passes by, what it counts for the progress line, and which files it
// hands over to be taken at once.
walk_rules rules_for_walk(run_state& state, std::vector<std::string> excludes) {
  const tree_options& options = state.options;
  walk_rules rules;
  rules.includes = options.includes;
  rules.excludes = std::move(excludes);
  rules.exclude_dirs = options.exclude_dirs;
  rules.ignore_files = !options.no_ignore;
  rules.explain = options.verbose;
  rules.own_output = state.own_output;
  rules.stop = &state.signals.stop();
  rules.kept_depth = state.plan.kept_folders;
  rules.folders_found = &state.folders_found;
  rules.files_found = &state.files_found;
  rules.filter = backups_among;
  rules.name_filter = backups_named;
  if (options.force_exclude) {
    rules.name_filter = [filters = rules_for_names(options, rules.excludes),
                         &forced = state.forced](const std::vector<std::string>& names) {
      forced = names_left_out(names, filters, true);
      return merged_filters(backups_named(names), std::move(forced.passed));
    };
  }
  // A conversion without --rename still counts the names that hold a prefix, links among them.
  rules.keep_every_name = options.rename || options.mode == tree_mode::convert;
  // Where what is printed of a file is its name alone, its result waits for its turn in the
  // output at little cost: files are then taken as soon as the walk lists their folder, on the
  // job that listed it. A diff, held until printed, waits for its turn before it is made.
  if (options.mode != tree_mode::diff && options.format == output_format::names) {
    state.blocks = write_blocks(state.plan.jobs);
    state.taken_in_walk.resize(state.blocks.size());
    state.counted_in_walk.resize(state.blocks.size());
    state.job_rules.own_output = &state.own_output;
    rules.take_now = [&state, keeps_every_name = rules.keep_every_name](
                         unsigned job, const tree_entry& file, platform::folder_handle folder,
                         file_seen& seen) -> std::optional<std::uint32_t> {
      if (job >= state.blocks.size()) return std::nullopt;
      file_result result = convert_tree_file(file, folder, state.job_rules, state.blocks[job], &seen);
      if (seen.left) return std::nullopt;
      state.files_taken.fetch_add(1);
      // Most files need nothing, and binary ones print nothing but with --verbose: they are only
      // counted, and that needs no room. Where every name is kept, for the renames or for the
      // count of names that hold a prefix, each file keeps its entry.
      if (!keeps_every_name && prints_nothing(result, state.options.verbose)) {
        count_result(state.counted_in_walk[job], result);
        return nothing_kept;
      }
      std::vector<file_result>& taken_in_walk = state.taken_in_walk[job];
      taken_in_walk.push_back(std::move(result));
      return static_cast<std::uint32_t>(taken_in_walk.size() - 1);
    };
  }
  return rules;
}

// Walks below each PATH; where a list of globs cannot be read, the status the run ends with.
std::optional<int> walk_the_paths(run_state& state) {
  std::optional<std::vector<std::string>> excludes = excludes_of(state.options);
  if (!excludes) return status_trouble;
  const walk_rules rules = rules_for_walk(state, std::move(*excludes));
  state.progress.emplace(state.options.mode, state.folders_found, state.files_found, state.files_taken);
  state.listing = walk_paths(state.options.paths, rules, state.plan.jobs);
  // A glob that left out a file named as a PATH was used, whatever the walk met.
  tree_listing& listing = state.listing;
  listing.problems.insert(listing.problems.end(), state.forced.problems.begin(), state.forced.problems.end());
  if (state.options.force_exclude) {
    const std::vector<std::string>& unused = state.forced.unused_globs;
    std::erase_if(listing.unused_globs, [&](const std::string& glob) {
      return std::find(unused.begin(), unused.end(), glob) == unused.end();
    });
  }
  return std::nullopt;
}

// Says on standard error, and in the report, what the walk or the list could not take; true where
// there was anything.
bool report_problems(run_state& state) {
  state.progress->pause();
  // A filter that took nothing leaves a check passing while it checks nothing.
  for (const std::string& glob : state.listing.unused_globs) {
    // `--include=lib/*.c lib` is the usual slip: the glob would need lib/lib/x.c.
    const bool by_path = glob.find('/') != std::string::npos;
    (void)std::fprintf(stderr, "quorvane-tree: warning: %s matched nothing%s\n", glob.c_str(),
                       by_path ? " (a glob with a / matches the path below each PATH, which leaves the PATH out)" : "");
  }
  for (const walk_problem& warning : state.listing.warnings) {
    (void)std::fprintf(stderr, "quorvane-tree: warning: %s: %s; the files it tracks are left to the ignore patterns\n",
                       warning.name.c_str(), warning.what.c_str());
  }
  state.report = make_report_writer(state.options, stdout);
  state.report->begin();
  for (const walk_problem& problem : state.listing.problems) {
    (void)std::fprintf(stderr, "quorvane-tree: %s: %s\n", problem.name.c_str(), problem.what.c_str());
  }
  // The format's report of them follows the words on standard error, where both go to one terminal.
  for (const walk_problem& problem : state.listing.problems) state.report->problem(problem.name, problem.what);
  if (state.options.rename) {
    // A name whose new one is taken keeps it, and no link is led to it: those are failures.
    const bool listed = state.options.files0_from.has_value();
    state.renames = plan_renames(state.listing, listed);
    state.names_taken = taken_names(state.listing, state.renames, state.options.mode != tree_mode::convert);
    if (!state.names_taken.empty()) state.renames = plan_renames(state.listing, listed, state.names_taken);
    state.report->renames_ahead(state.renames);
  }
  state.progress->resume();
  return !state.listing.problems.empty();
}

// Ties the output to the run: what the walk passed by, the diffs that may wait, the progress line
// that shares its terminal.
void connect_output(run_state& state, ordered_output& output) {
  if (state.options.verbose) output.explain(state.listing.passed_by);
  // Only diffs are held past their file's end, by files after one that may be waiting for them.
  if (state.options.mode == tree_mode::diff) {
    state.job_rules.first_in_line = [&output](const tree_entry& file) { return output.is_next(file); };
    state.job_rules.write_ahead = [&output](std::string_view part) { output.write_ahead(part); };
    state.job_rules.coloured = state.options.coloured;
  }
  if (state.progress->drawn_on_a_terminal()) {
    output.share_terminal([&progress = state.progress] { progress->pause(); },
                          [&progress = state.progress] { progress->resume(); });
  }
  const std::size_t done_in_walk = state.listing.done_unkept;
  state.progress->count_files_done(output, state.listing.files.size() + done_in_walk, done_in_walk);
}

// Gives the output what the jobs found of the files the walk took, and returns the files it did
// not take.
std::vector<std::size_t> hand_over_taken_in_walk(run_state& state, ordered_output& output) {
  std::vector<std::size_t> left;
  for (std::size_t index = 0; index < state.listing.files.size(); ++index) {
    const tree_entry& file = state.listing.files[index];
    if (file.early_job < 0) {
      left.push_back(index);
    } else {
      auto& taken = state.taken_in_walk[static_cast<std::size_t>(file.early_job)];
      output.complete(index, std::move(taken[file.early_place]));
    }
  }
  state.taken_in_walk.clear();
  return left;
}

// Takes the files of `left` on the jobs, a folder's files together; false where no thread could be
// started.
bool take_files_left(run_state& state, ordered_output& output, const std::vector<std::size_t>& left) {
  const tree_listing& listing = state.listing;
  const file_job& job_rules = state.job_rules;
  const std::vector<std::span<char>>& blocks = state.blocks;
  std::vector<std::unique_ptr<folder_opener>> openers;
  for (std::size_t job = 0; job < blocks.size(); ++job) {
    openers.push_back(std::make_unique<folder_opener>(listing.folders, nullptr, state.plan.kept_folders));
  }
  const std::vector<std::size_t> turns = turns_by_folder(
      left.size(), [&](std::size_t at) { return listing.files[left[at]].folder; },
      [&](std::size_t at) { return listing.files[left[at]].size; }, bytes_per_turn, files_per_turn);
  return run_jobs(turns, static_cast<unsigned>(blocks.size()), state.signals.stop(), [&](unsigned job, std::size_t at) {
    const std::size_t index = left[at];
    const tree_entry& file = listing.files[index];
    platform::folder_handle folder = platform::no_folder;
    if (file.folder != named_by_path) {
      int error = 0;
      folder = openers[job]->open(file.folder, error);
      if (folder == platform::no_folder) {
        output.complete(index, {file_result_kind::failed, 0, {}, error_words(error)});
        return;
      }
    }
    output.complete(index, convert_tree_file(file, folder, job_rules, blocks[job]));
  });
}

// With --rename, once every file's bytes are done: the names lengthened, or in a check those
// that would be, each reported; those that could not be are failures. Without it, a conversion
// that lengthened references says how many names below still hold a prefix.
void rename_names(run_state& state, run_counts& tally) {
  const tree_options& options = state.options;
  if (!options.rename) {
    const std::size_t holding = options.mode == tree_mode::convert && tally.insertions > 0
                                    ? names_holding_prefixes(state.listing, options.files0_from.has_value())
                                    : 0;
    if (holding > 0) {
      (void)std::fprintf(stderr, "quorvane-tree: %zu %s a prefix and %s kept; --rename lengthens them too\n", holding,
                         holding == 1 ? "name holds" : "names hold", holding == 1 ? "was" : "were");
    }
    return;
  }
  if (options.verbose) {
    for (const kept_link& link : state.renames.kept) {
      (void)std::fprintf(stderr, "quorvane-tree: %s: its target is left as it is: %s\n", link.shown.c_str(), link.why.c_str());
      state.report->passed_by({link.shown, "target_kept", link.why});
    }
  }
  std::vector<rename_failure> failures = state.names_taken;
  if (options.mode == tree_mode::convert) {
    const std::vector<rename_failure> made = make_renames(
        state.listing, state.renames,
        [&](const name_change& change) {
          ++tally.renamed;
          state.report->renamed(change, true);
        },
        state.signals.stop());
    failures.insert(failures.end(), made.begin(), made.end());
  } else {
    for (const name_change& change : state.renames.changes) {
      if (change.leftover) continue;
      ++tally.renamed;
      state.report->renamed(change, false);
    }
  }
  for (const rename_failure& failure : failures) {
    (void)std::fprintf(stderr, "quorvane-tree: %s: %s\n", failure.name.c_str(), failure.what.c_str());
    state.report->problem(failure.name, failure.what);
  }
  tally.failed += failures.size();
}

// The status, once every file is done and what was printed is out, and the summary after it.
int finish_run(run_state& state, ordered_output& output, bool trouble, std::chrono::steady_clock::time_point start) {
  const tree_options& options = state.options;
  run_counts tally = output.finish();
  for (const run_counts& counted : state.counted_in_walk) tally += counted;
  // The renames' messages share the terminal with no progress line.
  state.progress.reset();
  rename_names(state, tally);
  end_report(*state.report, tally, state.listing, state.signals.signal());
  for (const std::span<char> block : state.blocks) file_conversion::release_write_block(block);

  int status = status_clean;
  if (options.mode != tree_mode::convert && (tally.converted > 0 || tally.renamed > 0)) status = status_would_change;
  if (trouble || tally.failed > 0) status = status_trouble;
  // What was printed comes before the summary, also where both go to one terminal. A reader that
  // has gone, as `| head` does, ends the run as SIGPIPE ends other tools, quietly; the number is
  // SIGPIPE's wherever that signal exists.
  constexpr int broken_pipe = 13;
  const int flush_error = std::fflush(stdout) == 0 ? 0 : errno;
  const bool flushed = flush_error == 0 && std::ferror(stdout) == 0;
  const int write_error = state.report->write_error() != 0 ? state.report->write_error() : flush_error;
  const bool reader_gone = output.reader_gone() || (!flushed && write_error == EPIPE);
  // A thread that found no memory stopped the run as a signal would; it is said once, here.
  if (memory_ran_out()) {
    (void)std::fprintf(stderr, "quorvane-tree: %s\n", std::strerror(ENOMEM));
    status = status_trouble;
  }
  if (!flushed && !reader_gone) {
    (void)std::fprintf(stderr, "quorvane-tree: write error: %s\n", std::strerror(write_error != 0 ? write_error : EIO));
    status = status_trouble;
  }
  const int stopping_signal = state.signals.signal();
  const int signal = stopping_signal != 0 ? stopping_signal : reader_gone ? broken_pipe : 0;
  if (!options.quiet) {
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    print_summary(tally, options, state.listing, signal, taken.count());
  }
  return signal != 0 ? 128 + signal : status;
}

// --restore: each FILE's original back in the file. It runs before any signal is held, so that a
// wait for another run's lock can be ended; each write holds them itself.
int restore_files(const tree_options& options) {
  int status = status_clean;
  for (const std::string& path : options.paths) {
    const std::string problem = restore_file(path);
    if (problem.empty()) {
      if (!options.quiet) (void)std::fprintf(stderr, "quorvane-tree: %s: its original is back\n", path.c_str());
      continue;
    }
    (void)std::fprintf(stderr, "quorvane-tree: %s: %s\n", path.c_str(), problem.c_str());
    status = status_trouble;
  }
  return status;
}

int run(const tree_options& options) {
  if (reads_standard_input(options)) return run_on_standard_input(options);
  const auto start = std::chrono::steady_clock::now();
  // Every thread started from here on holds every signal that would end the process; one of
  // them waits for such a signal and asks the jobs to stop.
  platform::hold_termination_signals();
  platform::ignore_file_size_limit();
  // A diff applies byte for byte, and NUL-ended names are read as bytes; every other line ends as
  // the system's console tools end theirs.
  if (options.mode == tree_mode::diff || options.null_ends) platform::write_standard_output_as_bytes();
  const job_plan plan = plan_for(options);
  // Never destroyed: the thread that takes the signals is never joined, and may still wake the
  // budget's waiters at the exit.
  static memory_budget& budget = *new memory_budget(plan.memory_budget);
  static signal_taker& signals = *new signal_taker(budget);
  if (!signals.start()) {
    (void)std::fprintf(stderr, "quorvane-tree: no thread could be started: %s\n", std::strerror(EAGAIN));
    return status_trouble;
  }
  when_memory_runs_out([](void* taker) { static_cast<signal_taker*>(taker)->stop_without_signal(); }, &signals);

  run_state state(options, plan, budget, signals);
  if (const std::optional<int> ended = options.files0_from ? list_named_in_file(state) : walk_the_paths(state)) {
    return *ended;
  }
  bool trouble = report_problems(state);
  if (state.blocks.empty()) {
    state.blocks = write_blocks(
        static_cast<unsigned>(std::min<std::size_t>(plan.jobs, std::max<std::size_t>(1, state.listing.files.size()))));
  }
  if (state.blocks.empty()) {
    (void)std::fprintf(stderr, "quorvane-tree: %s\n", std::strerror(ENOMEM));
    return status_trouble;
  }
  ordered_output output(state.listing.files, *state.report,
                        {.verbose = options.verbose, .turns_awaited = options.mode == tree_mode::diff}, stderr,
                        signals.stop(), &budget);
  connect_output(state, output);
  if (!take_files_left(state, output, hand_over_taken_in_walk(state, output))) {
    (void)std::fprintf(stderr, "quorvane-tree: no thread could be started: %s\n", std::strerror(EAGAIN));
    trouble = true;
  }
  return finish_run(state, output, trouble, start);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!platform::open_standard_descriptors()) return status_trouble;
  platform::show_text_on_consoles();
  argv = platform::command_line_arguments(argc, argv);
  const parsed_tree_options parsed = parse_tree_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) return command_line_error(parsed.error);
  if (parsed.options.help) {
    (void)std::fputs(usage_line, stdout);
    (void)std::fputs(help_text, stdout);
    return finish_standard_output(status_clean);
  }
  if (parsed.options.version) {
    (void)std::fputs("quorvane-tree (Quorvane) " QUORVANE_VERSION "\n", stdout);
    return finish_standard_output(status_clean);
  }
  if (parsed.options.restore) return restore_files(parsed.options);
  tree_options options = parsed.options;
  options.coloured = colours_output(options.colour, platform::standard_output_takes_colour(), std::getenv("NO_COLOR"));
  // The run has a thread of its own, with a stack of the size the jobs have: the main thread's
  // is what the stack limit leaves it, which may be too small even to print a line. Signals are
  // held first, so that none reaches a thread that does not hold them.
  platform::hold_termination_signals();
  struct whole_run {
    const tree_options& options;
    int status;
  } started{options, status_trouble};
  platform::thread* const runner = platform::start_thread(
      [](void* context) {
        auto* self = static_cast<whole_run*>(context);
        // Memory can run out before the jobs start, where an address-space limit leaves little:
        // the run then fails with a message, as it does when a job's file finds none.
        try {
          self->status = run(self->options);
        } catch (const std::bad_alloc&) {
          (void)std::fprintf(stderr, "quorvane-tree: %s\n", std::strerror(ENOMEM));
          self->status = status_trouble;
        }
      },
      &started, job_stack_size);
  if (runner == nullptr) {
    (void)std::fprintf(stderr, "quorvane-tree: no thread could be started: %s\n", std::strerror(EAGAIN));
    return status_trouble;
  }
  platform::join_thread(runner);
  return started.status;
}
