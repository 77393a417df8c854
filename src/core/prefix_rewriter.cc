#include "prefix_rewriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

// The vector scans need the GNU vector extensions, which GCC and Clang both have. SSE2 is part of
// every x86-64 processor and NEON of every AArch64 one; AVX2 is looked for at run time.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define QUORVANE_SSE2_SCAN 1
#include <immintrin.h>
#elif (defined(__GNUC__) || defined(__clang__)) && defined(__aarch64__) && defined(__ARM_NEON)
#define QUORVANE_NEON_SCAN 1
#include <arm_neon.h>
#endif

// How candidates are found. A candidate is an offset i, with i + pattern_size <= length, whose
// byte is the first byte of some pattern and whose byte i + last_offset is the last byte of some
// pattern. Every match of a rule is a candidate, and each candidate is confirmed against
// prefix_rules before anything is inserted. Every path visits every candidate, in increasing
// order, and nothing else: the paths differ in speed, never in what they find. None reads a byte
// at or past the input's length.

namespace {

constexpr std::size_t last_offset = pattern_size - 1;

// The distinct bytes that the patterns hold at one offset, derived from prefix_rules.
struct byte_set {
  std::array<char, prefix_rules.size()> bytes{};
  std::size_t count = 0;
  // Set when the set is exactly two bytes that differ in this one bit, as a letter's two cases
  // do: a vector then tests for both with one comparison.
  unsigned char fold = 0;
};

constexpr unsigned char single_bit_difference(char a, char b) {
  const auto difference = static_cast<unsigned char>(static_cast<unsigned char>(a) ^ static_cast<unsigned char>(b));
  return (difference & (difference - 1)) == 0 ? difference : 0;
}

constexpr byte_set pattern_bytes_at(std::size_t offset) {
  byte_set set;
  for (const prefix_rule& rule : prefix_rules) {
    bool seen = false;
    for (std::size_t k = 0; k < set.count; ++k) seen = seen || set.bytes[k] == rule.pattern[offset];
    if (!seen) set.bytes[set.count++] = rule.pattern[offset];
  }
  if (set.count == 2) set.fold = single_bit_difference(set.bytes[0], set.bytes[1]);
  return set;
}

constexpr byte_set first_bytes = pattern_bytes_at(0);
constexpr byte_set last_bytes = pattern_bytes_at(last_offset);

constexpr std::array<bool, 256> membership(const byte_set& set) {
  std::array<bool, 256> is_member{};
  for (std::size_t k = 0; k < set.count; ++k) is_member[static_cast<unsigned char>(set.bytes[k])] = true;
  return is_member;
}

constexpr std::array<bool, 256> is_first_byte = membership(first_bytes);
constexpr std::array<bool, 256> is_last_byte = membership(last_bytes);

// Candidates start in [from, end), where end + last_offset is the input's length. The visitor
// goes in and comes back by value, so that its state can live in registers during the scan.
template <class Visit>
Visit visit_candidates_portable(const char* input, std::int32_t from, std::int32_t end, Visit visit) {
  for (; from < end; ++from) {
    if (is_first_byte[static_cast<unsigned char>(input[from])] &&
        is_last_byte[static_cast<unsigned char>(input[from + last_offset])]) {
      visit(from);
    }
  }
  return visit;
}

// Calls visit for each candidate flagged in `hits`, where each input byte from offset base on
// takes `bits_per_byte` bits and a candidate's bits are all set.
template <int bits_per_byte, class Visit>
void visit_hits(std::uint64_t hits, std::int32_t base, Visit& visit) {
  if constexpr (bits_per_byte == 4) hits &= 0x8888888888888888U;  // one bit a byte is enough
  for (; hits != 0; hits &= hits - 1) visit(base + __builtin_ctzll(hits) / bits_per_byte);
}

#if QUORVANE_SSE2_SCAN || QUORVANE_NEON_SCAN

// The round for 16-byte vectors, written once with the compiler's vector extensions for SSE2 and
// NEON; only the step from a vector of 0 and -1 bytes to a bit mask differs between the two.
using bytes16 = std::int8_t __attribute__((vector_size(16)));

bytes16 load16(const char* p) {
  bytes16 block;
  std::memcpy(&block, p, sizeof block);
  return block;
}

// Tests 16 bytes at once for the bytes of a set. Its vectors are made once, before a scan, so
// that the compiler keeps them in registers rather than reading them from memory every round.
class byte_matcher16 {
 public:
  explicit byte_matcher16(const byte_set& set) : set_(set) {
    for (std::size_t k = 0; k < set.count; ++k) wanted_[k] = bytes16{} + static_cast<std::int8_t>(set.bytes[k] | set.fold);
    fold_ = bytes16{} + static_cast<std::int8_t>(set.fold);
  }

