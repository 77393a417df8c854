/*
 * Picks the writer for the format a run asks for; a value with no case of its own gets the names
 * writer.
 */
#include "output_formats.h"

std::unique_ptr<report_writer> make_report_writer(const tree_options& options, std::FILE* out) {
  switch (options.format) {
    case output_format::names:
      break;
    case output_format::locations:
      return locations_report(options, out);
    case output_format::github:
      return github_report(options, out);
    case output_format::json:
      return json_report(options, out);
  }
  return names_report(options, out);
}
