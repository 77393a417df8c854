/*
 * Makes text or bytes of an exact length from a generator seeded with the same constant on each
 * call, so no state passes from one call to the next. For the two source kinds, make_source
 * strings together words that pick draws from the tables, each followed by a separator, and cuts
 * the result to size. The other two kinds fill their string directly. A caller that has the kind
 * as text turns it into the enumerator first through corpus_kind_named.
 */
#include "corpus.h"

#include <array>
#include <random>

namespace {

// Names with the prefixes, each of which the converter lengthens.
constexpr std::array<std::string_view, 6> prefixed_words{
    "xchat_widget", "xchat_count_items", "XCHAT_LIMIT", "xchat-config", "xchat_buffer_size", "XCHAT_FLAG_ONE"};

// Words that put x and X bytes about without forming a prefix.
constexpr std::array<std::string_view, 12> x_words{"max_x", "proxy", "exchange", "hex", "0x1f", "index",
                                                   "ctx",   "XOR",   "min_x",    "xpos", "flex", "MAX_X"};

constexpr std::array<std::string_view, 16> plain_words{"int",    "return", "const", "char", "if",    "else",
                                                       "struct", "void",   "len",   "buf",  "count", "size_t",
                                                       "while",  "NULL",   "static", "data"};

constexpr std::array<std::string_view, 8> separators{" ", " ", "(", ", ", ");\n", " = ", ";\n    ", "->"};

template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& words, std::mt19937& random) {
  // Both bounds of the distribution are inclusive, hence N - 1.
  return words[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

// About 7 prefixed names and 50 x or X bytes per KiB for dense source, when `prefixed` is set.
std::string make_source(std::size_t size, bool prefixed, std::mt19937& random) {
  std::string text;
  text.reserve(size + 64);
  std::uniform_int_distribution<int> percent(0, 99);
  while (text.size() < size) {
    const int roll = percent(random);
    // With prefixes, rolls 0 to 4 give a prefixed name and 5 to 32 an x word; without, 0 to 32 all
    // give x words, so 67 rolls in 100 are plain either way.
    if (roll < 5 && prefixed) {
      text += pick(prefixed_words, random);
    } else if (roll < 33) {
      text += pick(x_words, random);
    } else {
      text += pick(plain_words, random);
    }
    text += pick(separators, random);
  }
  text.resize(size);
  return text;
}

}  // namespace

std::string make_corpus(corpus_kind kind, std::size_t size) {
  std::mt19937 random(20261231);
  switch (kind) {
    case corpus_kind::dense_source:
      return make_source(size, true, random);
    case corpus_kind::plain_source:
      return make_source(size, false, random);
    case corpus_kind::random_bytes: {
      std::string bytes(size, '\0');
      std::uniform_int_distribution<int> byte(0, 255);
      for (char& c : bytes) c = static_cast<char>(byte(random));
      return bytes;
    }
    case corpus_kind::back_to_back: {
      std::string text;
      // The loop overshoots by at most 5 bytes: for size 8 it stops at 12, and the cut leaves
      // xchat_xc.
      text.reserve(size + 6);
      while (text.size() < size) text += "xchat_";
      text.resize(size);
      return text;
    }
  }
  return {};
}

std::optional<corpus_kind> corpus_kind_named(std::string_view name) {
  if (name == "dense_source") return corpus_kind::dense_source;
  if (name == "plain_source") return corpus_kind::plain_source;
  if (name == "random_bytes") return corpus_kind::random_bytes;
  if (name == "back_to_back") return corpus_kind::back_to_back;
  return std::nullopt;
}
