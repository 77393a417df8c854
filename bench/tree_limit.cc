// The least a tree conversion can cost on Linux, for quorvane-tree to be held to: every regular
// file below a folder read and scanned by the same rewriter on every core, and only the files that
// change written over in place, with no lock, no check and no restore. It does no more than the
// reads need: folders are listed with getdents64 on every core as they are found, an entry's kind
// comes from the listing (fstatat only where the file system leaves it unknown), and a file is
// opened relative to its folder's descriptor, its length taken once from fstat, read whole into
// the thread's own buffer and closed: four system calls. Each thread has its own table of
// descriptors, so no open or close waits for another thread's. A file larger than a part is read
// in blocks by several threads at once, each over its own part. Binary files (holding a NUL byte)
// are left alone, as the converter leaves them; .git, .hg and .svn are not entered, links are
// not followed.
// With --read-only, nothing is written: the least a check of the tree costs. With --backup, each
// file that changes also has its original written beside it first, as .NAME.quorvane-backup,
// named once it is whole, and removed after: the least that keeping a file's original while it
// is rewritten costs. With --count, the files, their bytes and how many would change are printed.
// usage: tree_limit [--read-only | --backup] [--count] FOLDER
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "prefix_rewriter.h"

namespace {

enum class mode { convert, read_only, backup };

constexpr std::size_t listing_size = std::size_t{64} << 10;
// Names handed out together: enough that taking work costs little beside reading it, few enough
// that a folder's files spread over the threads.
constexpr std::size_t batch_files = 16;
// A file larger than this is read in parts of this size on several threads, and each part in
// blocks that stay in the processor's cache while they are scanned.
constexpr off_t part_size = off_t{4} << 20;
constexpr std::size_t block_size = std::size_t{256} << 10;

// A large file while its parts are read; the last part to finish decides.
struct large_file {
  std::string folder;  // below the top
  std::string name;
  off_t size = 0;
  std::atomic<off_t> parts_left{0};
  std::atomic<bool> changes{false};
  std::atomic<bool> binary{false};
};

struct task {
  enum class kind { list, files, part } what = kind::list;
  std::string folder;          // below the top: the one to list, or the files'
  std::string names;           // files: each ended by a NUL
  large_file* file = nullptr;  // part
  off_t begin = 0;
};

struct totals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t changing = 0;
  std::uint64_t failed = 0;

  void add(const totals& other) {
    files += other.files;
    bytes += other.bytes;
    changing += other.changing;
    failed += other.failed;
  }
};

