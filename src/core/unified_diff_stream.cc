#include "unified_diff_stream.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "output_colour.h"
#include "prefix_locations.h"
#include "prefix_rewriter.h"
#include "unified_diff.h"

namespace {

constexpr std::uint64_t context = 3;

// What the diff writes, gathered into parts of about a block, each line with its mark and, where
// coloured, its colour. A line may be longer than any block: it is written in pieces, its mark
// before the first and its colour's end before its line end.
class marked_output {
 public:
  marked_output(const diff_output& output, std::size_t block_size) : output_(output), block_size_(block_size) {
    gathered_.reserve(block_size + 64);
  }

  // Lines that head the diff or a hunk, each ending in a line end, all in `escape`.
  void head_lines(std::string_view lines, std::string_view escape) {
    while (!lines.empty()) {
      const std::size_t end = lines.find('\n');
      if (output_.coloured) gathered_ += escape;
      gathered_ += lines.substr(0, end);
      if (output_.coloured) gathered_ += colour::reset;
      gathered_ += '\n';
      lines.remove_prefix(end + 1);
    }
    hand_on_when_full();
  }

  // Lines follow, each after `mark` in `escape`.
  void begin_lines(char mark, std::string_view escape) {
    mark_ = mark;
    escape_ = escape;
    at_line_start_ = true;
  }

  void line_bytes(const char* bytes, std::size_t size) {
    while (size > 0) {
      if (at_line_start_) {
        if (output_.coloured && !escape_.empty()) gathered_ += escape_;
        gathered_ += mark_;
        at_line_start_ = false;
      }
      const auto* end = static_cast<const char*>(std::memchr(bytes, '\n', size));
      const std::size_t taken = end == nullptr ? size : static_cast<std::size_t>(end - bytes);
      gathered_.append(bytes, taken);
      if (end != nullptr) {
        end_colour();
        gathered_ += '\n';
        at_line_start_ = true;
      }
      bytes += taken + (end != nullptr ? 1 : 0);
      size -= taken + (end != nullptr ? 1 : 0);
      hand_on_when_full();
    }
  }

  // The lines end at the text's end, where the last has no line end.
  void end_lines() {
    if (at_line_start_) return;
    end_colour();
    gathered_ += "\n\\ No newline at end of file\n";
    at_line_start_ = true;
  }

  void hand_on() {
    if (!gathered_.empty()) output_.write(gathered_);
    gathered_.clear();
  }

 private:
  void end_colour() {
    if (output_.coloured && !escape_.empty()) gathered_ += colour::reset;
  }
  void hand_on_when_full() {
    if (gathered_.size() >= block_size_) hand_on();
  }

  const diff_output& output_;
  std::size_t block_size_;
  std::string gathered_;
  char mark_ = ' ';
  std::string_view escape_;
  bool at_line_start_ = true;
};

// A line of the text: where it begins and ends (past its line end), and whether it changes.
struct text_line {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool changes = false;
};

// The hunk being gathered, of the lines from `begin_line` on, which begins at `begin_offset`.
struct open_hunk {
  bool open = false;
  std::uint64_t begin_line = 0;
  std::uint64_t begin_offset = 0;
  std::uint64_t last_change = 0;
};

// The block of the text a hunk's lines are read from, read again only where a line lies outside
// it: a hunk's lines lie together, and most hunks are far smaller than a block.
class text_window {
 public:
  text_window(const diff_text& text, std::size_t block_size) : text_(text), bytes_(block_size) {}

  // The bytes from `offset` (before the text's end) on, as many as the block holds; none where
  // they could not be read.
  std::string_view from(std::uint64_t offset) {
    if (offset < from_ || offset >= from_ + size_) {
      if (!fill(offset, static_cast<std::size_t>(std::min<std::uint64_t>(bytes_.size(), text_.length - offset)))) return {};
    }
    return {bytes_.data() + (offset - from_), static_cast<std::size_t>(from_ + size_ - offset)};
  }

