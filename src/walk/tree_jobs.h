// How a tree walk and conversion share the machine among their jobs: the threads that take the
// files in turn, and how the files are cut into turns.
#ifndef QUORVANE_TREE_JOBS_H_
#define QUORVANE_TREE_JOBS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The stack of every thread the run starts. The calling thread only waits for them, so that its
// own stack, which the stack limit sets, holds nothing but the start and the end of the run.
inline constexpr std::size_t job_stack_size = std::size_t{2} << 20;

// Memory that runs out on a thread the run starts (std::bad_alloc) ends that thread's work, not
// the process: it is noted, and the run is stopped through what was set here, as a signal stops
// it, so that no file is started and those under way finish. Set once, before any thread starts.
void when_memory_runs_out(void (*stop)(void* context), void* context);
// Notes that memory ran out, and stops the run; any thread may call it, without memory.
void note_memory_ran_out();
// True once any thread noted that memory ran out.
bool memory_ran_out();

// Calls work(job) on `threads` threads of their own, and returns when all have returned. Where
// fewer threads can be had, those started do the work; false, with nothing done, where none can.
// A job whose memory runs out ends there, noted as note_memory_ran_out notes it.
bool run_on_threads(unsigned threads, const std::function<void(unsigned job)>& work);

// Calls work(job, index) for every index below the last of `turn_ends`, on `jobs` threads, each
// taking the next turn in order: the indices from the end of the turn before up to its own end.
// Once `stop` is set no index is started; those under way finish. False where no thread can be had.
bool run_jobs(std::span<const std::size_t> turn_ends, unsigned jobs, const std::atomic<bool>& stop,
              const std::function<void(unsigned job, std::size_t index)>& work);

// Where a turn of the files ends: a job takes a folder's files together, so that it opens the
// folder once for them, but no more of them than `most_bytes` hold (a file larger than that has a
// turn of its own) nor more than `most_files`, so that the last turns spread over every job.
// `folder_of(index)` and `size_of(index)` tell where each lies and what it holds; a file in no
// folder (UINT32_MAX), which is opened by its own path, has a turn of its own, as its size may not
// be known.
std::vector<std::size_t> turns_by_folder(std::size_t count, const std::function<std::uint32_t(std::size_t)>& folder_of,
                                         const std::function<std::uint64_t(std::size_t)>& size_of,
                                         std::uint64_t most_bytes, std::size_t most_files);

#endif  // QUORVANE_TREE_JOBS_H_
