#include "name_renames.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "error_words.h"
#include "folder_entries.h"
#include "platform_files.h"
#include "platform_folders.h"
#include "prefix_rewriter.h"

namespace {

constexpr std::string_view retarget_suffix = ".quorvane-link";

// The new name of the entry printed as `shown`, whose name in its folder is `name`: its own where
// its rename is known to fail.
std::string new_name_of(const std::string& shown, std::string_view name, const std::unordered_set<std::string>& kept) {
  return kept.contains(shown) ? std::string(name) : lengthened_name(name);
}

// What a name of a folder of the listing leads to, for the targets of links.
struct entry_ref {
  renamed_kind kind;
  std::uint32_t folder;  // a folder's own place in the listing
  std::string new_name;
  const std::string* shown;
};

// Entries by the folder that holds them and their name there.
class entry_index {
 public:
  void add(std::uint32_t folder, std::string_view name, entry_ref ref) { entries_.emplace(key(folder, name), std::move(ref)); }
  const entry_ref* find(std::uint32_t folder, std::string_view name) const {
    const auto found = entries_.find(key(folder, name));
    return found == entries_.end() ? nullptr : &found->second;
  }

 private:
  static std::string key(std::uint32_t folder, std::string_view name) {
    std::string text = std::to_string(folder);
    text += '/';
    text += name;
    return text;
  }
  std::unordered_map<std::string, entry_ref> entries_;
};

// What the folders of the listing become: each one's new name, its new printed prefix and its
// depth below its PATH. A PATH keeps its name.
struct folder_names {
  std::vector<std::string> names;
  std::vector<std::string> shown;
  std::vector<std::size_t> depths;
};

// Folders are added after the folder they lie in, so that a parent's new names are known first.
folder_names new_folder_names(const std::deque<tree_folder>& folders, const std::unordered_set<std::string>& kept) {
  folder_names result;
  for (const tree_folder& folder : folders) {
    if (folder.parent == named_by_path) {
      result.names.push_back(folder.name);
      result.shown.push_back(folder.shown);
      result.depths.push_back(0);
      continue;
    }
    result.names.push_back(new_name_of(folder.shown, folder.name, kept));
    result.shown.push_back(joined(result.shown[folder.parent], result.names.back()));
    result.depths.push_back(result.depths[folder.parent] + 1);
  }
  return result;
}

entry_index index_of(const tree_listing& listing, const folder_names& folders, const std::unordered_set<std::string>& kept) {
  entry_index index;
  for (std::uint32_t at = 0; at < listing.folders.size(); ++at) {
    const tree_folder& folder = listing.folders[at];
    if (folder.parent != named_by_path) {
      index.add(folder.parent, folder.name, {renamed_kind::folder, at, folders.names[at], &folder.shown});
    }
  }
  for (const auto* files : {&listing.files, &listing.other_names}) {
    for (const tree_entry& file : *files) {
      if (file.folder != named_by_path) {
        index.add(file.folder, file.base(), {renamed_kind::file, 0, new_name_of(file.name, file.base(), kept), &file.name});
      }
    }
  }
  for (const tree_entry& link : listing.links) {
    index.add(link.folder, link.base(), {renamed_kind::link, 0, new_name_of(link.name, link.base(), kept), &link.name});
  }
  return index;
}

// A link's new target, where it leads to an entry this run renames: each step of it that names
// such an entry, or a folder on the way to one, takes the new name, and every other step stays as
// it is written. Empty, with why, where nothing of it changes. The entries renamed on the way are
// added to `through`.
struct led_to {
  std::string target;
  std::string why;
};

led_to new_target(std::string_view target, std::uint32_t folder, const tree_listing& listing, const entry_index& index,
                  std::unordered_set<std::string>& through) {
  if (target.empty() || target.front() == '/') return {"", "its target is absolute"};
  std::string result;
  std::uint32_t at = folder;
  bool inside = true;
  bool left_tree = false;
  bool changed = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    const std::size_t end = std::min(target.find('/', start), target.size());
    const std::string_view step = target.substr(start, end - start);
    std::string_view put = step;
    if (inside && step == "..") {
      left_tree = listing.folders[at].parent == named_by_path;
      inside = !left_tree;
      if (inside) at = listing.folders[at].parent;
    } else if (inside && !step.empty() && step != ".") {
      const entry_ref* ref = index.find(at, step);
      inside = ref != nullptr && ref->kind == renamed_kind::folder;
      if (ref != nullptr) {
        put = ref->new_name;
        if (put != step) through.insert(*ref->shown);
        changed = changed || put != step;
        at = ref->folder;
      }
    }
    if (start > 0) result += '/';
    result += put;
    start = end + 1;
  }
  if (changed) return {result, ""};
  return {"", left_tree ? "it leads out of the tree" : "it leads to nothing this run renames"};
}

