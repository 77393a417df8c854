/*
 * Decides from the globs of --include, --exclude and --exclude-dir which files are taken and which
 * folders entered. A glob with a `/` is parsed as an ignore pattern and matched against the path
 * `below`; one without is matched against `base` alone. The constructor fills `globs_`,
 * `families_` and `used_` so that one position means the same glob in all three. takes_file and
 * enters_folder mark in `used_` what matched, which unused() reads back, while the why_ methods
 * search through first_match and mark nothing.
 */
#include "path_filters.h"

#include "glob_match.h"

path_filters::path_filters(const std::vector<std::string>& includes, const std::vector<std::string>& excludes,
                           const std::vector<std::string>& exclude_dirs) {
  add(includes, family::include, "--include");
  add(excludes, family::exclude, "--exclude");
  add(exclude_dirs, family::exclude_dir, "--exclude-dir");
  // Made only once every glob is added, since the array cannot grow; its flags start out false.
  used_ = std::make_unique<std::atomic<bool>[]>(globs_.size());
  has_includes_ = !includes.empty();
}

void path_filters::add(const std::vector<std::string>& texts, family kind, const char* option) {
  for (const std::string& text : texts) {
    glob added{option, text, text.find('/') != std::string::npos, {}};
    if (added.by_path) {
      // A line of its own: a `#` or `!` in front would make it a comment or a negation there.
      const bool escape = text.front() == '#' || text.front() == '!';
      added.as_path = parse_ignore_list(escape ? "\\" + text : text, "");
      reads_paths_ = true;
    }
    globs_.push_back(std::move(added));
    families_.push_back(kind);
  }
}

bool path_filters::matches(const glob& g, std::string_view base, std::string_view below, bool folder,
                           bool fold_case) {
  if (!g.by_path) return glob_matches(g.text, base, fold_case);
  const auto matched = [&](std::string_view path, bool is_folder) {
    return match_ignore_list(g.as_path, path, is_folder, fold_case) == ignore_verdict::ignored;
  };
  if (matched(below, folder)) return true;
  // As in a .gitignore, a pattern that matches a folder takes everything below it.
  for (std::size_t slash = below.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = below.rfind('/', slash - 1)) {
    if (matched(below.substr(0, slash), true)) return true;
  }
  return false;
}

const path_filters::glob* path_filters::first_match(family kind, std::string_view base, std::string_view below,
                                                    bool folder, bool fold_case) const {
  for (std::size_t k = 0; k < globs_.size(); ++k) {
    if (families_[k] == kind && matches(globs_[k], base, below, folder, fold_case)) return &globs_[k];
  }
  return nullptr;
}

// Meant for a file that takes_file refused: with no exclude matching, it blames the includes
// without testing them. An exclude is named first, even where no include matched either.
std::string path_filters::why_file_left_out(std::string_view base, std::string_view below, bool fold_case) const {
  if (const glob* g = first_match(family::exclude, base, below, false, fold_case)) return "excluded by " + g->option + "=" + g->text;
  return "matched by no --include";
}

std::string path_filters::why_folder_left_out(std::string_view base, std::string_view below, bool fold_case) const {
  const glob* g = first_match(family::exclude_dir, base, below, true, fold_case);
  return g != nullptr ? "excluded by " + g->option + "=" + g->text : std::string();
}

bool path_filters::any_matches(family kind, std::string_view base, std::string_view below, bool folder,
                               bool fold_case) const {
  bool matched = false;
  // Goes on after a match, so that a second glob matching the same path is not reported as unused.
  for (std::size_t k = 0; k < globs_.size(); ++k) {
    if (families_[k] != kind) continue;
    if (matches(globs_[k], base, below, folder, fold_case)) {
      matched = true;
      // Loading first spares threads a write to a shared flag that is already set; relaxed order
      // is enough, as the flag guards no other data.
      if (!used_[k].load(std::memory_order_relaxed)) used_[k].store(true, std::memory_order_relaxed);
    }
  }
  return matched;
}

bool path_filters::takes_file(std::string_view base, std::string_view below, bool fold_case) const {
  const bool included = !has_includes_ || any_matches(family::include, base, below, false, fold_case);
  // Worked out even where `included` is false: joined to it by `&&`, an exclude that matches only
  // such files would count as unused.
  const bool excluded = any_matches(family::exclude, base, below, false, fold_case);
  return included && !excluded;
}

bool path_filters::enters_folder(std::string_view base, std::string_view below, bool fold_case) const {
  return !any_matches(family::exclude_dir, base, below, true, fold_case);
}

// Complete only once matching is over, since a glob counts as unused until some path has matched
// it.
std::vector<std::string> path_filters::unused() const {
  std::vector<std::string> named;
  for (std::size_t k = 0; k < globs_.size(); ++k) {
    if (!used_[k].load()) named.push_back(globs_[k].option + "=" + globs_[k].text);
  }
  return named;
}
