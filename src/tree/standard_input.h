// A PATH of `-`: standard input taken as one file, for an editor's filter (the converted bytes
// to standard output) and for hooks that check bytes which are not in any file, such as the
// staged ones.
#ifndef QUORVANE_STANDARD_INPUT_H_
#define QUORVANE_STANDARD_INPUT_H_

#include <cstdio>
#include <string>
#include <string_view>

#include "tree_file.h"
#include "tree_options.h"

// All of `in`; false, with `error` set to what the read found, where it could not be read whole.
bool read_all_input(std::FILE* in, std::string& bytes, int& error);

// What --check or --diff (`mode`) makes of `bytes`, reported under `name`: binary input (a NUL
// byte) without `text` is passed by, as a binary file is.
file_result examine_input(std::string_view bytes, std::string_view name, tree_mode mode, bool text, bool locate);

// What --check makes of all of `in`, read in blocks, with the places of its insertions where
// `locate`: any length in a block of memory. False, with `error` set to what the read found, where
// it could not be read whole.
bool check_input(std::FILE* in, bool text, bool locate, file_result& result, int& error);

// Writes `bytes` converted to `out`, or as they are where they are binary and `text` is not
// set: a filter gives back everything it was given. Write errors are left on `out`.
file_result convert_input_to(std::string_view bytes, bool text, std::FILE* out);

#endif  // QUORVANE_STANDARD_INPUT_H_