// A link's target, read from its folder; empty where it cannot be read.
std::string target_of(platform::folder_handle folder, const char* name) {
  std::array<char, 4096> text{};
  int error = 0;
  const std::int64_t length = platform::read_link_in(folder, name, text.data(), text.size(), error);
  return length < 0 ? std::string() : std::string(text.data(), static_cast<std::size_t>(length));
}

// A name this run's retargeting makes beside a link, left where a run was stopped: the link under
// the other name holds its old or its new form, whole.
bool is_retarget_leftover(const tree_entry& link, const entry_index& index) {
  const std::string_view name = link.base();
  if (name.size() <= retarget_suffix.size() + 1 || name.front() != '.' || !name.ends_with(retarget_suffix)) return false;
  const entry_ref* beside = index.find(link.folder, name.substr(1, name.size() - 1 - retarget_suffix.size()));
  return beside != nullptr && beside->kind == renamed_kind::link;
}

void plan_links(const tree_listing& listing, const folder_names& folders, const entry_index& index,
                const std::unordered_set<std::string>& kept, rename_plan& plan) {
  std::vector<const tree_entry*> links;
  for (const tree_entry& link : listing.links) links.push_back(&link);
  // A folder's links together, so that it is opened once for them.
  std::sort(links.begin(), links.end(), [](const tree_entry* a, const tree_entry* b) { return a->folder < b->folder; });
  folder_opener opener(listing.folders);
  for (const tree_entry* link : links) {
    const std::size_t depth = folders.depths[link->folder] + 1;
    const std::string to = new_name_of(link->name, link->base(), kept);
    const std::string shown_to = joined(folders.shown[link->folder], to);
    if (is_retarget_leftover(*link, index)) {
      plan.changes.push_back({link->folder, link->base(), link->base(), link->name, link->name, depth, renamed_kind::link, "", true});
      continue;
    }
    int error = 0;
    const platform::folder_handle folder = opener.open(link->folder, error);
    const std::string target = folder == platform::no_folder ? std::string() : target_of(folder, link->base());
    led_to led = target.empty() ? led_to{"", "its target cannot be read"}
                                : new_target(target, link->folder, listing, index, plan.led_through);
    if (led.target.empty()) plan.kept.push_back({link->name, std::move(led.why)});
    if (shown_to != link->name || !led.target.empty()) {
      plan.moved_links.push_back({link->name, shown_to, target, led.target.empty() ? target : led.target});
    }
    if (to != link->base() || !led.target.empty()) {
      plan.changes.push_back({link->folder, link->base(), to, link->name, shown_to, depth, renamed_kind::link, std::move(led.target)});
    }
  }
}

// A file named in a list: only its own name, the last step of its path, is lengthened.
void plan_listed_file(const tree_entry& file, const std::unordered_set<std::string>& kept, rename_plan& plan) {
  const char* base = nullptr;
  int error = 0;
  const platform::folder_handle folder = platform::open_folder_of(file.name.c_str(), base, error);
  if (folder == platform::no_folder) return;
  platform::close_folder(folder);
  const std::string_view path = file.name;
  const auto base_at = static_cast<std::size_t>(base - file.name.c_str());
  const std::string to = new_name_of(file.name, path.substr(base_at), kept);
  if (to == path.substr(base_at)) return;
  const std::string shown_to = std::string(path.substr(0, base_at)) + to;
  const auto depth = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) + 1;
  plan.changes.push_back({named_by_path, file.name, shown_to, file.name, shown_to, depth, renamed_kind::file});
  plan.moved_files.emplace_back(file.name, shown_to);
}

