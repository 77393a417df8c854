// The lists a tree run may be given in files: the names to convert instead of a walk
// (--files0-from) and the globs to leave out (--exclude-from).
#ifndef QUORVANE_NAME_LISTS_H_
#define QUORVANE_NAME_LISTS_H_

#include <cstddef>
#include <string>
#include <vector>

// The names of a --files0-from list, each ended by a NUL byte; the last may end with the list.
struct name_list {
  std::vector<std::string> names;
  std::vector<std::size_t> empty;  // where an empty name stands, counted from 1
  bool has_line_end = false;       // some name holds one
  bool has_nul = false;            // some name is ended by one
};

// Reads the list at `path`, or standard input for "-". False, with `error`, where it cannot be
// read.
bool read_name_list(const std::string& path, name_list& list, int& error);

// True where the list holds line ends and no NUL byte: a list of lines, which git ls-files without
// -z gives, and which would otherwise be taken for one long name. One name that holds a line end
// and is ended by its NUL is a name like any other.
bool is_list_of_lines(const name_list& list);

// Adds the globs of the --exclude-from file at `path` to `globs`, one a line (LF or CR LF), as a
// .gitignore holds them: blank lines and those that begin with `#` hold none, and a `\#` or `\!`
// at the start is a glob that begins with that character. False, with `error`, where it cannot be
// read; false with `negating_line` (counted from 1) where a line begins with `!`, which in a
// .gitignore takes a file back and which an exclude cannot do, so that no such line is ever
// taken for a glob that leaves out more.
bool read_glob_list(const std::string& path, std::vector<std::string>& globs, int& error,
                    std::size_t& negating_line);

#endif  // QUORVANE_NAME_LISTS_H_
