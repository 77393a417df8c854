// The least a tree conversion can cost, for quorvane-tree to be held to: every regular file below
// a folder read whole on every core, scanned by the same rewriter, and only the files that change
// written over in place, with no lock, no check and no restore. With --backup, each file that
// changes also has its original written beside it first, as .NAME.quorvane-backup, named once it
// is whole, and removed after: the least that keeping a file's original while it is rewritten
// costs.
// usage: tree_limit [--read-only | --backup] FOLDER
#include <fcntl.h>
#include <unistd.h>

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

enum class mode { convert, read_only, backup };

// Writes `bytes` beside `path` under the backup's name, made whole first: without a name where
// Linux can, else under a partial name. The name, to remove once the file is whole; empty where
// it could not be made.
fs::path beside(const fs::path& path, const char* suffix) {
  std::string name = ".";
  name.append(path.filename().string()).append(suffix);
  return path.parent_path() / name;
}

fs::path write_backup(const fs::path& path, const std::vector<char>& bytes) {
  const fs::path backup = beside(path, ".quorvane-backup");
#ifdef O_TMPFILE
  const int unnamed = open(path.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    const bool written = write(unnamed, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
    const bool linked = written && linkat(AT_FDCWD, self.c_str(), AT_FDCWD, backup.c_str(), AT_SYMLINK_FOLLOW) == 0;
    (void)close(unnamed);
    return linked ? backup : fs::path();
  }
#endif
  const fs::path partial = beside(path, ".quorvane-partial");
  const int named = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (named < 0) return {};
  const bool written = write(named, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  (void)close(named);
  return written && std::rename(partial.c_str(), backup.c_str()) == 0 ? backup : fs::path();
}

void convert(const fs::path& path, mode how, std::vector<char>& bytes) {
  const bool read_only = how == mode::read_only;
  std::FILE* input = std::fopen(path.c_str(), "rb");
  if (input == nullptr) return;
  const auto size = static_cast<std::size_t>(fs::file_size(path));
  bytes.resize(size);
  const bool read = std::fread(bytes.data(), 1, size, input) == size;
  (void)std::fclose(input);
  if (!read || std::memchr(bytes.data(), '\0', size) != nullptr) return;
  const auto length = static_cast<std::int32_t>(size);
  if (read_only || count_insertions(bytes.data(), length) == 0) return;
  const fs::path backup = how == mode::backup ? write_backup(path, bytes) : fs::path();
  if (how == mode::backup && backup.empty()) return;
  std::FILE* output = std::fopen(path.c_str(), "r+b");
  if (output != nullptr) {
    rewrite_prefixes(bytes.data(), length, output);
    (void)std::fclose(output);
  }
  if (!backup.empty()) (void)unlink(backup.c_str());
}

}  // namespace

int main(int argc, char* argv[]) {
  mode how = mode::convert;
  if (argc == 3 && std::strcmp(argv[1], "--read-only") == 0) how = mode::read_only;
  if (argc == 3 && std::strcmp(argv[1], "--backup") == 0) how = mode::backup;
  if (argc != 2 && how == mode::convert) {
    (void)std::fputs("usage: tree_limit [--read-only | --backup] FOLDER\n", stderr);
    return 2;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(argv[argc - 1])) {
    if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path());
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    std::vector<char> bytes;
    for (std::size_t k = next++; k < files.size(); k = next++) convert(files[k], how, bytes);
  };
  std::vector<std::thread> threads;
  for (unsigned k = 1; k < std::max(1U, std::thread::hardware_concurrency()); ++k) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  return 0;
}
