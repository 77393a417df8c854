// The diff of a conversion of a text of any size: the bytes append_unified_diff gives for the text
// and its conversion, made and written hunk by hunk as the text is read, in a few blocks of
// memory whatever its size.
#ifndef QUORVANE_UNIFIED_DIFF_STREAM_H_
#define QUORVANE_UNIFIED_DIFF_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "prefix_rewriter.h"

// Where the diff reads the text, which it reads once in order and then each hunk's lines again:
// `read_at` fills `into` with up to `size` bytes from `offset` and gives how many it filled,
// fewer only at the end or where the text cannot be read.
struct diff_text {
  std::function<std::int64_t(std::uint64_t offset, char* into, std::size_t size)> read_at;
  std::uint64_t length = 0;
  // Whole lines the conversion leaves as they are (kept_lines), sorted: none of them changes.
  std::span<const input_range> kept = {};
};

// Where the diff goes, in parts of about the block's size, each hunk's end handed on at once;
// coloured as append_coloured_diff colours it, where asked.
struct diff_output {
  std::function<void(std::string_view part)> write;
  bool coloured = false;
};

// Writes the diff that the conversion of `text` makes, its files named `name`, to `output`;
// nothing where the conversion changes nothing. `block_size` is the most it reads at once.
// False where the text could not be read to its length, after what was written until then.
bool write_conversion_diff(std::string_view name, const diff_text& text, const diff_output& output,
                           std::size_t block_size);

#endif  // QUORVANE_UNIFIED_DIFF_STREAM_H_
