#include "work_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "error_words.h"
#include "git_config.h"
#include "git_index.h"
#include "platform_files.h"
#include "platform_folders.h"
#include "platform_handles.h"
#include "platform_paths.h"

namespace {

enum class read_result { read, none, failed };

// A missing file, or something that is not a regular file, is simply not there to read.
bool absent(int error) { return error == ENOENT || error == ENOTDIR || error == platform::not_a_regular_file; }

read_result read_text(platform::folder_handle folder, const char* name, std::string& text, int& error,
                      const platform::file_identity& expected = {}) {
  text.clear();
  std::FILE* file = platform::open_file_in(folder, name, false, expected, error);
  if (file == nullptr) return absent(error) ? read_result::none : read_result::failed;
  // Straight into the block: a folder's rules cost a walk two reads, not a buffer's worth more.
  (void)std::setvbuf(file, nullptr, _IONBF, 0);
  char block[16384];
  // fread gives less than it was asked for only at the end or on an error.
  for (std::size_t got = sizeof block; got == sizeof block;) {
    got = std::fread(block, 1, sizeof block, file);
    text.append(block, got);
  }
  const bool failed = std::ferror(file) != 0;
  if (failed) error = errno != 0 ? errno : EIO;
  (void)std::fclose(file);
  return failed ? read_result::failed : read_result::read;
}

// The file at `path` (links followed), or nothing where it is not there; one that is there but
// cannot be read is added to `unreadable`.
std::optional<std::string> read_file(const std::string& path, std::vector<unreadable_file>& unreadable) {
  std::string text;
  int error = 0;
  const read_result result = read_text(platform::no_folder, path.c_str(), text, error);
  if (result == read_result::failed) unreadable.push_back({path, error, {}});
  if (result != read_result::read) return std::nullopt;
  return text;
}

std::string taken(char* value) {
  if (value == nullptr) return {};
  std::string text(value);
  std::free(value);
  return text;
}

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return platform::is_path_separator(folder.back()) ? folder + name : folder + "/" + name;
}

// `path` where it starts at a root, else `path` within `folder`.
std::string resolved(const std::string& folder, const std::string& path) {
  return is_absolute_path(path) ? path : joined(folder, path);
}

// The folder above `path`, keeping the root's separator; nothing above a root.
std::optional<std::string> parent_of(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && platform::is_path_separator(path[end - 1])) --end;
  std::size_t name = end;
  while (name > 0 && !platform::is_path_separator(path[name - 1])) --name;
  if (end == 0 || name == 0) return std::nullopt;
  std::size_t kept = name - 1;
  while (kept > 0 && platform::is_path_separator(path[kept - 1])) --kept;
  for (std::size_t i = 0; i < kept; ++i) {
    if (platform::is_path_separator(path[i])) return path.substr(0, kept);
  }
  return path.substr(0, name);  // the root, with its separator
}

// The first line of a file such as .git's "gitdir: PATH" or commondir, without its line end.
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

struct user_configuration {
  std::string home;
  std::string default_excludes;  // where the excludes file is when no setting names one
  std::vector<std::string> files;  // read for each work tree, as their includeIf conditions may differ
};

config_file_reader reader_for(std::vector<unreadable_file>& unreadable) {
  return [&unreadable](const std::string& path) { return read_file(path, unreadable); };
}