  // The bytes that end at `offset` (past the text's start), as many as the block holds.
  std::string_view before(std::uint64_t offset) {
    if (offset <= from_ || offset > from_ + size_) {
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(bytes_.size(), offset));
      if (!fill(offset - size, size)) return {};
    }
    return {bytes_.data(), static_cast<std::size_t>(offset - from_)};
  }

 private:
  bool fill(std::uint64_t offset, std::size_t size) {
    from_ = offset;
    size_ = 0;
    if (text_.read_at(offset, bytes_.data(), size) != static_cast<std::int64_t>(size)) return false;
    size_ = size;
    return true;
  }

  const diff_text& text_;
  std::vector<char> bytes_;
  std::uint64_t from_ = 0;
  std::size_t size_ = 0;
};

class diff_writer {
 public:
  diff_writer(std::string_view name, const diff_text& text, const diff_output& output, std::size_t block_size)
      : name_(name), text_(text), out_(output, block_size), window_(text, block_size), block_size_(block_size) {}

  bool write() {
    if (!scan()) return false;
    if (hunk_.open) {
      const std::uint64_t lines = line_count();
      if (!write_hunk(std::min(lines, hunk_.last_change + 1 + context))) return false;
    }
    out_.hand_on();
    return true;
  }

 private:
  // Reads the text once in order, finding the lines that change; each hunk is written once the
  // lines after its last change show that no change joins it.
  bool scan() {
    std::vector<char> part(block_size_);
    location_stream stream;
    std::vector<prefix_location> found;
    std::vector<std::uint64_t> line_starts;
    for (std::uint64_t at = 0; at < text_.length;) {
      const std::size_t asked = static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), text_.length - at));
      if (text_.read_at(at, part.data(), asked) != static_cast<std::int64_t>(asked)) return false;
      stream.add(part.data(), asked, found, &line_starts);
      for (std::size_t k = 0; k < found.size(); ++k) {
        if (in_kept_line(line_starts[k])) continue;
        if (!changed_line(static_cast<std::uint64_t>(found[k].line - 1), line_starts[k])) return false;
      }
      found.clear();
      line_starts.clear();
      at += asked;
      last_byte_ = part[asked - 1];
    }
    line_ends_ = static_cast<std::uint64_t>(stream.line_ends());
    return true;
  }

  std::uint64_t line_count() const { return line_ends_ + (text_.length > 0 && last_byte_ != '\n' ? 1 : 0); }

  // GNU diff joins two changes into one hunk when no more than twice the context lies between
  // them: their contexts would overlap or touch, and no line may show twice.
  bool changed_line(std::uint64_t line, std::uint64_t line_start) {
    if (hunk_.open && line == hunk_.last_change) return true;
    if (hunk_.open && line - hunk_.last_change - 1 > 2 * context) {
      if (!write_hunk(hunk_.last_change + 1 + context)) return false;
    }
    if (!hunk_.open) {
      if (!wrote_head_) {
        std::string head;
        append_diff_head(head, name_);
        out_.head_lines(head, colour::header);
        wrote_head_ = true;
      }
      const std::uint64_t lines_before = std::min(line, context);
      hunk_ = {true, line - lines_before, 0, line};
      if (!start_of_line_before(line_start, lines_before, hunk_.begin_offset)) return false;
    }
    hunk_.last_change = line;
    return true;
  }

  // The start of the line `lines_before` lines before the one at `line_start`, read back from it.
  bool start_of_line_before(std::uint64_t line_start, std::uint64_t lines_before, std::uint64_t& found) {
    std::uint64_t ends_to_pass = lines_before + 1;  // the first is the line end right before the line
    std::uint64_t to = line_start;
    while (lines_before > 0 && to > 0) {
      const std::string_view bytes = window_.before(to);
      if (bytes.empty()) return false;
      for (std::size_t k = bytes.size(); k > 0; --k) {
        if (bytes[k - 1] == '\n' && --ends_to_pass == 0) {
          found = to - bytes.size() + k;
          return true;
        }
      }
      to -= bytes.size();
    }
    found = lines_before == 0 ? line_start : 0;
    return true;
  }

  // Kept ranges are whole lines, so a line is kept where its start lies in one.
  bool in_kept_line(std::uint64_t line_start) const {
    const auto after = std::upper_bound(text_.kept.begin(), text_.kept.end(), line_start,
                                        [](std::uint64_t offset, const input_range& range) { return offset < range.begin; });
    return after != text_.kept.begin() && line_start < std::prev(after)->end;
  }

  // The line that begins at `begin`, read to its end; false where it could not be read.
  bool line_at(std::uint64_t begin, text_line& line) {
    insertion_count count;
    for (std::uint64_t at = begin; at < text_.length;) {
      const std::string_view bytes = window_.from(at);
      if (bytes.empty()) return false;
      const auto* end = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
      const std::size_t taken = end == nullptr ? bytes.size() : static_cast<std::size_t>(end - bytes.data()) + 1;
      count.add(bytes.data(), static_cast<std::int32_t>(taken));
      at += taken;
      if (end != nullptr) {
        line = {begin, at, count.total() > 0 && !in_kept_line(begin)};
        return true;
      }
    }
    line = {begin, text_.length, count.total() > 0 && !in_kept_line(begin)};
    return true;
  }

  // Lines [begin_line, end_line) of both sides, which differ at least once, as one hunk: each run
  // of changed lines is all of its old lines, then all of its new ones.
  bool write_hunk(std::uint64_t end_line) {
    std::string head;
    append_hunk_head(head, hunk_.begin_line, end_line - hunk_.begin_line);
    out_.head_lines(head, colour::hunk);
    std::uint64_t at = hunk_.begin_offset;
    for (std::uint64_t line = hunk_.begin_line; line < end_line;) {
      text_line first;
      if (!line_at(at, first)) return false;
      if (!first.changes) {
        if (!copy_lines(' ', {}, first.begin, first.end)) return false;
        at = first.end;
        ++line;
        continue;
      }
      std::uint64_t run_end = first.end;
      for (++line; line < end_line; ++line) {
        text_line next;
        if (!line_at(run_end, next)) return false;
        if (!next.changes) break;
        run_end = next.end;
      }
      if (!copy_lines('-', colour::removed, at, run_end) || !convert_lines(at, run_end)) return false;
      at = run_end;
    }
    hunk_.open = false;
    out_.hand_on();
    return true;
  }

  bool copy_lines(char mark, std::string_view escape, std::uint64_t from, std::uint64_t to) {
    out_.begin_lines(mark, escape);
    for (std::uint64_t at = from; at < to;) {
      const std::string_view bytes = window_.from(at);
      if (bytes.empty()) return false;
      const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), to - at));
      out_.line_bytes(bytes.data(), taken);
      at += taken;
    }
    out_.end_lines();
    return true;
  }

  // The lines from `from` to `to` as the conversion writes them, by the rewriter's stream: a line
  // begins after a line end or at the text's start, where no guard stands.
  bool convert_lines(std::uint64_t from, std::uint64_t to) {
    out_.begin_lines('+', colour::added);
    const rewrite_sink sink{&out_, [](void* context, const char* bytes, std::size_t count) {
                              static_cast<marked_output*>(context)->line_bytes(bytes, count);
                            }};
    prefix_stream stream(sink, converted_);
    for (std::uint64_t at = from; at < to;) {
      const std::string_view bytes = window_.from(at);
      if (bytes.empty()) return false;
      const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), to - at));
      stream.feed(bytes.data(), taken);
      at += taken;
    }
    stream.finish();
    out_.end_lines();
    return true;
  }

  std::string_view name_;
  const diff_text& text_;
  marked_output out_;
  text_window window_;
  std::size_t block_size_;
  std::vector<char> converted_ = std::vector<char>(std::size_t{64} << 10);  // the rewriter's output, gathered
  open_hunk hunk_;
  bool wrote_head_ = false;
  char last_byte_ = '\n';
  std::uint64_t line_ends_ = 0;
};

}  // namespace

bool write_conversion_diff(std::string_view name, const diff_text& text, const diff_output& output,
                           std::size_t block_size) {
  diff_writer writer(name, text, output, std::max<std::size_t>(block_size, 1));
  return writer.write();
}
