#include "git_index.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Every field of the file is big-endian, whatever the machine: read byte by byte.
std::uint64_t big_endian(std::string_view bytes, std::size_t at, std::size_t length) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The stat fields before an entry's object name (two times, device, inode, mode, owner, group,
// size), and the flags after it.
constexpr std::size_t stat_bytes = 40;
constexpr std::size_t flag_bytes = 2;
constexpr std::uint64_t extended_flag = 0x4000;
constexpr std::size_t header_bytes = 12;

// The whole of the file but its closing checksum, and where the reading is in it.
struct index_bytes {
  std::string_view bytes;
  std::size_t hash_size;
  std::size_t at = header_bytes;
  std::string& problem;

  std::size_t end() const { return bytes.size() - hash_size; }
  bool has(std::size_t length) const { return at <= end() && end() - at >= length; }
  bool fail(const char* why) const {
    problem = why;
    return false;
  }
};

// A version 4 name's count of bytes to drop from the name before it, in git's variable-length
// form: seven bits a byte, the high bit saying that more follow, each continuation one more.
bool read_strip_count(index_bytes& in, std::uint64_t& value) {
  if (!in.has(1)) return false;
  auto byte = static_cast<unsigned char>(in.bytes[in.at++]);
  value = byte & 0x7FU;
  while ((byte & 0x80U) != 0) {
    if (!in.has(1) || value > (UINT64_MAX >> 8)) return false;
    byte = static_cast<unsigned char>(in.bytes[in.at++]);
    value = ((value + 1) << 7) | (byte & 0x7FU);
  }
  return true;
}

// A name of `length` bytes and the NUL after it, which is passed; a name of unknown length (npos)
// runs to the next NUL.
bool read_name(index_bytes& in, std::size_t length, std::string_view& text) {
  const std::size_t nul = length == std::string_view::npos ? in.bytes.find('\0', in.at) : in.at + length;
  if (nul == std::string_view::npos || nul >= in.end() || in.bytes[nul] != '\0') return false;
  text = in.bytes.substr(in.at, nul - in.at);
  in.at = nul + 1;
  return true;
}

// An entry's flags keep the length of its path, where it is shorter than this.
constexpr std::uint64_t name_mask = 0xFFF;

// What names a version 4 entry's path: the path before it, of `previous` bytes, with `strip`
// bytes dropped from its end and `text` added.
struct entry_name {
  std::string_view text;
  std::uint64_t strip = 0;
};

bool read_entry(index_bytes& in, std::size_t previous, entry_name& name) {
  const std::size_t start = in.at;
  std::size_t fixed = stat_bytes + in.hash_size + flag_bytes;
  if (!in.has(fixed)) return in.fail("cut short");
  const std::uint64_t flags = big_endian(in.bytes, start + fixed - flag_bytes, flag_bytes);
  if ((flags & extended_flag) != 0) fixed += flag_bytes;
  if (!in.has(fixed)) return in.fail("cut short");
  in.at = start + fixed;
  std::size_t length = (flags & name_mask) == name_mask ? std::string_view::npos : flags & name_mask;
  if (!read_strip_count(in, name.strip)) return in.fail("cut short");
  if (name.strip > previous) return in.fail("a name that drops more than the name before it");
  const std::size_t kept = previous - static_cast<std::size_t>(name.strip);
  if (length != std::string_view::npos && length < kept) return in.fail("a name shorter than its length");
  if (length != std::string_view::npos) length -= kept;
  return read_name(in, length, name.text) || in.fail("cut short");
}

// Before version 4 each path is whole in the file: a view into its bytes, found by the length its
// flags give, padded with NULs to a multiple of eight bytes from the entry's start. The reading
// is as short as it can be, as it is done for every file a work tree tracks.
bool read_whole_paths(index_bytes& in, unsigned version, std::vector<std::string_view>& paths) {
  const std::size_t end = in.end();
  const std::size_t base = stat_bytes + in.hash_size + flag_bytes;
  std::size_t at = in.at;  // never past `end`
  for (std::string_view& path : paths) {
    if (end - at <= base) return in.fail("cut short");
    const std::uint64_t flags = big_endian(in.bytes, at + base - flag_bytes, flag_bytes);
    std::size_t fixed = base;
    if ((flags & extended_flag) != 0) {
      if (version < 3) return in.fail("an extended entry in a version 2 index");
      fixed += flag_bytes;
      if (end - at <= fixed) return in.fail("cut short");
    }
    const std::string_view rest = in.bytes.substr(at + fixed, end - at - fixed);
    const std::size_t length = (flags & name_mask) == name_mask ? rest.find('\0') : flags & name_mask;
    if (length >= rest.size() || rest[length] != '\0') return in.fail("cut short");
    const std::size_t padded = (fixed + length + 8) & ~std::size_t{7};
    if (end - at < padded) return in.fail("cut short");
    path = rest.substr(0, length);
    at += padded;
  }
  in.at = at;
  return true;
}

