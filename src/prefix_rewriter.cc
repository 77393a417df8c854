#include "prefix_rewriter.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVANE_X86_SCANS 1
#include <immintrin.h>
#endif

// How candidates are found. A candidate is an offset i, with i + pattern_size <= length, whose
// byte is the first byte of some pattern and whose byte i + last_offset is the last byte of some
// pattern. Every match of a rule is a candidate, and each candidate is confirmed against
// prefix_rules before anything is inserted. Each find_candidate_* returns the first candidate in
// [from, end), or end when there is none: the paths differ in speed, never in what they find.

namespace {

constexpr std::size_t last_offset = pattern_size - 1;

// The distinct bytes that the patterns hold at one offset, derived from prefix_rules.
struct byte_set {
  std::array<char, prefix_rules.size()> bytes{};
  std::size_t count = 0;
};

constexpr byte_set pattern_bytes_at(std::size_t offset) {
  byte_set set;
  for (const prefix_rule& rule : prefix_rules) {
    bool seen = false;
    for (std::size_t k = 0; k < set.count; ++k) seen = seen || set.bytes[k] == rule.pattern[offset];
    if (!seen) set.bytes[set.count++] = rule.pattern[offset];
  }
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

std::int32_t find_candidate_portable(const char* input, std::int32_t from, std::int32_t end) {
  for (; from < end; ++from) {
    if (is_first_byte[static_cast<unsigned char>(input[from])] &&
        is_last_byte[static_cast<unsigned char>(input[from + last_offset])]) {
      return from;
    }
  }
  return end;
}

#if QUORVANE_X86_SCANS

__m128i matches_any_16(__m128i block, const byte_set& set) {
  __m128i hits = _mm_setzero_si128();
  for (std::size_t k = 0; k < set.count; ++k) {
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(set.bytes[k])));
  }
  return hits;
}

// Bit k set: offset p + k is a candidate.
unsigned candidates_16(const char* p) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + last_offset));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_and_si128(matches_any_16(first, first_bytes), matches_any_16(last, last_bytes))));
}

std::int32_t find_candidate_sse2(const char* input, std::int32_t from, std::int32_t end) {
  constexpr std::int32_t width = 16;
  for (; end - from >= 2 * width; from += 2 * width) {
    const unsigned low = candidates_16(input + from);
    const unsigned high = candidates_16(input + from + width);
    if ((low | high) != 0) return from + __builtin_ctz(low | (high << width));
  }
  for (; end - from >= width; from += width) {
    if (const unsigned hits = candidates_16(input + from)) return from + __builtin_ctz(hits);
  }
  return find_candidate_portable(input, from, end);
}

__attribute__((target("avx2"))) __m256i matches_any_32(__m256i block, const byte_set& set) {
  __m256i hits = _mm256_setzero_si256();
  for (std::size_t k = 0; k < set.count; ++k) {
    hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(block, _mm256_set1_epi8(set.bytes[k])));
  }
  return hits;
}

__attribute__((target("avx2"))) std::uint32_t candidates_32(const char* p) {
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + last_offset));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_and_si256(matches_any_32(first, first_bytes), matches_any_32(last, last_bytes))));
}

__attribute__((target("avx2"))) std::int32_t find_candidate_avx2(const char* input, std::int32_t from,
                                                                  std::int32_t end) {
  constexpr std::int32_t width = 32;
  for (; end - from >= 2 * width; from += 2 * width) {
    const std::uint64_t low = candidates_32(input + from);
    const std::uint64_t high = candidates_32(input + from + width);
    if ((low | high) != 0) return from + __builtin_ctzll(low | (high << width));
  }
  for (; end - from >= width; from += width) {
    if (const std::uint32_t hits = candidates_32(input + from)) return from + __builtin_ctz(hits);
  }
  return find_candidate_sse2(input, from, end);
}

#endif  // QUORVANE_X86_SCANS

using candidate_finder = std::int32_t (*)(const char*, std::int32_t, std::int32_t);

candidate_finder finder_for(scan_path path) {
#if QUORVANE_X86_SCANS
  if (path == scan_path::avx2) return find_candidate_avx2;
  if (path == scan_path::sse2) return find_candidate_sse2;
#else
  (void)path;
#endif
  return find_candidate_portable;
}

// The rule whose pattern stands at offset i, unless its guard stands right in front of it.
const prefix_rule* rule_at(const char* input, std::int32_t i) {
  for (const prefix_rule& rule : prefix_rules) {
    if (std::memcmp(input + i, rule.pattern.data(), pattern_size) == 0) {
      return i > 0 && input[i - 1] == rule.guard ? nullptr : &rule;
    }
  }
  return nullptr;
}

void write_bytes(const char* bytes, std::size_t count, std::FILE* output) {
  if (count > 0) std::fwrite(bytes, 1, count, output);
}

}  // namespace

std::span<const scan_path> available_scan_paths() {
  static constexpr std::array<scan_path, 3> all{scan_path::portable, scan_path::sse2, scan_path::avx2};
#if QUORVANE_X86_SCANS
  return std::span(all).first(__builtin_cpu_supports("avx2") ? 3 : 2);
#else
  return std::span(all).first(1);
#endif
}

void rewrite_prefixes_by(scan_path path, const char* input, std::int32_t length, std::FILE* output) {
  const candidate_finder find_candidate = finder_for(path);
  // Candidates start in [0, end); the bytes before `copied` have been written.
  const std::int32_t end = length - static_cast<std::int32_t>(last_offset);
  std::int32_t copied = 0;
  for (std::int32_t i = find_candidate(input, 0, end); i < end; i = find_candidate(input, i + 1, end)) {
    if (const prefix_rule* rule = rule_at(input, i)) {
      write_bytes(input + copied, static_cast<std::size_t>(i - copied), output);
      write_bytes(rule->insertion.data(), insertion_size, output);
      copied = i;
    }
  }
  write_bytes(input + copied, static_cast<std::size_t>(length - copied), output);
}

void rewrite_prefixes(const char* input, std::int32_t length, std::FILE* output) {
  rewrite_prefixes_by(available_scan_paths().back(), input, length, output);
}
