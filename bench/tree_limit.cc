// The least a tree conversion can cost, for quorvane-tree to be held to: every regular file below
// a folder read whole on every core, scanned by the same rewriter, and only the files that change
// written over in place, with no lock, no check and no restore.
// usage: tree_limit [--read-only] FOLDER
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "prefix_rewriter.h"

namespace fs = std::filesystem;

namespace {

void convert(const fs::path& path, bool read_only, std::vector<char>& bytes) {
  std::FILE* input = std::fopen(path.c_str(), "rb");
  if (input == nullptr) return;
  const auto size = static_cast<std::size_t>(fs::file_size(path));
  bytes.resize(size);
  const bool read = std::fread(bytes.data(), 1, size, input) == size;
  (void)std::fclose(input);
  if (!read || std::memchr(bytes.data(), '\0', size) != nullptr) return;
  const auto length = static_cast<std::int32_t>(size);
  if (read_only || count_insertions(bytes.data(), length) == 0) return;
  std::FILE* output = std::fopen(path.c_str(), "r+b");
  if (output == nullptr) return;
  rewrite_prefixes(bytes.data(), length, output);
  (void)std::fclose(output);
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool read_only = argc == 3 && std::strcmp(argv[1], "--read-only") == 0;
  if (argc != 2 && !read_only) {
    (void)std::fputs("usage: tree_limit [--read-only] FOLDER\n", stderr);
    return 2;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(argv[argc - 1])) {
    if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path());
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    std::vector<char> bytes;
    for (std::size_t k = next++; k < files.size(); k = next++) convert(files[k], read_only, bytes);
  };
  std::vector<std::thread> threads;
  for (unsigned k = 1; k < std::max(1U, std::thread::hardware_concurrency()); ++k) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  return 0;
}
