/*
 * Checks how Windows file attributes, reparse tags, path spellings and byte counts are
 * interpreted, using literal numbers and strings as input. Each table follows the same path: a
 * case struct holds the input and the expected result, INSTANTIATE_TEST_SUITE_P feeds its rows to
 * a fixture, and the TEST_P body makes one comparison for each row. The text in `behaviour` plays
 * no part in the comparison and serves to name the row in a failure. The device namespace check
 * has no table, since its answers are plain true or false.
 */
#include "platform_folders.h"
#include "windows_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace {

using platform::entry_kind;
using windows_files::attribute_directory;
using windows_files::attribute_reparse_point;

// Tags as Windows numbers them, for the files users meet in their trees.
constexpr std::uint32_t symbolic_link = 0xA000000C;
constexpr std::uint32_t junction = 0xA0000003;  // and a volume's mount point
constexpr std::uint32_t cloud_file = 0x9000001A;
// Differs from cloud_file by 0x6000 alone, so a comparison with the one exact value 0x9000001A
// would miss it.
constexpr std::uint32_t cloud_file_with_flags = 0x9000601A;  // the tag's flags in its middle bits
constexpr std::uint32_t deduplicated = 0x80000013;
constexpr std::uint32_t compressed_system_file = 0x80000017;
// Bit 0x20000000, which Windows sets in a tag that stands for another name, is clear here as it is
// in the cloud tags. The expected kind is still `other` and not `regular`, so that bit alone can't
// settle every row.
constexpr std::uint32_t unix_socket = 0x80000023;
constexpr std::uint32_t projected_file = 0x9000001C;
constexpr std::uint32_t wsl_symbolic_link = 0xA000001D;
// An ordinary attribute with neither the directory nor the reparse bit, so the rows for files pass
// a nonzero value.
constexpr std::uint32_t archive = 0x20;

