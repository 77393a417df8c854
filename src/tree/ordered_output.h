// What a tree conversion prints, in the order of the files' names whatever order the jobs finish
// them in, through the writer of the run's format, and the counts its summary gives.
#ifndef QUORVANE_ORDERED_OUTPUT_H_
#define QUORVANE_ORDERED_OUTPUT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "memory_budget.h"
#include "output_formats.h"
#include "run_counts.h"
#include "tree_file.h"
#include "tree_walk.h"

struct output_rules {
  // Tells on standard error, in name order among the files, each entry the walk passed by and
  // each binary file left alone.
  bool verbose = false;
  // A job may wait on the budget until its file is next in line (a diff held until printed):
  // each file printed wakes it, also one that gives nothing back.
  bool turns_awaited = false;
};

// Adds what one file's result counts for to the counts of a run, as the summary gives them.
void count_result(run_counts& counts, const file_result& result);

class ordered_output {
 public:
  // What a file's result prints on standard output is `writer`'s; what goes wrong goes to `err`.
  // `stop` is set when standard output's reader has gone (a closed pipe): there is no one left
  // to print to, and the run ends as if stopped by SIGPIPE.
  // What a result holds of `budget` (its diff) is given back once it is printed.
  ordered_output(const std::vector<tree_entry>& files, report_writer& writer, const output_rules& rules,
                 std::FILE* err, std::atomic<bool>& stop, memory_budget* budget = nullptr);

  // Takes the result for files[index], and prints every result that is next in order. Any
  // thread may call it.
  void complete(std::size_t index, file_result result);

  // Prints what has completed and is still held back by one that never will (a run stopped
  // part-way), and returns the counts of the files.
  run_counts finish();

  std::size_t completed() const;

  // For --verbose: the entries the walk passed by, sorted by name, told among the results in
  // name order. They must outlive the output.
  void explain(const std::vector<passed_entry>& passed);

  // Called before and after whatever a result prints, by what shares a terminal with it.
  void share_terminal(std::function<void()> before, std::function<void()> after);

  // True when `file` (one of `files`) is the next whose result is printed.
  bool is_next(const tree_entry& file) const;

  // Writes `text` of the output of the file that is next in line, whose result is not yet in:
  // a diff too large to hold is written by its job as it is made, and its result holds none of it.
  void write_ahead(std::string_view text);

  // True when a write found that standard output's reader has gone.
  bool reader_gone() const;

 private:
  std::uint64_t print(std::size_t index, file_result& result);  // returns what the result held of the budget
  void tell_standard_error(const std::string& name, const file_result& result);
  void explain_passed_before(const std::string* name);
  void notice_closed_reader();

  const std::vector<tree_entry>& files_;
  report_writer& writer_;
  const output_rules rules_;
  std::FILE* out_;
  std::FILE* err_;
  std::atomic<bool>& stop_;
  memory_budget* budget_;
  std::function<void()> before_printing_;
  std::function<void()> after_printing_;
  bool reader_gone_ = false;
  const std::vector<passed_entry>* passed_ = nullptr;
  std::size_t next_passed_ = 0;
  std::unordered_map<std::size_t, file_result> waiting_;  // done, but not yet in their turn
  std::size_t next_ = 0;
  std::size_t completed_ = 0;
  run_counts counts_;
  mutable std::mutex mutex_;
};

#endif  // QUORVANE_ORDERED_OUTPUT_H_
