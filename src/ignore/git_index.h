// What git tracks in a work tree, read from the bytes of its index as git writes them: versions
// 2, 3 and 4, the extensions passed by, a split index's entries laid over its shared index, and a
// sparse index's folders, each standing for every path below it. Pure: the caller reads the files.
#ifndef QUORVANE_GIT_INDEX_H_
#define QUORVANE_GIT_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The paths a work tree's index holds, from its top, with `/` between names.
class tracked_paths {
 public:
  tracked_paths() = default;
  // `paths`, sorted as git sorts its index (by their bytes), lie within what `held` holds, which
  // it keeps.
  tracked_paths(std::vector<std::string_view> paths, std::vector<std::shared_ptr<const void>> held);

  bool empty() const { return paths_.empty(); }

  // Whether the file at `path` is tracked: the index holds it, or a sparse folder above it.
  bool holds_file(std::string_view path) const;

  // Whether the folder at `path` holds a tracked file, or is, or lies within, a sparse folder, so
  // that a walk must enter it though a pattern ignores it. A submodule holds none of the files
  // this work tree tracks.
  bool holds_folder(std::string_view path) const;

 private:
  bool holds_exactly(std::string_view path) const;

  std::vector<std::shared_ptr<const void>> held_;
  std::vector<std::string_view> paths_;  // sorted; a sparse index's folders end in `/`
  bool sparse_folders_ = false;
};

// Where a split index finds the rest of its entries: the shared index's name, and which of the
// shared entries its own delete and replace, as bitmaps of their positions in git's run-length
// form (runs of words all of one bit, then words as they are), read once the shared index's
// size is known.
struct index_link {
  std::string shared_name;  // sharedindex.HEX
  std::vector<std::uint64_t> deleted;
  std::vector<std::uint64_t> replaced;  // by the split index's first entries, in order
};

// An index file as read: its entries' paths in the file's order, where a split index leaves empty
// the paths of the entries that replace shared ones; and its link, where it is split. The paths
// lie within the file's bytes, and in version 4, which makes each from the one before, in `names`.
struct parsed_index {
  std::vector<std::string_view> paths;
  std::shared_ptr<std::string> names;
  std::optional<index_link> link;
};

// Reads an index file's bytes, whose object names take `hash_size` bytes (20 for SHA-1, 32 for
// SHA-256), and which must outlive `index`'s paths. False, with `problem` in a few words, where
// the file is not an index this reads.
bool parse_git_index(std::string_view bytes, std::size_t hash_size, parsed_index& index, std::string& problem);

// The paths of a split index (`split`) laid over those of its shared index, sorted. False, with
// `problem`, where the two do not fit together.
bool merge_split_index(const parsed_index& split, const parsed_index& shared, std::vector<std::string_view>& paths,
                       std::string& problem);

#endif  // QUORVANE_GIT_INDEX_H_
