// What must hold of the rewriting of any input, checked without restating how it is done; shared
// by the unit tests and the fuzz target.
#ifndef QUORVANE_TESTS_REWRITE_CHECKS_H_
#define QUORVANE_TESTS_REWRITE_CHECKS_H_

#include <stdio.h>  // open_memstream
#ifdef _WIN32
#include <io.h>       // _chsize
#include <process.h>  // _getpid
#endif

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "prefix_rewriter.h"

namespace rewrite_checks {

#ifdef _WIN32
// Windows has no stream onto memory: the bytes go to one temporary file per process, emptied
// for each capture, since making a file per capture is slow under Wine. The C library's
// tmpfile() names its files by a count that processes running side by side share, so the name
// here takes the process id.
class captured_sink {
 public:
  captured_sink() : stream_(shared_file().stream) {
    if (stream_ == nullptr || _chsize(_fileno(stream_), 0) != 0) throw std::runtime_error("cannot empty the capture file");
    std::rewind(stream_);  // also clears the error flag
  }

  std::FILE* stream() const { return stream_; }

  std::string bytes() {
    std::string output;
    if (std::fflush(stream_) != 0 || std::fseek(stream_, 0, SEEK_SET) != 0) throw std::runtime_error("cannot read back");
    char piece[65536];
    for (std::size_t count; (count = std::fread(piece, 1, sizeof piece, stream_)) > 0;) output.append(piece, count);
    return output;
  }

 private:
  struct temporary_file {
    temporary_file()
        : path(std::filesystem::temp_directory_path() / ("quorvane-capture-" + std::to_string(_getpid()))),
          stream(std::fopen(path.string().c_str(), "w+b")) {}
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    ~temporary_file() {
      if (stream != nullptr) (void)std::fclose(stream);
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
    std::filesystem::path path;
    std::FILE* stream;
  };

  static temporary_file& shared_file() {
    static temporary_file file;
    return file;
  }

  std::FILE* stream_;
};
#else
// The sink's bytes go to memory.
class captured_sink {
 public:
  captured_sink() : stream_(open_memstream(&bytes_, &size_)) {
    if (stream_ == nullptr) throw std::runtime_error("open_memstream failed");
  }
  captured_sink(const captured_sink&) = delete;
  captured_sink& operator=(const captured_sink&) = delete;
  ~captured_sink() { std::free(bytes_); }

  std::FILE* stream() const { return stream_; }

  // Closes the stream and returns what was written to it.
  std::string bytes() {
    if (std::fclose(stream_) != 0) throw std::runtime_error("closing the memory stream failed");
    return {bytes_, size_};
  }

 private:
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};
#endif

// Runs `rewrite_into` on a heap copy of `input` of exactly its size, so that a scan reading past
// the end is caught by the address sanitizer, and returns what it wrote.
template <class Rewriter>
std::string captured(std::string_view input, Rewriter rewrite_into) {
  const auto block = std::make_unique<char[]>(input.size());
  input.copy(block.get(), input.size());
  captured_sink sink;
  rewrite_into(block.get(), static_cast<std::int32_t>(input.size()), sink.stream());
  return sink.bytes();
}

inline std::string rewrite(std::string_view input) {
  return captured(input, [](const char* bytes, std::int32_t length, std::FILE* sink) { rewrite_prefixes(bytes, length, sink); });
}

inline std::string rewrite(std::string_view input, scan_path path) {
  return captured(input, [path](const char* bytes, std::int32_t length, std::FILE* sink) {
    rewrite_prefixes_by(path, bytes, length, sink);
  });
}

inline std::string_view pattern_of(const prefix_rule& rule) { return {rule.pattern.data(), pattern_size}; }
inline std::string_view insertion_of(const prefix_rule& rule) { return {rule.insertion.data(), insertion_size}; }

// The rule whose pattern stands at `offset`, found by plain string comparison.
inline const prefix_rule* pattern_at(std::string_view text, std::size_t offset) {
  for (const prefix_rule& rule : prefix_rules) {
    if (text.substr(offset).starts_with(pattern_of(rule))) return &rule;
  }
  return nullptr;
}

inline bool guarded(std::string_view text, std::size_t offset, const prefix_rule& rule) {
  return offset > 0 && text[offset - 1] == rule.guard;
}

// Walks `input` and `output` side by side. Since no insertion starts with its pattern's first
// byte, each output byte is either the next input byte or the start of an insertion, which must
// stand right in front of a pattern of the input whose guard is not in front of it. Taking those
// insertions out must give the input back, and no unguarded pattern may be left without one.
inline std::optional<std::string> alignment_fault(std::string_view input, std::string_view output) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const prefix_rule* rule = pattern_at(input, i);
    if (rule != nullptr && !guarded(input, i, *rule)) {
      if (!output.substr(j).starts_with(insertion_of(*rule))) {
        return "no insertion in front of the prefix at input offset " + std::to_string(i);
      }
      j += insertion_size;
    }
    if (j >= output.size() || output[j] != input[i]) {
      return "input byte " + std::to_string(i) + " is not at output offset " + std::to_string(j);
    }
    ++j;
  }
  if (j != output.size()) return "the output has " + std::to_string(output.size() - j) + " bytes too many";
  return std::nullopt;
}

// The first rule of the rewriting that `input` breaks, or nothing.
inline std::optional<std::string> rewriting_fault(std::string_view input) {
  for (const prefix_rule& rule : prefix_rules) {
    if (rule.insertion[0] == rule.pattern[0]) return "the table breaks what these checks rely on";
  }
  const std::string output = rewrite(input, scan_path::portable);
  if (auto fault = alignment_fault(input, output)) return fault;
  if (rewrite(output, scan_path::portable) != output) return "a second run changed the output";
  for (const scan_path path : available_scan_paths()) {
    if (rewrite(input, path) != output) return "scan path " + std::to_string(static_cast<int>(path)) + " differs";
  }
  if (rewrite(input) != output) return "the chosen scan path differs";
  return std::nullopt;
}

}  // namespace rewrite_checks

#endif  // QUORVANE_TESTS_REWRITE_CHECKS_H_