platform::entry_kind kind_at(const std::string& path) {
  platform::file_identity identity;
  int error = 0;
  const platform::entry_kind kind = platform::kind_of_path(path.c_str(), identity, error);
  return error == 0 ? kind : platform::entry_kind::other;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A repository's folder, whose files are read through a handle on it where the walk holds its
// work tree's top open: a folder swapped for a link meanwhile then cannot lead to another
// repository's rules. Without a handle, and for a file in it that is a link, by their paths.
class repository_folder {
 public:
  explicit repository_folder(std::string path, platform::folder_handle handle = platform::no_folder)
      : path_(std::move(path)), handle_(handle) {}
  repository_folder(const repository_folder&) = delete;
  repository_folder& operator=(const repository_folder&) = delete;
  ~repository_folder() { platform::close_folder(handle_); }

  const std::string& path() const { return path_; }
  bool held() const { return handle_ != platform::no_folder; }

  // `folder`, where given, is a folder within it that holds the file.
  std::optional<std::string> read(const char* name, std::vector<unreadable_file>& unreadable,
                                  const char* folder = nullptr) const {
    const std::string path = folder == nullptr ? joined(path_, name) : joined(joined(path_, folder), name);
    if (handle_ == platform::no_folder) return read_file(path, unreadable);
    int error = 0;
    platform::folder_handle within = handle_;
    if (folder != nullptr) {
      within = platform::open_folder_in(handle_, folder, {}, error);
      if (within == platform::no_folder) return absent(error) ? std::nullopt : read_file(path, unreadable);
    }
    std::string text;
    const read_result result = read_text(within, name, text, error);
    if (within != handle_) platform::close_folder(within);
    if (result == read_result::failed && error == platform::replaced_meanwhile) return read_file(path, unreadable);
    if (result == read_result::failed) unreadable.push_back({path, error, {}});
    if (result != read_result::read) return std::nullopt;
    return text;
  }

  // The file `name` within it, open for reading; null with `error` where it cannot be opened.
  std::FILE* open(const char* name, int& error) const {
    std::FILE* file = nullptr;
    if (handle_ != platform::no_folder) file = platform::open_file_in(handle_, name, false, {}, error);
    if (handle_ == platform::no_folder || (file == nullptr && error == platform::replaced_meanwhile)) {
      file = platform::open_file_in(platform::no_folder, joined(path_, name).c_str(), false, {}, error);
    }
    return file;
  }

  bool has_folder(const char* name) const {
    if (handle_ == platform::no_folder) return kind_at(joined(path_, name)) == platform::entry_kind::folder;
    int error = 0;
    const platform::folder_handle folder = platform::open_folder_in(handle_, name, {}, error);
    if (folder == platform::no_folder) {
      return error == platform::replaced_meanwhile && kind_at(joined(path_, name)) == platform::entry_kind::folder;
    }
    platform::close_folder(folder);
    return true;
  }

 private:
  std::string path_;
  platform::folder_handle handle_;
};

// As git tells a repository: a HEAD that names a branch or holds an object's name, and the
// objects and refs folders, which a linked work tree shares through its commondir.
bool is_repository(const repository_folder& git_folder, const repository_folder& common,
                   std::vector<unreadable_file>& unreadable) {
  if (!common.has_folder("objects") || !common.has_folder("refs")) return false;
  const std::optional<std::string> head = git_folder.read("HEAD", unreadable);
  if (!head) return false;
  if (head->rfind("ref:", 0) == 0) {
    const std::size_t name = head->find_first_not_of(" \t", 4);
    return name != std::string::npos && head->compare(name, 5, "refs/") == 0;
  }
  return head->size() >= 40 && std::all_of(head->begin(), head->begin() + 40, is_hex);
}

// The settings of one configuration file, added to `settings`; a file git would refuse is added
// to `unreadable`. `text` is its text where it was read already.
void read_config_file(const std::string& path, const std::string& home, const config_conditions& conditions,
                      git_settings& settings, std::vector<unreadable_file>& unreadable,
                      std::optional<std::string> text = std::nullopt) {
  if (!text) text = read_file(path, unreadable);
  std::string problem;
  if (text && !read_git_config(*text, parent_of(path).value_or(""), home, reader_for(unreadable), settings, problem,
                               conditions)) {
    unreadable.push_back({path, 0, problem});
  }
}

// What includeIf decides on for the repository in `git_folder`: its full path, and its branch.
config_conditions conditions_for(const repository_folder& git_folder) {
  config_conditions conditions;
  int error = 0;
  conditions.git_dir = taken(platform::real_path(git_folder.path().c_str(), error));
  std::vector<unreadable_file> ignored;  // HEAD was read already, to tell the repository
  if (const std::optional<std::string> head = git_folder.read("HEAD", ignored)) {
    const std::string line = first_line(*head);
    constexpr std::string_view branch_ref = "ref: refs/heads/";
    if (line.rfind(branch_ref, 0) == 0) conditions.branch = line.substr(branch_ref.size());
  }
  return conditions;
}

// Where the user's own configuration is: $GIT_CONFIG_GLOBAL where it is set, else git's two files
// in the home and configuration folders, the later one winning.
const user_configuration& user() {
  static const user_configuration configuration = [] {
    user_configuration read;
    read.home = taken(platform::home_folder());
    const std::string config_home = taken(platform::environment_value("XDG_CONFIG_HOME"));
    const std::string git_home =
        !config_home.empty() ? joined(config_home, "git") : read.home.empty() ? "" : joined(read.home, ".config/git");
    if (!git_home.empty()) read.default_excludes = joined(git_home, "ignore");
    if (char* global = platform::environment_value("GIT_CONFIG_GLOBAL")) {
      read.files.push_back(taken(global));
    } else {
      if (!git_home.empty()) read.files.push_back(joined(git_home, "config"));
      if (!read.home.empty()) read.files.push_back(joined(read.home, ".gitconfig"));
    }
    return read;
  }();
  return configuration;
}

// A .git file names the repository's folder by its path; a linked work tree's names its own,
// whose commondir leads to the folder it shares with the main one.
std::string git_folder_path(const std::string& top, platform::folder_handle git_handle,
                            std::vector<unreadable_file>& unreadable) {
  std::string git_path = joined(top, ".git");
  if (git_handle != platform::no_folder || kind_at(git_path) != platform::entry_kind::regular) return git_path;
  const std::optional<std::string> text = read_file(git_path, unreadable);
  if (!text) return git_path;
  const std::string line = first_line(*text);
  if (line.rfind("gitdir:", 0) != 0) return git_path;
  const std::size_t start = line.find_first_not_of(" \t", 7);
  if (start == std::string::npos) return git_path;
  return resolved(top, line.substr(start));
}

// The settings of the user's files, then of the repository's config and, where that asks for it,
// of the work tree's config.worktree.
git_settings settings_for(const repository_folder& git_folder, const repository_folder& common,
                          const user_configuration& configuration, std::vector<unreadable_file>& unreadable) {
  config_conditions conditions = conditions_for(git_folder);
  const std::string config = joined(common.path(), "config");
  const std::optional<std::string> config_text = common.read("config", unreadable);
  const auto read_all = [&](git_settings& settings, std::vector<unreadable_file>& problems) {
    for (const std::string& file : configuration.files) {
      if (!file.empty()) read_config_file(file, configuration.home, conditions, settings, problems);
    }
    if (config_text) read_config_file(config, configuration.home, conditions, settings, problems, config_text);
  };
  // hasconfig:remote.*.url: asks for the remote URLs of the whole configuration, which git finds
  // in a first reading of it.
  git_settings found;
  std::vector<unreadable_file> found_problems;  // told by the reading that counts
  read_all(found, found_problems);
  conditions.remote_urls = std::move(found.remote_urls);
  git_settings settings;
  read_all(settings, unreadable);
  if (settings.worktree_config) {
    if (std::optional<std::string> text = git_folder.read("config.worktree", unreadable)) {
      read_config_file(joined(git_folder.path(), "config.worktree"), configuration.home, conditions, settings,
                       unreadable, std::move(text));
    }
  }
  return settings;
}

void add_exclude_file(work_tree_rules& rules, const std::string& text, std::string source) {
  rules.exclude_files.push_back(parse_ignore_list(text, ""));
  rules.exclude_files.back().source = std::move(source);
}

// A file's bytes, read whole into memory of its own, which the paths found in them keep.
struct held_bytes {
  std::shared_ptr<const void> holder;
  std::string_view bytes;
};

// The bytes of the index file `name`, in one read of its length; nothing where it is not there.
// One that is there but cannot be read is told in `problem`.
std::optional<held_bytes> read_index_file(const repository_folder& folder, const char* name, std::string& problem) {
  int error = 0;
  std::FILE* file = folder.open(name, error);
  if (file == nullptr) {
    if (!absent(error)) problem = error_words(error);
    return std::nullopt;
  }
  (void)std::setvbuf(file, nullptr, _IONBF, 0);
  const std::int64_t length = platform::input_length(file);
  std::shared_ptr<char[]> bytes;
  std::size_t got = 0;
  if (length > 0) {
    bytes = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(length));
    got = std::fread(bytes.get(), 1, static_cast<std::size_t>(length), file);
  }
  if (length < 0 || std::ferror(file) != 0) problem = error_words(errno != 0 ? errno : EIO);
  (void)std::fclose(file);
  if (!problem.empty()) return std::nullopt;
  return held_bytes{bytes, std::string_view(bytes.get(), got)};
}

