// Where a conversion would insert: the line and column of each occurrence, for reports that a
// compiler's error parser, an editor or a CI log reads. Found only for files that change, after
// the fast count has said they do.
#ifndef QUORVANE_PREFIX_LOCATIONS_H_
#define QUORVANE_PREFIX_LOCATIONS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "prefix_rewriter.h"

struct prefix_location {
  std::int64_t line;    // from 1
  std::int64_t column;  // from 1, in bytes, as GNU tools count it
  const prefix_rule* rule;
};

// Each occurrence the rewriter would lengthen in `bytes`, in order: as many as count_insertions
// counts. A line ends at LF, so a CR before it is the last byte of its line.
std::vector<prefix_location> find_prefix_locations(std::string_view bytes);

// The pattern as found, and as the conversion leaves it: "xchat_" and "hexchat_".
std::string_view found_text(const prefix_rule& rule);
std::string converted_text(const prefix_rule& rule);

#endif  // QUORVANE_PREFIX_LOCATIONS_H_
