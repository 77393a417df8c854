/*
 * Shares work among threads through an atomic counter, and memory through a count of bytes.
 * run_jobs hands out indices in turns, and run_on_threads joins every thread it started before
 * returning, which is what lets the threads use both functions' locals by address. In
 * memory_budget the count changes only under the mutex; what is taken must be given back in the
 * same amount, and setting a stop flag needs a wake_all after it.
 */
#include "tree_jobs.h"

#include <algorithm>
#include <vector>

#include "platform.h"

namespace {

// Small enough that the last files spread over every job, large enough that most opens of a
// folder serve several of its files.
constexpr std::size_t indices_per_turn = 4;

}  // namespace

bool memory_budget::try_take(std::uint64_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!fits(bytes)) return false;
  in_use_ += bytes;
  return true;
}

bool memory_budget::take(std::uint64_t bytes, const std::atomic<bool>& stop, const std::function<bool()>& may_exceed) {
  std::unique_lock<std::mutex> lock(mutex_);
  // `may_exceed` runs with the mutex held, so it must not call this budget, and it is asked again
  // only on a wake-up.
  freed_.wait(lock, [&] { return fits(bytes) || stop.load() || (may_exceed && may_exceed()); });
  if (stop.load()) return false;
  in_use_ += bytes;
  return true;
}

void memory_budget::give_back(std::uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    in_use_ -= bytes;
  }
  freed_.notify_all();
}

// Passing through the mutex keeps the wake-up from falling between a waiter's look at its flag and
// its sleep, where it would be lost.
void memory_budget::wake_all() {
  { const std::lock_guard<std::mutex> lock(mutex_); }
  freed_.notify_all();
}

namespace {

struct job_start {
  const std::function<void(unsigned job)>* work;
  unsigned job;
};

void run_job(void* context) {
  const job_start* start = static_cast<const job_start*>(context);
  (*start->work)(start->job);
}

}  // namespace

bool run_on_threads(unsigned threads, const std::function<void(unsigned job)>& work) {
  // Sized once, so that the addresses given to the threads stay valid.
  std::vector<job_start> starts(std::max(threads, 1U));
  std::vector<platform::thread*> started;
  started.reserve(starts.size());
  for (unsigned job = 0; job < starts.size(); ++job) {
    starts[job] = {&work, job};
    platform::thread* thread = platform::start_thread(run_job, &starts[job], job_stack_size);
    if (thread == nullptr) break;
    started.push_back(thread);
  }
  for (platform::thread* thread : started) platform::join_thread(thread);
  return !started.empty();
}

bool run_jobs(std::size_t count, unsigned jobs, const std::atomic<bool>& stop,
              const std::function<void(unsigned job, std::size_t index)>& work) {
  std::atomic<std::size_t> next{0};
  const auto take_turns = [&](unsigned job) {
    while (!stop.load()) {
      // With a count of 10, turns start at 0, 4 and 8; the last does 8 and 9.
      const std::size_t first = next.fetch_add(indices_per_turn);
      if (first >= count) return;
      for (std::size_t index = first; index < std::min(count, first + indices_per_turn) && !stop.load(); ++index) {
        work(job, index);
      }
    }
  };
  if (count == 0) return true;
  return run_on_threads(static_cast<unsigned>(std::min<std::size_t>(jobs, count)), take_turns);
}