// The paths of a split index laid over its shared index, which lies beside it, or in the folder a
// linked work tree shares with the main one; they lie within what `held` is given.
bool merged_paths(const parsed_index& split, const repository_folder& git_folder, const repository_folder& common,
                  std::size_t hash_size, std::vector<std::string_view>& paths,
                  std::vector<std::shared_ptr<const void>>& held, std::string& problem) {
  const char* name = split.link->shared_name.c_str();
  std::optional<held_bytes> read = read_index_file(git_folder, name, problem);
  if (!read && problem.empty() && &common != &git_folder) read = read_index_file(common, name, problem);
  if (!read && problem.empty()) problem = std::string("its shared index ") + name + " is not there";
  parsed_index shared;
  if (!read || !parse_git_index(read->bytes, hash_size, shared, problem) ||
      !merge_split_index(split, shared, paths, problem)) {
    return false;
  }
  held.push_back(std::move(read->holder));
  held.push_back(std::move(shared.names));
  return true;
}

// What the index tracks, or why it cannot be told.
void read_index(const repository_folder& git_folder, const repository_folder& common, const git_settings& settings,
                work_tree_rules& rules) {
  const std::size_t hash_size = settings.object_format.value_or("sha1") == "sha256" ? 32 : 20;
  std::string problem;
  const std::optional<held_bytes> read = read_index_file(git_folder, "index", problem);
  parsed_index index;
  if (read && parse_git_index(read->bytes, hash_size, index, problem)) {
    std::vector<std::shared_ptr<const void>> held{read->holder, index.names};
    if (!index.link) {
      rules.tracked = tracked_paths(std::move(index.paths), std::move(held));
      return;
    }
    std::vector<std::string_view> paths;
    if (merged_paths(index, git_folder, common, hash_size, paths, held, problem)) {
      rules.tracked = tracked_paths(std::move(paths), std::move(held));
      return;
    }
  }
  if (problem.empty()) return;
  rules.unreadable_index = joined(git_folder.path(), "index");
  rules.index_problem = std::move(problem);
}

