// make_tree FOLDER FILES DEPTH: writes a source tree of FILES files below FOLDER, in folders four
// wide and DEPTH deep with files at every level, for the tree benchmarks. Sizes are spread as in
// real sources (most of a few KiB, some of a hundred or more; about 7 KiB on average), every
// 33rd file holds prefixes in one stretch of a few hundred bytes and every 4th of those also
// the guarded forms the converter leaves alone, and about one in a hundred is hidden. The rest
// hold x and X bytes but no prefix. The same arguments always give the same bytes.
// make_tree --large FOLDER COUNT SIZE: writes COUNT files of SIZE bytes below FOLDER with no
// prefix but one in their last line.
// make_tree --share FOLDER FILES: writes FILES files in the shape of a system's shared data:
// folders of uneven width, sizes from bytes to tens of MiB, a fifth of them binary.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corpus.h"

namespace {

constexpr std::size_t fanout = 4;
constexpr std::size_t smallest = 64;
constexpr std::size_t largest = std::size_t{256} << 10;
constexpr std::size_t prefixed_stretch = 600;
constexpr std::string_view guarded = " hexchat_done Exchat-x EXCHAT_Y HEXCHAT_Z ";

bool write_file(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = true;
  while (written && !bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    written = put > 0;
    if (written) bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return close(fd) == 0 && written;
}

// The folders, each named from its parent, the top first.
std::vector<std::string> folders_below(const std::string& top, int depth) {
  std::vector<std::string> folders{top};
  std::size_t level_begin = 0;
  for (int level = 0; level < depth; ++level) {
    const std::size_t level_end = folders.size();
    for (std::size_t k = level_begin; k < level_end; ++k) {
      for (std::size_t child = 0; child < fanout; ++child) {
        folders.push_back(folders[k] + "/dir" + std::to_string(child));
      }
    }
    level_begin = level_end;
  }
  return folders;
}

// A size as real source files have them: log-normal about 4 KiB.
std::size_t source_size(std::mt19937& random) {
  std::lognormal_distribution<double> spread(std::log(4000.0), 1.1);
  return std::clamp(static_cast<std::size_t>(spread(random)), smallest, largest);
}

int make_tree(const std::string& top, std::size_t files, int depth) {
  const std::vector<std::string> folders = folders_below(top, depth);
  for (const std::string& folder : folders) {
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      std::perror(folder.c_str());
      return 1;
    }
  }
  const std::string plain = make_corpus(corpus_kind::plain_source, std::size_t{1} << 20);
  const std::string dense = make_corpus(corpus_kind::dense_source, std::size_t{1} << 20);
  constexpr std::array<std::string_view, 6> extensions{".c", ".h", ".cc", ".py", ".txt", ".md"};
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    std::string bytes;
    for (std::size_t k = next++; k < files && !failed; k = next++) {
      std::mt19937 random(static_cast<std::mt19937::result_type>(k));
      const std::size_t size = source_size(random);
      bytes.assign(plain, std::uniform_int_distribution<std::size_t>(0, plain.size() - size)(random), size);
      if (k % 33 == 0) {
        const std::size_t stretch = std::min(size, prefixed_stretch);
        const std::size_t from = std::uniform_int_distribution<std::size_t>(0, dense.size() - stretch)(random);
        const std::size_t to = std::uniform_int_distribution<std::size_t>(0, size - stretch)(random);
        bytes.replace(to, stretch, dense, from, stretch);
        if (k % 132 == 0 && size > guarded.size()) bytes.replace(size - guarded.size(), guarded.size(), guarded);
      }
      const std::string& folder = folders[(k * 7919) % folders.size()];
      const std::string name = (k % 97 == 0 ? "/.file" : "/file") + std::to_string(k) + std::string(extensions[k % 6]);
      if (!write_file(folder + name, bytes)) {
        std::perror((folder + name).c_str());
        failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned k = 1; k < std::clamp(std::thread::hardware_concurrency(), 1U, 8U); ++k) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  return failed ? 1 : 0;
}

// Written a block at a time, so that a file of several GB needs no more memory than a block.
int make_large(const std::string& top, std::size_t count, std::size_t size) {
  if (mkdir(top.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(top.c_str());
    return 1;
  }
  constexpr std::string_view last = "\nint xchat_last = 1;\n";
  const std::string plain = make_corpus(corpus_kind::plain_source, std::size_t{1} << 20);
  for (std::size_t k = 0; k < count; ++k) {
    const std::string path = top + "/large" + std::to_string(k) + ".c";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0;
    for (std::size_t at = 0; written && at + last.size() < size;) {
      const std::size_t wanted = std::min(plain.size(), size - last.size() - at);
      written = write(fd, plain.data(), wanted) == static_cast<ssize_t>(wanted);
      at += wanted;
    }
    written = written && write(fd, last.data(), last.size()) == static_cast<ssize_t>(last.size());
    if (fd < 0 || close(fd) != 0 || !written) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}

// A size as a system's shared data has them: mostly small, some of tens of MiB.
std::size_t shared_data_size(std::mt19937& random) {
  std::lognormal_distribution<double> spread(std::log(1500.0), 2.1);
  return std::clamp(static_cast<std::size_t>(spread(random)), std::size_t{10}, std::size_t{40} << 20);
}

// Bytes of a binary file: the corpus with a NUL byte every few hundred bytes, as in compiled
// objects, images and compressed data.
void make_binary(std::string& bytes, std::mt19937& random) {
  for (std::size_t at = std::uniform_int_distribution<std::size_t>(0, 300)(random); at < bytes.size();
       at += std::uniform_int_distribution<std::size_t>(1, 600)(random)) {
    bytes[at] = '\0';
  }
}

// make_tree --share: folders of uneven width, as a system's shared data has them; a fifth of the
// files binary, every 40th file holding prefixes, binary or not.
int make_share(const std::string& top, std::size_t files) {
  std::mt19937 shape(7);
  std::vector<std::string> folders{top};
  while (folders.size() * 12 < files) {
    const std::string& parent = folders[std::uniform_int_distribution<std::size_t>(0, folders.size() - 1)(shape)];
    folders.push_back(parent + "/share" + std::to_string(folders.size()));
  }
  for (const std::string& folder : folders) {
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      std::perror(folder.c_str());
      return 1;
    }
  }
  const std::string plain = make_corpus(corpus_kind::plain_source, std::size_t{1} << 20);
  const std::string dense = make_corpus(corpus_kind::dense_source, std::size_t{1} << 20);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    std::string bytes;
    for (std::size_t k = next++; k < files && !failed; k = next++) {
      std::mt19937 random(static_cast<std::mt19937::result_type>(k));
      const std::size_t size = shared_data_size(random);
      bytes.clear();
      while (bytes.size() < size) {
        const std::size_t from = std::uniform_int_distribution<std::size_t>(0, plain.size() - 1)(random);
        bytes.append(plain, from, size - bytes.size());
      }
      if (k % 5 == 0) make_binary(bytes, random);
      if (k % 40 == 0) {
        const std::size_t stretch = std::min(size, prefixed_stretch);
        bytes.replace(std::uniform_int_distribution<std::size_t>(0, size - stretch)(random), stretch, dense, 0, stretch);
      }
      // Folders of uneven width: the first ones hold many files, most a few.
      const double place = std::uniform_real_distribution<double>(0.0, 1.0)(random);
      const auto folder = std::min(folders.size() - 1, static_cast<std::size_t>(place * place * static_cast<double>(folders.size())));
      const std::string path = folders[folder] + "/data" + std::to_string(k) + (k % 5 == 0 ? ".bin" : ".txt");
      if (!write_file(path, bytes)) {
        std::perror(path.c_str());
        failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned k = 1; k < std::clamp(std::thread::hardware_concurrency(), 1U, 8U); ++k) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 5 && std::strcmp(argv[1], "--large") == 0) {
    return make_large(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
  }
  if (argc == 4 && std::strcmp(argv[1], "--share") == 0) return make_share(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (argc == 4) return make_tree(argv[1], std::strtoull(argv[2], nullptr, 10), static_cast<int>(std::strtol(argv[3], nullptr, 10)));
  (void)std::fputs("usage: make_tree FOLDER FILES DEPTH\n       make_tree --large FOLDER COUNT SIZE\n"
      "       make_tree --share FOLDER FILES\n", stderr);
  return 2;
}
