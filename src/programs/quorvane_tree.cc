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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "error_words.h"
#include "file_conversion.h"
#include "memory_budget.h"
#include "ordered_output.h"
#include "output_formats.h"
#include "platform_console.h"
#include "platform_files.h"
#include "platform_handles.h"
#include "platform_process.h"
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

// The bytes of whole files held at once: the larger of this and the largest single file.
constexpr std::uint64_t memory_limit = std::uint64_t{1} << 30;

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
    "      --exclude-from=FILE leave out files that match a glob of FILE, one a line\n"
    "      --exclude-dir=GLOB  leave out folders whose base name (or path) matches GLOB\n"
    "      --no-ignore         walk what git ignores too\n"
    "      --files0-from=FILE  convert the files named in FILE, NUL-separated ('-': standard\n"
    "                          input), instead of walking\n"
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
    "  -v, --verbose           name on standard error each entry passed by, and why\n"
    "      --help              print this help and exit\n"
    "      --version           print the version and exit\n"
    "\n"
    "A PATH of '-' reads standard input: with --check and --diff it is checked as a file,\n"
    "else its converted bytes are written to standard output.\n"
    "Links met in the walk are not followed; .git, .hg and .svn are not entered. Below a git\n"
    "work tree, the walk leaves out what git ignores (.gitignore, .git/info/exclude and the\n"
    "user's excludes file); files named on the command line or in a list are always taken.\n"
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

// The names in a --files0-from list, and where one is empty, its place. False, with `error`,
// where it cannot be read.
bool read_name_list(const std::string& path, std::vector<std::string>& names, std::vector<std::size_t>& empty,
                    bool& has_line_end, int& error) {
  std::FILE* list = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (list == nullptr) {
    error = errno;
    return false;
  }
  std::string name;
  bool ended = true;
  has_line_end = false;
  std::size_t count = 0;
  for (int byte = std::fgetc(list); byte != EOF; byte = std::fgetc(list)) {
    ended = byte == '\0';
    if (!ended) {
      has_line_end = has_line_end || byte == '\n';
      name.push_back(static_cast<char>(byte));
      continue;
    }
    ++count;
    if (name.empty()) {
      empty.push_back(count);
    } else {
      names.push_back(std::move(name));
      name.clear();
    }
  }
  if (!ended) names.push_back(std::move(name));
  const bool read = std::ferror(list) == 0;
  if (!read) error = errno;
  if (list != stdin) (void)std::fclose(list);
  return read;
}

// The globs of an --exclude-from file, one a line (LF or CR LF); blank lines hold none. False,
// with `error`, where it cannot be read.
bool read_glob_list(const std::string& path, std::vector<std::string>& globs, int& error) {
  std::FILE* list = std::fopen(path.c_str(), "rb");
  if (list == nullptr) {
    error = errno;
    return false;
  }
  std::string line;
  const auto take = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) globs.push_back(line);
    line.clear();
  };
  for (int byte = std::fgetc(list); byte != EOF; byte = std::fgetc(list)) {
    if (byte == '\n') {
      take();
    } else {
      line.push_back(static_cast<char>(byte));
    }
  }
  take();
  const bool read = std::ferror(list) == 0;
  if (!read) error = errno;
  (void)std::fclose(list);
  return read;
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

// A count of what the run has done, redrawn in place on a terminal from a second after the start:
// during the walk, the folders and files found so far and the files taken as they were found;
// then the files done. Whatever else is
// printed while it is drawn is printed between pause and resume, which clear the line first
// and draw it again after, so that no name or message is ever written onto it.
class progress_line {
 public:
  progress_line(const std::atomic<std::size_t>& folders, const std::atomic<std::size_t>& files,
                const std::atomic<std::size_t>& taken)
      : folders_(folders), files_(files), taken_(taken) {
    if (platform::error_output_is_terminal()) {
      drawer_ = platform::start_thread([](void* self) { static_cast<progress_line*>(self)->draw_until_done(); }, this,
                                       job_stack_size);
    }
  }
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;
  ~progress_line() { clear(); }