  // Byte k all ones where byte k of `block` is in the set.
  bytes16 operator()(bytes16 block) const {
    if (set_.fold != 0) return (block | fold_) == wanted_[0];
    bytes16 hits = block == wanted_[0];
    for (std::size_t k = 1; k < set_.count; ++k) hits |= block == wanted_[k];
    return hits;
  }

 private:
  const byte_set& set_;
  std::array<bytes16, prefix_rules.size()> wanted_{};
  bytes16 fold_{};
};

#if QUORVANE_SSE2_SCAN
struct sse2_masks {
  static constexpr int bits_per_byte = 1;
  static std::uint64_t bits(bytes16 v) { return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(v))); }
};
#endif

#if QUORVANE_NEON_SCAN
// NEON has no byte mask: narrowing each 16-bit lane by four bits keeps four bits of every byte.
struct neon_masks {
  static constexpr int bits_per_byte = 4;
  static std::uint64_t bits(bytes16 v) {
    const uint8x8_t narrowed = vshrn_n_u16(vreinterpretq_u16_s8(v), 4);
    return vget_lane_u64(vreinterpret_u64_u8(narrowed), 0);
  }
};
#endif

// Four blocks a round, tested together: most rounds find nothing.
template <class Masks, class Visit>
Visit visit_candidates_16(const char* input, std::int32_t from, std::int32_t end, Visit visit) {
  constexpr std::int32_t width = 16;
  constexpr std::ptrdiff_t step = width;
  const byte_matcher16 first(first_bytes);
  const byte_matcher16 last(last_bytes);
  // Byte k all ones: offset p + k is a candidate.
  const auto candidates = [&](const char* p) { return first(load16(p)) & last(load16(p + last_offset)); };
  for (; end - from >= 4 * width; from += 4 * width) {
    const char* p = input + from;
    const bytes16 a = candidates(p);
    const bytes16 b = candidates(p + step);
    const bytes16 c = candidates(p + 2 * step);
    const bytes16 d = candidates(p + 3 * step);
    if (Masks::bits(a | b | c | d) == 0) continue;
    if constexpr (Masks::bits_per_byte == 1) {
      visit_hits<1>(Masks::bits(a) | Masks::bits(b) << width | Masks::bits(c) << 2 * width | Masks::bits(d) << 3 * width,
                    from, visit);
    } else {
      visit_hits<Masks::bits_per_byte>(Masks::bits(a), from, visit);
      visit_hits<Masks::bits_per_byte>(Masks::bits(b), from + width, visit);
      visit_hits<Masks::bits_per_byte>(Masks::bits(c), from + 2 * width, visit);
      visit_hits<Masks::bits_per_byte>(Masks::bits(d), from + 3 * width, visit);
    }
  }
  return visit_candidates_portable(input, from, end, visit);
}

#endif  // QUORVANE_SSE2_SCAN || QUORVANE_NEON_SCAN

#if QUORVANE_SSE2_SCAN

