/*
 * Draws a run's progress in place on standard error from a thread of its own, which looks at the
 * counters every tenth of a second until told to stop. The counters are atomics owned by the
 * caller, while the width drawn so far is guarded by the mutex that pausing also takes. Ending
 * sets the flag, joins the thread and only then wipes the line, so nothing is drawn afterwards.
 */
#include "progress_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "platform_console.h"
#include "tree_jobs.h"

namespace {

const char* doing_in(tree_mode mode) {
  switch (mode) {
    case tree_mode::check:
      return "checking";
    case tree_mode::diff:
      return "comparing";
    case tree_mode::convert:
      break;
  }
  return "converting";
}

}  // namespace

progress_line::progress_line(tree_mode mode, const std::atomic<std::size_t>& folders,
                             const std::atomic<std::size_t>& files, const std::atomic<std::size_t>& taken)
    : doing_(doing_in(mode)), folders_(folders), files_(files), taken_(taken) {
  if (platform::error_output_is_terminal()) {
    drawer_ = platform::start_thread(
        [](void* self) {
          try {
            static_cast<progress_line*>(self)->draw_until_done();
          } catch (const std::bad_alloc&) {
            note_memory_ran_out();
          }
        },
        this, job_stack_size);
  }
}

// Must not be called between pause and resume: the thread may be waiting for the mutex held there,
// and the join would never return. A second call finds no thread and leaves early.
void progress_line::clear() {
  done_.store(true);
  if (drawer_ == nullptr) return;
  platform::join_thread(drawer_);
  drawer_ = nullptr;
  const std::lock_guard<std::mutex> lock(mutex_);
  erase();
}

void progress_line::erase() {
  if (drawn_ > 0) (void)std::fprintf(stderr, "\r%*s\r", drawn_, "");
  drawn_ = 0;
}

void progress_line::draw_until_done() {
  const auto start = std::chrono::steady_clock::now();
  while (!done_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done_.load() || std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) continue;
    // Counted before the line is held: the output's own lock is taken while it is.
    char text[128];
    // The totals are stored before this pointer, so a pointer seen here comes with its totals.
    if (const ordered_output* output = output_.load()) {
      (void)std::snprintf(text, sizeof text, "quorvane-tree: %s %zu of %zu files", doing_,
                          output->completed() + done_already_.load(), total_.load());
    } else if (const std::size_t taken = taken_.load(), folders = folders_.load(); taken > 0) {
      // The walk hands files over as it lists their folders, and they are done meanwhile.
      (void)std::snprintf(text, sizeof text, "quorvane-tree: walking %zu folder%s, %s %zu of %zu files", folders,
                          folders == 1 ? "" : "s", doing_, taken, files_.load());
    } else {
      (void)std::snprintf(text, sizeof text, "quorvane-tree: walking %zu folder%s, %zu files found", folders,
                          folders == 1 ? "" : "s", files_.load());
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    // Spaces cover what a longer line left: 35 characters drawn over 40 are followed by 5, and the
    // width kept stays 40.
    const int width = static_cast<int>(std::strlen(text));
    (void)std::fprintf(stderr, "\r%s%*s", text, std::max(0, drawn_ - width), "");
    drawn_ = std::max(drawn_, width);
    (void)std::fflush(stderr);
  }
}
