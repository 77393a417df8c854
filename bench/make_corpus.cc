// make_corpus KIND SIZE FILE: writes SIZE bytes of a benchmark corpus to FILE.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corpus.h"

int main(int argc, char* argv[]) {
  // argv[1] is read only when all three arguments are there.
  const auto kind = argc == 4 ? corpus_kind_named(argv[1]) : std::nullopt;
  if (!kind) {
    (void)std::fputs("usage: make_corpus dense_source|plain_source|random_bytes|back_to_back SIZE FILE\n", stderr);
    return 2;
  }
  const std::string bytes = make_corpus(*kind, std::strtoull(argv[2], nullptr, 10));
  std::FILE* file = std::fopen(argv[3], "wb");
  const bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // A null file must not reach fclose, but an opened one is closed even after a short write;
  // closing flushes buffered bytes, so its failure counts too.
  if (file == nullptr || std::fclose(file) != 0 || !written) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
