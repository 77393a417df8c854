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

// A stretch of input offsets, [begin, end), in front of which no insertion is made, as for lines
// a user marks to be kept.
struct input_range {
  std::uint64_t begin;
  std::uint64_t end;
};

// Where a stream's converted bytes go, in order, and the input offset in front of which each
// insertion goes, told in increasing order as the stream decides it, which may be before the
// bytes around it are written; `inserted` may be left null. Plain functions and a context, so that
// the stream ties nobody to the C++ runtime.
struct rewrite_sink {
  void* context = nullptr;
  void (*write)(void* context, const char* bytes, std::size_t count) = nullptr;
  void (*inserted)(void* context, std::uint64_t offset) = nullptr;
};

// The least room a stream gathers its output in; a smaller block given to it is passed over for
// room of this size within the stream.
inline constexpr std::size_t least_rewrite_block = 64;

// The rewriting of an input that comes in blocks of any sizes, one after another, giving the bytes
// a whole-buffer rewrite of all of them gives. The last bytes of a block that could begin a
// pattern are carried, with the byte before them as a guard, until the next block decides them;
// finish hands them over. Nothing is allocated: the output is gathered in the caller's block,
// which outlives the stream, and handed to the sink when the block is full and at the finish.
class prefix_stream {
 public:
  prefix_stream(rewrite_sink sink, std::span<char> block);
  // The stream may gather in room of its own, which a copy would point into.
  prefix_stream(const prefix_stream&) = delete;
  prefix_stream& operator=(const prefix_stream&) = delete;

  // Ranges sorted by offset, apart from each other, that outlive the stream; given before the
  // first block. None by default.
  void keep(std::span<const input_range> ranges);

  void feed(const char* input, std::uint64_t length);
  void finish();

  // The input fed so far, and the insertions decided in it.
  std::uint64_t input_length() const { return carried_at_ + carried_; }
  std::uint64_t insertions() const { return insertions_; }

 private:
  void feed_part(const char* input, std::size_t length);
  void decide_carried(const char* input, std::size_t length);
  void rewrite_part(const char* input, std::size_t end, scan_path path);

  rewrite_sink sink_;
  std::span<char> block_;
  std::size_t gathered_ = 0;
  std::array<char, least_rewrite_block> own_block_{};
  std::array<char, pattern_size - 1> carried_bytes_{};
  std::size_t carried_ = 0;
  std::uint64_t carried_at_ = 0;  // the input offset of the first carried byte
  int before_ = -1;               // the byte in front of the carried ones; -1 at the input's start
  const input_range* next_kept_ = nullptr;
  const input_range* kept_end_ = nullptr;
  std::uint64_t insertions_ = 0;
};

#endif  // QUORVANE_PREFIX_REWRITER_H_