__attribute__((target("avx2"))) __m256i matches_any_32(__m256i block, const byte_set& set) {
  if (set.fold != 0) {
    const auto fold = static_cast<char>(set.fold);
    return _mm256_cmpeq_epi8(_mm256_or_si256(block, _mm256_set1_epi8(fold)),
                             _mm256_set1_epi8(static_cast<char>(set.bytes[0] | fold)));
  }
  __m256i hits = _mm256_setzero_si256();
  for (std::size_t k = 0; k < set.count; ++k) {
    hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(block, _mm256_set1_epi8(set.bytes[k])));
  }
  return hits;
}

__attribute__((target("avx2"))) __m256i candidates_32(const char* p) {
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + last_offset));
  return _mm256_and_si256(matches_any_32(first, first_bytes), matches_any_32(last, last_bytes));
}

__attribute__((target("avx2"))) std::uint64_t mask_32(__m256i candidates) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(candidates));
}

// The round of the 16-byte scan on vectors twice as wide. It is written out again, with the
// instructions named, because the compilers will not build a vector-extension body for AVX2 inside
// code that must also run without it.
template <class Visit>
__attribute__((target("avx2"))) Visit visit_candidates_avx2(const char* input, std::int32_t from,
                                                            std::int32_t end, Visit visit) {
  constexpr std::int32_t width = 32;
  constexpr std::ptrdiff_t step = width;
  for (; end - from >= 4 * width; from += 4 * width) {
    const char* p = input + from;
    const __m256i a = candidates_32(p);
    const __m256i b = candidates_32(p + step);
    const __m256i c = candidates_32(p + 2 * step);
    const __m256i d = candidates_32(p + 3 * step);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    if (!_mm256_testz_si256(any, any)) {
      const std::uint64_t low = mask_32(a) | mask_32(b) << width;
      const std::uint64_t high = mask_32(c) | mask_32(d) << width;
      visit_hits<1>(low, from, visit);
      visit_hits<1>(high, from + 2 * width, visit);
    }
  }
  return visit_candidates_16<sse2_masks>(input, from, end, visit);
}

#endif  // QUORVANE_SSE2_SCAN

template <class Visit>
Visit visit_candidates(scan_path path, const char* input, std::int32_t end, Visit visit) {
#if QUORVANE_SSE2_SCAN
  if (path == scan_path::avx2) return visit_candidates_avx2(input, 0, end, visit);
  if (path == scan_path::sse2) return visit_candidates_16<sse2_masks>(input, 0, end, visit);
#elif QUORVANE_NEON_SCAN
  if (path == scan_path::neon) return visit_candidates_16<neon_masks>(input, 0, end, visit);
#endif
  (void)path;
  return visit_candidates_portable(input, 0, end, visit);
}

// Stands for the byte in front of an input's first one, which has none and so no guard.
constexpr int no_byte = -1;

// The rule whose pattern stands at offset i, unless its guard stands right in front of it; in
// front of offset 0 stands `before`, a byte's value or no_byte.
const prefix_rule* rule_at(const char* input, std::int32_t i, int before = no_byte) {
  for (const prefix_rule& rule : prefix_rules) {
    if (std::memcmp(input + i, rule.pattern.data(), pattern_size) == 0) {
      const int in_front = i > 0 ? static_cast<unsigned char>(input[i - 1]) : before;
      return in_front == static_cast<unsigned char>(rule.guard) ? nullptr : &rule;
    }
  }
  return nullptr;
}

// Spans of up to this many bytes are copied as this many, in one move; the block keeps room for
// what such a copy writes past a span's end.
constexpr std::size_t short_span = 8;

// The least block the writer can gather in holds a short span's copy and an insertion.
static_assert(least_rewrite_block >= short_span + pattern_size + insertion_size);

