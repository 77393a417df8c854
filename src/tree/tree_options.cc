/*
 * Turns the arguments into a tree_options or one line of error text. parse_tree_options walks them
 * with an index that apply_long and apply_short move on when an option's value is the next
 * argument. Both look the option up in a table and pass its id and value to apply, which sets
 * everything but the paths. The first error ends the walk. Rules that span several options wait
 * for conflict_between, which runs after the last argument and so judges the final state, wherever
 * each option stood.
 */
#include "tree_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace {

enum class option_id {
  check, diff, list, null, jobs, include, exclude, exclude_dir, no_ignore, files0_from, fsync, text, quiet, help,
  version, format, stdin_name, exclude_from, verbose, color, restore, force_exclude, rename
};

struct long_option {
  std::string_view name;
  option_id id;
  bool takes_value;
};

// The order is free, as find_long scans for every match, but a new name can make an abbreviation
// ambiguous that worked before. The size has to equal the number of entries, since a larger one
// would leave entries with empty names at the end.
constexpr std::array<long_option, 23> long_options{{
    {"check", option_id::check, false},
    {"diff", option_id::diff, false},
    {"list", option_id::list, false},
    {"null", option_id::null, false},
    {"jobs", option_id::jobs, true},
    {"include", option_id::include, true},
    {"exclude", option_id::exclude, true},
    {"exclude-dir", option_id::exclude_dir, true},
    {"no-ignore", option_id::no_ignore, false},
    {"files0-from", option_id::files0_from, true},
    {"fsync", option_id::fsync, false},
    {"text", option_id::text, false},
    {"quiet", option_id::quiet, false},
    {"help", option_id::help, false},
    {"version", option_id::version, false},
    {"format", option_id::format, true},
    {"stdin-name", option_id::stdin_name, true},
    {"exclude-from", option_id::exclude_from, true},
    {"verbose", option_id::verbose, false},
    {"color", option_id::color, true},
    {"restore", option_id::restore, false},
    {"force-exclude", option_id::force_exclude, false},
    {"rename", option_id::rename, false},
}};

struct format_name {
  std::string_view name;
  output_format format;
};

constexpr std::array<format_name, 4> format_names{{
    {"names", output_format::names},
    {"locations", output_format::locations},
    {"github", output_format::github},
    {"json", output_format::json},
}};

struct short_option {
  char letter;
  option_id id;
  bool takes_value;
};

constexpr std::array<short_option, 8> short_options{{
    {'c', option_id::check, false},
    {'d', option_id::diff, false},
    {'l', option_id::list, false},
    {'0', option_id::null, false},
    {'j', option_id::jobs, true},
    {'a', option_id::text, false},
    {'q', option_id::quiet, false},
    {'v', option_id::verbose, false},
}};

// The long option `name` names: itself, or the one option it is the start of. Null when none or
// several are.
const long_option* find_long(std::string_view name, bool& ambiguous) {
  const long_option* found = nullptr;
  ambiguous = false;
  for (const long_option& option : long_options) {
    // An exact name wins over the longer ones it starts: --exclude is itself, though exclude-dir
    // and exclude-from begin with it. `ambiguous` may already be true here, so it means something
    // only when null is returned.
    if (option.name == name) return &option;
    if (option.name.substr(0, name.size()) == name) {
      // The second match sets this, and later ones keep it set because `found` is no longer null.
      // --ex matches exclude, exclude-dir and exclude-from and is ambiguous; --exclude-d matches
      // one. An empty name, as in --=x, starts every option and is ambiguous too.
      ambiguous = found != nullptr;
      found = &option;
    }
  }
  return ambiguous ? nullptr : found;
}

const short_option* find_short(char letter) {
  for (const short_option& option : short_options) {
    if (option.letter == letter) return &option;
  }
  return nullptr;
}