std::shared_ptr<const work_tree_rules> rules_for(const std::string& top, const repository_folder& git_folder,
                                                 const repository_folder& common, const git_settings& settings,
                                                 const user_configuration& configuration,
                                                 std::vector<unreadable_file>& unreadable) {
  auto rules = std::make_shared<work_tree_rules>();
  read_index(git_folder, common, settings, *rules);
  rules->fold_case = settings.ignore_case.value_or(false);
  // info/exclude is heeded before the excludes file.
  if (const std::optional<std::string> text = common.read("exclude", unreadable, "info")) {
    // git names it from the work tree's top where the repository lies there, wherever the run began.
    const bool at_top = common.path() == joined(top, ".git");
    add_exclude_file(*rules, *text, at_top ? ".git/info/exclude" : joined(common.path(), "info/exclude"));
  }
  const std::string excludes = settings.excludes_file ? resolved(top, *settings.excludes_file) : configuration.default_excludes;
  if (!excludes.empty()) {
    if (const std::optional<std::string> text = read_file(excludes, unreadable)) {
      add_exclude_file(*rules, *text, excludes);
    }
  }
  return rules;
}

// What `path` leads to, where it can be reached; else its name and the reason in `unreadable`.
bool reached(const std::string& path, platform::entry_kind& kind, platform::file_identity& identity,
             std::vector<unreadable_file>& unreadable) {
  int error = 0;
  kind = platform::kind_of_path(path.c_str(), identity, error);
  if (error == 0 || absent(error)) return true;
  unreadable.push_back({path, error, {}});
  return false;
}

