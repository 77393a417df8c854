// A PATH of `-`: standard input taken as one file, for an editor's filter (the converted bytes
// to standard output) and for hooks that check bytes which are not in any file, such as the
// staged ones.
#ifndef QUORVANE_STANDARD_INPUT_H_
#define QUORVANE_STANDARD_INPUT_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_decision.h"
#include "tree_file.h"
#include "tree_options.h"

// What --check or --diff (`mode`) makes of `bytes`, reported under `name`: binary input (a NUL
// byte) without `text` is passed by, as a binary file is.
file_result examine_input(std::string_view bytes, std::string_view name, tree_mode mode, bool text, bool locate);

// What --check makes of all of `in`, read in blocks, with the places of its insertions where
// `locate`: any length in a block of memory. False, with `error` set to what the read found, where
// it could not be read whole.
bool check_input(std::FILE* in, bool text, bool locate, file_result& result, int& error);

// Standard input read whole, for a diff or a conversion: in memory while it is short, else in a
// temporary file, so that an input of any length takes a few blocks of memory.
class held_input {
 public:
  held_input() = default;
  held_input(const held_input&) = delete;
  held_input& operator=(const held_input&) = delete;
  ~held_input();

  // All of `in`; false, with `error` set to what the read or the temporary file found, where it
  // could not be held whole.
  bool read(std::FILE* in, int& error);

  bool in_memory() const { return file_ == nullptr; }
  std::string_view bytes() const { return bytes_; }  // where in memory
  std::FILE* file() const { return file_; }          // else
  std::uint64_t length() const { return length_; }
  const scanned& found() const { return found_; }
  // The kept lines, where it is held in a temporary file; its count leaves them out.
  std::span<const input_range> kept() const { return kept_; }

 private:
  bool spill(int& error);
  bool leave_out_kept(std::span<char> block, int& error);

  std::string bytes_;
  std::FILE* file_ = nullptr;
  std::uint64_t length_ = 0;
  scanned found_;
  std::vector<input_range> kept_;
};

// What --diff (`mode`) or a look makes of held input, as examine_input: a diff of input held in a
// temporary file is written by `write_ahead`, coloured where asked, as it is made.
file_result examine_held(const held_input& input, std::string_view name, tree_mode mode, bool text, bool locate,
                         const std::function<void(std::string_view)>& write_ahead, bool coloured);

// As convert_input_to, for held input.
file_result convert_held_to(const held_input& input, bool text, std::FILE* out);

// Writes `bytes` converted to `out`, or as they are where they are binary and `text` is not
// set: a filter gives back everything it was given. Write errors are left on `out`.
file_result convert_input_to(std::string_view bytes, bool text, std::FILE* out);

#endif  // QUORVANE_STANDARD_INPUT_H_