// A thread's room, kept from file to file so that no read asks for fresh memory.
class room {
 public:
  char* hold(std::size_t size) {
    if (size > size_) {
      size_ = std::max(size, size_ * 2);
      bytes_ = std::make_unique_for_overwrite<char[]>(size_);
    }
    return bytes_.get();
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

struct worker {
  room input;
  room output;
  room listing;
  totals counted;
};

bool read_fully(int fd, char* bytes, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t got = pread(fd, bytes, size, at);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    at += got;
  }
  return true;
}

bool write_fully(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Writes `size` bytes beside `name` under the backup's name, made whole first: without a name
// where the file system can, else under a partial name. The backup's name, to remove once the
// file is whole; empty where it could not be made.
std::string write_backup(int dir, const std::string& name, const char* bytes, std::size_t size) {
  const std::string backup = "." + name + ".quorvane-backup";
  const int unnamed = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    const bool written = write_fully(unnamed, bytes, size);
    // The thread's own table holds the descriptor, not necessarily the process's (see main).
    const std::string self = "/proc/thread-self/fd/" + std::to_string(unnamed);
    const bool linked = written && linkat(AT_FDCWD, self.c_str(), dir, backup.c_str(), AT_SYMLINK_FOLLOW) == 0;
    const bool closed = close(unnamed) == 0;
    return linked && closed ? backup : std::string();
  }
  const std::string partial = "." + name + ".quorvane-partial";
  const int named = openat(dir, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (named < 0) return {};
  const bool written = write_fully(named, bytes, size);
  const bool closed = close(named) == 0;
  return written && closed && renameat(dir, partial.c_str(), dir, backup.c_str()) == 0 ? backup : std::string();
}

// Writes the `size` bytes at `bytes`, converted, over the file, which they hold.
bool rewrite(int dir, const std::string& name, const char* bytes, std::size_t size, std::size_t insertions, mode how,
             worker& self) {
  char* converted = self.output.hold(size + insertions * insertion_size);
  const char* end = rewrite_prefixes_into(bytes, static_cast<std::int32_t>(size), converted);
  const std::string backup = how == mode::backup ? write_backup(dir, name, bytes, size) : std::string();
  if (how == mode::backup && backup.empty()) return false;
  const int output = openat(dir, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (output < 0) return false;
  const bool written = write_fully(output, converted, static_cast<std::size_t>(end - converted));
  const bool closed = close(output) == 0;
  return written && closed && (backup.empty() || unlinkat(dir, backup.c_str(), 0) == 0);
}

// How many insertions the file's bytes take; none for a binary file, which is left alone.
std::size_t insertions_in(const char* bytes, std::size_t size) {
  if (std::memchr(bytes, '\0', size) != nullptr) return 0;
  return static_cast<std::size_t>(count_insertions(bytes, static_cast<std::int32_t>(size)));
}

std::string below(const std::string& folder, std::string_view name) {
  std::string path = folder;
  path.push_back('/');
  path.append(name);
  return path;
}

// Every thread takes tasks from one stack. Each has its own table of descriptors (see main), so
// a folder or file is named from the top's descriptor, which all tables hold, and opened afresh
// by the thread that reads it.
class walk {
 public:
  walk(int top, mode how) : top_(top), how_(how) {}

  void push(task&& work) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      tasks_.push_back(std::move(work));
    }
    ready_.notify_one();
  }

  // Takes tasks until there are none left and no thread that could make more.
  void run(worker& self) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      ready_.wait(hold, [this] { return !tasks_.empty() || busy_ == 0; });
      if (tasks_.empty()) break;
      task work = std::move(tasks_.back());
      tasks_.pop_back();
      ++busy_;
      hold.unlock();
      take(work, self);
      hold.lock();
      if (--busy_ == 0 && tasks_.empty()) ready_.notify_all();
    }
  }

 private:
  int open_folder(const std::string& folder) const {
    return openat(top_, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  }

  void take(task& work, worker& self) {
    if (work.what == task::kind::part) {
      read_part(work.file, work.begin, -1, self);
      return;
    }
    const int fd = open_folder(work.folder);
    if (fd < 0) {
      ++self.counted.failed;
      return;
    }
    if (work.what == task::kind::list) {
      list(fd, work.folder, self);
    } else {
      read_files(fd, work.folder, work.names, self);
    }
    if (close(fd) != 0) ++self.counted.failed;
  }

  // Lists the folder, handing out its folders and all but the last batch of its files as they
  // are found; the last batch it reads itself, while the folder is open.
  void list(int fd, const std::string& folder, worker& self) {
    std::string batch;
    std::size_t in_batch = 0;
    char* entries = self.listing.hold(listing_size);
    for (;;) {
      const ssize_t got = getdents64(fd, entries, listing_size);
      if (got < 0) ++self.counted.failed;
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
        at += entry->d_reclen;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        unsigned char kind = entry->d_type;
        if (kind == DT_UNKNOWN) {
          struct stat status {};
          if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            ++self.counted.failed;
            continue;
          }
          kind = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (kind == DT_DIR && name != ".git" && name != ".hg" && name != ".svn") {
          push(task{task::kind::list, below(folder, name), {}, nullptr, 0});
        } else if (kind == DT_REG) {
          batch.append(name).push_back('\0');
          if (++in_batch == batch_files) {
            push(task{task::kind::files, folder, std::move(batch), nullptr, 0});
            batch.clear();
            in_batch = 0;
          }
        }
      }
    }
    read_files(fd, folder, batch, self);
  }

  void read_files(int dir, const std::string& folder, const std::string& names, worker& self) {
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1)
      read_file(dir, folder, names.c_str() + at, self);
  }

  void read_file(int dir, const std::string& folder, const char* name, worker& self) {
    const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
      ++self.counted.failed;
      return;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      (void)close(fd);
      return;
    }
    ++self.counted.files;
    self.counted.bytes += static_cast<std::uint64_t>(status.st_size);
    if (status.st_size > part_size) {
      read_in_parts(fd, folder, name, status.st_size, self);
      return;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    char* bytes = self.input.hold(size);
    const bool read = read_fully(fd, bytes, size, 0);
    if (close(fd) != 0 || !read) {
      ++self.counted.failed;
      return;
    }
    const std::size_t insertions = insertions_in(bytes, size);
    if (insertions == 0) return;
    ++self.counted.changing;
    if (how_ != mode::read_only && !rewrite(dir, name, bytes, size, insertions, how_, self)) ++self.counted.failed;
  }

  // Hands out every part of the file but the first, which this thread reads while it has the
  // file open.
  void read_in_parts(int fd, const std::string& folder, const char* name, off_t size, worker& self) {
    auto* file = new large_file;
    file->folder = folder;
    file->name = name;
    file->size = size;
    const off_t parts = (size + part_size - 1) / part_size;
    file->parts_left.store(parts, std::memory_order_relaxed);
    for (off_t k = 1; k < parts; ++k) push(task{task::kind::part, {}, {}, file, k * part_size});
    read_part(file, 0, fd, self);
  }

  // Reads and scans one part in blocks, each block behind the last pattern_size bytes before it
  // so that a prefix across two blocks or parts is found. A prefix that lies wholly in those bytes
  // was the earlier block's: blanking their first byte, where it could start one, keeps it from
  // being found twice, or found where the earlier block's guard byte left it alone. A guard is
  // never x or X, so the blank guards what follows as the byte did. `fd` is the file's where
  // this thread has it open already, else -1.
  void read_part(large_file* file, off_t begin, int fd, worker& self) {
    if (fd < 0) fd = openat(top_, below(file->folder, file->name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const off_t end = std::min(file->size, begin + part_size);
    char* block = self.input.hold(pattern_size + block_size);
    std::size_t held = 0;                             // bytes at the block's start kept from before
    std::size_t seen = begin > 0 ? pattern_size : 0;  // of the bytes scanned next, those seen before
    off_t next = begin - static_cast<off_t>(seen);    // the first read brings those along
    bool read = fd >= 0;
    while (read && next < end && !file->binary.load(std::memory_order_relaxed)) {
      const auto want = static_cast<std::size_t>(std::min(end - next, static_cast<off_t>(block_size)));
      read = read_fully(fd, block + held, want, next);
      if (!read) break;
      const std::size_t length = held + want;
      if (std::memchr(block + seen, '\0', length - seen) != nullptr) {
        file->binary.store(true, std::memory_order_relaxed);
        break;
      }
      if (seen > 0 && (block[0] == 'x' || block[0] == 'X')) block[0] = ' ';
      if (!file->changes.load(std::memory_order_relaxed) &&
          count_insertions(block, static_cast<std::int32_t>(length)) > 0)
        file->changes.store(true, std::memory_order_relaxed);
      next += static_cast<off_t>(want);
      std::memmove(block, block + length - pattern_size, pattern_size);
      held = seen = pattern_size;
    }
    if (fd >= 0 && close(fd) != 0) read = false;
    if (!read) ++self.counted.failed;
    if (file->parts_left.fetch_sub(1, std::memory_order_acq_rel) == 1) finish(file, self);
  }

  // The last part's thread: a file that changes is read again whole and written over.
  void finish(large_file* file, worker& self) {
    if (file->changes.load() && !file->binary.load()) {
      ++self.counted.changing;
      if (how_ != mode::read_only && !rewrite_whole(*file, self)) ++self.counted.failed;
    }
    delete file;
  }

  bool rewrite_whole(const large_file& file, worker& self) const {
    const int dir = open_folder(file.folder);
    if (dir < 0) return false;
    const int fd = openat(dir, file.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const auto size = static_cast<std::size_t>(file.size);
    char* bytes = self.input.hold(size);
    const bool read = fd >= 0 && read_fully(fd, bytes, size, 0);
    const bool closed = fd >= 0 && close(fd) == 0;
    const bool written = read && closed && rewrite(dir, file.name, bytes, size, insertions_in(bytes, size), how_, self);
    return close(dir) == 0 && written;
  }

  int top_;
  mode how_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::vector<task> tasks_;
  int busy_ = 0;
};

unsigned processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char* argv[]) {
  mode how = mode::convert;
  bool count = false;
  int arg = 1;
  for (; arg + 1 < argc; ++arg) {
    const std::string_view option(argv[arg]);
    if (option == "--read-only") {
      how = mode::read_only;
    } else if (option == "--backup") {
      how = mode::backup;
    } else if (option == "--count") {
      count = true;
    } else {
      break;
    }
  }
  if (arg + 1 != argc) {
    (void)std::fputs("usage: tree_limit [--read-only | --backup] [--count] FOLDER\n", stderr);
    return 2;
  }
  // Each folder on the way down stays open while its entries are; deep trees on many cores need
  // more than the usual soft limit of descriptors.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
  }
  const int top = open(argv[arg], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) {
    std::perror(argv[arg]);
    return 1;
  }
  walk tree(top, how);
  tree.push(task{task::kind::list, ".", {}, nullptr, 0});
  const unsigned threads = processors();
  std::vector<worker> workers(threads);
  // Threads of one process share one table of descriptors, and every open and close takes its
  // lock: on many cores, over small files, that lock was half of all the time spent. Each thread
  // takes its own copy of the table, which holds the top's descriptor, before any opens a file.
  std::latch unshared(threads);
  const auto work = [&tree, &workers, &unshared](unsigned k) {
    (void)unshare(CLONE_FILES);
    unshared.arrive_and_wait();
    tree.run(workers[k]);
  };
  std::vector<std::thread> running;
  running.reserve(threads - 1);
  for (unsigned k = 1; k < threads; ++k) running.emplace_back(work, k);
  work(0);
  for (std::thread& thread : running) thread.join();
  totals all;
  for (const worker& done : workers) all.add(done.counted);
  if (count) {
    (void)std::printf("%llu files, %llu bytes, %llu would change\n", static_cast<unsigned long long>(all.files),
                      static_cast<unsigned long long>(all.bytes), static_cast<unsigned long long>(all.changing));
  }
  if (all.failed > 0) {
    (void)std::fprintf(stderr, "tree_limit: %llu entries could not be read or written\n",
                       static_cast<unsigned long long>(all.failed));
    return 1;
  }
  return 0;
}