// The entries' paths: views into the file's bytes before version 4; made whole in `names` in
// version 4, each from the one before it.
bool read_entries(index_bytes& in, unsigned version, std::size_t count, parsed_index& index) {
  index.paths.resize(count);
  if (version < 4) return read_whole_paths(in, version, index.paths);
  index.names = std::make_shared<std::string>();
  std::string& names = *index.names;
  std::vector<std::size_t> ends(count);
  std::size_t previous = 0;  // where the path before begins in `names`
  for (std::size_t& end : ends) {
    entry_name name;
    if (!read_entry(in, names.size() - previous, name)) return false;
    const std::size_t kept = names.size() - previous - static_cast<std::size_t>(name.strip);
    const std::size_t begin = names.size();
    names.append(names, previous, kept);
    names.append(name.text);
    // A name may keep the whole of the one before it, so that a few bytes of a broken file could
    // make names of more memory than there is. No index git writes comes near this.
    if (names.size() / 8 > in.bytes.size()) return in.fail("names longer than an index holds");
    previous = begin;
    end = names.size();
  }
  // Only once `names` is whole may views into it be taken.
  std::size_t begin = 0;
  for (std::size_t at = 0; at < count; ++at) {
    index.paths[at] = std::string_view(names).substr(begin, ends[at] - begin);
    begin = ends[at];
  }
  return true;
}

// One bitmap of the link extension: its size in bits, its count of words, the words, and where
// its last run word is.
bool read_bitmap(std::string_view bytes, std::size_t& at, std::vector<std::uint64_t>& words) {
  if (bytes.size() - at < 8) return false;
  const std::uint64_t count = big_endian(bytes, at + 4, 4);
  at += 8;
  if ((bytes.size() - at) / 8 < count || bytes.size() - at - count * 8 < 4) return false;
  words.resize(static_cast<std::size_t>(count));
  for (std::uint64_t& word : words) {
    word = big_endian(bytes, at, 8);
    at += 8;
  }
  at += 4;  // where the last run word is, which matters only to a writer
  return true;
}

// Marks each bit the bitmap sets among `marks`; false where one lies past them.
bool mark_bits(const std::vector<std::uint64_t>& words, std::vector<bool>& marks) {
  const std::uint64_t size = marks.size();
  std::uint64_t position = 0;
  for (std::size_t at = 0; at < words.size();) {
    const std::uint64_t run = words[at++];
    const std::uint64_t run_words = (run >> 1) & 0xFFFFFFFFU;
    const std::uint64_t literals = run >> 33;
    if ((run & 1U) != 0 && run_words > 0) {
      if (position + run_words * 64 > size) return false;
      std::fill(marks.begin() + static_cast<std::ptrdiff_t>(position),
                marks.begin() + static_cast<std::ptrdiff_t>(position + run_words * 64), true);
    }
    position += run_words * 64;
    for (std::uint64_t literal = 0; literal < literals && at < words.size(); ++literal, position += 64) {
      const std::uint64_t word = words[at++];
      for (unsigned bit = 0; bit < 64; ++bit) {
        if ((word >> bit & 1U) == 0) continue;
        if (position + bit >= size) return false;
        marks[static_cast<std::size_t>(position + bit)] = true;
      }
    }
  }
  return true;
}

const char hex_digits[] = "0123456789abcdef";

// The link extension: the shared index's object name, all zeros where there is none, then the
// delete and the replace bitmaps, which are left out where nothing is deleted or replaced.
bool read_link(std::string_view data, std::size_t hash_size, std::optional<index_link>& link) {
  if (data.size() < hash_size) return false;
  const std::string_view hash = data.substr(0, hash_size);
  link.emplace();
  if (hash.find_first_not_of('\0') != std::string_view::npos) {
    link->shared_name = "sharedindex.";
    for (const char byte : hash) {
      link->shared_name += hex_digits[static_cast<unsigned char>(byte) >> 4];
      link->shared_name += hex_digits[static_cast<unsigned char>(byte) & 0xFU];
    }
  }
  std::size_t at = hash_size;
  if (at == data.size()) return true;
  return read_bitmap(data, at, link->deleted) && read_bitmap(data, at, link->replaced) && at == data.size();
}