// The folder above `real` at the top of the work tree it lies in, with that work tree's rules in
// `work_tree`. Nothing where none holds it on its file system; and a .git whose files could not
// all be read ends the search, since what they hold might have made it a work tree. So does a
// folder on the way that cannot be reached (one above it that may not be searched), where git
// fails: its rules are not known.
std::optional<std::string> work_tree_top(const std::string& real, std::shared_ptr<const work_tree_rules>& work_tree,
                                         std::vector<unreadable_file>& unreadable) {
  // git looks no further than the file system the PATH is on.
  platform::entry_kind kind = platform::entry_kind::other;
  platform::file_identity here;
  if (!reached(real, kind, here, unreadable)) return std::nullopt;
  for (std::optional<std::string> top = parent_of(real); top; top = parent_of(*top)) {
    platform::file_identity above;
    if (!reached(*top, kind, above, unreadable)) return std::nullopt;
    if (!above.known || !here.known || above.volume != here.volume) return std::nullopt;
    platform::file_identity identity;
    platform::entry_kind git = platform::entry_kind::other;
    if (!reached(joined(*top, ".git"), git, identity, unreadable)) return std::nullopt;
    if (!identity.known || (git != platform::entry_kind::folder && git != platform::entry_kind::regular)) continue;
    work_tree = work_tree_at(*top, unreadable);
    if (work_tree) return top;
    if (!unreadable.empty()) return std::nullopt;
  }
  return std::nullopt;
}

// The names of the folders from `top` down to `path`, which lies within it.
std::vector<std::string> names_below(const std::string& top, const std::string& path) {
  std::vector<std::string> names;
  std::string name;
  for (std::size_t i = top.size(); i <= path.size(); ++i) {
    if (i == path.size() || platform::is_path_separator(path[i])) {
      if (!name.empty()) names.push_back(std::move(name));
      name.clear();
    } else {
      name += path[i];
    }
  }
  return names;
}

// The rules of the file `text`, read in the folder at `from_top`, above those of `above`. A
// .quorvaneignore is named by its path, as a .gitignore is by its folder's.
std::shared_ptr<const ignore_level> level_of(std::shared_ptr<const ignore_level> above, std::string_view text,
                                             const std::string& from_top, std::string_view file_name) {
  const std::string base = from_top.empty() ? "" : from_top + "/";
  ignore_list list = parse_ignore_list(text, base);
  if (file_name == project_ignore_name) list.source = base + project_ignore_name;
  return std::make_shared<const ignore_level>(ignore_level{std::move(above), std::move(list)});
}

// By its path, as git opens it, so that a folder that may be searched but not read still gives
// its rules; a link there is passed by, as in the walk.
void add_rule_file_of(const std::string& folder, const char* file_name, folder_ignores& ignores,
                      std::vector<unreadable_file>& unreadable) {
  const std::string path = joined(folder, file_name);
  platform::file_identity identity;
  int error = 0;
  const platform::entry_kind kind = platform::kind_of_named_entry(path.c_str(), identity, error);
  if (error != 0) {
    if (!absent(error)) unreadable.push_back({path, error, {}});
    return;
  }
  if (kind != platform::entry_kind::regular) return;
  std::string text;
  if (read_text(platform::no_folder, path.c_str(), text, error, identity) == read_result::failed) {
    unreadable.push_back({path, error, {}});
  } else if (!text.empty()) {
    ignores.levels = level_of(ignores.levels, text, ignores.from_top, file_name);
  }
}

