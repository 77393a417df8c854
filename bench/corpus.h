// Deterministic inputs for measuring the converter: the same kind and size always give the same
// bytes, so figures taken on different days compare.
#ifndef QUORVANE_BENCH_CORPUS_H_
#define QUORVANE_BENCH_CORPUS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

enum class corpus_kind {
  dense_source,    // C-like source full of prefixed names, among words such as max_x and proxy
  plain_source,    // the same kind of text with its x and X bytes but no prefix at all
  random_bytes,    // uniformly random octets
  back_to_back,    // nothing but prefixes, one after the other
};

std::string make_corpus(corpus_kind kind, std::size_t size);

std::optional<corpus_kind> corpus_kind_named(std::string_view name);

#endif  // QUORVANE_BENCH_CORPUS_H_
