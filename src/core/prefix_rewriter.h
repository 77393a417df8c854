// The rewriting at the heart of the converter: one forward pass that copies every input byte
// to the output and writes a rule's insertion in front of each occurrence of its pattern.
#ifndef QUORVANE_PREFIX_REWRITER_H_
#define QUORVANE_PREFIX_REWRITER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

inline constexpr std::size_t pattern_size = 6;
inline constexpr std::size_t insertion_size = 2;

struct prefix_rule {
  std::array<char, pattern_size> pattern;      // compared byte for byte, case-sensitively
  std::array<char, insertion_size> insertion;  // written in front of a match
  char guard;  // a match right behind this byte is left alone
};

namespace rule_text {
// The bytes of a string literal without its terminator, which takes no part in matching.
template <std::size_t N>
consteval std::array<char, N - 1> bytes(const char (&text)[N]) {
  std::array<char, N - 1> result{};
  for (std::size_t i = 0; i + 1 < N; ++i) result[i] = text[i];
  return result;
}
}  // namespace rule_text

// The one place the patterns live; everything that finds them is derived from this table.
// Each inserted pair ends in its row's guard, so a second run changes nothing.
inline constexpr std::array<prefix_rule, 3> prefix_rules{{
    {rule_text::bytes("xchat_"), rule_text::bytes("he"), 'e'},
    {rule_text::bytes("xchat-"), rule_text::bytes("he"), 'e'},
    {rule_text::bytes("XCHAT_"), rule_text::bytes("HE"), 'E'},
}};

// Writes the `length` bytes at `input`, with the insertions made, to `output`. Write errors
// are left on the stream for the caller to find with ferror().
void rewrite_prefixes(const char* input, std::int32_t length, std::FILE* output);

// The room the rewriter gathers its output in before it hands it to the stream: large writes
// cost less than many small ones.
inline constexpr std::size_t rewrite_block_size = std::size_t{1} << 20;

// As rewrite_prefixes, gathering the output in `block` (rewrite_block_size bytes or more is best;
// any size works). A caller that must not fail half-way has the block before it starts writing;
// the rewriter then needs no memory of its own.
void rewrite_prefixes(const char* input, std::int32_t length, std::FILE* output, std::span<char> block);

// Writes the converted bytes at `output`, for a caller that shows them instead of writing them,
// and returns the end of what it wrote. `output` has room for `length` bytes and insertion_size
// for each insertion that count_insertions counts.
char* rewrite_prefixes_into(const char* input, std::int32_t length, char* output);

// How many insertions a conversion of the `length` bytes at `input` makes; 0 when it would
// change nothing.
std::int64_t count_insertions(const char* input, std::int32_t length);

// Counts the insertions of an input that comes in parts, one after another, as count_insertions
// counts them in the whole, without holding more than a part at a time: the last bytes of what
// came before are kept, for an occurrence that crosses into the next part and for the guard in
// front of one that begins a part.
class insertion_count {
 public:
  // For a count of one part of an input, taken apart from the counts of the others: `before` is
  // what comes right before the part (its last pattern_size bytes are enough). The counts of the
  // parts add up to the count of the whole: an occurrence that crosses from one part into the
  // next is counted by the next, which sees where it begins.
  void begin_after(const char* before, std::size_t length);
  void add(const char* part, std::int32_t length);
  std::int64_t total() const { return total_; }

 private:
  // An occurrence that began in the last pattern_size - 1 bytes has not ended yet; the byte
  // before them is its guard.
  std::array<char, pattern_size> tail_{};
  std::size_t kept_ = 0;
  std::int64_t total_ = 0;
};

// The ways of finding candidates that rewrite_prefixes may take; all give the same bytes. They
// are named so that tests and benchmarks can hold each fast one to the portable one.
enum class scan_path { portable, sse2, avx2, neon };

// The paths this processor can run: the portable one first, the one rewrite_prefixes takes last.
std::span<const scan_path> available_scan_paths();

// rewrite_prefixes by the given path, which must be one of available_scan_paths().
void rewrite_prefixes_by(scan_path path, const char* input, std::int32_t length,
                         std::FILE* output);

#endif  // QUORVANE_PREFIX_REWRITER_H_
