// The signals that would end the process, as a tree run takes them: they stop the run, which
// finishes the files under way and starts none, so that none is left half-written.
#ifndef QUORVANE_SIGNAL_TAKER_H_
#define QUORVANE_SIGNAL_TAKER_H_

#include <atomic>
#include <mutex>

#include "memory_budget.h"
#include "platform_process.h"

// Takes every signal on a thread of its own, the later ones too: each sets the stop flag and
// wakes the jobs waiting for memory, and the first one decides the status. The thread is never
// joined; it ends with the process, and so the taker and the budget it wakes must never be
// destroyed. The signals are held (platform::hold_termination_signals) before it starts, so that
// none reaches a thread that would end the process on it.
class signal_taker {
 public:
  explicit signal_taker(memory_budget& budget) : budget_(budget) {}
  signal_taker(const signal_taker&) = delete;
  signal_taker& operator=(const signal_taker&) = delete;

  // False where no thread could be started.
  bool start();

  // Stops the run as a signal does, but for none: where memory ran out on one of its threads.
  void stop_without_signal();

  // Set once a signal is taken; the output sets it too, where standard output's reader has gone.
  std::atomic<bool>& stop() { return stop_; }
  // The first signal taken; 0 while there is none.
  int signal() const { return signal_.load(); }

  // While the list of names is read nothing has been taken up, and a signal ends the run at
  // once: a list from a terminal or from a FIFO without a writer would otherwise keep it waiting.
  void set_reading_names(bool now);

 private:
  [[noreturn]] void take_signals();

  memory_budget& budget_;
  std::atomic<bool> stop_{false};
  std::atomic<int> signal_{0};
  std::mutex phase_;
  bool reading_names_ = false;
  platform::thread* thread_ = nullptr;  // never joined
};

#endif  // QUORVANE_SIGNAL_TAKER_H_