// The top of the work tree that holds the folder at `real`, the folder itself included.
std::optional<std::string> top_holding(const std::string& real, std::shared_ptr<const work_tree_rules>& work_tree,
                                       std::vector<unreadable_file>& unreadable) {
  platform::entry_kind git = platform::entry_kind::other;
  platform::file_identity identity;
  if (!reached(joined(real, ".git"), git, identity, unreadable)) return std::nullopt;
  if (identity.known && (git == platform::entry_kind::folder || git == platform::entry_kind::regular)) {
    work_tree = work_tree_at(real, unreadable);
    if (work_tree) return real;
    if (!unreadable.empty()) return std::nullopt;
  }
  return work_tree_top(real, work_tree, unreadable);
}

// Steps down into the folder `name` of the rules' folder, at `path`: whether a pattern above
// ignores it, and then its own .quorvaneignore.
void step_into(const std::string& path, const std::string& name, name_folder_rules& rules,
               std::vector<unreadable_file>& unreadable) {
  folder_ignores& ignores = rules.ignores;
  ignores.from_top += (ignores.from_top.empty() ? "" : "/") + name;
  if (rules.ignored_by.empty() && is_ignored(ignores, ignores.from_top, true)) {
    rules.ignored_by = described_pattern(pattern_deciding(ignores, ignores.from_top, true));
  }
  add_rule_file_of(path, project_ignore_name, ignores, unreadable);
}

// Outside a work tree: each folder that `folder` passes through as it is written, from the first.
void add_rules_as_written(const std::string& folder, name_folder_rules& rules,
                          std::vector<unreadable_file>& unreadable) {
  std::size_t start = 0;
  if (is_absolute_path(folder)) {
    while (start < folder.size() && !platform::is_path_separator(folder[start])) ++start;
    add_rule_file_of(folder.substr(0, start + 1), project_ignore_name, rules.ignores, unreadable);
  } else {
    add_rule_file_of(".", project_ignore_name, rules.ignores, unreadable);
  }
  while (start < folder.size()) {
    std::size_t end = start;
    while (end < folder.size() && !platform::is_path_separator(folder[end])) ++end;
    const std::string name = folder.substr(start, end - start);
    if (!name.empty() && name != ".") step_into(folder.substr(0, end), name, rules, unreadable);
    start = end + 1;
  }
}

}  // namespace

std::shared_ptr<const work_tree_rules> work_tree_at(const std::string& top, std::vector<unreadable_file>& unreadable,
                                                    platform::folder_handle top_folder) {
  const user_configuration& configuration = user();
  int error = 0;
  platform::folder_handle git_handle = platform::no_folder;
  if (top_folder != platform::no_folder) git_handle = platform::open_folder_in(top_folder, ".git", {}, error);
  const repository_folder git_folder(git_folder_path(top, git_handle, unreadable), git_handle);
  std::optional<repository_folder> shared;
  if (const std::optional<std::string> text = git_folder.read("commondir", unreadable)) {
    if (!first_line(*text).empty()) shared.emplace(resolved(git_folder.path(), first_line(*text)));
  }
  const repository_folder& common = shared ? *shared : git_folder;
  if (!is_repository(git_folder, common, unreadable)) return nullptr;
  const git_settings settings = settings_for(git_folder, common, configuration, unreadable);
  return rules_for(top, git_folder, common, settings, configuration, unreadable);
}