void plan_files(const std::vector<tree_entry>& files, const folder_names& folders, bool listed,
                const std::unordered_set<std::string>& kept, rename_plan& plan) {
  for (const tree_entry& file : files) {
    if (file.folder == named_by_path) {
      if (listed) plan_listed_file(file, kept, plan);
      continue;
    }
    const std::string to = new_name_of(file.name, file.base(), kept);
    std::string shown_to = joined(folders.shown[file.folder], to);
    if (to != file.base()) {
      plan.changes.push_back(
          {file.folder, file.base(), to, file.name, shown_to, folders.depths[file.folder] + 1, renamed_kind::file});
    }
    if (shown_to != file.name) plan.moved_files.emplace_back(file.name, std::move(shown_to));
  }
}

// The leftovers of a stopped retargeting go first, then the links, which have nothing below them,
// then every other name from the deepest up.
void order_changes(std::vector<name_change>& changes) {
  const auto order = [](const name_change& change) {
    const int phase = change.leftover ? 0 : change.kind == renamed_kind::link ? 1 : 2;
    return std::make_tuple(phase, phase == 2 ? ~change.depth : 0, std::string_view(change.shown_from));
  };
  std::sort(changes.begin(), changes.end(), [&](const name_change& a, const name_change& b) { return order(a) < order(b); });
}

// The folder that holds the entry changed, opened through `opener` or, for a listed name, by its
// path; `owned` where the caller closes it.
platform::folder_handle folder_of(const name_change& change, folder_opener& opener, bool& owned, std::string& base,
                                  int& error) {
  if (change.folder != named_by_path) {
    owned = false;
    base = change.from;
    return opener.open(change.folder, error);
  }
  const char* found = nullptr;
  const platform::folder_handle folder = platform::open_folder_of(change.from.c_str(), found, error);
  owned = folder != platform::no_folder;
  if (owned) base = found;
  return folder;
}

// The last step of a listed name's new path, which is its new name in its folder.
std::string new_base(const name_change& change, const std::string& base) {
  return change.folder != named_by_path ? change.to : lengthened_name(base);
}

bool taken_by_another(platform::folder_handle folder, const name_change& change, const std::string& from,
                      const std::string& to) {
  const platform::file_identity there = platform::identity_of_entry(folder, to.c_str());
  if (!there.known) return false;
  if (!change.target.empty()) return target_of(folder, to.c_str()) != change.target;
  // Two names of one file, as a rename by a second name leaves it where it is stopped.
  return !platform::same_file(there, platform::identity_of_entry(folder, from.c_str()));
}

// A link led to its new target under its new name: made there first, then the old one removed. A
// run stopped in between leaves both, the new one whole, and the next run removes the old one.
bool relink_under_new_name(platform::folder_handle folder, const name_change& change, const std::string& from,
                           const std::string& to, int& error) {
  if (!platform::make_link_in(folder, to.c_str(), change.target.c_str(), error)) {
    if (error != EEXIST || target_of(folder, to.c_str()) != change.target) return false;
  }
  return platform::remove_in(folder, from.c_str(), error);
}

// A link led to its new target under its own name: made beside it, the two swapped in one step,
// and the old form removed. A run stopped between these leaves the link whole in one form or the
// other, and the one beside it, which the next run removes.
bool relink_in_place(platform::folder_handle folder, const name_change& change, const std::string& from, int& error) {
  const std::string beside = retarget_name(from);
  if (!platform::make_link_in(folder, beside.c_str(), change.target.c_str(), error)) {
    if (error != EEXIST || target_of(folder, beside.c_str()).empty() || !platform::remove_in(folder, beside.c_str(), error) ||
        !platform::make_link_in(folder, beside.c_str(), change.target.c_str(), error)) {
      return false;
    }
  }
  if (!platform::exchange_in(folder, beside.c_str(), from.c_str(), error)) {
    int ignored = 0;
    (void)platform::remove_in(folder, beside.c_str(), ignored);
    return false;
  }
  return platform::remove_in(folder, beside.c_str(), error);
}

bool make_change(platform::folder_handle folder, const name_change& change, const std::string& from,
                 const std::string& to, int& error) {
  if (change.leftover) return platform::remove_in(folder, from.c_str(), error);
  if (change.target.empty()) return platform::rename_in(folder, from.c_str(), to.c_str(), error);
  if (from != to) return relink_under_new_name(folder, change, from, to, error);
  return relink_in_place(folder, change, from, error);
}

rename_failure failure_of(const name_change& change, int error) {
  if (error == EEXIST) return {change.shown_from, "not renamed: " + change.shown_to + " is taken"};
  if (change.from == change.to) return {change.shown_from, "not led to its new target: " + error_words(error)};
  return {change.shown_from, "not renamed to " + change.shown_to + ": " + error_words(error)};
}

}  // namespace

