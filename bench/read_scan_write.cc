// read_scan_write INPUT OUTPUT: the least any converter must do that reads its input whole,
// passes over it, then writes it. It reads INPUT with one request into one fresh block aligned
// for huge pages, passes once over every byte (a memchr for a byte that the corpora lack), and
// writes the block to OUTPUT in writes of 1 MiB. It is what the converter is measured against.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char* argv[]) {
  if (argc != 3) {
    (void)std::fputs("usage: read_scan_write INPUT OUTPUT\n", stderr);
    return 2;
  }
  std::FILE* input = std::fopen(argv[1], "rb");
  if (input == nullptr || std::fseek(input, 0, SEEK_END) != 0) return 1;
  const long length = std::ftell(input);
  std::rewind(input);
  if (length <= 0) return 1;
  const auto size = static_cast<std::size_t>(length);
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  void* block = nullptr;
  if (posix_memalign(&block, huge_page, size) != 0) return 1;
#ifdef MADV_HUGEPAGE
  (void)madvise(block, size, MADV_HUGEPAGE);
#endif
  auto* bytes = static_cast<char*>(block);
  const bool read = std::fread(bytes, 1, size, input) == size;
  (void)std::fclose(input);
  if (!read) return 1;
  // The pass: no corpus holds a byte 0x01, so memchr goes over every byte. Its result is used
  // so that the pass cannot be left out.
  const bool found = std::memchr(bytes, '\x01', size) != nullptr;

  std::FILE* output = std::fopen(argv[2], "wb");
  if (output == nullptr) return 1;
  (void)std::setvbuf(output, nullptr, _IONBF, 0);
  constexpr std::size_t write_block = std::size_t{1} << 20;
  for (std::size_t done = 0; done < size; done += write_block) {
    const std::size_t count = size - done < write_block ? size - done : write_block;
    if (std::fwrite(bytes + done, 1, count, output) != count) return 1;
  }
  if (std::fclose(output) != 0) return 1;
  std::free(block);
  return found ? 3 : 0;
}
