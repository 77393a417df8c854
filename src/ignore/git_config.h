// The few settings of git's configuration files that say what a work tree ignores: which file
// holds the user's own excludes, and whether names are compared without regard to case; and the
// hash that names its objects, whose size its index is read by.
#ifndef QUORVANE_GIT_CONFIG_H_
#define QUORVANE_GIT_CONFIG_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct git_settings {
  std::optional<std::string> excludes_file;  // core.excludesFile, with a leading ~/ made the home folder
  std::optional<bool> ignore_case;           // core.ignoreCase
  bool worktree_config = false;              // extensions.worktreeConfig: config.worktree is read too
  std::optional<std::string> object_format;  // extensions.objectFormat: sha1 or sha256, as written
  std::vector<std::string> remote_urls;      // every remote.*.url, for hasconfig:remote.*.url:
};

// The text of the file at a path, or nothing where there is none to read.
using config_file_reader = std::function<std::optional<std::string>(const std::string& path)>;

// What the conditions of an includeIf section are decided on: the repository's git folder, as a
// full path, and the branch its HEAD names. Where either is empty, no condition on it holds.
struct config_conditions {
  std::string git_dir;
  std::string branch;
  std::vector<std::string> remote_urls;  // of the whole configuration, found before it is read
};

// Reads a configuration file's text into `settings`, where a later setting wins over an earlier
// one, and reads each file that an include.path names (relative to `folder`, the folder of the
// file read) at the place it is named, and each that an includeIf section names where its
// condition holds (gitdir:, gitdir/i:, onbranch: and hasconfig:remote.*.url:). A byte-order mark at the start of a file is
// passed by. False, with `problem` in git's words, where git would refuse the file: a line it
// cannot read, a setting of ours without a value, a boolean it cannot read, or includes deeper
// than git goes; and where the files included come to more than any configuration needs, so
// that none can keep a run reading for long.
bool read_git_config(std::string_view text, const std::string& folder, const std::string& home,
                     const config_file_reader& read, git_settings& settings, std::string& problem,
                     const config_conditions& conditions = {});

// True for a path that starts at a root, as git's files may write one on either system: `/...`,
// `\...` or `C:/...`.
bool is_absolute_path(std::string_view path);

// `value` with a leading `~/` (or a lone `~`) made `home`, as git reads a path setting.
std::string expanded_path(std::string_view value, const std::string& home);

#endif  // QUORVANE_GIT_CONFIG_H_