// Where the gathered output goes: a stream, or a string for a caller that shows it.
struct stream_sink {
  std::FILE* output;
  // Errors stay on the stream, for the caller to find. After the first one nothing more is
  // written, so that a write which succeeds again later cannot leave a gap in the output. An
  // empty input has no bytes to point at.
  void write(const char* bytes, std::size_t count) const {
    if (count > 0 && std::ferror(output) == 0) (void)std::fwrite(bytes, 1, count, output);
  }
};

struct memory_sink {
  char* next;
  void write(const char* bytes, std::size_t count) {
    if (count > 0) std::memcpy(next, bytes, count);
    next += count;
  }
};

// Gathers the output into large blocks, so that the sink gets a few large writes instead of
// two small ones per insertion. Spans too long for a block go to the sink straight from the
// input, uncopied. The block lies outside the writer, so that the compiler may keep the writer
// in registers across the copies into the block. There is no destructor on purpose: one would
// tie the program to the C++ runtime's unwinding support, which it otherwise does without.
template <class Sink>
class block_writer {
 public:
  // The last short_span bytes of the block are the room a short span's copy may write past its end.
  // `gathered` bytes are in the block already, from an earlier part of the same output.
  block_writer(Sink sink, std::span<char> block, std::size_t gathered = 0)
      : sink_(sink), block_(block.data()), size_(block.size() - short_span), next_(block.data() + gathered) {}

  // Hands over `count` bytes and then an insertion, with one test for room.
  void put(const char* bytes, std::size_t count, const std::array<char, insertion_size>& insertion) {
    if (count + insertion_size > room()) {
      flush();
      if (count + insertion_size > size_) {
        sink_.write(bytes, count);
        count = 0;
      }
    }
    // Prefixes back to back leave spans of a few bytes, each worth less than a call to memcpy.
    // A span ends where a pattern begins, so the input holds pattern_size bytes after it, and a
    // span of at least short_span - pattern_size bytes may be copied as short_span bytes.
    if (count - (short_span - pattern_size) <= pattern_size) {
      std::memcpy(next_, bytes, short_span);
    } else {
      std::memcpy(next_, bytes, count);
    }
    std::memcpy(next_ + count, insertion.data(), insertion_size);
    next_ += count + insertion_size;
  }

  // Hands over what is gathered and then the last `count` bytes, straight from the input.
  Sink finish(const char* bytes, std::size_t count) {
    flush();
    sink_.write(bytes, count);
    return sink_;
  }

  // Gathers `count` bytes with no insertion after them, for output that goes on later.
  void append(const char* bytes, std::size_t count) {
    if (count > room()) {
      flush();
      if (count > size_) {
        sink_.write(bytes, count);
        return;
      }
    }
    if (count > 0) std::memcpy(next_, bytes, count);
    next_ += count;
  }

  std::size_t gathered() const { return static_cast<std::size_t>(next_ - block_); }

  void flush() {
    sink_.write(block_, gathered());
    next_ = block_;
  }

 private:
  std::size_t room() const { return static_cast<std::size_t>(block_ + size_ - next_); }

  Sink sink_;
  char* block_;
  std::size_t size_;
  char* next_;
};

// What a pass over a whole input knows of its edges: nothing before it, nothing kept, nobody to
// tell. Everything folds away at compile time.
struct whole_input {
  static constexpr int before() { return no_byte; }
  static constexpr bool allows(std::int32_t /*offset*/) { return true; }
  static constexpr void inserted(std::int32_t /*offset*/) {}
};

// What a pass over one part of a stream knows where nothing is kept and nobody is told: the byte
// in front of the part. Its own type, so that the common case carries no more state through the
// scan than the whole-buffer pass.
struct unmarked_part {
  int in_front;
  std::uint64_t insertions = 0;

  int before() const { return in_front; }
  static constexpr bool allows(std::int32_t /*offset*/) { return true; }
  void inserted(std::int32_t /*offset*/) { ++insertions; }
};

