// How many jobs a tree run starts, and what each may hold, within the limits it was started under.
#ifndef QUORVANE_JOB_PLAN_H_
#define QUORVANE_JOB_PLAN_H_

#include <cstddef>
#include <cstdint>

// The jobs, the folders each keeps open and the memory budget, sized so that what they hold fits
// in the limits the run was started under: a file must never be lost to a descriptor limit that
// fewer jobs would have kept to, nor fail for memory it could have waited for.
struct job_plan {
  unsigned jobs;
  std::size_t kept_folders;
  std::uint64_t memory_budget;
};

// Up to `wanted` jobs (one at least) under a limit of `descriptors` open at once and of
// `address_space` still to be taken up, each UINT64_MAX where there is none. Where the descriptors
// are too few for one job and its open folders, the one job keeps fewer folders open.
job_plan plan_jobs(unsigned wanted, std::uint64_t descriptors, std::uint64_t address_space);

#endif  // QUORVANE_JOB_PLAN_H_
