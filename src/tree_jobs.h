// How a tree conversion shares the machine among its jobs: the threads that take the files in
// turn, and the memory the files they hold at once may take.
#ifndef QUORVANE_TREE_JOBS_H_
#define QUORVANE_TREE_JOBS_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

// The bytes of the files that the jobs hold whole at once stay under a limit, so that many jobs
// on large files cannot run the machine out of memory half-way through a write. A file larger
// than the limit is let in alone.
class memory_budget {
 public:
  explicit memory_budget(std::uint64_t limit) : limit_(limit) {}

  // Takes `bytes` where they fit now; false where they do not.
  bool try_take(std::uint64_t bytes);
  // Waits until `bytes` fit, or until `may_exceed` says that the caller may go past the limit,
  // then takes them; false, taking nothing, once `stop` is set.
  bool take(std::uint64_t bytes, const std::atomic<bool>& stop, const std::function<bool()>& may_exceed = {});
  void give_back(std::uint64_t bytes);
  // Wakes the waiters so that they look at their stop flag again.
  void wake_all();

 private:
  bool fits(std::uint64_t bytes) const { return in_use_ == 0 || in_use_ + bytes <= limit_; }

  const std::uint64_t limit_;
  std::uint64_t in_use_ = 0;
  std::mutex mutex_;
  std::condition_variable freed_;
};

// The stack of every thread the run starts. The calling thread only waits for them, so that its
// own stack, which the stack limit sets, holds nothing but the start and the end of the run.
inline constexpr std::size_t job_stack_size = std::size_t{2} << 20;

// Calls work(job) on `threads` threads of their own, and returns when all have returned. Where
// fewer threads can be had, those started do the work; false, with nothing done, where none can.
bool run_on_threads(unsigned threads, const std::function<void(unsigned job)>& work);

// Calls work(job, index) for every index below `count`, on `jobs` threads, each taking the next
// few indices in order, so that neighbours, which are mostly in one folder, go to one job. Once
// `stop` is set no index is started; those under way finish. False where no thread can be had.
bool run_jobs(std::size_t count, unsigned jobs, const std::atomic<bool>& stop,
              const std::function<void(unsigned job, std::size_t index)>& work);

#endif  // QUORVANE_TREE_JOBS_H_
