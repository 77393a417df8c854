// What Windows says of a file, decided without asking it again: which kind an entry of a listing
// is, from its attributes and reparse tag; the form of a full path that no length limit applies
// to; the file that a name the system keeps for a device names all the same; and where UTF-8
// written to a console may be cut. Apart from the system, so that the decisions are tested on
// every build.
#ifndef QUORVANE_WINDOWS_FILES_H_
#define QUORVANE_WINDOWS_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform_folders.h"

namespace windows_files {

// The attribute bits and reparse tags that the decision reads, as the Win32 headers number them.
inline constexpr std::uint32_t attribute_directory = 0x10;
inline constexpr std::uint32_t attribute_reparse_point = 0x400;
inline constexpr std::uint32_t name_surrogate_bit = 0x20000000;  // what IsReparseTagNameSurrogate tests
inline constexpr std::uint32_t tag_socket = 0x80000023;          // IO_REPARSE_TAG_AF_UNIX

// A symbolic link, a junction or a mount point (a name surrogate: a name for another file) is a
// link. Every other reparse point (a cloud file's placeholder, a deduplicated file, a compressed
// system file) is the file or folder its attributes say, which any reader reads; but a Unix
// socket is no file. The tag counts only where the attributes mark a reparse point.
platform::entry_kind kind_of_entry(std::uint32_t attributes, std::uint32_t reparse_tag);

// `full` (as GetFullPathNameW gives it) with the \\?\ prefix that lifts MAX_PATH: \\?\UNC\ in
// place of a network path's \\. A path in that form already, or a device's (\\.\), is kept.
std::wstring long_path_form(std::wstring_view full);

// A device's path (\\.\NUL), as GetFullPathNameW makes of a name it keeps for one: NUL, CON,
// PRN, AUX, COM1 to COM9 and LPT1 to LPT9, with any extension and in any folder.
bool names_a_device(std::wstring_view path);

// Where the last name of `path` begins: past its last separator (\ or /) or past the colon of a
// drive (C:name); 0 where it is a name alone.
std::size_t last_name_at(std::wstring_view path);

// The full path of the file `name` within the folder whose full path is `folder`.
std::wstring full_path_within(std::wstring_view folder, std::wstring_view name);

// How much of `bytes` ends where a UTF-8 sequence ends: all of them, but for a sequence that the
// last bytes begin and do not finish, which the next bytes written may finish. A byte that begins
// no sequence counts alone, as the U+FFFD it is shown as.
std::size_t whole_utf8_length(const char* bytes, std::size_t size);

}  // namespace windows_files

#endif  // QUORVANE_WINDOWS_FILES_H_
