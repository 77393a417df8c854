// Holds the tree command's command line to the way GNU tools read theirs: options and paths in
// any order, short options bundled, long ones abbreviated where that names one, values after `=`
// or as the next argument, `--` ending the options.
#include "tree_options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// The options as one line, so that a case shows at a glance what it got.
std::string described(const tree_options& options) {
  // The mode's numeric value is the index, so the names must stand in the order of its
  // enumerators. A fourth mode without a name here would read past the end of the array. The mode
  // is written whatever it is, which makes every described line start with one of these words.
  const char* modes[] = {"convert", "check", "diff"};
  std::string text = modes[static_cast<int>(options.mode)];
  // Appends to the captured text, with the space in front, so an option that is off leaves neither
  // a word nor a gap. A command line with no arguments therefore comes out as the bare "convert".
  const auto flag = [&](bool set, const char* name) {
    if (set) text += std::string(" ") + name;
  };
  // The order of these calls fixes the order of the words, whatever the order on the command line:
  // "--ch", "--he" after "--inc", "y" still reads "check help include=...". The expected strings
  // are written in this order, so moving a call or adding one in the middle breaks the cases that
  // set the options around it.
  flag(options.list, "list");
  flag(options.null_ends, "null");
  flag(options.text, "text");
  flag(options.quiet, "quiet");
  flag(options.verbose, "verbose");
  flag(options.no_ignore, "no-ignore");
  flag(options.force_exclude, "force-exclude");
  flag(options.help, "help");
  flag(options.version, "version");
  flag(options.restore, "restore");
  flag(options.rename, "rename");
  // Zero stands for no count given. It cannot hide a count that was asked for, since the cases
  // expect "-j0" to be refused with an error.
  if (options.jobs != 0) text += " jobs=" + std::to_string(options.jobs);
  // Writes the name again for each value, in the order of the vector, so a lost, doubled or
  // swapped value changes the line. PrintToString puts the value in quotes and escapes it: an
  // empty glob shows as include="" and a value with a space in it cannot pass for two words.
  const auto each = [&](const std::vector<std::string>& values, const char* name) {
    for (const std::string& value : values) text += std::string(" ") + name + "=" + testing::PrintToString(value);
  };
  // Each list is written out whole before the next, so the line keeps the order within one option
  // but not how different options were mixed: "--exclude-d=x", "--inc", "y" gives the include
  // first.
  each(options.includes, "include");
  each(options.excludes, "exclude");
  each(options.exclude_dirs, "exclude-dir");
  each(options.exclude_from, "exclude-from");
  // Presence is tested, not content, so a name that was given but is empty would still show, as
  // files0-from="".
  if (options.files0_from) text += " files0-from=" + testing::PrintToString(*options.files0_from);
  // Indexed by the enumerator's value, as the modes are. The default is left out of the line, so
  // "--format=names" reads the same as no format at all: "convert".
  const char* formats[] = {"names", "locations", "github", "json"};
  if (options.format != output_format::names) text += std::string(" format=") + formats[static_cast<int>(options.format)];
  if (options.stdin_name) text += " stdin-name=" + testing::PrintToString(*options.stdin_name);
  // "auto" is never printed, but it has to keep its place so that the indexes of the other two
  // stay right. For {"--color=never", "--col=auto"} the line is a bare "convert", which shows that
  // the later value replaced the earlier one.
  const char* colours[] = {"auto", "always", "never"};
  if (options.colour != colour_choice::automatic) text += std::string(" color=") + colours[static_cast<int>(options.colour)];
  // Paths come last, in the order given: "b", "-q", "a", "--list", "c" becomes convert list quiet
  // path="b" path="a" path="c".
  each(options.paths, "path");
  return text;
}

