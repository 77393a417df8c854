// The reports that CI, editors and scripts read on standard output: names alone (or a unified
// diff), one line per occurrence as compilers print them (`NAME:LINE:COLUMN: message`), GitHub
// Actions workflow commands, and JSON Lines. Each is a writer of its own behind one interface,
// so that the output keeps its order (ordered_output.h) without knowing any of them.
#ifndef QUORVANE_OUTPUT_FORMATS_H_
#define QUORVANE_OUTPUT_FORMATS_H_

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "name_renames.h"
#include "run_counts.h"
#include "tree_file.h"
#include "tree_options.h"
#include "tree_walk.h"

// A set of the kinds of a file's result.
using result_kinds = std::uint32_t;
constexpr result_kinds every_result_kind = ~result_kinds{0};
constexpr result_kinds kinds_of(std::initializer_list<file_result_kind> kinds) {
  result_kinds set = 0;
  for (const file_result_kind kind : kinds) set |= result_kinds{1} << static_cast<unsigned>(kind);
  return set;
}

// What one format writes of a run, to `out`: its beginning, then the entries in the order the
// run reports them (the problems of the walk first, then the files and what was passed by, in
// name order), then its end. A format that is one document opens it in begin() and closes it
// in end(); one of lines writes each entry as it comes. No entry is called for from two threads
// at once.
class report_writer {
 public:
  // `handed`: the kinds of result that file() is given. The output asks it of every file's
  // result, which costs no call through the interface.
  report_writer(std::FILE* out, result_kinds handed) : out_(out), handed_(handed) {}
  report_writer(const report_writer&) = delete;
  report_writer& operator=(const report_writer&) = delete;
  virtual ~report_writer() = default;

  std::FILE* stream() const { return out_; }
  // The system's reason for the first write that failed, or 0: errno later says only what the
  // run did since, a look for a backup or a flush with nothing left to write.
  int write_error() const { return write_error_; }
  bool takes(file_result_kind kind) const { return (handed_ >> static_cast<unsigned>(kind) & 1U) != 0; }
  // Part of a file's output that is written before its result, as a diff too large to hold is.
  void write_ahead(std::string_view text) const { write(text); }

  virtual void begin() {}
  // A PATH, folder or list that could not be taken; standard error has been told already.
  virtual void problem(std::string_view /*name*/, std::string_view /*what*/) {}
  // For --verbose: an entry the walk passed by; standard error has been told already.
  virtual void passed_by(const passed_entry& /*entry*/) {}
  virtual void file(std::string_view name, const file_result& result) = 0;
  // With --rename: what the run renames, told before the first file, for a format that shows
  // the files under their new names.
  virtual void renames_ahead(const rename_plan& /*plan*/) {}
  // With --rename, after the files: an entry renamed (`made`), or that a check would rename.
  virtual void renamed(const name_change& /*change*/, bool /*made*/) {}
  // `counts` are the whole run's; `signal` is the one that stopped it, or 0.
  virtual void end(const run_counts& /*counts*/, int /*signal*/) {}

 protected:
  void write(std::string_view text) const {
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() && write_error_ == 0) write_error_ = errno;
  }

 private:
  std::FILE* out_;
  result_kinds handed_;
  mutable int write_error_ = 0;
};

// The writer of `options.format`, in its mode.
std::unique_ptr<report_writer> make_report_writer(const tree_options& options, std::FILE* out);

// Each format's writer, in a file of its own.
std::unique_ptr<report_writer> names_report(const tree_options& options, std::FILE* out);
std::unique_ptr<report_writer> locations_report(const tree_options& options, std::FILE* out);
std::unique_ptr<report_writer> github_report(const tree_options& options, std::FILE* out);
std::unique_ptr<report_writer> json_report(const tree_options& options, std::FILE* out);

#endif  // QUORVANE_OUTPUT_FORMATS_H_
