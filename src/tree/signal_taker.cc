/*
 * One thread, living as long as the process, waits for termination signals, records the first,
 * raises the stop flag and wakes jobs blocked on the memory budget.
 */
#include "signal_taker.h"

#include <cstdlib>

#include "tree_jobs.h"

bool signal_taker::start() {
  thread_ = platform::start_thread([](void* self) { static_cast<signal_taker*>(self)->take_signals(); }, this,
                                   job_stack_size);
  return thread_ != nullptr;
}

void signal_taker::set_reading_names(bool now) {
  const std::lock_guard<std::mutex> lock(phase_);
  reading_names_ = now;
}

void signal_taker::stop_without_signal() {
  stop_.store(true);
  budget_.wake_all();
}

void signal_taker::take_signals() {
  for (;;) {
    const int signal = platform::wait_for_termination_signal();
    {
      const std::lock_guard<std::mutex> lock(phase_);
      // The exchange succeeds only while signal_ is 0, so a later signal never replaces the first.
      int none = 0;
      (void)signal_.compare_exchange_strong(none, signal);
      stop_.store(true);
      // Tested under phase_, so once set_reading_names(false) has returned no signal can exit
      // here. A first signal of 15 gives status 143.
      if (reading_names_) std::_Exit(128 + signal_.load());
    }
    budget_.wake_all();
  }
}
