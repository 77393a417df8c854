// The standard streams as a console or a terminal shows them.
#ifndef QUORVANE_PLATFORM_CONSOLE_H_
#define QUORVANE_PLATFORM_CONSOLE_H_

namespace platform {

// Makes standard output carry bytes as they are written: on Windows, a line end stays LF instead
// of becoming CR LF, so that a diff printed there applies byte for byte.
void write_standard_output_as_bytes();

// Makes standard input give its bytes as they are: on Windows, a CR LF stays CR LF and a Ctrl-Z
// ends nothing, so that a filter gives back exactly what it was given.
void read_standard_input_as_bytes();

// Makes a standard stream that is a console show the text written to it, in UTF-8, as the
// characters it holds: on Windows, where a console would show those bytes in its own code page,
// they reach it converted to UTF-16, as WriteConsoleW takes them; output and error stay in the
// order they were written. A stream that is a file or a pipe keeps its bytes exactly. Called once,
// before any thread is started; what was written is all shown before the process ends.
void show_text_on_consoles();

// True when standard output is a terminal that shows ANSI colours: not a pipe or a file, and
// on Windows a console that takes them (asked to, where it can).
bool standard_output_takes_colour();

// True when standard error is a terminal, which a progress line may be drawn on.
bool error_output_is_terminal();

}  // namespace platform

#endif  // QUORVANE_PLATFORM_CONSOLE_H_
