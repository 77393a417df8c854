#include "job_plan.h"

#include <algorithm>

#include "tree_jobs.h"

namespace {

// The bytes of whole files held at once: the larger of this and the largest single file.
constexpr std::uint64_t memory_limit = std::uint64_t{1} << 30;

// Descriptors beside the jobs' own: the three standard ones, and those the reading of git's
// configuration and the run's start take.
constexpr std::uint64_t descriptors_beside_jobs = 12;
// What a job holds beside its open folders: a file read, its lock, the same file for writing and
// the handle its original is put back through; or, in the walk, a listing and a rule file.
constexpr std::uint64_t descriptors_per_job = 4;
constexpr std::size_t folders_kept_per_job = 8;

// The address space a job takes beside the files: its stack, its write block and the heap the
// C library sets up for its thread; and what the run takes beside its jobs.
constexpr std::uint64_t address_space_per_job = job_stack_size + (std::uint64_t{65} << 20);
constexpr std::uint64_t address_space_beside_jobs = std::uint64_t{96} << 20;

}  // namespace

job_plan plan_jobs(unsigned wanted, std::uint64_t descriptors, std::uint64_t address_space) {
  job_plan plan{wanted, folders_kept_per_job, memory_limit};
  if (descriptors != UINT64_MAX) {
    const std::uint64_t free = descriptors > descriptors_beside_jobs ? descriptors - descriptors_beside_jobs : 0;
    const std::uint64_t fitting = free / (folders_kept_per_job + descriptors_per_job);
    if (fitting >= 1) {
      plan.jobs = static_cast<unsigned>(std::min<std::uint64_t>(plan.jobs, fitting));
    } else {
      plan = {1, static_cast<std::size_t>(free > descriptors_per_job ? free - descriptors_per_job : 1), memory_limit};
    }
  }
  if (address_space != UINT64_MAX) {
    // Each job needs its own room and at least as much again for the files it holds; half of
    // what is left once the jobs have theirs holds the files, the other half what a conversion
    // or a diff makes of them. A file larger than that is still let in alone.
    const std::uint64_t free = address_space > address_space_beside_jobs ? address_space - address_space_beside_jobs : 0;
    plan.jobs = static_cast<unsigned>(std::clamp<std::uint64_t>(free / (2 * address_space_per_job), 1, plan.jobs));
    const std::uint64_t taken = std::uint64_t{plan.jobs} * address_space_per_job;
    plan.memory_budget = std::min(memory_limit, free > taken ? (free - taken) / 2 : 0);
  }
  return plan;
}
