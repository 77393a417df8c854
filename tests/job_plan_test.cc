// How many jobs a tree run starts under the limits it is given, how many folders each keeps open
// and how much of whole files they may hold at once.
#include "job_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::uint64_t no_limit = UINT64_MAX;

struct plan_case {
  const char* behaviour;
  unsigned wanted;
  std::uint64_t descriptors;
  std::uint64_t address_space;
  unsigned jobs;
  std::size_t kept_folders;
  std::uint64_t memory_budget;
};

void PrintTo(const plan_case& c, std::ostream* out) {
  *out << c.behaviour << ": " << c.wanted << " wanted, " << c.descriptors << " descriptors, " << c.address_space
       << " bytes of address space";
}

class plan : public testing::TestWithParam<plan_case> {};

// A run takes 12 descriptors beside its jobs and 96 MiB of address space; a job 4 descriptors
// beside the 8 folders it keeps open, and 67 MiB beside the files it holds.
TEST_P(plan, fits_the_jobs_and_what_they_hold_in_the_limits) {
  const plan_case& c = GetParam();
  const job_plan made = plan_jobs(c.wanted, c.descriptors, c.address_space);
  EXPECT_EQ(made.jobs, c.jobs);
  EXPECT_EQ(made.kept_folders, c.kept_folders);
  EXPECT_EQ(made.memory_budget, c.memory_budget);
}

INSTANTIATE_TEST_SUITE_P(
    cases, plan,
    testing::Values(
        plan_case{"no limits: the jobs wanted and the whole budget", 16, no_limit, no_limit, 16, 8, 1024 * mib},
        plan_case{"descriptors for more jobs than wanted", 4, 1024, no_limit, 4, 8, 1024 * mib},
        plan_case{"descriptors for three jobs and part of a fourth", 16, 12 + 3 * 12 + 11, no_limit, 3, 8, 1024 * mib},
        plan_case{"descriptors for exactly one job", 16, 12 + 12, no_limit, 1, 8, 1024 * mib},
        plan_case{"descriptors just short of one job: it keeps fewer folders", 16, 12 + 11, no_limit, 1, 7, 1024 * mib},
        plan_case{"descriptors for no folder beside a job's own: it keeps one", 16, 12 + 4, no_limit, 1, 1, 1024 * mib},
        plan_case{"fewer descriptors than the run takes beside its jobs", 16, 5, no_limit, 1, 1, 1024 * mib},
        plan_case{"address space for three jobs and their files: half of what they leave is the budget", 16, no_limit,
                  (96 + 3 * 2 * 67) * mib, 3, 8, 201 * mib / 2},
        plan_case{"address space to spare: the budget stays at its limit", 4, no_limit, 16384 * mib, 4, 8, 1024 * mib},
        plan_case{"address space short of one job: one job, and a budget only a file alone may pass", 16, no_limit,
                  100 * mib, 1, 8, 0},
        plan_case{"both limits: the fewer jobs of the two, and the budget of those", 16, 12 + 3 * 12,
                  (96 + 8 * 2 * 67) * mib, 3, 8, (8 * 2 * 67 - 3 * 67) * mib / 2},
        plan_case{"both limits too low for one job", 16, 12 + 11, 100 * mib, 1, 7, 0}));

}  // namespace