// One command line and its outcome. A case fills in either the options or the error and leaves the
// other empty. The cases are brace-initialized by position and the last two fields have the same
// type, so swapping them would still compile.
struct options_case {
  // Serves only to name the case in messages; no expectation depends on it.
  const char* behaviour;
  // Handed to the parser as they stand, without a program or command name in front, so an empty
  // list is a command line with nothing on it.
  std::vector<std::string> arguments;
  std::string options;  // as described() gives them
  // Empty means that the command line must be accepted. The test chooses by this field whether to
  // compare the options.
  std::string error;    // the one line for a refused command line
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// options_case. Without it a failure would show the parameter as raw bytes; with it, as: jobs
// glued to -j: { "-j4" }.
void PrintTo(const options_case& c, std::ostream* out) {
  *out << c.behaviour << ": " << testing::PrintToString(c.arguments);
}

// Holds no state; it ties the parameter type to the test below, which runs once for each case.
class command_line : public testing::TestWithParam<options_case> {};

TEST_P(command_line, gives_the_options_or_the_error) {
  const options_case& c = GetParam();
  const parsed_tree_options parsed = parse_tree_options(c.arguments);
  // Compared for accepted command lines too, where both must be empty, so an unexpected refusal
  // shows its message. The check does not end the test, so a wrong error and wrong options are
  // reported together.
  EXPECT_EQ(parsed.error, c.error);
  // After a refusal the options are left unchecked: what the parser had gathered by then is no
  // part of what these cases promise.
  if (c.error.empty()) {
    // Comparing the whole line also catches an option that was set without being asked for, since
    // it would add a word.
    EXPECT_EQ(described(parsed.options), c.options);
  }
}

// GoogleTest numbers the cases from 0 in this order, as in
// cases/command_line.gives_the_options_or_the_error/0, so one put in the middle renumbers those
// after it. Some cases matter as pairs: "--exc" begins several names and is refused, while
// "--exclude" begins longer ones too but is itself a name and is accepted. In "-cj12" what follows
// the j is its value, 12, while in "-qj", "3" nothing follows and the next argument is taken, even
// one that starts with a dash, as "-1" does.
INSTANTIATE_TEST_SUITE_P(
    cases, command_line,
    testing::Values(
        options_case{"nothing: convert the current folder", {}, "convert", ""},
        options_case{"short options bundled", {"-cl0aq"}, "check list null text quiet", ""},
        options_case{
            "long options", {"--check", "--list", "--null", "--text", "--quiet"}, "check list null text quiet", ""},
        options_case{"diff implies check", {"--diff"}, "diff", ""},
        options_case{"check after diff keeps the diff", {"-d", "-c"}, "diff", ""},
        options_case{"diff after check", {"-cd"}, "diff", ""},
        options_case{"jobs glued to -j", {"-j4"}, "convert jobs=4", ""},
        options_case{"jobs after -j", {"-j", "4"}, "convert jobs=4", ""},
        options_case{"jobs after =", {"--jobs=4"}, "convert jobs=4", ""},
        options_case{"jobs after --jobs", {"--jobs", "4"}, "convert jobs=4", ""},
        options_case{"jobs at the end of a bundle", {"-cj12"}, "check jobs=12", ""},
        options_case{"jobs after a bundle that ends in -j", {"-qj", "3", "x"}, "convert quiet jobs=3 path=\"x\"", ""},
        options_case{"the last jobs counts", {"-j2", "--jobs=5"}, "convert jobs=5", ""},
        options_case{"globs, each more than once",
                     {"--include=*.c", "--include", "*.h", "--exclude=a*", "--exclude", "b*", "--exclude-dir=x",
                      "--exclude-dir", "y"},
                     "convert include=\"*.c\" include=\"*.h\" exclude=\"a*\" exclude=\"b*\" exclude-dir=\"x\" "
                     "exclude-dir=\"y\"",
                     ""},
        options_case{"exclude-from, more than once, beside exclude-dir's abbreviation",
                     {"--exclude-from=a", "--exclude-f", "b", "--exclude-d=x"},
                     "convert exclude-dir=\"x\" exclude-from=\"a\" exclude-from=\"b\"",
                     ""},
        options_case{"an empty glob", {"--include="}, "convert include=\"\"", ""},
        options_case{"a value that looks like an option", {"--exclude", "--check"}, "convert exclude=\"--check\"", ""},
        options_case{"an abbreviation that names one option",
                     {"--exclude-d=x", "--inc", "y", "--ch", "--he"},
                     "check help include=\"y\" exclude-dir=\"x\"",
                     ""},
        options_case{"an exact name beats a longer one it begins", {"--exclude=x"}, "convert exclude=\"x\"", ""},
        options_case{"an abbreviation of two options", {"--exc=x"}, "", "option '--exc' is ambiguous"},
        options_case{"no-ignore, and abbreviated", {"--no-ignore", "--no"}, "convert no-ignore", ""},
        options_case{"an abbreviation of null and no-ignore", {"--n"}, "", "option '--n' is ambiguous"},
        options_case{"force-exclude, and abbreviated", {"--force-exclude", "--forc"}, "convert force-exclude", ""},
        options_case{"an abbreviation of format and force-exclude", {"--fo=names"}, "", "option '--fo' is ambiguous"},
        options_case{"paths among options, in their order",
                     {"b", "-q", "a", "--list", "c"},
                     "convert list quiet path=\"b\" path=\"a\" path=\"c\"",
                     ""},
        options_case{"a lone dash is a path: standard input", {"-", "-c"}, "check path=\"-\"", ""},
        options_case{"-- ends the options",
                     {"--", "-c", "--check", "--"},
                     "convert path=\"-c\" path=\"--check\" path=\"--\"",
                     ""},
        options_case{"-- alone", {"-l", "--"}, "convert list", ""},
        options_case{"files0-from after =", {"--files0-from=list"}, "convert files0-from=\"list\"", ""},
        options_case{"files0-from from standard input", {"--files0-from", "-"}, "convert files0-from=\"-\"", ""},
        options_case{"files0-from with a PATH",
                     {"--files0-from=list", "a"},
                     "",
                     "file operands cannot be combined with --files0-from"},
        options_case{"files0-from with a PATH after --",
                     {"--files0-from=list", "--", "-a"},
                     "",
                     "file operands cannot be combined with --files0-from"},
        options_case{"color, the last counting", {"--color=never", "--color", "always"}, "convert color=always", ""},
        options_case{"color auto", {"--color=never", "--col=auto"}, "convert", ""},
        options_case{"an unknown color",
                     {"--color=sometimes"},
                     "",
                     "invalid argument 'sometimes' for '--color' (valid: auto, always, never)"},
        options_case{"verbose, short and long", {"-cv", "--verbose"}, "check verbose", ""},
        options_case{"each format", {"-c", "--format=locations"}, "check format=locations", ""},
        options_case{"the last format counts", {"-c", "--format", "json", "--form=github"}, "check format=github", ""},
        options_case{"names, the default format", {"--format=names"}, "convert", ""},
        options_case{"an unknown format",
                     {"-c", "--format=xml"},
                     "",
                     "invalid format 'xml' (valid: names, locations, github, json)"},
        options_case{"a format with a diff",
                     {"-d", "--format=json"},
                     "",
                     "--format cannot be combined with --diff, which prints a unified diff"},
        options_case{"standard input's name", {"-c", "--stdin-name=src/a.c", "-"}, "check stdin-name=\"src/a.c\" path=\"-\"", ""},
        options_case{"a name for standard input that is not read",
                     {"-c", "--stdin-name=a.c", "a.c"},
                     "",
                     "--stdin-name needs '-' (standard input) as the PATH"},
        options_case{"standard input among other PATHs",
                     {"-c", "-", "b"},
                     "",
                     "'-' (standard input) cannot be combined with other PATHs"},
        options_case{"a list of what standard input's conversion wrote",
                     {"-l", "-"},
                     "",
                     "'-' writes its conversion to standard output: --list and --format need --check there"},
        options_case{"a format for standard input's conversion",
                     {"--format=json", "-"},
                     "",
                     "'-' writes its conversion to standard output: --list and --format need --check there"},
        options_case{"help and version", {"--help", "--version"}, "convert help version", ""},
        options_case{"files to restore", {"--restore", "a.c", "--res", "b.c"}, "convert restore path=\"a.c\" path=\"b.c\"", ""},
        options_case{"restore with nothing to restore", {"--restore"}, "", "--restore needs the FILEs to put back"},
        options_case{"restore with a check",
                     {"--restore", "-c", "a.c"},
                     "",
                     "--restore puts files back and cannot be combined with --check, --diff or --files0-from"},
        options_case{"restore with a list",
                     {"--restore", "--files0-from=list"},
                     "",
                     "--restore puts files back and cannot be combined with --check, --diff or --files0-from"},
        options_case{"names lengthened too, by an abbreviation", {"-c", "--ren", "src"}, "check rename path=\"src\"", ""},
        options_case{"restore with names lengthened",
                     {"--restore", "--rename", "a.c"},
                     "",
                     "--restore puts files back and cannot be combined with --rename"},
        options_case{"no jobs", {"-j0"}, "", "invalid number of jobs: '0'"},
        options_case{"jobs below zero", {"-j", "-1"}, "", "invalid number of jobs: '-1'"},
        options_case{"jobs with a sign", {"--jobs=+4"}, "", "invalid number of jobs: '+4'"},
        options_case{"jobs that are not a number", {"--jobs=four"}, "", "invalid number of jobs: 'four'"},
        options_case{"jobs with a tail", {"-j4c"}, "", "invalid number of jobs: '4c'"},
        options_case{"jobs empty", {"--jobs="}, "", "invalid number of jobs: ''"},
        options_case{"jobs past what a count holds",
                     {"-j99999999999999999999"},
                     "",
                     "invalid number of jobs: '99999999999999999999'"},
        options_case{"-j with nothing after it", {"-c", "-j"}, "", "option requires an argument -- 'j'"},
        options_case{"--jobs with nothing after it", {"--jobs"}, "", "option '--jobs' requires an argument"},
        options_case{"--include with nothing after it", {"--inc"}, "", "option '--include' requires an argument"},
        options_case{
            "a value to an option that takes none", {"--check=yes"}, "", "option '--check' doesn't allow an argument"},
        options_case{"an unknown short option", {"-cx"}, "", "invalid option -- 'x'"},
        options_case{"an unknown long option", {"--colour"}, "", "unrecognized option '--colour'"},
        options_case{"the first error is the one told", {"--colour", "-x"}, "", "unrecognized option '--colour'"}));

}  // namespace
