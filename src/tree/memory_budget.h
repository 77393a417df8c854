// The memory that the files a tree conversion holds whole at once may take.
#ifndef QUORVANE_MEMORY_BUDGET_H_
#define QUORVANE_MEMORY_BUDGET_H_

#include <atomic>
#include <condition_variable>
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
  // Waits, taking nothing, until `ready` says so: woken whenever take's waiters are, as each file
  // printed wakes them. False once `stop` is set.
  bool wait_until(const std::atomic<bool>& stop, const std::function<bool()>& ready);
  // Wakes the waiters so that they look at their stop flag again.
  void wake_all();

 private:
  bool fits(std::uint64_t bytes) const { return in_use_ == 0 || in_use_ + bytes <= limit_; }

  const std::uint64_t limit_;
  std::uint64_t in_use_ = 0;
  std::mutex mutex_;
  std::condition_variable freed_;
};

#endif  // QUORVANE_MEMORY_BUDGET_H_
