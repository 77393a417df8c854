/*
 * Both readers pull bytes through stdio one at a time and cut them at a separator, NUL for names
 * and line feed for globs. They append to the caller's containers, and what was gathered before a
 * read error stays there. The check for a list of lines rests on two flags set while names are
 * read, so it must come after that.
 */
#include "name_lists.h"

#include <cerrno>
#include <cstdio>
#include <utility>

bool read_name_list(const std::string& path, name_list& list, int& error) {
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = errno;
    return false;
  }
  std::string name;
  // Starts true so that empty input adds no name; "a\0b" ends with it false, and b is added after
  // the loop.
  bool ended = true;
  list.has_line_end = false;
  list.has_nul = false;
  std::size_t count = 0;
  for (int byte = std::fgetc(file); byte != EOF; byte = std::fgetc(file)) {
    ended = byte == '\0';
    if (!ended) {
      list.has_line_end = list.has_line_end || byte == '\n';
      name.push_back(static_cast<char>(byte));
      continue;
    }
    ++count;
    list.has_nul = true;
    if (name.empty()) {
      // `count` counts NULs, so "a\0\0b\0" records 2 here.
      list.empty.push_back(count);
    } else {
      list.names.push_back(std::move(name));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      name.clear();
    }
  }
  if (!ended) list.names.push_back(std::move(name));
  const bool read = std::ferror(file) == 0;
  // Saved before fclose, which may change errno.
  if (!read) error = errno;
  if (file != stdin) (void)std::fclose(file);
  return read;
}

bool is_list_of_lines(const name_list& list) {
  return !list.has_nul && list.has_line_end;
}

namespace {

// What one line of an exclude file holds: a glob, nothing, or a negation.
enum class glob_line { glob, none, negation };

glob_line glob_of_line(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty() || line.front() == '#') return glob_line::none;
  if (line.front() == '!') return glob_line::negation;
  // Runs after the tests above, so `\#a` becomes the glob `#a`, not a comment.
  if (line.size() > 1 && line.front() == '\\' && (line[1] == '#' || line[1] == '!')) line.erase(0, 1);
  return glob_line::glob;
}

}  // namespace

bool read_glob_list(const std::string& path, std::vector<std::string>& globs, int& error,
                    std::size_t& negating_line) {
  std::FILE* list = std::fopen(path.c_str(), "rb");
  if (list == nullptr) {
    error = errno;
    return false;
  }
  negating_line = 0;
  std::string line;
  std::size_t count = 0;
  const auto take = [&] {
    ++count;
    const glob_line held = glob_of_line(line);
    if (held == glob_line::glob) globs.push_back(line);
    if (held == glob_line::negation && negating_line == 0) negating_line = count;
    line.clear();
  };
  for (int byte = std::fgetc(list); byte != EOF; byte = std::fgetc(list)) {
    if (byte == '\n') {
      take();
    } else {
      line.push_back(static_cast<char>(byte));
    }
  }
  // Takes a last line without a line feed; after a final line feed it sees an empty line, which
  // adds nothing.
  take();
  const bool read = std::ferror(list) == 0;
  if (!read) error = errno;
  (void)std::fclose(list);
  return read && negating_line == 0;
}
