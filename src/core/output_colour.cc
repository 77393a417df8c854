/*
 * Decides whether to colour, and colours a diff line by line, choosing the escape by a line's
 * place first and its leading characters after that.
 */
#include "output_colour.h"

bool colours_output(colour_choice choice, bool terminal_takes_colour, const char* no_color) {
  switch (choice) {
    case colour_choice::always:
      return true;
    case colour_choice::never:
      return false;
    case colour_choice::automatic:
      break;
  }
  return terminal_takes_colour && (no_color == nullptr || *no_color == '\0');
}

void append_coloured_diff(std::string& out, std::string_view diff) {
  std::size_t line_number = 0;
  while (!diff.empty()) {
    const std::size_t end = diff.find('\n');
    const std::string_view line = diff.substr(0, end);  // without its line end
    // A last line without LF empties the view and gets no LF below.
    diff.remove_prefix(end == std::string_view::npos ? diff.size() : end + 1);
    std::string_view escape;
    // Goes by place because a removed line `-- x` also reads `--- x` further down, where it must
    // be coloured as removed.
    if (line_number < 2) {
      escape = colour::header;  // "--- name" and "+++ name"
    } else if (line.starts_with("@@")) {
      escape = colour::hunk;
    } else if (line.starts_with("-")) {
      escape = colour::removed;
    } else if (line.starts_with("+")) {
      escape = colour::added;
    }
    ++line_number;
    // A CR before the line end stays inside the colour, as git leaves it.
    if (escape.empty()) {
      out += line;
    } else {
      out += escape;
      out += line;
      out += colour::reset;
    }
    if (end != std::string_view::npos) out += '\n';
  }
}
