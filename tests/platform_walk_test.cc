/*
 * Exercises the platform layer on a real temporary folder tree, with real locks, threads and
 * signals. For the tests built on it, the fixture makes the tree, opens its root as a handle and
 * lists it once, so that a test can hand a listed identity back to an open relative to that handle
 * and see what is let through. The parameterised suites derive from the fixture and run a table of
 * behaviours, each row with the error it expects. The remaining tests read, copy and publish files
 * or wait for SIGINT, and in these the order of the steps is part of what is checked.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform_console.h"
#include "platform_files.h"
#include "platform_folders.h"
#include "platform_handles.h"
#include "platform_locks.h"
#include "platform_paths.h"
#include "platform_process.h"

namespace {

namespace fs = std::filesystem;
using platform::entry_kind;
using platform::file_identity;
using platform::folder_handle;
using platform::lock_kind;
using platform::no_folder;

const std::string plain_text = "plain text";
const char* const utf8_name = "caf\xc3\xa9.txt";  // the walk's names are UTF-8 on every system
const std::string utf8_text = "caf\xc3\xa9 text";

// `u8string` gives UTF-8 on every system, where `string` would give the native narrow encoding,
// which on Windows need not be UTF-8. The bytes are copied one by one because `char8_t` and `char`
// strings do not convert to each other.
std::string utf8(const fs::path& path) {
  const std::u8string bytes = path.u8string();
  return {bytes.begin(), bytes.end()};
}

// The `u8string` tells the path that the bytes are UTF-8; from a plain string, Windows would read
// them in its own narrow encoding and make a differently named file.
fs::path from_utf8(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

// A folder's are none.
std::string contents(const fs::path& path) {
  // A missing path gives an empty string too, which lets a test compare the contents before and
  // after an open that must not make the file. A link is followed, so its target's bytes are read.
  if (!fs::is_regular_file(path)) return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reads from where the stream stands, not from its start, and stops at the first read that gives
// nothing, be it the end or an error. The stream stays open and is the caller's to close.
std::string contents(std::FILE* stream) {
  std::string bytes;
  char block[256];
  for (std::size_t count = 0; (count = std::fread(block, 1, sizeof block, stream)) > 0;) bytes.append(block, count);
  return bytes;
}

// Cuts an existing file and writes it anew. The stream is a temporary, so it is flushed and closed
// by the end of the statement and the bytes are there for whatever opens the file next. Binary
// mode keeps Windows from turning a line feed into two bytes.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// What a listing tells of one entry beside its name. The identity may be unknown, so a user of it
// has to look at `known` before relying on it.
struct listed {
  entry_kind kind;
  file_identity identity;
};
using listing = std::map<std::string, listed>;

// The callback captures nothing, so it can be passed as a plain function, and it reaches the map
// through the context pointer. A name or an identity has to be taken over within the call, as
// `entry` is only a reference the callback is lent.
listing list(folder_handle folder) {
  listing entries;
  int error = 0;
  const bool whole = platform::list_folder(
      folder,
      [](void* context, const platform::folder_entry& entry) {
        (*static_cast<listing*>(context))[entry.name] = {entry.kind, entry.identity};
      },
      &entries, error);
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. After a failure the caller gets the entries seen so far.
  EXPECT_TRUE(whole) << "error " << error;
  return entries;
}

// A folder holding a file, a file with a UTF-8 name, a folder with a file in it, an empty folder,
// and, where the system lets the test make them, a link to the first file and one to the folder.
class walk_tree : public testing::Test {
 protected:
  // The steps depend on each other: the tree has to be complete before the root is listed, since
  // `entries_` is a snapshot and does not learn of what a test adds afterwards.
  void SetUp() override {
    // The random number keeps test processes that run side by side out of each other's tree, and
    // out of one left behind by an earlier run.
    root_ = fs::temp_directory_path() / ("platform_walk_" + std::to_string(std::random_device{}()));
    fs::create_directory(root_);
    write(root_ / "plain.txt", plain_text);
    write(root_ / from_utf8(utf8_name), utf8_text);
    fs::create_directory(root_ / "sub");
    write(root_ / "sub" / "inner.txt", "inner");
    fs::create_directory(root_ / "empty");
    // With an error code the calls report a refusal instead of throwing, so a system that forbids
    // links still runs the cases that need none.
    std::error_code failed;
    // The target is relative and is resolved from the folder the link lies in, so it leads to the
    // file in the root whatever the working directory is.
    fs::create_symlink("plain.txt", root_ / "link", failed);
    if (!failed) fs::create_directory_symlink("sub", root_ / "folder_link", failed);
    if (failed) links_refused_ = failed.message();
    int error = 0;
    folder_ = platform::open_folder(utf8(root_).c_str(), error);
    // A fatal failure here keeps the test's body from running, so a test may take `folder_` as
    // open.
    ASSERT_NE(folder_, no_folder) << "error " << error;
    entries_ = list(folder_);
  }

  // GoogleTest calls this even when `SetUp` failed. The handle is closed before the tree is
  // removed, as Windows may not let go of a folder that is still open. A removal that fails is
  // ignored and does not fail the test.
  void TearDown() override {
    platform::close_folder(folder_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  bool has_links() const { return links_refused_.empty(); }
  // A slash is joined on by hand because Windows takes it as a separator as well, so one form of
  // path serves every system.
  std::string path_of(const std::string& name) const { return utf8(root_) + "/" + name; }

  // The identity the system gives `name` by its path, followed as a command line's would be.
  file_identity identity_by_path(const std::string& name) const {
    // The result of the call is dropped, so a path that cannot be looked up shows itself only by
    // an identity that is not known.
    file_identity identity;
    int error = 0;
    (void)platform::kind_of_path(path_of(name).c_str(), identity, error);
    return identity;
  }

  fs::path root_;
  // The system's reason for refusing a link, shown in the skip message; empty means that both
  // links were made.
  std::string links_refused_;
  // Has a value from the start because `TearDown` reads it even if `SetUp` stops before the open.
  folder_handle folder_ = no_folder;
  listing entries_;
};

// A macro and not a method, because GTEST_SKIP returns from the function it stands in, and from a
// helper the test's body would go on. It expands to a bare `if`, so an `else` written behind it
// would bind to that one.
#define SKIP_WITHOUT_LINKS() \
  if (!has_links()) GTEST_SKIP() << "this system does not let the test make a link: " << links_refused_

TEST_F(walk_tree, lists_each_entry_once_with_the_kind_of_the_entry_itself) {
  // The identities are left empty as only the kinds are compared here.
  listing expected_kinds = {{"plain.txt", {entry_kind::regular, {}}},
                            {utf8_name, {entry_kind::regular, {}}},
                            {"sub", {entry_kind::folder, {}}},
                            {"empty", {entry_kind::folder, {}}}};
  // Both links lead to entries whose kinds are `regular` and `folder`, so seeing `link` shows that
  // the listing did not follow them.
  if (has_links()) {
    expected_kinds["link"] = {entry_kind::link, {}};
    expected_kinds["folder_link"] = {entry_kind::link, {}};
  }
  // Equal sizes together with every expected name being found make the two sets of names equal: 4
  // names, or 6 with links. An entry such as `.` or `..` would raise the count and fail here.
  ASSERT_EQ(entries_.size(), expected_kinds.size());
  for (const auto& [name, entry] : expected_kinds) {
    // Has to come before the lookup below, since `[]` on a map adds a missing name with an empty
    // entry instead of failing.
    ASSERT_EQ(entries_.count(name), 1U) << name << " is not listed";
    EXPECT_EQ(entries_[name].kind, entry.kind) << name;
  }
}

TEST_F(walk_tree, lists_a_folder_again_from_its_start_and_an_empty_one_as_empty) {
  // `SetUp` has read this same handle to its end. Were the position not set back, this second
  // listing would come out short or empty.
  EXPECT_EQ(list(folder_).size(), entries_.size());
  int error = 0;
  const folder_handle empty = platform::open_folder_in(folder_, "empty", entries_["empty"].identity, error);
  ASSERT_NE(empty, no_folder) << "error " << error;
  EXPECT_TRUE(list(empty).empty());
  platform::close_folder(empty);
}

// Long names, so that the listing takes several reads of the folder.
TEST_F(walk_tree, lists_a_folder_of_many_entries_whole) {
  fs::create_directory(root_ / "many");
  // The names are 101 to 103 bytes long, so the names alone come to about 100 KB.
  constexpr int count = 1000;
  for (int number = 0; number < count; ++number) {
    write(root_ / "many" / (std::string(100, 'n') + std::to_string(number)), "");
  }
  int error = 0;
  // The folder was made after `SetUp` took its listing, so there is no listed identity to pass,
  // and an empty one asks for no comparison.
  const folder_handle many = platform::open_folder_in(folder_, "many", {}, error);
  ASSERT_NE(many, no_folder) << "error " << error;
  const listing entries = list(many);
  platform::close_folder(many);
  EXPECT_EQ(entries.size(), std::size_t{count});
  // The count alone would not show a name that was cut or garbled; the last name, ending in `999`,
  // has to be there in full.
  EXPECT_EQ(entries.count(std::string(100, 'n') + std::to_string(count - 1)), 1U);
}

// Where the listing knows an identity, it is the one the open finds: else every file would be
// refused as replaced.
TEST_F(walk_tree, lists_the_identity_that_the_open_finds) {
  for (const auto& [name, entry] : entries_) {
    // A listing may leave an identity unknown, and then there is nothing to compare. Links fall
    // through both branches below, since an open relative to the folder refuses them.
    if (!entry.identity.known) continue;
    int error = 0;
    if (entry.kind == entry_kind::regular) {
      std::FILE* stream = platform::open_file_in(folder_, name.c_str(), false, entry.identity, error);
      ASSERT_NE(stream, nullptr) << name << ": error " << error;
      EXPECT_TRUE(platform::same_file(platform::identity_of(stream), entry.identity)) << name;
      (void)std::fclose(stream);
    } else if (entry.kind == entry_kind::folder) {
      const folder_handle folder = platform::open_folder_in(folder_, name.c_str(), entry.identity, error);
      ASSERT_NE(folder, no_folder) << name << ": error " << error;
      EXPECT_TRUE(platform::same_file(platform::identity_of_folder(folder), entry.identity)) << name;
      platform::close_folder(folder);
    }
  }
  // The same folder reached in two ways, by the open handle and by its path with `.` behind it,
  // has to give one identity.
  EXPECT_TRUE(platform::same_file(platform::identity_of_folder(folder_), identity_by_path(".")));
}

// Which identity an open is told to expect: the listed one, none, or that of another entry.
enum class expecting { listed, unknown, another };

// One row of the table: the name to open, what the caller claims to know of it, and the outcome.
// `needs_links` stands last with a default so that most rows can leave it out.
struct file_open_case {
  const char* behaviour;
  const char* name;
  bool for_writing;
  expecting identity;
  int error;  // 0 where it opens
  bool needs_links = false;
};

// GoogleTest finds this by the argument's type and prints the sentence in place of the struct's
// raw bytes. It has to stay in the same namespace as the struct to be found.
void PrintTo(const file_open_case& c, std::ostream* out) { *out << c.behaviour; }

class file_opens : public walk_tree, public testing::WithParamInterface<file_open_case> {};

TEST_P(file_opens, open_only_the_regular_file_that_was_listed) {
  const file_open_case& c = GetParam();
  if (c.needs_links) SKIP_WITHOUT_LINKS();
  // A row with `expecting::listed` has to name an entry of the tree: for another name `[]` would
  // add an empty entry, and the open would run without an identity to hold the file to.
  const file_identity expected = c.identity == expecting::listed    ? entries_[c.name].identity
                                 : c.identity == expecting::another ? identity_by_path("empty")
                                                                    : file_identity{};
  if (c.identity == expecting::another) {
    // An unknown identity asks for no comparison, so without this check the open would succeed for
    // a reason that has nothing to do with the behaviour under test.
    ASSERT_TRUE(expected.known);
  }
  // Taken before the open, since an open for writing that cuts the file would do so at once.
  const std::string before = contents(root_ / from_utf8(c.name));
  int error = 0;
  std::FILE* stream = platform::open_file_in(folder_, c.name, c.for_writing, expected, error);
  if (c.error != 0) {
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(error, c.error);
    if (stream != nullptr) (void)std::fclose(stream);
    EXPECT_EQ(contents(root_ / from_utf8(c.name)), before) << "a refused open changed the file";
    // Covers two outcomes in one comparison: after ENOENT the name must still be missing, and
    // after any other refusal the entry must still be there.
    EXPECT_EQ(fs::exists(root_ / from_utf8(c.name)), c.error != ENOENT) << "a refused open made a file";
    return;
  }
  ASSERT_NE(stream, nullptr) << "error " << error;
  if (c.for_writing) {
    // Checked while the stream is open and nothing is written yet, so a change seen here can come
    // only from the open itself.
    EXPECT_EQ(contents(root_ / from_utf8(c.name)), before) << "the open for writing cut the file";
    ASSERT_EQ(std::fputc('P', stream), 'P');
    // The byte may sit in the stream's buffer until the close, so the file is read back only after
    // it, and a failed close means that the byte may not have arrived.
    ASSERT_EQ(std::fclose(stream), 0);
    // For `plain text` this expects `Plain text`: one byte replaced at offset 0 and the length
    // kept. Appending would give `plain textP`, and cutting would leave `P` alone.
    std::string written_over = before;
    written_over.replace(0, 1, "P");
    EXPECT_EQ(contents(root_ / from_utf8(c.name)), written_over) << "not written over from its start";
  } else {
    EXPECT_EQ(contents(stream), before);
    (void)std::fclose(stream);
  }
}

// The link rows pass no identity, so their refusal comes from the entry being a link and not from
// a comparison that failed. The folder row gets a different error, because it is the entry itself
// that was asked for but of the wrong kind.
INSTANTIATE_TEST_SUITE_P(
    cases, file_opens,
    testing::Values(
        file_open_case{"a listed file opens for reading", "plain.txt", false, expecting::listed, 0},
        file_open_case{"a listed file opens for writing, uncut", "plain.txt", true, expecting::listed, 0},
        file_open_case{"a UTF-8 name opens", utf8_name, false, expecting::listed, 0},
        file_open_case{"a file of no known identity opens", "plain.txt", false, expecting::unknown, 0},
        file_open_case{"a file that is not the listed one is refused", "plain.txt", false, expecting::another,
                       platform::replaced_meanwhile},
        file_open_case{"a file that is not the listed one is not written", "plain.txt", true, expecting::another,
                       platform::replaced_meanwhile},
        file_open_case{"a missing file is not made", "missing.txt", true, expecting::unknown, ENOENT},
        file_open_case{"a folder is not a regular file", "sub", false, expecting::unknown,
                       platform::not_a_regular_file},
        file_open_case{"a link to a file is refused", "link", false, expecting::unknown, platform::replaced_meanwhile,
                       true},
        file_open_case{"a link to a file is not written through", "link", true, expecting::unknown,
                       platform::replaced_meanwhile, true},
        file_open_case{"a link to a folder is refused", "folder_link", false, expecting::unknown,
                       platform::replaced_meanwhile, true}));

struct folder_open_case {
  const char* behaviour;
  const char* name;
  expecting identity;
  int error;  // 0 where it opens
  bool needs_links = false;
};

void PrintTo(const folder_open_case& c, std::ostream* out) { *out << c.behaviour; }

class folder_opens : public walk_tree, public testing::WithParamInterface<folder_open_case> {};

// The same rules as for files, applied to the open of a folder, and then a check that the new
// handle can itself be listed and opened from.
TEST_P(folder_opens, open_only_the_folder_that_was_listed) {
  const folder_open_case& c = GetParam();
  if (c.needs_links) SKIP_WITHOUT_LINKS();
  const file_identity expected = c.identity == expecting::listed    ? entries_[c.name].identity
                                 : c.identity == expecting::another ? identity_by_path("empty")
                                                                    : file_identity{};
  int error = 0;
  const folder_handle folder = platform::open_folder_in(folder_, c.name, expected, error);
  if (c.error != 0) {
    EXPECT_EQ(folder, no_folder);
    if (c.needs_links) {
      // A link where a folder was listed: the POSIX systems call it "not a folder".
      EXPECT_TRUE(error == platform::replaced_meanwhile || error == ENOTDIR) << "error " << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    platform::close_folder(folder);
    return;
  }
  ASSERT_NE(folder, no_folder) << "error " << error;
  const listing inner = list(folder);
  // `sub` holds exactly one file while the root and `empty` hold other numbers, so this tells
  // which folder the handle really leads to.
  EXPECT_EQ(inner.size(), 1U);
  EXPECT_EQ(inner.count("inner.txt"), 1U);
  // The name is looked up from the new handle and not from the root, where there is no
  // `inner.txt`.
  std::FILE* stream = platform::open_file_in(folder, "inner.txt", false, {}, error);
  ASSERT_NE(stream, nullptr) << "error " << error;
  EXPECT_EQ(contents(stream), "inner");
  (void)std::fclose(stream);
  platform::close_folder(folder);
}

// The row with another identity borrows that of `empty`, which is a folder too, so the identity is
// the one thing that can cause the refusal.
INSTANTIATE_TEST_SUITE_P(
    cases, folder_opens,
    testing::Values(folder_open_case{"a listed folder opens", "sub", expecting::listed, 0},
                    folder_open_case{"a folder of no known identity opens", "sub", expecting::unknown, 0},
                    folder_open_case{"a folder that is not the listed one is refused", "sub", expecting::another,
                                     platform::replaced_meanwhile},
                    folder_open_case{"a file is not a folder", "plain.txt", expecting::unknown, ENOTDIR},
                    folder_open_case{"a missing folder", "missing", expecting::unknown, ENOENT},
                    folder_open_case{"a link to a folder is refused", "folder_link", expecting::unknown,
                                     platform::replaced_meanwhile, true}));

// Paths as a command line names them: links are followed.
struct path_case {
  const char* behaviour;
  const char* name;
  // The kind of what the path leads to, not of a link on the way; a path that is missing is
  // expected to give `other`.
  entry_kind kind;
  const char* same_as;  // the entry it leads to, or null
  int error;            // 0 where it is there
  bool needs_links = false;
};

void PrintTo(const path_case& c, std::ostream* out) { *out << c.behaviour; }

class paths : public walk_tree, public testing::WithParamInterface<path_case> {};

// Asks three calls about one path, the kind, the open as a folder and the open as a file, and
// holds them to agree. For `folder_link` the kind is `folder`, the folder open gives the identity
// of `sub`, and the file open fails with `not_a_regular_file`.
TEST_P(paths, lead_to_what_a_link_leads_to) {
  const path_case& c = GetParam();
  if (c.needs_links) SKIP_WITHOUT_LINKS();
  const std::string path = path_of(c.name);
  file_identity identity;
  int error = 0;
  EXPECT_EQ(platform::kind_of_path(path.c_str(), identity, error), c.kind);
  if (c.error != 0) {
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(identity.known);
  } else if (c.same_as != nullptr) {
    EXPECT_TRUE(platform::same_file(identity, identity_by_path(c.same_as)));
  }

  // Set back before each call, so that an error left by the one before cannot pass for this one's.
  error = 0;
  const folder_handle folder = platform::open_folder(path.c_str(), error);
  // An equality of two conditions, so it fails both when a folder does not open and when something
  // that is no folder does.
  EXPECT_EQ(folder != no_folder, c.error == 0 && c.kind == entry_kind::folder) << "error " << error;
  if (folder != no_folder && c.same_as != nullptr) {
    EXPECT_TRUE(platform::same_file(platform::identity_of_folder(folder), identity_by_path(c.same_as)));
  }
  if (folder == no_folder && c.error == 0) {
    EXPECT_EQ(error, ENOTDIR);
  }
  platform::close_folder(folder);

  error = 0;
  // With `no_folder` as its base the name is taken as a path of its own and a link is followed,
  // whereas the same call relative to an open folder refuses the link.
  std::FILE* stream = platform::open_file_in(no_folder, path.c_str(), false, {}, error);
  EXPECT_EQ(stream != nullptr, c.error == 0 && c.kind == entry_kind::regular) << "error " << error;
  if (stream != nullptr && c.same_as != nullptr) {
    // The left side reads the opened stream and the right side reads the target by its own name,
    // so a link that led elsewhere would show in the bytes.
    EXPECT_EQ(contents(stream), contents(root_ / c.same_as));
  }
  if (stream == nullptr && c.error == 0) {
    EXPECT_EQ(error, platform::not_a_regular_file);
  }
  if (stream == nullptr && c.error != 0) {
    EXPECT_EQ(error, c.error);
  }
  if (stream != nullptr) (void)std::fclose(stream);
}

INSTANTIATE_TEST_SUITE_P(
    cases, paths,
    testing::Values(path_case{"a file", "plain.txt", entry_kind::regular, "plain.txt", 0},
                    path_case{"a folder", "sub", entry_kind::folder, "sub", 0},
                    path_case{"a link to a file leads to the file", "link", entry_kind::regular, "plain.txt", 0, true},
                    path_case{"a link to a folder leads to the folder", "folder_link", entry_kind::folder, "sub", 0,
                              true},
                    path_case{"a missing path", "missing", entry_kind::other, nullptr, ENOENT}));

// Two streams on one file, as two runs have: the second asks without waiting while the first
// holds its lock, or holds none.
struct lock_case {
  const char* behaviour;
  // Empty means that the first stream is open but takes no lock.
  std::optional<lock_kind> held;
  lock_kind asked;
  bool busy;
};

void PrintTo(const lock_case& c, std::ostream* out) { *out << c.behaviour; }

class locks : public walk_tree, public testing::WithParamInterface<lock_case> {};

TEST_P(locks, are_refused_at_once_while_another_stream_holds_one_that_conflicts) {
  const lock_case& c = GetParam();
  int error = 0;
  // Both streams belong to one process, so the busy rows can pass only if a lock belongs to the
  // stream's own open of the file and not to the process as a whole.
  std::FILE* first = platform::open_file_in(folder_, "plain.txt", false, {}, error);
  std::FILE* second = platform::open_file_in(folder_, "plain.txt", false, {}, error);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  platform::file_lock held;
  if (c.held) {
    held = platform::lock_file(first, *c.held);
    ASSERT_TRUE(held.held()) << "this file system has no locks";
  }
  // Starts as the opposite of what is expected, so the check fails if the call leaves it unset.
  bool busy = !c.busy;
  platform::file_lock asked = platform::lock_file_unless_busy(second, c.asked, busy);
  EXPECT_EQ(busy, c.busy);
  EXPECT_EQ(asked.held(), !c.busy);
  // Not getting the lock has two distinct reasons: another holder, told by `busy`, and a lock that
  // could not be asked for, told by `failed`.
  EXPECT_FALSE(asked.failed) << "a busy lock is not a failed one";
  platform::unlock_file(asked);
  if (c.busy) {
    // Gives back the first stream's lock while both streams stay open, so the second attempt shows
    // that the unlock itself ends the conflict and not a close.
    platform::unlock_file(held);
    asked = platform::lock_file_unless_busy(second, c.asked, busy);
    EXPECT_FALSE(busy) << "still busy once the other stream's lock is given back";
    EXPECT_TRUE(asked.held());
    platform::unlock_file(asked);
  }
  // Still locked here only in the row of shared beside shared: the first row took no lock, and the
  // busy rows have given theirs back above.
  platform::unlock_file(held);
  (void)std::fclose(first);
  (void)std::fclose(second);
}

INSTANTIATE_TEST_SUITE_P(
    cases, locks,
    testing::Values(lock_case{"no lock held", std::nullopt, lock_kind::exclusive, false},
                    lock_case{"shared beside shared", lock_kind::shared, lock_kind::shared, false},
                    lock_case{"exclusive beside shared", lock_kind::shared, lock_kind::exclusive, true},
                    lock_case{"shared beside exclusive", lock_kind::exclusive, lock_kind::shared, true},
                    lock_case{"exclusive beside exclusive", lock_kind::exclusive, lock_kind::exclusive, true}));

// Reads at offsets on several threads at once, between two reads of the stream's own: the
// stream's next read goes on where its last one ended. Without a buffer, each of its reads asks
// the system from where the file stands.
TEST_F(walk_tree, reads_at_offsets_leave_where_the_streams_own_reads_stand) {
  std::string bytes(std::size_t{1} << 20, '\0');
  // 251 does not divide 4096, so neighbouring parts differ: the part at 0 begins with byte 0 and
  // the one at 4096 with byte 80. A read that came from the neighbour's offset would be seen.
  for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>(at % 251);
  write(root_ / "large.bin", bytes);
  int error = 0;
  std::FILE* stream = platform::open_file_in(folder_, "large.bin", false, {}, error);
  ASSERT_NE(stream, nullptr) << "error " << error;
  // The C standard allows this only before any other operation on the stream, so it stands ahead
  // of the first read.
  ASSERT_EQ(std::setvbuf(stream, nullptr, _IONBF, 0), 0);
  std::string first(100, '\0');
  ASSERT_EQ(std::fread(first.data(), 1, first.size(), stream), first.size());
  constexpr std::size_t part = 4096;
  constexpr int readers = 4;
  // One slot for each thread, sized before they start. No two threads write the same string, so no
  // lock is needed, and the failures are reported by the first thread after the joins.
  std::vector<std::string> wrong(readers);
  std::vector<std::thread> threads;
  threads.reserve(readers);
  for (int reader = 0; reader < readers; ++reader) {
    threads.emplace_back([&, reader] {
      std::string got(part, '\0');
      // The threads take the parts in turn: reader 1 reads at 4096, 20480, 36864 and so on in
      // steps of 16384. Together they cover the 256 parts of the file once, with their reads
      // interleaved.
      for (std::size_t at = static_cast<std::size_t>(reader) * part; at < bytes.size(); at += readers * part) {
        int failure = 0;
        const std::int64_t count = platform::read_at(stream, at, got.data(), part, failure);
        if (count != static_cast<std::int64_t>(part) || got != bytes.substr(at, part)) {
          wrong[static_cast<std::size_t>(reader)] = "at " + std::to_string(at) + ": " + std::to_string(count) +
                                                    " bytes, error " + std::to_string(failure);
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : wrong) EXPECT_EQ(failure, "");
  char past = 0;
  // The end of the file is a count of 0 and not a failure.
  EXPECT_EQ(platform::read_at(stream, bytes.size(), &past, 1, error), 0) << "past the end";
  std::string next(100, '\0');
  ASSERT_EQ(std::fread(next.data(), 1, next.size(), stream), next.size());
  // The first read ended at 100, so this one has to give bytes 100 to 199, though the threads have
  // meanwhile read up to the end of the file.
  EXPECT_EQ(next, bytes.substr(100, 100)) << "the stream's reads no longer stand where they ended";
  (void)std::fclose(stream);
}

// A file that another program holds open in a way that shuts this one out is in use, not
// forbidden: its permissions would let the run in.
TEST_F(walk_tree, a_file_another_program_holds_open_is_in_use_by_it) {
#ifdef _WIN32
  struct held_case {
    const char* behaviour;
    DWORD access;
    DWORD sharing;  // what the other program lets others do meanwhile
    bool for_writing;
    int error;  // 0 where it opens
  };
  // The sharing value binds later opens: 0 shuts out readers and writers alike, and
  // `FILE_SHARE_READ` lets readers in but no writer. The rows pair these with an open for reading
  // and one for writing.
  const held_case cases[] = {
      {"held without sharing, it cannot be read", GENERIC_READ, 0, false, platform::in_use_by_another_program},
      {"written by a program that shares reads, it can be read", GENERIC_WRITE, FILE_SHARE_READ, false, 0},
      {"written by a program that shares reads, it cannot be written", GENERIC_WRITE, FILE_SHARE_READ, true,
       platform::in_use_by_another_program},
      {"read by a program that shares reads only, it cannot be written", GENERIC_READ, FILE_SHARE_READ, true,
       platform::in_use_by_another_program},
  };
  for (const held_case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    const HANDLE holder = CreateFileW((root_ / "plain.txt").c_str(), c.access, c.sharing, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    int error = 0;
    std::FILE* stream = platform::open_file_in(folder_, "plain.txt", c.for_writing, {}, error);
    // The error is looked at only where no stream came back, so the check does not depend on what
    // a successful open leaves in it.
    EXPECT_EQ(stream == nullptr ? error : 0, c.error);
    if (stream != nullptr) (void)std::fclose(stream);
    platform::opened_file found;
    const platform::file_handle look = platform::open_file_to_look_at(folder_, "plain.txt", {}, found, error);
    // In the rows for writing the holder shares reads, so a look, which does not write, gets in
    // where the open for writing was refused. In the rows for reading, the look meets the same
    // outcome as the read did.
    EXPECT_EQ(look == platform::no_file ? error : 0, c.for_writing ? 0 : c.error) << "the look's open";
    platform::close_file(look);
    (void)CloseHandle(holder);
  }
#else
  GTEST_SKIP() << "only Windows lets a program shut others out of a file it holds open";
#endif
}

// Ctrl-C, as a terminal or a console sends it to this process alone. A console of its own keeps
// the event from the processes that share the test runner's.
void interrupt_this_process() {
#ifdef _WIN32
  (void)FreeConsole();
  ASSERT_NE(AllocConsole(), 0);
  (void)SetConsoleCtrlHandler(nullptr, FALSE);  // a new process group starts with Ctrl-C ignored
  // Group 0 stands for the processes that share the caller's console, which is why the console was
  // exchanged for a new one first.
  ASSERT_NE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
#else
  ASSERT_EQ(std::raise(SIGINT), 0);  // to this thread, which holds it
#endif
}

// The steps of a thread and the test that watches it, one after the other.
struct steps {
  std::mutex mutex;
  std::condition_variable moved_on;
  // Read and written under `mutex` only.
  int step = 0;

  void advance(int to) {
    const std::lock_guard<std::mutex> lock(mutex);
    step = to;
    moved_on.notify_all();
  }
  void wait_for(int reached) {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is `>=` and is tested under the lock before sleeping, so a step taken before
    // the wait began is not missed, and a wake-up without a cause goes back to sleep.
    moved_on.wait(lock, [&] { return step >= reached; });
  }
};

// A thread with a table of descriptors of its own names the file it wrote, whatever the process's
// first thread holds open under the same numbers meanwhile.
TEST_F(walk_tree, a_thread_with_descriptors_of_its_own_publishes_its_own_file) {
  // Lives on the test's stack and is reached by the thread through a pointer, so the thread has to
  // be joined before the test returns. `made` and `error` need no lock of their own: the thread
  // writes them before step 3, and the test reads them after the join.
  struct shared {
    steps at;
    folder_handle folder = no_folder;
    std::string like;  // the file whose owner the published one is given to
    bool made = false;
    int error = 0;
  } run;
  run.folder = folder_;
  run.like = utf8(root_ / "plain.txt");
  platform::thread* publisher = platform::start_thread(
      [](void* context) {
        auto& run = *static_cast<shared*>(context);
        // Comes before step 1, and so before the decoys are opened: a table split off later could
        // already hold them.
        platform::own_descriptor_table();
        run.at.advance(1);
        run.at.wait_for(2);
        const std::string bytes = "the thread's own bytes";
        std::FILE* like = std::fopen(run.like.c_str(), "rb");
        run.made = like != nullptr && platform::publish_private_file(run.folder, "published", ".published.partial", like,
                                                                     bytes.data(), bytes.size(), false, run.error);
        if (like != nullptr) (void)std::fclose(like);
        // The publishing is over and the thread's own files are closed before the decoys are let
        // go, so they hold their numbers throughout.
        run.at.advance(3);
      },
      &run, std::size_t{1} << 20);
  ASSERT_NE(publisher, nullptr);
  run.at.wait_for(1);
  // The numbers the thread's next opens take, held here on another file.
  std::vector<std::FILE*> decoys;
  decoys.reserve(32);
  // Takes far more numbers than the thread has files open. A number of the thread's looked up in
  // the first thread's table would then lead to `plain.txt`.
  for (int k = 0; k < 32; ++k) decoys.push_back(std::fopen(utf8(root_ / "plain.txt").c_str(), "rb"));
  run.at.advance(2);
  run.at.wait_for(3);
  platform::join_thread(publisher);
  for (std::FILE* decoy : decoys) {
    if (decoy != nullptr) (void)std::fclose(decoy);
  }
  ASSERT_TRUE(run.made) << "error " << run.error;
  // Had the wrong table been used, the published file could hold `plain text` instead of the
  // thread's bytes.
  EXPECT_EQ(contents(root_ / "published"), "the thread's own bytes");
  EXPECT_EQ(contents(root_ / "plain.txt"), plain_text);
}

// Several MiB of every byte value, so that a copy by reads takes several blocks.
std::string copied_bytes() {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated. The length is
  // 3158073 bytes, no multiple of a usual block size, so the last block is a partial one.
  std::mt19937 random(53);
  std::string bytes((std::size_t{3} << 20) + 12345, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The system's copy takes the file from its start and to the byte asked for, whatever the stream
// has read of it, and leaves the stream where it stood.
TEST_F(walk_tree, a_private_copy_holds_the_first_bytes_of_the_file_and_leaves_its_stream_in_place) {
  const std::string bytes = copied_bytes();
  write(root_ / "large.bin", bytes);
  std::FILE* file = std::fopen(utf8(root_ / "large.bin").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char first[100];
  // A buffered stream usually reads ahead, so the system's position in the file may be well past
  // 100 by now. The copies have to start at 0 regardless of either position.
  ASSERT_EQ(std::fread(first, 1, sizeof first, file), sizeof first);
  // The whole file, an odd length that ends inside a block, and no bytes at all, which still has
  // to make an empty file.
  const struct {
    const char* name;
    std::uint64_t size;
  } copies[] = {{"whole", bytes.size()}, {"part", 1000001}, {"none", 0}};
  for (const auto& copy : copies) {
    int error = 0;
    EXPECT_TRUE(platform::publish_private_copy(folder_, copy.name, ".partial", file, copy.size, false, error))
        << copy.name << ": error " << error;
    EXPECT_EQ(contents(root_ / copy.name), bytes.substr(0, static_cast<std::size_t>(copy.size))) << copy.name;
  }
  char next[100];
  ASSERT_EQ(std::fread(next, 1, sizeof next, file), sizeof next);
  // Bytes 100 to 199: three copies have been made from the stream since its first read, and it
  // goes on as if there had been none.
  EXPECT_EQ(std::string(next, sizeof next), bytes.substr(sizeof first, sizeof next));
  int error = 0;
  // The name was taken by the first copy. Asking for 10 bytes makes an overwrite visible, since
  // the file would then shrink from 3158073 bytes to 10.
  EXPECT_FALSE(platform::publish_private_copy(folder_, "whole", ".partial", file, 10, false, error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(contents(root_ / "whole"), bytes);
  (void)std::fclose(file);
  EXPECT_FALSE(fs::exists(root_ / ".partial"));
}

// A file shorter than the copy asks for has changed since its length was had: the short copy is
// never taken for a whole one, and nothing of it is left.
TEST_F(walk_tree, a_private_copy_of_more_than_the_file_holds_fails_and_leaves_nothing) {
  const std::string bytes = copied_bytes();
  write(root_ / "large.bin", bytes);
  std::FILE* file = std::fopen(utf8(root_ / "large.bin").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // The first size is missed by a single byte. The second is the length plus 2^32: cut to 32 bits
  // it would again be 3158073, the file's true length, and the short copy would pass for a whole
  // one.
  for (const std::uint64_t size : {std::uint64_t{bytes.size()} + 1, std::uint64_t{bytes.size()} + (std::uint64_t{1} << 32)}) {
    int error = 0;
    EXPECT_FALSE(platform::publish_private_copy(folder_, "copy", ".partial", file, size, false, error)) << size;
    EXPECT_EQ(error, EIO) << size;
    // Neither the final name nor the temporary one may remain, since the final name would look
    // like a finished copy.
    EXPECT_FALSE(fs::exists(root_ / "copy")) << size;
    EXPECT_FALSE(fs::exists(root_ / ".partial")) << size;
  }
  (void)std::fclose(file);
}

// The signal the wait returns is the caller's to act on: the last release does not end the
// process for it.
TEST(termination_signal, waited_for_is_the_callers_to_act_on) {
  // Has to come before the interrupt, as SIGINT arriving with its default action would end the
  // test process.
  platform::hold_termination_signals();
  interrupt_this_process();
  EXPECT_EQ(platform::wait_for_termination_signal(), SIGINT);
  // If the wait had left the signal pending, it would take effect here and the next line would not
  // be reached.
  platform::release_termination_signals();
  SUCCEED() << "the process goes on";
}

}  // namespace
