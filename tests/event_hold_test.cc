#include "event_hold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(event_hold, an_event_without_a_hold_takes_its_course) {
  event_hold holds;
  EXPECT_FALSE(holds.arrive(0));
  holds.hold();
  EXPECT_FALSE(holds.release());
}

TEST(event_hold, the_last_release_ends_for_an_event_that_arrived_under_any_hold) {
  event_hold holds;
  holds.hold();
  holds.hold();
  EXPECT_TRUE(holds.arrive(2));
  EXPECT_FALSE(holds.release()) << "a hold is still taken";
  EXPECT_TRUE(holds.release());
}

TEST(event_hold, an_event_taken_by_a_waiter_is_no_longer_the_releases) {
  event_hold holds;
  holds.hold();
  EXPECT_TRUE(holds.arrive(0));
  EXPECT_EQ(holds.take(), 0);
  EXPECT_EQ(holds.take(), event_hold::none);
  EXPECT_FALSE(holds.release());
}

TEST(event_hold, a_new_first_hold_forgets_an_event_no_one_acted_on) {
  event_hold holds;
  holds.hold();
  EXPECT_TRUE(holds.arrive(1));
  EXPECT_TRUE(holds.release());  // where the process would have ended; a test goes on
  holds.hold();
  EXPECT_EQ(holds.take(), event_hold::none);
  EXPECT_FALSE(holds.release());
}

// A console event arrives on a thread of its own, at any moment: just as the last hold is given
// back, either the release sees it and ends the process, or the event finds no hold and takes
// its own course. Lost is neither.
TEST(event_hold, an_event_raised_while_the_last_hold_is_released_is_never_lost) {
  constexpr int rounds = 200000;
  event_hold holds;
  std::atomic<int> raise{0};
  std::atomic<int> raised{0};
  std::atomic<bool> arrived{false};
  std::thread raiser([&] {
    for (int round = 1; round <= rounds; ++round) {
      while (raise.load() != round) {
      }
      arrived.store(holds.arrive(0));
      raised.store(round);
    }
  });
  int lost = 0;
  int ended_by_release = 0;
  int passed_on = 0;
  for (int round = 1; round <= rounds; ++round) {
    holds.hold();
    raise.store(round);
    // A wait that grows and shrinks again, so that the release meets the arrival at every
    // moment of it.
    for (int spin = 0; spin < round % 64; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
    const bool ends = holds.release();
    while (raised.load() != round) {
    }
    if (ends) {
      ++ended_by_release;
    } else if (arrived.load()) {
      ++lost;
    } else {
      ++passed_on;
    }
  }
  raiser.join();
  EXPECT_EQ(lost, 0) << ended_by_release << " ended by the release, " << passed_on << " passed on";
}

}  // namespace
