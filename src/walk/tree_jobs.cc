/*
 * Cuts indexed files into turns and works through them on threads that are joined before the call
 * returns. The ends that turns_by_folder computes are what run_jobs takes, whose threads claim
 * turns from a shared counter; run_on_threads starts those threads beneath it. Each thread enters
 * through run_job, which turns a std::bad_alloc into a process-wide flag and a call to the stop
 * function.
 */
#include "tree_jobs.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform_process.h"

namespace {

struct job_start {
  const std::function<void(unsigned job)>* work;
  unsigned job;
};

std::atomic<bool> ran_out{false};
// Plain pointers, read by the threads without a lock: they must be set before a thread that may
// read them starts.
void (*stop_run)(void*) = nullptr;
void* stop_context = nullptr;

void run_job(void* context) {
  const job_start* start = static_cast<const job_start*>(context);
  try {
    (*start->work)(start->job);
  } catch (const std::bad_alloc&) {
    note_memory_ran_out();
  }
}

}  // namespace

void when_memory_runs_out(void (*stop)(void* context), void* context) {
  stop_run = stop;
  stop_context = context;
}

void note_memory_ran_out() {
  ran_out.store(true);
  if (stop_run != nullptr) stop_run(stop_context);
}

bool memory_ran_out() { return ran_out.load(); }

bool run_on_threads(unsigned threads, const std::function<void(unsigned job)>& work) {
  std::vector<job_start> starts(std::max(threads, 1U));
  std::vector<platform::thread*> started;
  // Reserved so that push_back cannot allocate and throw while threads already started still use
  // `starts` and `work`.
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

bool run_jobs(std::span<const std::size_t> turn_ends, unsigned jobs, const std::atomic<bool>& stop,
              const std::function<void(unsigned job, std::size_t index)>& work) {
  std::atomic<std::size_t> next{0};
  const auto take_turns = [&](unsigned job) {
    while (!stop.load()) {
      // Each turn goes to one thread: with ends {3, 5}, turn 0 covers indices 0 to 2 and turn 1
      // covers 3 and 4.
      const std::size_t turn = next.fetch_add(1);
      if (turn >= turn_ends.size()) return;
      for (std::size_t index = turn == 0 ? 0 : turn_ends[turn - 1]; index < turn_ends[turn] && !stop.load(); ++index) {
        work(job, index);
      }
    }
  };
  // run_on_threads raises a count of 0 to 1, so without this a thread would start for nothing.
  if (turn_ends.empty()) return true;
  return run_on_threads(static_cast<unsigned>(std::min<std::size_t>(jobs, turn_ends.size())), take_turns);
}

std::vector<std::size_t> turns_by_folder(std::size_t count, const std::function<std::uint32_t(std::size_t)>& folder_of,
                                         const std::function<std::uint64_t(std::size_t)>& size_of,
                                         std::uint64_t most_bytes, std::size_t most_files) {
  std::vector<std::size_t> ends;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  for (std::size_t index = 0; index < count; ++index) {
    const std::uint64_t size = size_of(index);
    const std::uint32_t folder = folder_of(index);
    const bool other_folder = files > 0 && (folder == UINT32_MAX || folder != folder_of(index - 1));
    // A turn holding no file is never closed, so an oversized file still gets in: sizes 60, 50,
    // 200, 10 in one folder with `most_bytes` 100 end at 1, 2, 3, 4.
    if (files > 0 && (other_folder || files == most_files || bytes + size > most_bytes)) {
      ends.push_back(index);
      bytes = 0;
      files = 0;
    }
    bytes += size;
    ++files;
  }
  if (files > 0) ends.push_back(count);
  return ends;
}