  bool drawn_on_a_terminal() const { return drawer_ != nullptr; }

  void count_files_done(const ordered_output& output, std::size_t total) {
    total_.store(total);
    output_.store(&output);
  }

  void pause() {
    mutex_.lock();
    erase();
  }
  void resume() { mutex_.unlock(); }

  void clear() {
    done_.store(true);
    if (drawer_ == nullptr) return;
    platform::join_thread(drawer_);
    drawer_ = nullptr;
    const std::lock_guard<std::mutex> lock(mutex_);
    erase();
  }

 private:
  void erase() {
    if (drawn_ > 0) (void)std::fprintf(stderr, "\r%*s\r", drawn_, "");
    drawn_ = 0;
  }

  void draw_until_done() {
    const auto start = std::chrono::steady_clock::now();
    while (!done_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (done_.load() || std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) continue;
      // Counted before the line is held: the output's own lock is taken while it is.
      char text[128];
      if (const ordered_output* output = output_.load()) {
        (void)std::snprintf(text, sizeof text, "quorvane-tree: %zu of %zu files", output->completed(), total_.load());
      } else {
        (void)std::snprintf(text, sizeof text, "quorvane-tree: walking: %zu folders, %zu of %zu files", folders_.load(),
                            taken_.load(), files_.load());
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      const int width = static_cast<int>(std::strlen(text));
      (void)std::fprintf(stderr, "\r%s%*s", text, std::max(0, drawn_ - width), "");
      drawn_ = std::max(drawn_, width);
      (void)std::fflush(stderr);
    }
  }

  const std::atomic<std::size_t>& folders_;
  const std::atomic<std::size_t>& files_;
  const std::atomic<std::size_t>& taken_;
  std::atomic<const ordered_output*> output_{nullptr};
  std::atomic<std::size_t> total_{0};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  int drawn_ = 0;
  platform::thread* drawer_ = nullptr;  // none where no thread could be had: no progress is drawn
};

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
  platform::write_standard_output_as_bytes();
  const std::string name = options.stdin_name.value_or("-");
  std::string bytes;
  int error = 0;
  if (!read_all_input(stdin, bytes, error)) {
    (void)std::fprintf(stderr, "quorvane-tree: %s: %s\n", name.c_str(), std::strerror(error));
    return status_trouble;
  }
  if (options.mode == tree_mode::convert) {
    const file_result result = convert_input_to(bytes, options.text, stdout);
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
  output.complete(0, examine_input(bytes, name, options.mode, options.text, options.format != output_format::names));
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

// Descriptors beside the jobs' own: the three standard ones, and those the reading of git's
// configuration and the run's start take.
constexpr std::uint64_t descriptors_beside_jobs = 12;
// What a job holds beside its open folders: a file read, its lock, the same file for writing and
// the handle its original is put back through; or, in the walk, a listing and a rule file.
constexpr std::uint64_t descriptors_per_job = 4;
constexpr std::size_t folders_kept_per_job = 8;

// Where a file the walk took needed nothing, in place of where its result is kept.
constexpr std::uint32_t found_unchanged = UINT32_MAX;

// A job takes up to this many files of one folder at a time, and no more than they hold in bytes:
// enough that a folder is opened once for most of its files, few enough that the last turns
// spread over every job, and a large file is always a turn of its own.
constexpr std::size_t files_per_turn = 16;
constexpr std::uint64_t bytes_per_turn = std::uint64_t{1} << 20;

// The address space a job takes beside the files: its stack, its write block and the heap the
// C library sets up for its thread; and what the run takes beside its jobs.
constexpr std::uint64_t address_space_per_job = job_stack_size + (std::uint64_t{65} << 20);
constexpr std::uint64_t address_space_beside_jobs = std::uint64_t{96} << 20;

// The jobs, the folders each keeps open and the memory budget, sized so that what they hold fits
// in the limits the run was started under: a file must never be lost to a descriptor limit that
// fewer jobs would have kept to, nor fail for memory it could have waited for.
struct job_plan {
  unsigned jobs;
  std::size_t kept_folders;
  std::uint64_t memory_budget;
};

job_plan plan_jobs(unsigned wanted, std::uint64_t descriptors, std::uint64_t address_space) {
  job_plan plan{wanted, folders_kept_per_job, memory_limit};
  if (descriptors != UINT64_MAX) {
    const std::uint64_t free = descriptors > descriptors_beside_jobs ? descriptors - descriptors_beside_jobs : 0;
    const std::uint64_t fitting = free / (folders_kept_per_job + descriptors_per_job);
    if (fitting >= 1) {
      plan.jobs = static_cast<unsigned>(std::min<std::uint64_t>(plan.jobs, fitting));
    } else {
      plan = {1, static_cast<std::size_t>(free > descriptors_per_job ? free - descriptors_per_job : 1), memory_limit};
    }
  }
  if (address_space != UINT64_MAX) {
    // Each job needs its own room and at least as much again for the files it holds; half of
    // what is left once the jobs have theirs holds the files, the other half what a conversion
    // or a diff makes of them. A file larger than that is still let in alone.
    const std::uint64_t free = address_space > address_space_beside_jobs ? address_space - address_space_beside_jobs : 0;
    plan.jobs = static_cast<unsigned>(std::clamp<std::uint64_t>(free / (2 * address_space_per_job), 1, plan.jobs));
    const std::uint64_t taken = std::uint64_t{plan.jobs} * address_space_per_job;
    plan.memory_budget = std::min(memory_limit, free > taken ? (free - taken) / 2 : 0);
  }
  return plan;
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
  // More threads than this only wait for one another.
  constexpr unsigned most_jobs = 256;
  const job_plan plan = plan_jobs(std::min(options.jobs != 0 ? options.jobs : platform::processors_available(), most_jobs),
                                  platform::raise_descriptor_limit(), platform::address_space_left());
  const unsigned jobs = plan.jobs;
  static std::atomic<bool> stop{false};
  static std::atomic<int> stopping_signal{0};
  // Never destroyed: the thread that waits for signals may still wake its waiters at the exit.
  static memory_budget& budget = *new memory_budget(plan.memory_budget);
  // While the list of names is read nothing has been taken up, and a signal ends the run at
  // once: a list from a terminal or from a FIFO without a writer would otherwise keep it waiting.
  static std::mutex phase;
  static bool reading_names = false;
  // Every signal is taken, the later ones too: the first one decides the status. The thread is
  // never joined; it ends with the process.
  static platform::thread* const signal_taker = platform::start_thread(
      [](void*) {
        for (;;) {
          const int signal = platform::wait_for_termination_signal();
          {
            const std::lock_guard<std::mutex> lock(phase);
            int none = 0;
            (void)stopping_signal.compare_exchange_strong(none, signal);
            stop.store(true);
            if (reading_names) std::_Exit(128 + stopping_signal.load());
          }
          budget.wake_all();
        }
      },
      nullptr, job_stack_size);
  if (signal_taker == nullptr) {
    (void)std::fprintf(stderr, "quorvane-tree: no thread could be started: %s\n", std::strerror(EAGAIN));
    return status_trouble;
  }

  bool trouble = false;
  static std::atomic<std::size_t> folders_found{0};
  static std::atomic<std::size_t> files_found{0};
  static std::atomic<std::size_t> files_taken{0};  // as the walk found them
  std::optional<progress_line> progress;  // not while a list is read, which may come from the terminal
  std::vector<platform::file_identity> own_output;
  for (std::FILE* stream : {stdout, stderr}) {
    if (const platform::file_identity identity = platform::identity_of(stream); identity.known) own_output.push_back(identity);
  }
  tree_listing listing;
  file_job job_rules{options.mode, options.text, options.sync, budget, stop, options.format != output_format::names};
  std::vector<std::span<char>> blocks;
  // What the jobs found of the files they took as the walk listed them, each job's in order.
  std::vector<std::vector<file_result>> taken_in_walk;
  if (options.files0_from) {
    std::vector<std::string> names;
    std::vector<std::size_t> empty;
    bool has_line_end = false;
    int error = 0;
    const auto set_reading = [](bool now) {
      const std::lock_guard<std::mutex> lock(phase);
      reading_names = now;
    };
    set_reading(true);
    const bool read = read_name_list(*options.files0_from, names, empty, has_line_end, error);
    set_reading(false);
    if (stop.load()) return 128 + stopping_signal.load();
    const char* list_name = options.files0_from->c_str();
    if (!read) {
      (void)std::fprintf(stderr, "quorvane-tree: %s: %s\n", list_name, std::strerror(error));
      return status_trouble;
    }
    // A list of lines (git ls-files without -z) would be taken for one long name.
    if (names.size() == 1 && empty.empty() && has_line_end) {
      (void)std::fprintf(stderr,
                         "quorvane-tree: %s: no NUL byte in the list: names must end in one "
                         "(git ls-files -z, find -print0)\n",
                         list_name);
      return status_trouble;
    }
    progress.emplace(folders_found, files_found, files_taken);
    listing = list_named_files(names, own_output);
    for (const std::size_t place : empty) {
      listing.problems.push_back({std::string(list_name) + ":" + std::to_string(place), "invalid zero-length file name"});
    }
  } else {
    std::vector<std::string> excludes = options.excludes;
    for (const std::string& path : options.exclude_from) {
      int error = 0;
      if (!read_glob_list(path, excludes, error)) {
        (void)std::fprintf(stderr, "quorvane-tree: %s: %s\n", path.c_str(), std::strerror(error));
        return status_trouble;
      }
    }
    walk_rules rules;
    rules.includes = options.includes;
    rules.excludes = excludes;
    rules.exclude_dirs = options.exclude_dirs;
    rules.ignore_files = !options.no_ignore;
    rules.explain = options.verbose;
    rules.own_output = own_output;
    rules.stop = &stop;
    rules.kept_depth = plan.kept_folders;
    rules.folders_found = &folders_found;
    rules.files_found = &files_found;
    // Where what is printed of a file is its name alone, its result waits for its turn in the
    // output at little cost: files are then taken as soon as the walk lists their folder, on the
    // job that listed it. A diff, held until printed, waits for its turn before it is made.
    if (options.mode != tree_mode::diff && options.format == output_format::names) {
      blocks = write_blocks(jobs);
      taken_in_walk.resize(blocks.size());
      job_rules.own_output = &own_output;
      rules.take_now = [&](unsigned job, const tree_entry& file, platform::folder_handle folder,
                           file_seen& seen) -> std::optional<std::uint32_t> {
        if (job >= blocks.size()) return std::nullopt;
        file_result result = convert_tree_file(file, folder, job_rules, blocks[job], &seen);
        if (seen.left) return std::nullopt;
        files_taken.fetch_add(1);
        // Most files need nothing, and that needs no room.
        if (result.kind == file_result_kind::unchanged && result.failure.empty()) return found_unchanged;
        taken_in_walk[job].push_back(std::move(result));
        return static_cast<std::uint32_t>(taken_in_walk[job].size() - 1);
      };
    }
    progress.emplace(folders_found, files_found, files_taken);
    listing = walk_paths(options.paths, rules, jobs);
  }
  progress->pause();
  // A filter that took nothing leaves a check passing while it checks nothing.
  for (const std::string& glob : listing.unused_globs) {
    (void)std::fprintf(stderr, "quorvane-tree: warning: %s matched nothing\n", glob.c_str());
  }
  const std::unique_ptr<report_writer> report = make_report_writer(options, stdout);
  report->begin();
  for (const walk_problem& problem : listing.problems) {
    (void)std::fprintf(stderr, "quorvane-tree: %s: %s\n", problem.name.c_str(), problem.what.c_str());
    trouble = true;
  }
  // The format's report of them follows the words on standard error, where both go to one terminal.
  for (const walk_problem& problem : listing.problems) report->problem(problem.name, problem.what);
  progress->resume();

  if (blocks.empty()) {
    blocks = write_blocks(static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(1, listing.files.size()))));
  }
  if (blocks.empty()) {
    (void)std::fprintf(stderr, "quorvane-tree: %s\n", std::strerror(ENOMEM));
    return status_trouble;
  }
  std::vector<std::unique_ptr<folder_opener>> openers;
  for (std::size_t job = 0; job < blocks.size(); ++job) {
    openers.push_back(std::make_unique<folder_opener>(listing.folders, nullptr, plan.kept_folders));
  }

