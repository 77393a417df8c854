// Paths as the user writes them, and what the environment says of them.
#ifndef QUORVANE_PLATFORM_PATHS_H_
#define QUORVANE_PLATFORM_PATHS_H_

#include <cstddef>

namespace platform {

// The program's arguments in the form in which this layer reads every path: on Windows in UTF-8,
// taken from the command line as the program was started, whatever the code page, so that a name
// the code page cannot hold still reaches its file, and the opens of a file and of its backup read
// its name alike; `argv` itself elsewhere, and where they cannot be had. Kept until the end.
char** command_line_arguments(int argc, char** argv);

// The path from the root to what `path` leads to, with no link and no "." or ".." in it,
// malloc'd; null with `error` where there is none.
char* real_path(const char* path, int& error);

// The path of the file `path` names itself, with no link at its last step: each link there is
// replaced by what it leads to, joined to the link's folder where that is relative, until the last
// step is no link; the folders above are left as written. Malloc'd; null with `error` where a link
// cannot be read or they lead round in a loop. Where nothing is a link, a copy of `path`.
char* path_of_file_itself(const char* path, int& error);

// True for a byte that separates the names of a path: `/`, and on Windows `\` too.
bool is_path_separator(char c);

// The separator that joins a name to the folder `shown`, as the user writes names: none where
// `shown` ends in one already. On Windows it is `\`, unless the last separator `shown` holds is
// `/`, so that a name keeps one style; and none after a drive alone ("C:" names the drive's
// current folder, in which "C:name" lies).
char separator_after(const char* shown, std::size_t length);

// An environment variable's value, malloc'd (in UTF-8 on Windows); null where it is not set.
char* environment_value(const char* name);

// The user's home folder as git takes it: $HOME, and on Windows %USERPROFILE% where HOME is not
// set; malloc'd, null where there is none.
char* home_folder();

}  // namespace platform

#endif  // QUORVANE_PLATFORM_PATHS_H_