// Sets what `id` says; an error text where its value is wrong.
std::string apply(tree_options& options, option_id id, const std::string& value) {
  switch (id) {
    case option_id::check:
      // A --check after --diff leaves the mode at diff, and a --diff after --check overwrites it,
      // so the two together mean diff in either order.
      if (options.mode == tree_mode::convert) options.mode = tree_mode::check;
      break;
    case option_id::diff:
      options.mode = tree_mode::diff;
      break;
    case option_id::list:
      options.list = true;
      break;
    case option_id::null:
      options.null_ends = true;
      break;
    case option_id::jobs: {
      unsigned jobs = 0;
      const char* end = value.data() + value.size();
      const auto [stop, problem] = std::from_chars(value.data(), end, jobs);
      // from_chars skips no blanks and takes no sign, and it reports an empty or overflowing
      // number in `problem`. The test of `stop` turns down a tail, as in 4x. Zero is refused
      // because a jobs of 0 in the options stands for no choice made.
      if (problem != std::errc() || stop != end || jobs == 0) return "invalid number of jobs: '" + value + "'";
      options.jobs = jobs;
      break;
    }
    case option_id::include:
      // Repeated globs add up in the order given, whereas a repeated single value such as --format
      // keeps the last.
      options.includes.push_back(value);
      break;
    case option_id::exclude:
      options.excludes.push_back(value);
      break;
    case option_id::exclude_dir:
      options.exclude_dirs.push_back(value);
      break;
    case option_id::no_ignore:
      options.no_ignore = true;
      break;
    case option_id::files0_from:
      // Being optional, this tells an empty value from an option not given, which conflict_between
      // relies on.
      options.files0_from = value;
      break;
    case option_id::restore:
      options.restore = true;
      break;
    case option_id::force_exclude:
      options.force_exclude = true;
      break;
    case option_id::rename:
      options.rename = true;
      break;
    case option_id::fsync:
      options.sync = true;
      break;
    case option_id::text:
      options.text = true;
      break;
    case option_id::quiet:
      options.quiet = true;
      break;
    case option_id::help:
      options.help = true;
      break;
    case option_id::version:
      options.version = true;
      break;
    case option_id::format: {
      const auto* found = std::find_if(format_names.begin(), format_names.end(),
                                       [&](const format_name& known) { return known.name == value; });
      if (found == format_names.end()) {
        // The valid names are spelled out in this text, so a new entry in format_names has to be
        // added here as well.
        return "invalid format '" + value + "' (valid: names, locations, github, json)";
      }
      options.format = found->format;
      break;
    }
    case option_id::stdin_name:
      options.stdin_name = value;
      break;
    case option_id::exclude_from:
      options.exclude_from.push_back(value);
      break;
    case option_id::verbose:
      options.verbose = true;
      break;
    case option_id::color:
      if (value == "auto") {
        options.colour = colour_choice::automatic;
      } else if (value == "always") {
        options.colour = colour_choice::always;
      } else if (value == "never") {
        options.colour = colour_choice::never;
      } else {
        return "invalid argument '" + value + "' for '--color' (valid: auto, always, never)";
      }
      break;
  }
  // Empty text is success. With no default in the switch, an id that lacks a case would also end
  // here and be accepted without effect.
  return {};
}

// What the options say that cannot hold together, or nothing.
std::string conflict_between(const tree_options& options) {
  if (options.files0_from && !options.paths.empty()) return "file operands cannot be combined with --files0-from";
  if (options.restore && (options.mode != tree_mode::convert || options.files0_from)) {
    return "--restore puts files back and cannot be combined with --check, --diff or --files0-from";
  }
  if (options.restore && options.rename) return "--restore puts files back and cannot be combined with --rename";
  // The check above has already turned down --files0-from, so the paths are the only place the
  // files can come from.
  if (options.restore && options.paths.empty()) return "--restore needs the FILEs to put back";
  const bool has_dash = std::find(options.paths.begin(), options.paths.end(), "-") != options.paths.end();
  // A "-" given twice is refused here too, which leaves at most one in the paths.
  if (has_dash && options.paths.size() > 1) return "'-' (standard input) cannot be combined with other PATHs";
  if (options.stdin_name && !has_dash) return "--stdin-name needs '-' (standard input) as the PATH";
  // An explicit --format=names looks the same as the default and passes.
  if (has_dash && options.mode == tree_mode::convert && (options.list || options.format != output_format::names)) {
    return "'-' writes its conversion to standard output: --list and --format need --check there";
  }
  if (options.mode == tree_mode::diff && options.format != output_format::names) {
    return "--format cannot be combined with --diff, which prints a unified diff";
  }
  return {};
}