folder_ignores ignores_above(const std::string& path, std::vector<unreadable_file>& unreadable) {
  int error = 0;
  const std::string real = taken(platform::real_path(path.c_str(), error));
  if (real.empty()) {
    // The PATH was reached; where its real path cannot be had for want of permission on a folder
    // above it, neither can the work tree, and git fails there too. Another reason (Wine gives
    // EIO for a path past 260 characters) leaves the walk without git's rules, as before.
    if (error == EACCES || error == EPERM) unreadable.push_back({path, error, {}});
    return unreadable.empty() ? folder_ignores{rules_without_git(), nullptr, ""} : folder_ignores{};
  }
  folder_ignores ignores;
  const std::optional<std::string> top = work_tree_top(real, ignores.work_tree, unreadable);
  if (!top) return unreadable.empty() ? folder_ignores{rules_without_git(), nullptr, ""} : folder_ignores{};
  // The rule files of each folder from the top down to the PATH's parent, a folder's
  // .quorvaneignore heeded before its .gitignore.
  std::string folder = *top;
  for (const std::string& name : names_below(*top, real)) {
    add_rule_file_of(folder, ".gitignore", ignores, unreadable);
    add_rule_file_of(folder, project_ignore_name, ignores, unreadable);
    folder = joined(folder, name);
    ignores.from_top += (ignores.from_top.empty() ? "" : "/") + name;
  }
  return ignores;
}

name_folder_rules project_rules_within(const name_folder_rules& above, const std::string& folder,
                                       const std::string& name, std::vector<unreadable_file>& unreadable) {
  platform::entry_kind git = platform::entry_kind::other;
  platform::file_identity identity;
  if (!reached(joined(folder, ".git"), git, identity, unreadable)) return {};
  if (identity.known && (git == platform::entry_kind::folder || git == platform::entry_kind::regular)) {
    return project_rules_of(folder, unreadable);
  }
  name_folder_rules rules = above;
  step_into(folder, name, rules, unreadable);
  return rules;
}

std::shared_ptr<const work_tree_rules> rules_without_git() {
  static const std::shared_ptr<const work_tree_rules> rules =
      std::make_shared<const work_tree_rules>(work_tree_rules{{}, false, false});
  return rules;
}

name_folder_rules project_rules_of(const std::string& folder, std::vector<unreadable_file>& unreadable) {
  name_folder_rules rules;
  int error = 0;
  const std::string real = taken(platform::real_path(folder.empty() ? "." : folder.c_str(), error));
  std::shared_ptr<const work_tree_rules> work_tree;
  const std::optional<std::string> top = real.empty() ? std::nullopt : top_holding(real, work_tree, unreadable);
  if (!unreadable.empty()) return rules;
  if (!top) {
    rules.ignores.work_tree = rules_without_git();
    add_rules_as_written(folder, rules, unreadable);
    return rules;
  }
  // The work tree's case, without its exclude files, which a name given as it is never meets.
  auto own = std::make_shared<work_tree_rules>();
  own->fold_case = work_tree->fold_case;
  rules.ignores.work_tree = std::move(own);
  add_rule_file_of(*top, project_ignore_name, rules.ignores, unreadable);
  std::string path = *top;
  for (const std::string& name : names_below(*top, real)) {
    path = joined(path, name);
    step_into(path, name, rules, unreadable);
  }
  return rules;
}

bool add_gitignore(platform::folder_handle folder, const std::string& from_top,
                   std::shared_ptr<const ignore_level>& levels, int& error) {
  std::string text;
  const read_result result = read_text(folder, ".gitignore", text, error);
  if (result == read_result::read) levels = level_of(levels, text, from_top, ".gitignore");
  return result != read_result::failed;
}

bool add_project_ignore(platform::folder_handle folder, const std::string& from_top,
                        std::shared_ptr<const ignore_level>& levels, int& error) {
  std::string text;
  const read_result result = read_text(folder, project_ignore_name, text, error);
  if (result == read_result::read) levels = level_of(levels, text, from_top, project_ignore_name);
  return result != read_result::failed;
}