// The extensions after the entries. Those whose signature starts with a capital letter may be
// passed by; of the others, a sparse index's marks nothing that changes a path, and one not known
// here might.
bool read_extensions(index_bytes& in, std::optional<index_link>& link) {
  while (in.at < in.end()) {
    if (!in.has(8)) return in.fail("cut short");
    const std::string_view signature = in.bytes.substr(in.at, 4);
    const std::uint64_t size = big_endian(in.bytes, in.at + 4, 4);
    in.at += 8;
    if (!in.has(static_cast<std::size_t>(size))) return in.fail("cut short");
    const std::string_view data = in.bytes.substr(in.at, static_cast<std::size_t>(size));
    in.at += static_cast<std::size_t>(size);
    if (signature == "link") {
      if (!read_link(data, in.hash_size, link)) return in.fail("a split index whose link cannot be read");
    } else if (signature != "sdir" && !(signature[0] >= 'A' && signature[0] <= 'Z')) {
      return in.fail("an extension it does not know");
    }
  }
  return true;
}

}  // namespace

tracked_paths::tracked_paths(std::vector<std::string_view> paths, std::vector<std::shared_ptr<const void>> held)
    : held_(std::move(held)), paths_(std::move(paths)) {
  sparse_folders_ = std::any_of(paths_.begin(), paths_.end(), [](std::string_view path) { return path.ends_with('/'); });
}

bool tracked_paths::holds_exactly(std::string_view path) const {
  return std::binary_search(paths_.begin(), paths_.end(), path);
}

bool tracked_paths::holds_file(std::string_view path) const {
  if (holds_exactly(path)) return true;
  if (!sparse_folders_) return false;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (holds_exactly(path.substr(0, slash + 1))) return true;
  }
  return false;
}

bool tracked_paths::holds_folder(std::string_view path) const {
  std::string below(path);
  below += '/';
  // A submodule is tracked as one entry, which names none of its files; a sparse folder ends in
  // `/`, and one above stands for this folder too.
  if (sparse_folders_ && holds_file(below)) return true;
  const auto first = std::lower_bound(paths_.begin(), paths_.end(), std::string_view(below));
  return first != paths_.end() && first->starts_with(below);
}

bool parse_git_index(std::string_view bytes, std::size_t hash_size, parsed_index& index, std::string& problem) {
  index = {};
  index_bytes in{bytes, hash_size, header_bytes, problem};
  if (bytes.size() < header_bytes + hash_size) return in.fail("cut short");
  if (bytes.substr(0, 4) != "DIRC") return in.fail("not an index");
  const std::uint64_t version = big_endian(bytes, 4, 4);
  if (version < 2 || version > 4) return in.fail("an index version it does not know");
  const std::uint64_t count = big_endian(bytes, 8, 4);
  // Each entry takes more than its stat fields, so a count past that is cut short already.
  if (count > bytes.size() / stat_bytes) return in.fail("cut short");
  if (!read_entries(in, static_cast<unsigned>(version), static_cast<std::size_t>(count), index)) return false;
  if (!read_extensions(in, index.link)) return false;
  // A link to no shared index leaves every entry the file's own.
  if (index.link && index.link->shared_name.empty()) index.link.reset();
  return true;
}

bool merge_split_index(const parsed_index& split, const parsed_index& shared, std::vector<std::string_view>& paths,
                       std::string& problem) {
  std::vector<bool> deleted(shared.paths.size(), false);
  std::vector<bool> replaced(shared.paths.size(), false);
  if (!split.link || !mark_bits(split.link->deleted, deleted) || !mark_bits(split.link->replaced, replaced)) {
    problem = "a split index that does not fit its shared index";
    return false;
  }
  paths.clear();
  paths.reserve(shared.paths.size() + split.paths.size());
  std::size_t next = 0;
  // An entry that replaces a shared one keeps its path, and may be deleted after.
  for (std::size_t at = 0; at < shared.paths.size(); ++at) {
    if (replaced[at] && (next == split.paths.size() || !split.paths[next++].empty())) {
      problem = "a split index that does not fit its shared index";
      return false;
    }
    if (!deleted[at]) paths.push_back(shared.paths[at]);
  }
  const std::size_t kept = paths.size();
  for (; next < split.paths.size(); ++next) {
    if (split.paths[next].empty()) {
      problem = "a split index that does not fit its shared index";
      return false;
    }
    paths.push_back(split.paths[next]);
  }
  // Those kept from the shared index are in its order, and those added in theirs.
  std::inplace_merge(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(kept), paths.end());
  return true;
}