// What a pass over one part of a stream knows: the byte in front of the part, where the part lies
// in the whole input, the ranges kept from insertions and whom to tell of each insertion.
struct stream_part {
  int in_front;
  std::uint64_t base;
  const input_range* next_kept;
  const input_range* kept_end;
  rewrite_sink sink;
  std::uint64_t insertions = 0;

  int before() const { return in_front; }

  // The candidates come in increasing order, so the ranges behind one are behind every later one.
  bool allows(std::int32_t offset) {
    const std::uint64_t at = base + static_cast<std::uint64_t>(offset);
    while (next_kept != kept_end && next_kept->end <= at) ++next_kept;
    return next_kept == kept_end || at < next_kept->begin;
  }

  void inserted(std::int32_t offset) {
    ++insertions;
    if (sink.inserted != nullptr) sink.inserted(sink.context, base + static_cast<std::uint64_t>(offset));
  }
};

// What one pass has written so far, and what it writes for each candidate.
template <class Sink, class Edges = whole_input>
class rewrite_pass {
 public:
  rewrite_pass(const char* input, block_writer<Sink> writer, Edges edges = {})
      : input_(input), writer_(writer), edges_(edges) {}

  void operator()(std::int32_t i) {
    if (const prefix_rule* rule = rule_at(input_, i, edges_.before()); rule != nullptr && edges_.allows(i)) {
      writer_.put(input_ + copied_, static_cast<std::size_t>(i - copied_), rule->insertion);
      copied_ = i;
      edges_.inserted(i);
    }
  }

  Sink finish(std::int32_t length) { return writer_.finish(input_ + copied_, static_cast<std::size_t>(length - copied_)); }

  // Gathers what is left up to `end`, for a stream whose output goes on after it.
  block_writer<Sink> stop_at(std::int32_t end) {
    writer_.append(input_ + copied_, static_cast<std::size_t>(end - copied_));
    return writer_;
  }

  const Edges& edges() const { return edges_; }

 private:
  const char* input_;
  std::int32_t copied_ = 0;  // the bytes before it have been handed to the writer
  block_writer<Sink> writer_;
  Edges edges_;
};

// Returns the sink as the pass leaves it.
template <class Sink>
Sink rewrite_into(scan_path path, const char* input, std::int32_t length, Sink sink, std::span<char> block) {
  rewrite_pass<Sink> pass(input, block_writer<Sink>(sink, block));
  if (length >= static_cast<std::int32_t>(pattern_size)) {
    pass = visit_candidates(path, input, length - static_cast<std::int32_t>(last_offset), pass);
  }
  return pass.finish(length);
}

// Rewrites into a block of its own where one can be had, else into a small one on the stack: the
// output is the same, in more writes.
template <class Sink>
void rewrite_with_own_block(scan_path path, const char* input, std::int32_t length, Sink sink) {
  char* const block = static_cast<char*>(std::malloc(rewrite_block_size));
  if (block != nullptr) {
    rewrite_into(path, input, length, sink, {block, rewrite_block_size});
    std::free(block);
    return;
  }
  std::array<char, 4096> small;
  rewrite_into(path, input, length, sink, small);
}

struct insertion_counter {
  const char* input;
  std::int64_t count = 0;
  void operator()(std::int32_t i) { count += rule_at(input, i) != nullptr ? 1 : 0; }
};

// A stream's sink, as the block writer takes it.
struct callback_sink {
  rewrite_sink sink;
  void write(const char* bytes, std::size_t count) const {
    if (count > 0) sink.write(sink.context, bytes, count);
  }
};

// Rewrites input[0, end), gathering after the `gathered` bytes in the block, and gives back how
// many are gathered then and the edges as the pass leaves them.
template <class Edges>
std::pair<std::size_t, Edges> rewrite_part_by(scan_path path, const char* input, std::int32_t end, callback_sink sink,
                                              std::span<char> block, std::size_t gathered, Edges edges) {
  rewrite_pass<callback_sink, Edges> pass(input, block_writer<callback_sink>(sink, block, gathered), edges);
  if (end > 0) pass = visit_candidates(path, input, end, pass);
  const std::size_t now_gathered = pass.stop_at(end).gathered();
  return {now_gathered, pass.edges()};
}

