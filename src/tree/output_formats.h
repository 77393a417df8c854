// The reports that CI, editors and scripts read: one line per occurrence as compilers print
// them (`NAME:LINE:COLUMN: message`), GitHub Actions workflow commands, and JSON Lines.
#ifndef QUORVANE_OUTPUT_FORMATS_H_
#define QUORVANE_OUTPUT_FORMATS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "run_counts.h"
#include "tree_file.h"
#include "tree_options.h"

struct report_style {
  output_format format;
  tree_mode mode;
  bool null_ends;  // -0: a NUL follows a name where a `:` would, as grep -Z has it
  bool coloured = false;  // locations in colour, for a terminal
};

// Appends to `out` what `style` reports of one file's result (for a format other than names):
// its occurrences, for a file that changes or would; for JSON an object for every file taken.
void append_file_report(std::string& out, const report_style& style, std::string_view name, const file_result& result);

// Appends what `format` reports of a PATH, folder or list that could not be taken (for github
// an error, for JSON a "problem" object); nothing for names and locations, which leave that to
// standard error.
void append_problem_report(std::string& out, output_format format, std::string_view name, std::string_view what);

// The JSON Lines object for an entry the walk passed by (--verbose).
void append_json_passed_by(std::string& out, std::string_view name, std::string_view reason, std::string_view why);

// The JSON Lines summary object that ends a run's report; `signal` is the one that stopped the
// run, or 0.
void append_json_summary(std::string& out, tree_mode mode, const run_counts& counts, int signal);

// `text` as a JSON value that gives its bytes back: {"text": "..."} where it is UTF-8, else
// {"bytes": "<base64>"}.
void append_json_bytes(std::string& out, std::string_view text);

// A GitHub workflow command's property value and message, escaped as GitHub reads them back.
std::string github_property(std::string_view value);
std::string github_message(std::string_view message);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text);

#endif  // QUORVANE_OUTPUT_FORMATS_H_
