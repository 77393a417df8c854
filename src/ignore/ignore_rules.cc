#include "ignore_rules.h"

#include <algorithm>
#include <utility>

#include "glob_match.h"

namespace {

unsigned char folded(unsigned char c, bool fold_case) {
  return fold_case && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool same_bytes(std::string_view a, std::string_view b, bool fold_case) {
  if (a.size() != b.size()) return false;
  if (!fold_case) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (folded(static_cast<unsigned char>(a[i]), fold_case) != folded(static_cast<unsigned char>(b[i]), fold_case)) {
      return false;
    }
  }
  return true;
}

// The classes of a set as git has them: the C locale's, but for a space, which to git is no
// vertical tab or form feed.
char_class class_named(std::string_view name) {
  if (name == "space") return [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return char_class_named(name);
}

bool is_wildcard(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// The results of a match that is given up: `none_later` where no later start of the text can
// match either, `to_double_star` where only a `**` further back could still make it match.
enum class outcome { match, no_match, none_later, to_double_star };

class wildcard {
 public:
  wildcard(std::string_view pattern, std::string_view text, bool slashes_separate, bool fold_case)
      : p_(pattern), t_(text), slashes_separate_(slashes_separate), fold_case_(fold_case) {}

  outcome match(std::size_t p, std::size_t t) const {
    for (; p < p_.size(); ++p, ++t) {
      if (t == t_.size() && p_[p] != '*') return outcome::none_later;
      const unsigned char c = t < t_.size() ? folded(byte_of(t_, t), fold_case_) : 0;
      switch (p_[p]) {
        case '\\':
          // A `\` that ends the pattern escapes nothing, and takes nothing. What it escapes is
          // compared as written, even where case is folded, as git compares it.
          if (++p == p_.size() || byte_of(p_, p) != c) return outcome::no_match;
          break;
        case '?':
          if (slashes_separate_ && c == '/') return outcome::no_match;
          break;
        case '*':
          return match_star(p, t);
        case '[': {
          const outcome set = match_set(p, c);
          if (set != outcome::match) return set;
          break;
        }
        default:
          if (folded(byte_of(p_, p), fold_case_) != c) return outcome::no_match;
          break;
      }
    }
    return t == t_.size() ? outcome::match : outcome::no_match;
  }

 private:
  static unsigned char byte_of(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

  // The pattern's byte at i, 0 past its end.
  unsigned char pattern_byte(std::size_t i) const { return i < p_.size() ? byte_of(p_, i) : 0; }

  // The star or stars at p_[p], the text from t_[t] on.
  outcome match_star(std::size_t p, std::size_t t) const {
    const std::size_t first = p;
    while (p + 1 < p_.size() && p_[p + 1] == '*') ++p;
    const std::size_t next = p + 1;
    bool takes_slashes = !slashes_separate_;
    if (is_double_star(first, next)) {
      // `**/` may also take no folder at all: `a/**/b` matches a/b.
      if (next < p_.size() && p_[next] == '/' && match(next + 1, t) == outcome::match) return outcome::match;
      takes_slashes = true;
    }
    if (next == p_.size()) {
      return takes_slashes || t_.find('/', t) == std::string_view::npos ? outcome::match : outcome::no_match;
    }
    if (!takes_slashes && p_[next] == '/') {
      const std::size_t slash = t_.find('/', t);
      if (slash == std::string_view::npos) return outcome::no_match;
      return match(next + 1, slash + 1);
    }
    return match_after_star(next, t, takes_slashes);
  }

  // Two stars or more, from p_[first] to before p_[next], with a slash or an end of the pattern
  // on either side, in a pattern whose slashes separate names.
  bool is_double_star(std::size_t first, std::size_t next) const {
    if (!slashes_separate_ || next - first < 2) return false;
    const bool after_slash = first == 0 || p_[first - 1] == '/';
    const bool before_slash = next == p_.size() || p_[next] == '/' || p_.substr(next, 2) == "\\/";
    return after_slash && before_slash;
  }

  // The pattern from p_[next] on, after a star that may take the text from t_[t] on up to each
  // start in turn.
  outcome match_after_star(std::size_t next, std::size_t t, bool takes_slashes) const {
    for (; t < t_.size(); ++t) {
      // Where a plain byte follows, the star takes everything before its next occurrence.
      if (!is_wildcard(p_[next])) {
        const unsigned char wanted = folded(byte_of(p_, next), fold_case_);
        t = skip_to(wanted, t, takes_slashes);
        if (t == t_.size() || folded(byte_of(t_, t), fold_case_) != wanted) return outcome::no_match;
      }
      const outcome rest = match(next, t);
      if (rest != outcome::no_match) {
        if (!takes_slashes || rest != outcome::to_double_star) return rest;
      } else if (!takes_slashes && t_[t] == '/') {
        return outcome::to_double_star;
      }
    }
    return outcome::none_later;
  }

  // The first place from t_[t] on that holds `wanted`, or a slash where the star takes none; the
  // text's end where there is neither.
  std::size_t skip_to(unsigned char wanted, std::size_t t, bool takes_slashes) const {
    while (t < t_.size() && (takes_slashes || t_[t] != '/') && folded(byte_of(t_, t), fold_case_) != wanted) ++t;
    return t;
  }

  // The set that opens at p_[p] against the byte c; `p` moves to its `]`. A set that is never
  // closed, or names a class there is none of, matches nothing at all.
  outcome match_set(std::size_t& p, unsigned char c) const {
    unsigned char member = pattern_byte(++p);
    const bool negated = member == '!' || member == '^';
    if (negated) member = pattern_byte(++p);
    unsigned char previous = 0;
    bool found = false;
    do {
      if (p >= p_.size()) return outcome::none_later;
      outcome taken = outcome::no_match;
      if (member == '-' && previous != 0 && p + 1 < p_.size() && p_[p + 1] != ']') {
        taken = match_range_end(p, previous, c);
        member = 0;  // a range cannot begin where one ends
      } else if (member == '[' && pattern_byte(p + 1) == ':') {
        taken = match_class(p, member, c);
      } else {
        if (member == '\\') {
          if (++p >= p_.size()) return outcome::none_later;
          member = byte_of(p_, p);
        }
        // A member is compared as written, even where case is folded: git folds only the text
        // there, so `[a]` takes `A` but `[A]` does not take `a`.
        taken = taken_if(member == c);
      }
      if (taken == outcome::none_later) return taken;
      found = found || taken == outcome::match;
      previous = member;
      member = pattern_byte(++p);
    } while (member != ']');
    if (found == negated || (slashes_separate_ && c == '/')) return outcome::no_match;
    return outcome::match;
  }

  // The range that ends after the `-` at p_[p] and begins at `low`; `p` moves to its end.
  outcome match_range_end(std::size_t& p, unsigned char low, unsigned char c) const {
    unsigned char high = byte_of(p_, ++p);
    if (high == '\\') {
      if (++p >= p_.size()) return outcome::none_later;
      high = byte_of(p_, p);
    }
    return taken_if(in_range(c, low, high));
  }

  // The class named between the `[:` at p_[p] and its `:]`; without a `:]`, the `[` is a member
  // like any other. Where it is a class, `p` moves to its end and `member` becomes 0, for no
  // range may begin at a class.
  outcome match_class(std::size_t& p, unsigned char& member, unsigned char c) const {
    const std::size_t name_start = p + 2;
    std::size_t end = name_start;
    while (end < p_.size() && p_[end] != ']') ++end;
    if (end == p_.size()) return outcome::none_later;
    if (end < name_start + 1 || p_[end - 1] != ':') return taken_if(c == '[');
    const char_class test = class_named(p_.substr(name_start, end - 1 - name_start));
    if (test == nullptr) return outcome::none_later;
    p = end;
    member = 0;
    return taken_if(test(c) || (fold_case_ && test == char_class_named("upper") && test(toupper_ascii(c))));
  }

  static outcome taken_if(bool taken) { return taken ? outcome::match : outcome::no_match; }

  bool in_range(unsigned char c, unsigned char low, unsigned char high) const {
    if (low <= c && c <= high) return true;
    const unsigned char upper = toupper_ascii(c);
    return fold_case_ && upper != c && low <= upper && upper <= high;
  }

  static unsigned char toupper_ascii(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
  }

  std::string_view p_;
  std::string_view t_;
  bool slashes_separate_;
  bool fold_case_;
};

// Drops trailing spaces, but for one that a `\` escapes.
void drop_trailing_spaces(std::string& line) {
  std::size_t kept = line.size();
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (kept == line.size()) kept = i;
      continue;
    }
    if (line[i] == '\\' && ++i == line.size()) return;
    kept = line.size();
  }
  line.resize(kept);
}

ignore_pattern parse_pattern(std::string_view line) {
  ignore_pattern pattern;
  if (!line.empty() && line[0] == '!') {
    pattern.negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    pattern.folders_only = true;
    line.remove_suffix(1);
  }
  pattern.text = line;
  pattern.base_name_only = pattern.text.find('/') == std::string::npos;
  pattern.literal_length = std::find_if(pattern.text.begin(), pattern.text.end(), is_wildcard) - pattern.text.begin();
  pattern.star_then_literal = !pattern.text.empty() && pattern.text[0] == '*' &&
                              std::none_of(pattern.text.begin() + 1, pattern.text.end(), is_wildcard);
  return pattern;
}

bool matches_base_name(const ignore_pattern& pattern, std::string_view name, bool fold_case) {
  const std::string_view text = pattern.text;
  if (pattern.literal_length == text.size()) return same_bytes(text, name, fold_case);
  if (pattern.star_then_literal) {
    return name.size() >= text.size() - 1 && same_bytes(text.substr(1), name.substr(name.size() - (text.size() - 1)), fold_case);
  }
  // What comes before the first wildcard can only match itself.
  const std::size_t literal = pattern.literal_length;
  if (literal > name.size() || !same_bytes(text.substr(0, literal), name.substr(0, literal), fold_case)) return false;
  return wildcard_matches(text, name, false, fold_case);
}

// A pattern with a `/` matches the whole path below its base: a leading `/` only anchors it there.
bool matches_path(const ignore_pattern& pattern, std::string_view base, std::string_view path, bool fold_case) {
  std::string_view text = pattern.text;
  std::size_t literal = pattern.literal_length;
  if (!text.empty() && text[0] == '/') {
    text.remove_prefix(1);
    --literal;
  }
  if (path.size() <= base.size() || !same_bytes(path.substr(0, base.size()), base, fold_case)) return false;
  std::string_view name = path.substr(base.size());
  // The start that holds no wildcard is compared as it is, and what follows it is matched on its
  // own: so `a**/b` takes a `**` that begins what is left as a `**` between slashes.
  if (literal > 0) {
    if (literal > name.size() || !same_bytes(text.substr(0, literal), name.substr(0, literal), fold_case)) return false;
    text.remove_prefix(literal);
    name.remove_prefix(literal);
    if (text.empty() && name.empty()) return true;
  }
  return wildcard_matches(text, name, true, fold_case);
}

const ignore_pattern* last_matching(const ignore_list& list, std::string_view path, std::string_view name,
                                    bool folder, bool fold_case) {
  for (auto pattern = list.patterns.rbegin(); pattern != list.patterns.rend(); ++pattern) {
    if (pattern->folders_only && !folder) continue;
    const bool matched = pattern->base_name_only ? matches_base_name(*pattern, name, fold_case)
                                                 : matches_path(*pattern, list.base, path, fold_case);
    if (matched) return &*pattern;
  }
  return nullptr;
}

ignore_verdict last_match(const ignore_list& list, std::string_view path, std::string_view name, bool folder,
                          bool fold_case) {
  const ignore_pattern* pattern = last_matching(list, path, name, folder, fold_case);
  if (pattern == nullptr) return ignore_verdict::no_match;
  return pattern->negated ? ignore_verdict::included : ignore_verdict::ignored;
}

std::string_view base_name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool wildcard_matches(std::string_view pattern, std::string_view name, bool slashes_separate, bool fold_case) {
  return wildcard(pattern, name, slashes_separate, fold_case).match(0, 0) == outcome::match;
}

ignore_list parse_ignore_list(std::string_view text, std::string base) {
  ignore_list list{std::move(base), {}};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // git reads a line as a C string, which a NUL byte ends.
    line = line.substr(0, line.find('\0'));
    if (line.empty() || line[0] == '#') continue;
    std::string pattern(line);
    drop_trailing_spaces(pattern);
    if (pattern.empty()) continue;
    list.patterns.push_back(parse_pattern(pattern));
    list.patterns.back().line = line_number;
    list.patterns.back().written = std::move(pattern);
  }
  return list;
}

ignore_verdict match_ignore_list(const ignore_list& list, std::string_view path, bool folder, bool fold_case) {
  return last_match(list, path, base_name_of(path), folder, fold_case);
}

std::string path_from_top(const folder_ignores& folder, std::string_view name) {
  std::string path = folder.from_top;
  if (!path.empty()) path += '/';
  path += name;
  return path;
}

bool is_ignored(const folder_ignores& folder, std::string_view path, bool is_folder) {
  if (!folder.work_tree) return false;
  const bool fold_case = folder.work_tree->fold_case;
  const std::string_view name = base_name_of(path);
  ignore_verdict verdict = ignore_verdict::no_match;
  for (const ignore_level* level = folder.levels.get(); level != nullptr && verdict == ignore_verdict::no_match;
       level = level->above.get()) {
    verdict = last_match(level->list, path, name, is_folder, fold_case);
  }
  for (const ignore_list& list : folder.work_tree->exclude_files) {
    if (verdict != ignore_verdict::no_match) break;
    verdict = last_match(list, path, name, is_folder, fold_case);
  }
  return verdict == ignore_verdict::ignored;
}

deciding_pattern pattern_deciding(const folder_ignores& folder, std::string_view path, bool is_folder) {
  if (!folder.work_tree) return {};
  const bool fold_case = folder.work_tree->fold_case;
  const std::string_view name = base_name_of(path);
  for (const ignore_level* level = folder.levels.get(); level != nullptr; level = level->above.get()) {
    if (const ignore_pattern* pattern = last_matching(level->list, path, name, is_folder, fold_case)) {
      return {&level->list, pattern};
    }
  }
  for (const ignore_list& list : folder.work_tree->exclude_files) {
    if (const ignore_pattern* pattern = last_matching(list, path, name, is_folder, fold_case)) return {&list, pattern};
  }
  return {};
}

std::string described_pattern(const deciding_pattern& decided, char separator) {
  if (decided.pattern == nullptr) return {};
  std::string source = decided.list->source.empty() ? decided.list->base + ".gitignore" : decided.list->source;
  if (separator != '/') std::replace(source.begin(), source.end(), '/', separator);
  return source + ":" + std::to_string(decided.pattern->line) + ":" + decided.pattern->written;
}
