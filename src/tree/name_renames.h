// The names a run lengthens with --rename: what each name below a PATH becomes by the rule the
// contents follow, which links are led to the new names, and the renames themselves, each one
// step that never replaces an entry, the links first and then the deepest names up, so that
// every path stays good while it is used.
#ifndef QUORVANE_NAME_RENAMES_H_
#define QUORVANE_NAME_RENAMES_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tree_walk.h"

enum class renamed_kind { file, folder, link };

struct name_change {
  std::uint32_t folder;     // that holds the entry, or named_by_path for a name of a list
  std::string from;         // its name within the folder, or the path as listed
  std::string to;           // the same, lengthened
  std::string shown_from;   // as printed
  std::string shown_to;     // as printed once every rename of the run is made
  std::size_t depth;        // of the entry below its PATH
  renamed_kind kind;
  std::string target = {};  // a link's new target, where it leads to an entry renamed; else empty
  bool leftover = false;    // a link that a stopped retargeting left beside the link it was for
};

// A link whose target stays as it is, and why, for --verbose.
struct kept_link {
  std::string shown;
  std::string why;
};

// A link whose printed path or target changes, by its own rename, a folder's above it or its
// new target, for a diff that shows it as git does.
struct moved_link {
  std::string from;
  std::string to;
  std::string old_target;
  std::string new_target;
};

struct rename_plan {
  std::vector<name_change> changes;  // in the order they are made
  std::vector<kept_link> kept;       // by name
  // Every file whose printed path changes, by its own name or a folder's above it, by name.
  std::vector<std::pair<std::string, std::string>> moved_files;
  std::vector<moved_link> moved_links;  // by name
  // The entries renamed that a link's new target leads to or through, as printed.
  std::unordered_set<std::string> led_through;
};

// A rename that could not be made, and why, naming both entries where the new name is taken.
struct rename_failure {
  std::string name;
  std::string what;
};

// `name` with its prefixes lengthened as the contents' are: a prefix at its start has no byte
// before it.
std::string lengthened_name(std::string_view name);

// How many entries of the listing hold a prefix in their names: the files, the folders below the
// PATHs and the links; a listed file's name only where `listed` (a PATH is never renamed).
std::size_t names_holding_prefixes(const tree_listing& listing, bool listed);

// What the renames of the listing are, reading the target of each link it holds. The entries of
// `failing` keep their names, and no link is led to the new names they would have had.
rename_plan plan_renames(const tree_listing& listing, bool listed, const std::vector<rename_failure>& failing = {});

// The changes whose new name is taken by another entry, as a check finds them without renaming:
// every change, or with `all` false only those that a link is led to, which must be known before
// the link is (the others fail at their rename, at no cost beforehand).
std::vector<rename_failure> taken_names(const tree_listing& listing, const rename_plan& plan, bool all);

// Makes the changes in their order, telling `made` of each, until the end or `stop`; returns
// those that failed. A change whose new name is taken touches neither entry.
std::vector<rename_failure> make_renames(const tree_listing& listing, const rename_plan& plan,
                                         const std::function<void(const name_change&)>& made,
                                         const std::atomic<bool>& stop);

// The name beside a link under which its new form is made before the two are swapped.
std::string retarget_name(std::string_view link);

#endif  // QUORVANE_NAME_RENAMES_H_