struct tag_case {
  const char* behaviour;
  std::uint32_t attributes;
  std::uint32_t tag;
  entry_kind kind;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// tag_case. Without it a failure would show the struct as raw bytes.
void PrintTo(const tag_case& c, std::ostream* out) { *out << c.behaviour; }

class reparse_tags : public testing::TestWithParam<tag_case> {};

TEST_P(reparse_tags, make_only_a_name_for_another_file_a_link) {
  const tag_case& c = GetParam();
  EXPECT_EQ(windows_files::kind_of_entry(c.attributes, c.tag), c.kind);
}

constexpr std::uint32_t reparse = attribute_reparse_point;
constexpr std::uint32_t folder = attribute_directory;

// The tag counts only beside the reparse attribute, and a link tag then outweighs the directory
// attribute: folder | reparse is a link with the junction tag, but a folder with a cloud tag.
INSTANTIATE_TEST_SUITE_P(
    cases, reparse_tags,
    testing::Values(
        tag_case{"a plain file", archive, 0, entry_kind::regular},
        tag_case{"a plain folder", folder, 0, entry_kind::folder},
        tag_case{"a tag without the reparse attribute is no reparse point", archive, symbolic_link,
                 entry_kind::regular},
        tag_case{"a symbolic link to a file", archive | reparse, symbolic_link, entry_kind::link},
        tag_case{"a symbolic link to a folder", folder | reparse, symbolic_link, entry_kind::link},
        tag_case{"a junction", folder | reparse, junction, entry_kind::link},
        tag_case{"a link made by the Linux subsystem", archive | reparse, wsl_symbolic_link, entry_kind::link},
        tag_case{"a cloud file is a file", archive | reparse, cloud_file, entry_kind::regular},
        tag_case{"a cloud folder is a folder", folder | reparse, cloud_file_with_flags, entry_kind::folder},
        tag_case{"a deduplicated file is a file", archive | reparse, deduplicated, entry_kind::regular},
        tag_case{"a compressed system file is a file", archive | reparse, compressed_system_file,
                 entry_kind::regular},
        tag_case{"a projected file is a file", archive | reparse, projected_file, entry_kind::regular},
        tag_case{"a Unix socket is no file", archive | reparse, unix_socket, entry_kind::other}));

struct path_case {
  const char* behaviour;
  std::wstring full;
  std::wstring long_form;
};

void PrintTo(const path_case& c, std::ostream* out) { *out << c.behaviour; }

class long_paths : public testing::TestWithParam<path_case> {};

TEST_P(long_paths, are_opened_in_the_form_that_has_no_length_limit) {
  const path_case& c = GetParam();
  EXPECT_EQ(windows_files::long_path_form(c.full), c.long_form);
}

// 300 + 1 + 200 + 2 makes 503 characters, or 506 with the drive in front, well past the classic
// Windows limit of 260.
const std::wstring deep = std::wstring(300, L'n') + L"\\" + std::wstring(200, L'm') + L".c";

// A drive path gains a prefix of four characters, while a network path has its two leading
// backslashes replaced by the UNC prefix. Paths that already start with the long or the device
// prefix must come back unchanged, since a second prefix would name something else.
INSTANTIATE_TEST_SUITE_P(
    cases, long_paths,
    testing::Values(path_case{"a path on a drive", L"C:\\work\\a.c", L"\\\\?\\C:\\work\\a.c"},
                    path_case{"a drive's root", L"C:\\", L"\\\\?\\C:\\"},
                    path_case{"a path of 500 characters", L"D:\\" + deep, L"\\\\?\\D:\\" + deep},
                    path_case{"a network path", L"\\\\server\\share\\a.c", L"\\\\?\\UNC\\server\\share\\a.c"},
                    path_case{"a path in the long form already", L"\\\\?\\C:\\work\\a.c", L"\\\\?\\C:\\work\\a.c"},
                    path_case{"a network path in the long form already", L"\\\\?\\UNC\\server\\share",
                              L"\\\\?\\UNC\\server\\share"},
                    path_case{"a device", L"\\\\.\\NUL", L"\\\\.\\NUL"},
                    path_case{"a named pipe", L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"}));

// A name the system keeps for a device names a file when it is given as a file's: its folder's
// full path (as the system makes it) and the name as given.
struct device_name_case {
  const char* behaviour;
  std::wstring given;
  std::wstring folder_full;  // the full path of the folder part of `given`
  std::wstring file;
};

void PrintTo(const device_name_case& c, std::ostream* out) { *out << c.behaviour; }

class device_names : public testing::TestWithParam<device_name_case> {};

// The two functions are checked as a pair: last_name_at gives the index where the last name
// starts, and full_path_within joins the rest to the folder. For src\nul.c the index is 4, which
// leaves nul.c. An index past the end would make substr throw.
TEST_P(device_names, name_the_file_of_that_name_in_its_folder) {
  const device_name_case& c = GetParam();
  const std::wstring_view given = c.given;
  EXPECT_EQ(windows_files::full_path_within(c.folder_full, given.substr(windows_files::last_name_at(given))), c.file);
}

// A folder comes with its closing backslash or, as in C:\work, without one, and the result must
// have exactly one before the name. The folder part of the given name may end in a backslash, a
// forward slash or a drive's colon, or be absent.
INSTANTIATE_TEST_SUITE_P(
    cases, device_names,
    testing::Values(
        device_name_case{"a name with an extension in a folder", L"src\\nul.c", L"C:\\work\\src\\",
                         L"C:\\work\\src\\nul.c"},
        device_name_case{"a name alone, in the current folder", L"con", L"C:\\work", L"C:\\work\\con"},
        device_name_case{"a name after a drive, in its current folder", L"C:aux.h", L"C:\\work",
                         L"C:\\work\\aux.h"},
        device_name_case{"a name after a forward slash", L"sub/com1.txt", L"C:\\work\\sub\\",
                         L"C:\\work\\sub\\com1.txt"},
        device_name_case{"a name of two extensions at a drive's root", L"D:\\lpt9.x.y", L"D:\\", L"D:\\lpt9.x.y"},
        device_name_case{"a name on a network share", L"\\\\server\\share\\prn", L"\\\\server\\share\\",
                         L"\\\\server\\share\\prn"}));

// The prefix decides, not the last name: nul at the end of a drive, network or long path is still
// a file's name.
TEST(device_paths, are_those_in_the_device_namespace_alone) {
  EXPECT_TRUE(windows_files::names_a_device(L"\\\\.\\NUL"));
  EXPECT_TRUE(windows_files::names_a_device(L"\\\\.\\COM1"));
  EXPECT_FALSE(windows_files::names_a_device(L"\\\\?\\C:\\work\\nul.c"));
  EXPECT_FALSE(windows_files::names_a_device(L"C:\\work\\nul"));
  EXPECT_FALSE(windows_files::names_a_device(L"\\\\server\\share\\nul"));
}

// What is written to a console goes out in pieces of any length: a piece that ends inside a
// character keeps that character's bytes for the next, so that it is never shown as two halves.
struct utf8_piece_case {
  const char* behaviour;
  std::string bytes;
  std::size_t whole;
};

void PrintTo(const utf8_piece_case& c, std::ostream* out) { *out << c.behaviour; }

class utf8_pieces : public testing::TestWithParam<utf8_piece_case> {};

// The result is how many leading bytes can go out now; the caller keeps the remainder and puts the
// next piece behind it.
TEST_P(utf8_pieces, end_where_a_character_ends) {
  const utf8_piece_case& c = GetParam();
  EXPECT_EQ(windows_files::whole_utf8_length(c.bytes.data(), c.bytes.size()), c.whole);
}

// In the row with three bytes of four, 0xF0 announces four bytes and three are there, so the
// length is 1 and those three wait. Bytes that no later piece could complete, such as 0xFF or a
// run of continuation bytes, count as whole, or they would be held back for good. In new rows,
// mind that a hex escape swallows any hex digit after it, so a letter like a must come before the
// escape or in a separate literal.
INSTANTIATE_TEST_SUITE_P(
    cases, utf8_pieces,
    testing::Values(utf8_piece_case{"nothing", "", 0}, utf8_piece_case{"ASCII", "src\\a.c\r\n", 9},
                    utf8_piece_case{"a name ending in a whole character", "\xe6\x97\xa5\xe6\x9c\xac", 6},
                    utf8_piece_case{"the first byte of three", "a\xe6", 1},
                    utf8_piece_case{"two bytes of three", "a\xe6\x97", 1},
                    utf8_piece_case{"two bytes of two", "a\xc3\xa9", 3},
                    utf8_piece_case{"the first byte of two", "a\xc3", 1},
                    utf8_piece_case{"three bytes of four", "a\xf0\x9f\x98", 1},
                    utf8_piece_case{"four bytes of four", "a\xf0\x9f\x98\x80", 5},
                    utf8_piece_case{"a lone continuation byte, shown as it is", "a\x80", 2},
                    utf8_piece_case{"continuation bytes past any character", "\x80\x80\x80\x80", 4},
                    utf8_piece_case{"a byte that begins nothing", "a\xff", 2}));

}  // namespace
