// Colour for what a person reads on a terminal: the unified diff as git colours it, and the
// locations as ripgrep colours its matches. Never in a pipe or a file unless asked for.
#ifndef QUORVANE_OUTPUT_COLOUR_H_
#define QUORVANE_OUTPUT_COLOUR_H_

#include <string>
#include <string_view>

enum class colour_choice { automatic, always, never };

// Whether to colour: always, never, or automatically on a terminal that shows colours, unless
// NO_COLOR is set to anything but the empty string (`no_color` is its value, or null).
bool colours_output(colour_choice choice, bool terminal_takes_colour, const char* no_color);

// Appends the diff of one file (as append_unified_diff writes it) to `out`, coloured as git's
// default: the two header lines bold, hunk heads cyan, removed lines red, added lines green.
void append_coloured_diff(std::string& out, std::string_view diff);

// The escapes for a location's parts, as ripgrep's defaults have them.
namespace colour {
inline constexpr std::string_view name = "\033[35m";
inline constexpr std::string_view number = "\033[32m";
inline constexpr std::string_view match = "\033[1;31m";
inline constexpr std::string_view header = "\033[1m";
inline constexpr std::string_view hunk = "\033[36m";
inline constexpr std::string_view removed = "\033[31m";
inline constexpr std::string_view added = "\033[32m";
inline constexpr std::string_view reset = "\033[m";
}  // namespace colour

#endif  // QUORVANE_OUTPUT_COLOUR_H_
