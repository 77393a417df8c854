#include "standard_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "failure_words.h"
#include "file_conversion.h"
#include "file_decision.h"
#include "platform_files.h"
#include "prefix_locations.h"
#include "prefix_rewriter.h"
#include "unified_diff_stream.h"

namespace {

// Input longer than this is held in a temporary file rather than in memory.
constexpr std::size_t most_held_in_memory = std::size_t{16} << 20;

// The held input's bytes from `offset`, as the diff reads them again.
std::int64_t read_held(std::FILE* file, std::uint64_t offset, char* into, std::size_t size) {
  int error = 0;
  std::size_t done = 0;
  while (done < size) {
    const std::int64_t got = platform::read_at(file, offset + done, into + done, size - done, error);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

file_result too_large() {
  return {file_result_kind::failed, 0, {}, read_failure(file_conversion::read_outcome::uncountable), {}};
}

}  // namespace

bool check_input(std::FILE* in, bool text, bool locate, file_result& result, int& error) {
  std::vector<char> block(rewrite_block_size);
  scanned found;
  insertion_count count;
  location_stream places;
  std::vector<prefix_location> locations;
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), in);
    found.take(block.data(), static_cast<std::int64_t>(got), count);
    if (locate) places.add(block.data(), got, locations);
    if (got < block.size()) break;
  }
  if (std::ferror(in) != 0) {
    error = errno;
    return false;
  }
  found.insertions = count.total();
  result = {decide(found, text), found.insertions, {}, {}, {}};
  if (result.kind == file_result_kind::would_change) result.locations = std::move(locations);
  return true;
}

held_input::~held_input() {
  if (file_ != nullptr) (void)std::fclose(file_);  // only the run's own: nothing is lost
}

bool held_input::spill(int& error) {
  file_ = platform::open_temporary_file(error);
  if (file_ == nullptr) return false;
  const bool written = std::fwrite(bytes_.data(), 1, bytes_.size(), file_) == bytes_.size();
  std::string().swap(bytes_);
  if (!written) error = errno;
  return written;
}

bool held_input::read(std::FILE* in, int& error) {
  std::vector<char> block(rewrite_block_size);
  insertion_count count;
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), in);
    found_.take(block.data(), static_cast<std::int64_t>(got), count);
    length_ += got;
    if (file_ == nullptr && bytes_.size() + got > most_held_in_memory && !spill(error)) return false;
    if (file_ == nullptr) {
      bytes_.append(block.data(), got);
    } else if (std::fwrite(block.data(), 1, got, file_) != got) {
      error = errno;
      return false;
    }
    if (got < block.size()) break;
  }
  found_.insertions = count.total();
  if (std::ferror(in) != 0 || (file_ != nullptr && std::fflush(file_) != 0)) {
    error = errno;
    return false;
  }
  return true;
}

file_result examine_held(const held_input& input, std::string_view name, tree_mode mode, bool text, bool locate,
                         const std::function<void(std::string_view)>& write_ahead, bool coloured) {
  if (input.in_memory()) return examine_input(input.bytes(), name, mode, text, locate);
  const file_result_kind kind = decide(input.found(), text);
  file_result result{kind, input.found().insertions, {}, {}, {}};
  if (kind != file_result_kind::would_change || mode != tree_mode::diff) return result;
  std::FILE* file = input.file();
  const diff_text held{[file](std::uint64_t offset, char* into, std::size_t size) {
                         return read_held(file, offset, into, size);
                       },
                       input.length()};
  if (!write_conversion_diff(name, held, {write_ahead, coloured}, rewrite_block_size)) {
    return {file_result_kind::failed, 0, {}, read_failure(file_conversion::read_outcome::short_read), {}};
  }
  return result;
}

file_result convert_held_to(const held_input& input, bool text, std::FILE* out) {
  if (input.in_memory()) return convert_input_to(input.bytes(), text, out);
  const bool binary = decide(input.found(), text) == file_result_kind::binary;
  std::vector<char> block(rewrite_block_size);
  std::vector<char> converted(rewrite_block_size);
  const rewrite_sink sink{out, [](void* context, const char* bytes, std::size_t size) {
                            (void)std::fwrite(bytes, 1, size, static_cast<std::FILE*>(context));
                          }};
  prefix_stream stream(sink, converted);
  for (std::uint64_t at = 0; at < input.length();) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), input.length() - at));
    if (read_held(input.file(), at, block.data(), size) != static_cast<std::int64_t>(size)) {
      return {file_result_kind::failed, 0, {}, read_failure(file_conversion::read_outcome::short_read), {}};
    }
    if (binary) {
      (void)std::fwrite(block.data(), 1, size, out);
    } else {
      stream.feed(block.data(), size);
    }
    at += size;
  }
  if (binary) return {file_result_kind::binary, input.found().insertions, {}, {}, {}};
  stream.finish();
  const file_result_kind kind = input.found().insertions > 0 ? file_result_kind::converted : file_result_kind::unchanged;
  return {kind, input.found().insertions, {}, {}, {}};
}

file_result examine_input(std::string_view bytes, std::string_view name, tree_mode mode, bool text, bool locate) {
  if (!file_conversion::countable(static_cast<std::int64_t>(bytes.size()))) return too_large();
  const scanned found = scan_whole(bytes);
  const file_result_kind kind = decide(found, text);
  if (kind != file_result_kind::would_change) return {kind, found.insertions, {}, {}, {}};
  return show_change(bytes, found.insertions, mode, name, 0, locations_asked(bytes, locate));
}

file_result convert_input_to(std::string_view bytes, bool text, std::FILE* out) {
  if (!file_conversion::countable(static_cast<std::int64_t>(bytes.size()))) return too_large();
  const scanned found = scan_whole(bytes);
  if (decide(found, text) == file_result_kind::binary) {
    if (!bytes.empty()) (void)std::fwrite(bytes.data(), 1, bytes.size(), out);
    return {file_result_kind::binary, found.insertions, {}, {}, {}};
  }
  rewrite_prefixes(bytes.data(), static_cast<std::int32_t>(bytes.size()), out);
  const file_result_kind kind = found.insertions > 0 ? file_result_kind::converted : file_result_kind::unchanged;
  return {kind, found.insertions, {}, {}, {}};
}