// The long option arguments[k], with its value after `=` or in the next argument, to which `k`
// then moves; an error text where it is wrong.
std::string apply_long(tree_options& options, const std::vector<std::string>& arguments, std::size_t& k) {
  const std::string_view body = std::string_view(arguments[k]).substr(2);
  const std::size_t equals = body.find('=');
  // Without `=`, `equals` is npos and substr takes the whole body. Only the first `=` splits, so
  // --include=a=b has the value a=b.
  const std::string_view name = body.substr(0, equals);
  bool ambiguous = false;
  const long_option* option = find_long(name, ambiguous);
  if (option == nullptr) {
    return (ambiguous ? "option '--" : "unrecognized option '--") + std::string(name) +
           (ambiguous ? "' is ambiguous" : "'");
  }
  const bool has_value = equals != std::string_view::npos;
  // The messages give the full name from the table, even where an abbreviation was typed: --che=1
  // is reported as '--check'.
  if (!option->takes_value && has_value) return "option '--" + std::string(option->name) + "' doesn't allow an argument";
  if (option->takes_value && !has_value && k + 1 == arguments.size()) {
    return "option '--" + std::string(option->name) + "' requires an argument";
  }
  // A value after `=` counts even when empty, so --include= does not reach for the next argument.
  // Otherwise the next argument is taken whatever it looks like, a leading dash included, and the
  // caller's own ++k then steps past it.
  const std::string value = !option->takes_value ? std::string()
                            : has_value          ? std::string(body.substr(equals + 1))
                                                 : arguments[++k];
  return apply(options, option->id, value);
}

// The short options bundled in arguments[k]. One that takes a value takes the rest of the
// argument, or else the next argument, to which `k` then moves.
std::string apply_short(tree_options& options, const std::vector<std::string>& arguments, std::size_t& k) {
  const std::string& argument = arguments[k];
  for (std::size_t at = 1; at < argument.size(); ++at) {
    const short_option* option = find_short(argument[at]);
    if (option == nullptr) return std::string("invalid option -- '") + argument[at] + "'";
    if (option->takes_value) {
      // A value ends the bundle: -cj4 sets check, then jobs to 4, while -j4c hands over 4c, which
      // apply refuses. In -cj 4 nothing follows the letter, so the next argument is the value.
      if (at + 1 < argument.size()) return apply(options, option->id, argument.substr(at + 1));
      if (k + 1 < arguments.size()) return apply(options, option->id, arguments[++k]);
      return std::string("option requires an argument -- '") + option->letter + "'";
    }
    std::string error = apply(options, option->id, {});
    if (!error.empty()) return error;
  }
  return {};
}

}  // namespace

parsed_tree_options parse_tree_options(const std::vector<std::string>& arguments) {
  parsed_tree_options parsed;
  tree_options& options = parsed.options;
  bool options_ended = false;
  for (std::size_t k = 0; k < arguments.size() && parsed.error.empty(); ++k) {
    const std::string& argument = arguments[k];
    // The size test comes first, so that an empty argument is a path and argument[1] exists in the
    // branches below. After `--` everything is a path, a second `--` included.
    if (options_ended || argument.size() < 2 || argument[0] != '-') {
      options.paths.push_back(argument);  // a lone "-" too: standard input, as for grep
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument[1] == '-') {
      parsed.error = apply_long(options, arguments, k);
    } else {
      parsed.error = apply_short(options, arguments, k);
    }
  }
  // Conflicts are looked for only once every argument has been read, as a half-read command line
  // could show a conflict that isn't there, such as --stdin-name before its "-".
  if (parsed.error.empty()) parsed.error = conflict_between(options);
  return parsed;
}

bool reads_standard_input(const tree_options& options) {
  return options.paths.size() == 1 && options.paths.front() == "-";
}
