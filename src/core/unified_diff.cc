#include "unified_diff.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

constexpr std::size_t context = 3;

// Reads a text a line at a time, each with its line end where it has one, without a table of
// its lines: a diff of a large file then needs no more than the two texts and itself.
class line_reader {
 public:
  explicit line_reader(std::string_view text) : text_(text) {}
  bool at_end() const { return at_ >= text_.size(); }
  std::size_t offset() const { return at_; }
  void seek(std::size_t offset) { at_ = offset; }
  std::string_view next() {
    const std::size_t end = std::min(text_.find('\n', at_), text_.size() - 1) + 1;
    const std::string_view line = text_.substr(at_, end - at_);
    at_ = end;
    return line;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Where a line of both texts begins.
struct line_place {
  std::size_t line = 0;
  std::size_t before = 0;
  std::size_t after = 0;
};

// A name as GNU diff writes a file name in a header: as it is, unless a byte would stop patch
// from reading it back (a space, a quote, a backslash, a control byte) or is not ASCII; then in
// double quotes with C escapes.
void append_name(std::string& out, std::string_view name) {
  const auto needs_escape = [](unsigned char c) { return c <= ' ' || c == '"' || c == '\\' || c >= 0x80; };
  if (std::none_of(name.begin(), name.end(), needs_escape)) {
    out += name;
    return;
  }
  static constexpr std::string_view escaped = "\a\b\t\n\v\f\r\"\\";
  static constexpr std::string_view escape_letters = "abtnvfr\"\\";
  out += '"';
  for (const char byte : name) {
    const auto c = static_cast<unsigned char>(byte);
    const std::size_t known = escaped.find(byte);
    if (known != std::string_view::npos) {
      out += '\\';
      out += escape_letters[known];
    } else if (c != ' ' && needs_escape(c)) {
      out += {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
              static_cast<char>('0' + (c & 7))};
    } else {
      out += byte;
    }
  }
  out += '"';
}

// GNU's form of a hunk's range: the count left out when it is 1, and an empty range given by
// the line before it.
void append_range(std::string& out, std::uint64_t start, std::uint64_t count) {
  out += std::to_string(count == 0 ? start : start + 1);
  if (count != 1) out += ',' + std::to_string(count);
}

void append_line(std::string& out, char mark, std::string_view line) {
  out += mark;
  out += line;
  if (line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

// Lines [begin, end) of both sides, from `from`, which differ at least once, as one hunk: each
// run of changed lines is all of its old lines, then all of its new ones.
void append_hunk(std::string& out, std::string_view before, std::string_view after, const line_place& from,
                 std::size_t end) {
  const std::size_t begin = from.line;
  append_hunk_head(out, begin, end - begin);
  line_reader old_lines(before);
  line_reader new_lines(after);
  old_lines.seek(from.before);
  new_lines.seek(from.after);
  for (std::size_t i = begin; i < end;) {
    const line_place run{i, old_lines.offset(), new_lines.offset()};
    std::string_view old_line = old_lines.next();
    std::string_view new_line = new_lines.next();
    if (old_line == new_line) {
      append_line(out, ' ', old_line);
      ++i;
      continue;
    }
    std::size_t run_end = i + 1;
    while (run_end < end) {
      const std::size_t old_at = old_lines.offset();
      const std::size_t new_at = new_lines.offset();
      if (old_lines.next() == new_lines.next()) {
        old_lines.seek(old_at);
        new_lines.seek(new_at);
        break;
      }
      ++run_end;
    }
    const std::size_t old_after = old_lines.offset();
    const std::size_t new_after = new_lines.offset();
    old_lines.seek(run.before);
    for (std::size_t k = i; k < run_end; ++k) append_line(out, '-', old_lines.next());
    new_lines.seek(run.after);
    for (std::size_t k = i; k < run_end; ++k) append_line(out, '+', new_lines.next());
    old_lines.seek(old_after);
    new_lines.seek(new_after);
    i = run_end;
  }
}

}  // namespace

void append_unified_diff(std::string& out, std::string_view name, std::string_view before,
                         std::string_view after) {
  if (before == after) return;
  append_diff_head(out, name);
  // GNU diff joins two changes into one hunk when no more than twice the context lies between
  // them: their contexts would overlap or touch, and no line may show twice. The places of the
  // last few lines are kept, for a hunk to begin at the first line of its context.
  std::array<line_place, context + 1> recent{};
  line_reader old_lines(before);
  line_reader new_lines(after);
  line_place hunk_begin;
  std::size_t last_change = 0;
  bool in_hunk = false;
  std::size_t i = 0;
  for (; !old_lines.at_end() && !new_lines.at_end(); ++i) {
    const line_place here{i, old_lines.offset(), new_lines.offset()};
    recent[i % recent.size()] = here;
    if (old_lines.next() == new_lines.next()) continue;
    if (in_hunk && i - last_change - 1 > 2 * context) {
      append_hunk(out, before, after, hunk_begin, last_change + 1 + context);
      in_hunk = false;
    }
    if (!in_hunk) hunk_begin = recent[(i > context ? i - context : 0) % recent.size()];
    in_hunk = true;
    last_change = i;
  }
  append_hunk(out, before, after, hunk_begin, std::min(i, last_change + 1 + context));
}

void append_diff_head(std::string& out, std::string_view name) {
  out += "--- ";
  append_name(out, name);
  out += "\n+++ ";
  append_name(out, name);
  out += '\n';
}

void append_hunk_head(std::string& out, std::uint64_t begin, std::uint64_t count) {
  out += "@@ -";
  append_range(out, begin, count);
  out += " +";
  append_range(out, begin, count);
  out += " @@\n";
}