  ordered_output output(listing.files, *report,
                        {.verbose = options.verbose, .turns_awaited = options.mode == tree_mode::diff}, stderr, stop,
                        &budget);
  if (options.verbose) output.explain(listing.passed_by);
  // Only diffs are held past their file's end, by files after one that may be waiting for them.
  if (options.mode == tree_mode::diff) {
    job_rules.first_in_line = [&output](const tree_entry& file) { return output.is_next(file); };
  }
  if (progress->drawn_on_a_terminal()) {
    output.share_terminal([&progress] { progress->pause(); }, [&progress] { progress->resume(); });
  }
  progress->count_files_done(output, listing.files.size());
  bool ran = true;
  {
    std::vector<std::size_t> left;  // the files the walk did not take
    for (std::size_t index = 0; index < listing.files.size(); ++index) {
      const tree_entry& file = listing.files[index];
      if (file.early_job < 0) {
        left.push_back(index);
      } else if (file.early_place == found_unchanged) {
        output.complete(index, {file_result_kind::unchanged, 0, {}, {}});
      } else {
        auto& taken = taken_in_walk[static_cast<std::size_t>(file.early_job)];
        output.complete(index, std::move(taken[file.early_place]));
      }
    }
    taken_in_walk.clear();
    const std::vector<std::size_t> turns = turns_by_folder(
        left.size(), [&](std::size_t at) { return listing.files[left[at]].folder; },
        [&](std::size_t at) { return listing.files[left[at]].size; }, bytes_per_turn, files_per_turn);
    ran = run_jobs(turns, static_cast<unsigned>(blocks.size()), stop, [&](unsigned job, std::size_t at) {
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
  if (!ran) {
    (void)std::fprintf(stderr, "quorvane-tree: no thread could be started: %s\n", std::strerror(EAGAIN));
    trouble = true;
  }
  const run_counts tally = output.finish();
  end_report(*report, tally, listing, stopping_signal.load());
  progress.reset();
  openers.clear();
  for (const std::span<char> block : blocks) file_conversion::release_write_block(block);

  int status = status_clean;
  if (options.mode != tree_mode::convert && tally.converted > 0) status = status_would_change;
  if (trouble || tally.failed > 0) status = status_trouble;
  // What was printed comes before the summary, also where both go to one terminal. A reader that
  // has gone, as `| head` does, ends the run as SIGPIPE ends other tools, quietly; the number is
  // SIGPIPE's wherever that signal exists.
  constexpr int broken_pipe = 13;
  const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  const bool reader_gone = output.reader_gone() || (!flushed && errno == EPIPE);
  if (!flushed && !reader_gone) {
    (void)std::fprintf(stderr, "quorvane-tree: write error: %s\n", std::strerror(errno));
    status = status_trouble;
  }
  const int signal = stopping_signal.load() != 0 ? stopping_signal.load() : reader_gone ? broken_pipe : 0;
  if (!options.quiet) {
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    print_summary(tally, options, listing, signal, taken.count());
  }
  return signal != 0 ? 128 + signal : status;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!platform::open_standard_descriptors()) return status_trouble;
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
