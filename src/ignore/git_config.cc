#include "git_config.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "ignore_rules.h"

namespace {

// git refuses to go deeper than this, which also ends a file that includes itself.
constexpr int most_include_depth = 10;
// Files read through includes in all; ten levels of a few includes each would be more.
constexpr std::size_t most_files_included = 10000;

// git's own spaces, which a vertical tab or a form feed is not.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), lower);
  return text;
}

// A number as git reads an int setting: decimal, octal (0...) or hexadecimal (0x...), with an
// optional sign and a k, m or g for a power of 1024; nothing where git would refuse it.
std::optional<long long> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str()) return std::nullopt;
  const std::string unit = lowered(end);
  const long long factor = unit.empty() ? 1 : unit == "k" ? 1024 : unit == "m" ? 1024 * 1024 : unit == "g" ? 1024 * 1024 * 1024 : 0;
  if (factor == 0 || value > INT_MAX / factor || value < INT_MIN / factor) return std::nullopt;
  return value * factor;
}

// A boolean setting as git reads it; nothing where git would refuse it.
std::optional<bool> boolean(const std::optional<std::string>& value) {
  if (!value) return true;  // a name with no `=` is true
  const std::string word = lowered(*value);
  if (word == "true" || word == "yes" || word == "on") return true;
  if (word.empty() || word == "false" || word == "no" || word == "off") return false;
  if (const std::optional<long long> count = number(*value)) return *count != 0;
  return std::nullopt;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// What the files of one reading share, however deep their includes.
struct reading {
  const std::string& home;
  const config_file_reader& read;
  git_settings& settings;
  std::string& problem;
  const config_conditions& conditions;
  std::size_t files_included = 0;
};

// Whether an includeIf condition holds, as git decides it: gitdir: patterns are matched against the
// git folder with `/` separating names, `**/` put in front of one that does not start at a root,
// at `~/` or at `./` (the including file's folder), and `**` after one that ends in `/`.
bool condition_holds(const std::string& condition, const std::string& folder, const reading& shared) {
  const auto pattern_after = [&](std::string_view prefix) { return condition.substr(prefix.size()); };
  const bool gitdir = condition.rfind("gitdir:", 0) == 0;
  const bool gitdir_folding = condition.rfind("gitdir/i:", 0) == 0;
  if (gitdir || gitdir_folding) {
    if (shared.conditions.git_dir.empty()) return false;
    std::string pattern = pattern_after(gitdir ? "gitdir:" : "gitdir/i:");
    if (pattern.rfind("./", 0) == 0) {
      if (folder.empty()) return false;
      pattern = folder + pattern.substr(1);
    } else if (pattern != "~" && pattern.rfind("~/", 0) != 0 && !is_absolute_path(pattern)) {
      pattern = "**/" + pattern;
    }
    pattern = expanded_path(pattern, shared.home);
    if (!pattern.empty() && pattern.back() == '/') pattern += "**";
    return wildcard_matches(pattern, shared.conditions.git_dir, true, gitdir_folding);
  }
  constexpr std::string_view remote_url = "hasconfig:remote.*.url:";
  if (condition.rfind(remote_url, 0) == 0) {
    const std::string pattern = condition.substr(remote_url.size());
    return std::any_of(shared.conditions.remote_urls.begin(), shared.conditions.remote_urls.end(),
                       [&](const std::string& url) { return wildcard_matches(pattern, url, true, false); });
  }
  if (condition.rfind("onbranch:", 0) == 0) {
    if (shared.conditions.branch.empty()) return false;
    std::string pattern = pattern_after("onbranch:");
    if (!pattern.empty() && pattern.back() == '/') pattern += "**";
    return wildcard_matches(pattern, shared.conditions.branch, true, false);
  }
  return false;
}

class config_reader {
 public:
  config_reader(std::string_view text, const std::string& folder, reading& shared, int depth)
      : text_(text),
        folder_(folder),
        home_(shared.home),
        read_(shared.read),
        settings_(shared.settings),
        problem_(shared.problem),
        shared_(shared),
        depth_(depth) {
    // Editors on Windows have put one in front of a file's first line.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
  }

  bool run() {
    while (at_ < text_.size()) {
      skip_spaces();
      const std::size_t item = at_;
      const char c = peek();
      bool read = true;
      if (c == '\n') {
        ++at_;
      } else if (c == '#' || c == ';') {
        skip_line();
      } else if (c == '[') {
        read = read_section();
      } else {
        read = is_alpha(c) && read_variable();
      }
      if (read) continue;
      if (problem_.empty()) {
        problem_ = "bad config line " + std::to_string(std::count(text_.begin(), text_.begin() + item, '\n') + 1);
      }
      return false;
    }
    return true;
  }

 private:
  // The next byte, with CR LF read as LF; NUL at the end.
  char peek() const {
    if (at_ >= text_.size()) return '\0';
    if (text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') return '\n';
    return text_[at_];
  }
  char next() {
    const char c = peek();
    if (at_ < text_.size()) at_ += text_[at_] == '\r' && c == '\n' ? 2 : 1;
    return c;
  }
  void skip_spaces() {
    while (at_ < text_.size() && peek() != '\n' && is_space(peek())) ++at_;
  }
  void skip_line() {
    while (at_ < text_.size() && next() != '\n') {
    }
  }

  // [section], [section "subsection"] or the old [section.subsection].
  bool read_section() {
    ++at_;
    std::string name;
    while (at_ < text_.size() && (is_alpha(peek()) || is_digit(peek()) || peek() == '-' || peek() == '.')) {
      name += lower(next());
    }
    if (name.empty()) return false;
    // A space after the name must lead to a quoted subsection.
    const bool spaced = is_space(peek());
    skip_spaces();
    if (spaced && peek() != '"') return false;
    condition_.reset();
    if (peek() == '"') {
      ++at_;
      if (name == "includeif") condition_ = std::string();
      name += '.';
      if (!read_subsection(name)) return false;
    }
    if (peek() != ']') return false;
    ++at_;
    section_ = std::move(name);
    return true;
  }

  // The quoted subsection after its opening quote, added to `name` and to the condition of an
  // includeIf section: it ends on its own line, and `\` takes the next byte as it is.
  bool read_subsection(std::string& name) {
    for (char c = next();; c = next()) {
      if (c == '\0' || c == '\n') return false;
      if (c == '"') return true;
      if (c == '\\') {
        c = next();
        if (c == '\0' || c == '\n') return false;
      }
      name += c;
      if (condition_) *condition_ += c;
    }
  }

  bool read_variable() {
    std::string name;
    while (is_alpha(peek()) || is_digit(peek()) || peek() == '-') name += lower(next());
    skip_spaces();
    std::optional<std::string> value;
    if (peek() == '=') {
      ++at_;
      value = read_value();
      if (!value) return false;
    } else if (peek() == '#' || peek() == ';') {
      skip_line();
    } else if (peek() == '\n' || peek() == '\0') {
      next();
    } else {
      return false;
    }
    return take(section_ + "." + name, value);
  }

  // What follows `=`: quotes keep spaces, `\` escapes, a `\` at a line's end goes on to the next.
  std::optional<std::string> read_value() {
    skip_spaces();
    std::string value;
    std::size_t spaces = 0;
    bool quoted = false;
    for (;;) {
      const char c = next();
      if (c == '\n' || c == '\0') break;
      if (is_space(c) && !quoted) {
        if (!value.empty()) ++spaces;
        continue;
      }
      if (!quoted && (c == ';' || c == '#')) {
        skip_comment();
        break;
      }
      value.append(spaces, ' ');
      spaces = 0;
      if (c == '"') {
        quoted = !quoted;
      } else if (c != '\\') {
        value += c;
      } else if (!read_escaped(value)) {
        return std::nullopt;
      }
    }
    if (quoted) return std::nullopt;
    return value;
  }

  // To the line's end, or to a NUL, which ends a comment as it ends a value.
  void skip_comment() {
    for (char c = next(); c != '\n' && c != '\0'; c = next()) {
    }
  }

  // The byte after a `\` in a value, added to `value`; false where git refuses the escape.
  bool read_escaped(std::string& value) {
    const char c = next();
    switch (c) {
      case '\n':
        return true;
      case 't':
        value += '\t';
        return true;
      case 'b':
        value += '\b';
        return true;
      case 'n':
        value += '\n';
        return true;
      case '\\':
      case '"':
        value += c;
        return true;
      default:
        return false;
    }
  }

  // False where git would refuse the setting, or an included file.
  bool take(const std::string& key, const std::optional<std::string>& value) {
    const bool path = key == "core.excludesfile" || key == "include.path";
    if (path && !value) {
      problem_ = "missing value for '" + key + "'";
      return false;
    }
    if (key == "core.ignorecase" || key == "extensions.worktreeconfig") {
      const std::optional<bool> on = boolean(value);
      if (!on) {
        problem_ = "bad boolean config value '" + value.value_or("") + "' for '" + key + "'";
        return false;
      }
      if (key == "core.ignorecase") {
        settings_.ignore_case = *on;
      } else {
        settings_.worktree_config = *on;
      }
    } else if (key == "core.excludesfile") {
      settings_.excludes_file = expanded_path(*value, home_);
    } else if (key == "extensions.objectformat" && value) {
      settings_.object_format = *value;
    } else if (key.rfind("remote.", 0) == 0 && key.size() > 11 && key.ends_with(".url") && value) {
      settings_.remote_urls.push_back(*value);
    } else if (key == "include.path" && !value->empty()) {
      return include(*value);
    } else if (condition_ && key == "includeif." + *condition_ + ".path") {
      if (!value->empty() && condition_holds(*condition_, folder_, shared_)) return include(*value);
    }
    return true;
  }

  // Reads the file a path setting names, where it is there, at this place of this file.
  bool include(const std::string& value) {
    std::string included = expanded_path(value, home_);
    if (!is_absolute_path(included) && !folder_.empty()) included = folder_ + "/" + included;
    const std::optional<std::string> text = read_(included);
    if (!text) return true;
    if (depth_ >= most_include_depth) {
      problem_ = "exceeded maximum include depth (" + std::to_string(most_include_depth) + ") while including " + included;
      return false;
    }
    if (++shared_.files_included > most_files_included) {
      problem_ = "more than " + std::to_string(most_files_included) + " included files, at " + included;
      return false;
    }
    return config_reader(*text, folder_of(included), shared_, depth_ + 1).run();
  }

  std::string_view text_;
  std::size_t at_ = 0;
  const std::string& folder_;
  const std::string& home_;
  const config_file_reader& read_;
  git_settings& settings_;
  std::string& problem_;
  reading& shared_;
  int depth_;
  std::string section_;
  std::optional<std::string> condition_;  // of an includeIf section, as written
};

}  // namespace

bool read_git_config(std::string_view text, const std::string& folder, const std::string& home,
                     const config_file_reader& read, git_settings& settings, std::string& problem,
                     const config_conditions& conditions) {
  problem.clear();
  reading shared{home, read, settings, problem, conditions};
  return config_reader(text, folder, shared, 0).run();
}

bool is_absolute_path(std::string_view path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         (path.size() >= 3 && is_alpha(path[0]) && path[1] == ':' && (path[2] == '/' || path[2] == '\\'));
}

std::string expanded_path(std::string_view value, const std::string& home) {
  if (value == "~") return home;
  if (value.substr(0, 2) == "~/") return home + std::string(value.substr(1));
  return std::string(value);
}
