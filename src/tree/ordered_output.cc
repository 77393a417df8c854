#include "ordered_output.h"

#include <cerrno>

void count_result(run_counts& counts, const file_result& result) {
  switch (result.kind) {
    case file_result_kind::not_started:
      ++counts.not_reached;
      break;
    case file_result_kind::converted:
      ++counts.converted;
      if (result.finished_interrupted) ++counts.finished;
      counts.insertions += result.insertions;
      break;
    case file_result_kind::would_change:
      ++counts.converted;
      counts.insertions += result.insertions;
      break;
    case file_result_kind::unchanged:
      ++counts.unchanged;
      break;
    case file_result_kind::binary:
      ++counts.skipped;
      if (result.insertions > 0) ++counts.binary_with_prefixes;
      break;
    case file_result_kind::failed:
      ++counts.failed;
      break;
  }
}

ordered_output::ordered_output(const std::vector<tree_entry>& files, report_writer& writer, const output_rules& rules,
                               std::FILE* err, std::atomic<bool>& stop, memory_budget* budget)
    : files_(files),
      writer_(writer),
      rules_(rules),
      out_(writer.stream()),
      err_(err),
      stop_(stop),
      budget_(budget) {}

void ordered_output::complete(std::size_t index, file_result result) {
  std::uint64_t freed = 0;
  bool moved_on = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++completed_;
    // A result in its turn is printed at once; one ahead of its turn waits for those before it.
    if (index != next_) {
      waiting_.emplace(index, std::move(result));
    } else {
      freed += print(next_++, result);
      moved_on = true;
      for (auto at = waiting_.find(next_); at != waiting_.end(); at = waiting_.find(next_)) {
        freed += print(next_++, at->second);
        waiting_.erase(at);
      }
    }
  }
  // Without the lock: a job waiting for memory asks is_next while it holds the budget's. Where
  // no job waits for its turn, a wake would find no one to wake.
  if (budget_ == nullptr || !moved_on) return;
  if (freed > 0) {
    budget_->give_back(freed);
  } else if (rules_.turns_awaited) {
    budget_->wake_all();
  }
}

void ordered_output::share_terminal(std::function<void()> before, std::function<void()> after) {
  const std::lock_guard<std::mutex> lock(mutex_);
  before_printing_ = std::move(before);
  after_printing_ = std::move(after);
}

bool ordered_output::is_next(const tree_entry& file) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return next_ < files_.size() && &files_[next_] == &file;
}

void ordered_output::explain(const std::vector<passed_entry>& passed) {
  const std::lock_guard<std::mutex> lock(mutex_);
  passed_ = &passed;
}

// Tells each entry passed by that sorts before `name` (all that are left, where null).
void ordered_output::explain_passed_before(const std::string* name) {
  if (passed_ == nullptr) return;
  for (; next_passed_ < passed_->size(); ++next_passed_) {
    const passed_entry& entry = (*passed_)[next_passed_];
    if (name != nullptr && !(entry.name < *name)) break;
    // A tracked file that a pattern would leave out is told among them, as taken.
    const char* what = entry.reason == "tracked" ? "taken" : "passed by";
    (void)std::fprintf(err_, "quorvane-tree: %s: %s: %s\n", entry.name.c_str(), what, entry.why.c_str());
    writer_.passed_by(entry);
  }
}

run_counts ordered_output::finish() {
  std::uint64_t freed = 0;
  run_counts counts;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (; next_ < files_.size(); ++next_) {
      if (const auto at = waiting_.find(next_); at != waiting_.end()) {
        freed += print(next_, at->second);
        waiting_.erase(at);
      } else {
        ++counts_.not_reached;
      }
    }
    counts = counts_;
  }
  explain_passed_before(nullptr);
  if (budget_ != nullptr && freed > 0) budget_->give_back(freed);
  return counts;
}

void ordered_output::write_ahead(std::string_view text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (next_ >= files_.size()) return;
  const bool sharing = static_cast<bool>(before_printing_);
  if (sharing) before_printing_();
  explain_passed_before(&files_[next_].name);
  writer_.write_ahead(text);
  notice_closed_reader();
  if (sharing) {
    (void)std::fflush(out_);
    after_printing_();
  }
}

bool ordered_output::reader_gone() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return reader_gone_;
}

void ordered_output::notice_closed_reader() {
  if (reader_gone_ || std::ferror(out_) == 0 || writer_.write_error() != EPIPE) return;
  reader_gone_ = true;
  stop_.store(true);
}

std::size_t ordered_output::completed() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return completed_;
}

// What standard error is told of a file, whatever the format.
void ordered_output::tell_standard_error(const std::string& name, const file_result& result) {
  if (result.kind == file_result_kind::failed) {
    (void)std::fprintf(err_, "quorvane-tree: %s: %s\n", name.c_str(), result.failure.c_str());
  } else if (result.kind == file_result_kind::binary && rules_.verbose) {
    (void)std::fprintf(err_, "quorvane-tree: %s: passed by: binary (holds a NUL byte)%s\n", name.c_str(),
                       result.insertions > 0 ? "; -a would convert it" : "");
  }
}

std::uint64_t ordered_output::print(std::size_t index, file_result& result) {
  const std::uint64_t held = result.held;
  const std::string& name = files_[index].name;
  const bool written = writer_.takes(result.kind);
  // --verbose may tell what the walk passed by before any file.
  const bool prints = written || result.kind == file_result_kind::failed || rules_.verbose;
  const bool sharing = prints && before_printing_;
  if (sharing) before_printing_();
  explain_passed_before(&name);
  if (written) writer_.file(name, result);
  count_result(counts_, result);
  tell_standard_error(name, result);
  notice_closed_reader();
  if (sharing) {
    (void)std::fflush(out_);  // on the terminal before the progress line is drawn again
    after_printing_();
  }
  result = {};  // a diff printed is a diff no longer held
  return held;
}