std::string lengthened_name(std::string_view name) {
  const auto length = static_cast<std::int32_t>(name.size());
  const std::int64_t insertions = count_insertions(name.data(), length);
  if (insertions == 0) return std::string(name);
  std::string result(name.size() + static_cast<std::size_t>(insertions) * insertion_size, '\0');
  const char* end = rewrite_prefixes_into(name.data(), length, result.data());
  result.resize(static_cast<std::size_t>(end - result.data()));
  return result;
}

std::string retarget_name(std::string_view link) {
  std::string name = ".";
  name += link;
  name += retarget_suffix;
  return name;
}

std::size_t names_holding_prefixes(const tree_listing& listing, bool listed) {
  const auto holds = [](std::string_view name) {
    return count_insertions(name.data(), static_cast<std::int32_t>(name.size())) > 0;
  };
  std::size_t count = 0;
  for (const tree_folder& folder : listing.folders) count += folder.parent != named_by_path && holds(folder.name) ? 1 : 0;
  for (const auto* files : {&listing.files, &listing.other_names}) {
    for (const tree_entry& file : *files) count += (file.folder != named_by_path || listed) && holds(file.base()) ? 1 : 0;
  }
  for (const tree_entry& link : listing.links) count += holds(link.base()) ? 1 : 0;
  return count;
}

rename_plan plan_renames(const tree_listing& listing, bool listed, const std::vector<rename_failure>& failing) {
  std::unordered_set<std::string> kept;
  for (const rename_failure& failure : failing) kept.insert(failure.name);
  rename_plan plan;
  const folder_names folders = new_folder_names(listing.folders, kept);
  const entry_index index = index_of(listing, folders, kept);
  for (std::uint32_t at = 0; at < listing.folders.size(); ++at) {
    const tree_folder& folder = listing.folders[at];
    if (folder.parent == named_by_path || folders.names[at] == folder.name) continue;
    plan.changes.push_back({folder.parent, folder.name, folders.names[at], folder.shown, folders.shown[at],
                            folders.depths[at], renamed_kind::folder});
  }
  plan_files(listing.files, folders, listed, kept, plan);
  plan_files(listing.other_names, folders, listed, kept, plan);
  plan_links(listing, folders, index, kept, plan);
  order_changes(plan.changes);
  std::sort(plan.kept.begin(), plan.kept.end(), [](const kept_link& a, const kept_link& b) { return a.shown < b.shown; });
  std::sort(plan.moved_files.begin(), plan.moved_files.end());
  std::sort(plan.moved_links.begin(), plan.moved_links.end(),
            [](const moved_link& a, const moved_link& b) { return a.from < b.from; });
  return plan;
}

std::vector<rename_failure> taken_names(const tree_listing& listing, const rename_plan& plan, bool all) {
  std::vector<rename_failure> failures;
  folder_opener opener(listing.folders);
  for (const name_change& change : plan.changes) {
    if (change.leftover || change.from == change.to || (!all && !plan.led_through.contains(change.shown_from))) continue;
    bool owned = false;
    std::string base;
    int error = 0;
    const platform::folder_handle folder = folder_of(change, opener, owned, base, error);
    if (folder == platform::no_folder) {
      failures.push_back(failure_of(change, error));
      continue;
    }
    if (taken_by_another(folder, change, base, new_base(change, base))) failures.push_back(failure_of(change, EEXIST));
    if (owned) platform::close_folder(folder);
  }
  return failures;
}

std::vector<rename_failure> make_renames(const tree_listing& listing, const rename_plan& plan,
                                         const std::function<void(const name_change&)>& made,
                                         const std::atomic<bool>& stop) {
  std::vector<rename_failure> failures;
  folder_opener opener(listing.folders);
  for (const name_change& change : plan.changes) {
    if (stop.load()) break;
    bool owned = false;
    std::string base;
    int error = 0;
    const platform::folder_handle folder = folder_of(change, opener, owned, base, error);
    const bool done = folder != platform::no_folder && make_change(folder, change, base, new_base(change, base), error);
    if (owned) platform::close_folder(folder);
    if (!done) {
      failures.push_back(failure_of(change, error));
    } else if (!change.leftover) {
      made(change);
    }
  }
  return failures;
}