// The stream takes its blocks in parts the scan's 32-bit offsets can hold.
constexpr std::size_t largest_part = std::size_t{1} << 30;

}  // namespace

std::span<const scan_path> available_scan_paths() {
#if QUORVANE_SSE2_SCAN
  static constexpr std::array<scan_path, 3> all{scan_path::portable, scan_path::sse2, scan_path::avx2};
  return std::span(all).first(__builtin_cpu_supports("avx2") ? 3 : 2);
#elif QUORVANE_NEON_SCAN
  static constexpr std::array<scan_path, 2> all{scan_path::portable, scan_path::neon};
  return all;
#else
  static constexpr std::array<scan_path, 1> all{scan_path::portable};
  return all;
#endif
}

void rewrite_prefixes_by(scan_path path, const char* input, std::int32_t length, std::FILE* output) {
  rewrite_with_own_block(path, input, length, stream_sink{output});
}

void rewrite_prefixes(const char* input, std::int32_t length, std::FILE* output) {
  rewrite_prefixes_by(available_scan_paths().back(), input, length, output);
}

void rewrite_prefixes(const char* input, std::int32_t length, std::FILE* output, std::span<char> block) {
  if (block.size() < least_rewrite_block) {
    rewrite_prefixes(input, length, output);
    return;
  }
  rewrite_into(available_scan_paths().back(), input, length, stream_sink{output}, block);
}

char* rewrite_prefixes_into(const char* input, std::int32_t length, char* output) {
  // Memory takes small writes as well as large ones: a small block only spares the sink a call
  // per insertion.
  std::array<char, 4096> block;
  return rewrite_into(available_scan_paths().back(), input, length, memory_sink{output}, block).next;
}

std::int64_t count_insertions(const char* input, std::int32_t length) {
  if (length < static_cast<std::int32_t>(pattern_size)) return 0;
  return visit_candidates(available_scan_paths().back(), input, length - static_cast<std::int32_t>(last_offset),
                          insertion_counter{input})
      .count;
}

void insertion_count::add(const char* part, std::int32_t length) {
  if (length <= 0) return;
  const auto size = static_cast<std::size_t>(length);
  // The occurrences that begin in the kept bytes and end in this part, or later: those that end
  // later are still in the bytes kept after it, and are counted then.
  std::array<char, 2 * pattern_size> joined{};
  std::memcpy(joined.data(), tail_.data(), kept_);
  const std::size_t taken = std::min(size, last_offset);
  std::memcpy(joined.data() + kept_, part, taken);
  const std::size_t first_open = kept_ == pattern_size ? 1 : 0;
  for (std::size_t at = first_open; at < kept_ && at + pattern_size <= kept_ + taken; ++at) {
    total_ += rule_at(joined.data(), static_cast<std::int32_t>(at)) != nullptr ? 1 : 0;
  }
  // Those within the part, where the first has the kept byte before it as its guard.
  total_ += count_insertions(part, length);
  if (kept_ > 0 && size >= pattern_size) {
    const std::array<char, pattern_size + 1> start{tail_[kept_ - 1], part[0], part[1], part[2], part[3], part[4], part[5]};
    total_ += (rule_at(start.data(), 1) != nullptr ? 1 : 0) - (rule_at(part, 0) != nullptr ? 1 : 0);
  }
  // The last bytes of everything so far.
  if (size >= pattern_size) {
    std::memcpy(tail_.data(), part + size - pattern_size, pattern_size);
    kept_ = pattern_size;
  } else {
    const std::size_t all = kept_ + size;
    const std::size_t dropped = all > pattern_size ? all - pattern_size : 0;
    std::memmove(tail_.data(), tail_.data() + dropped, kept_ - dropped);
    std::memcpy(tail_.data() + kept_ - dropped, part, size);
    kept_ = all - dropped;
  }
}

