#include "unified_diff.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace {

constexpr std::size_t context = 3;

// The lines of a text, each with its line end where it has one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return lines;
}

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
void append_range(std::string& out, std::size_t start, std::size_t count) {
  out += std::to_string(count == 0 ? start : start + 1);
  if (count != 1) out += ',' + std::to_string(count);
}

void append_line(std::string& out, char mark, std::string_view line) {
  out += mark;
  out += line;
  if (line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

// Lines [begin, end) of both sides, which differ at least once, as one hunk: each run of
// changed lines is all of its old lines, then all of its new ones.
void append_hunk(std::string& out, const std::vector<std::string_view>& old_lines,
                 const std::vector<std::string_view>& new_lines, std::size_t begin, std::size_t end) {
  out += "@@ -";
  append_range(out, begin, end - begin);
  out += " +";
  append_range(out, begin, end - begin);
  out += " @@\n";
  for (std::size_t i = begin; i < end;) {
    if (old_lines[i] == new_lines[i]) {
      append_line(out, ' ', old_lines[i++]);
      continue;
    }
    std::size_t run_end = i;
    while (run_end < end && old_lines[run_end] != new_lines[run_end]) ++run_end;
    for (std::size_t k = i; k < run_end; ++k) append_line(out, '-', old_lines[k]);
    for (std::size_t k = i; k < run_end; ++k) append_line(out, '+', new_lines[k]);
    i = run_end;
  }
}

}  // namespace

void append_unified_diff(std::string& out, std::string_view name, std::string_view before,
                         std::string_view after) {
  if (before == after) return;
  const std::vector<std::string_view> old_lines = lines_of(before);
  const std::vector<std::string_view> new_lines = lines_of(after);
  const std::size_t count = std::min(old_lines.size(), new_lines.size());
  out += "--- ";
  append_name(out, name);
  out += "\n+++ ";
  append_name(out, name);
  out += '\n';
  // GNU diff joins two changes into one hunk when no more than twice the context lies between
  // them: their contexts would overlap or touch, and no line may show twice.
  std::size_t hunk_begin = 0;
  std::size_t last_change = 0;
  bool in_hunk = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (old_lines[i] == new_lines[i]) continue;
    if (in_hunk && i - last_change - 1 > 2 * context) {
      append_hunk(out, old_lines, new_lines, hunk_begin, last_change + 1 + context);
      in_hunk = false;
    }
    if (!in_hunk) hunk_begin = i > context ? i - context : 0;
    in_hunk = true;
    last_change = i;
  }
  append_hunk(out, old_lines, new_lines, hunk_begin, std::min(count, last_change + 1 + context));
}
