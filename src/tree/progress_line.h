// The line on a terminal's standard error that tells how far a tree run has come.
#ifndef QUORVANE_PROGRESS_LINE_H_
#define QUORVANE_PROGRESS_LINE_H_

#include <atomic>
#include <cstddef>
#include <mutex>

#include "ordered_output.h"
#include "platform_process.h"
#include "tree_options.h"

// A count of what the run has done, redrawn in place on a terminal from a second after the start:
// during the walk, the folders and files found so far and the files taken as they were found;
// then the files done, named by what is done to them ("converting 3 of 12 files"). Whatever else is printed while it is drawn is printed between pause and
// resume, which clear the line first and draw it again after, so that no name or message is ever
// written onto it.
class progress_line {
 public:
  progress_line(tree_mode mode, const std::atomic<std::size_t>& folders, const std::atomic<std::size_t>& files,
                const std::atomic<std::size_t>& taken);
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;
  ~progress_line() { clear(); }

  bool drawn_on_a_terminal() const { return drawer_ != nullptr; }

  // `done_already` of `total` were done by the walk, and are in no output.
  void count_files_done(const ordered_output& output, std::size_t total, std::size_t done_already = 0) {
    total_.store(total);
    done_already_.store(done_already);
    output_.store(&output);
  }

  void pause() {
    mutex_.lock();
    erase();
  }
  void resume() { mutex_.unlock(); }

  void clear();

 private:
  void erase();
  void draw_until_done();

  const char* doing_;
  const std::atomic<std::size_t>& folders_;
  const std::atomic<std::size_t>& files_;
  const std::atomic<std::size_t>& taken_;
  std::atomic<const ordered_output*> output_{nullptr};
  std::atomic<std::size_t> total_{0};
  std::atomic<std::size_t> done_already_{0};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  int drawn_ = 0;
  platform::thread* drawer_ = nullptr;  // none where no thread could be had: no progress is drawn
};

#endif  // QUORVANE_PROGRESS_LINE_H_