void insertion_count::begin_after(const char* before, std::size_t length) {
  kept_ = std::min(length, pattern_size);
  std::memcpy(tail_.data(), before + length - kept_, kept_);
  total_ = 0;
}

prefix_stream::prefix_stream(rewrite_sink sink, std::span<char> block) : sink_(sink), block_(block) {
  if (block_.size() < least_rewrite_block) block_ = own_block_;
}

void prefix_stream::keep(std::span<const input_range> ranges) {
  next_kept_ = ranges.data();
  kept_end_ = ranges.data() + ranges.size();
}

void prefix_stream::feed(const char* input, std::uint64_t length) {
  while (length > 0) {
    const std::size_t part = length < largest_part ? static_cast<std::size_t>(length) : largest_part;
    feed_part(input, part);
    input += part;
    length -= part;
  }
}

// Decides the carried bytes the part's first ones complete. A part too short to decide them all is
// carried along with those left.
void prefix_stream::decide_carried(const char* input, std::size_t length) {
  // Room past the bytes for a short span's copy.
  std::array<char, 2 * pattern_size + short_span> joined{};
  const std::size_t taken = std::min(length, last_offset);
  std::memcpy(joined.data(), carried_bytes_.data(), carried_);
  std::memcpy(joined.data() + carried_, input, taken);
  const std::size_t known = carried_ + taken;
  const std::size_t decided = known >= pattern_size ? std::min(carried_, known - last_offset) : 0;
  rewrite_part(joined.data(), decided, scan_path::portable);
  if (decided > 0) before_ = static_cast<unsigned char>(joined[decided - 1]);
  carried_at_ += decided;
  carried_ = decided == carried_ ? 0 : known - decided;
  std::memcpy(carried_bytes_.data(), joined.data() + decided, carried_);
}

void prefix_stream::feed_part(const char* input, std::size_t length) {
  if (carried_ > 0) {
    decide_carried(input, length);
    if (carried_ > 0) return;
  }
  // The last bytes may begin a pattern that the next part ends.
  const std::size_t carried = std::min(length, last_offset);
  const auto written = static_cast<std::int32_t>(length - carried);
  rewrite_part(input, static_cast<std::size_t>(written), available_scan_paths().back());
  if (written > 0) before_ = static_cast<unsigned char>(input[written - 1]);
  carried_at_ += static_cast<std::uint64_t>(written);
  carried_ = carried;
  std::memcpy(carried_bytes_.data(), input + written, carried);
}

// The part lies at carried_at_ in the whole input.
void prefix_stream::rewrite_part(const char* input, std::size_t end, scan_path path) {
  const auto scan_end = static_cast<std::int32_t>(end);
  if (next_kept_ == kept_end_ && sink_.inserted == nullptr) {
    const auto [gathered, edges] = rewrite_part_by(path, input, scan_end, callback_sink{sink_}, block_, gathered_, unmarked_part{before_});
    gathered_ = gathered;
    insertions_ += edges.insertions;
    return;
  }
  const auto [gathered, edges] = rewrite_part_by(path, input, scan_end, callback_sink{sink_}, block_, gathered_,
                                                 stream_part{before_, carried_at_, next_kept_, kept_end_, sink_});
  gathered_ = gathered;
  next_kept_ = edges.next_kept;
  insertions_ += edges.insertions;
}

void prefix_stream::finish() {
  block_writer<callback_sink> writer(callback_sink{sink_}, block_, gathered_);
  writer.append(carried_bytes_.data(), carried_);
  writer.flush();
  gathered_ = 0;
  carried_at_ += carried_;
  carried_ = 0;
}
