// What Windows says of a file, decided without asking it again: which kind an entry of a listing
// is, from its attributes and reparse tag; and the form of a full path that no length limit
// applies to. Apart from the system, so that the decisions are tested on every build.
#ifndef QUORVANE_WINDOWS_FILES_H_
#define QUORVANE_WINDOWS_FILES_H_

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

}  // namespace windows_files

#endif  // QUORVANE_WINDOWS_FILES_H_
