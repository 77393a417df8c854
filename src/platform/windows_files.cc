/*
 * Each function decides from its arguments alone, be they attribute bits, path text or trailing
 * bytes, and keeps no state.
 */
#include "windows_files.h"

#include "platform_folders.h"

namespace windows_files {

platform::entry_kind kind_of_entry(std::uint32_t attributes, std::uint32_t reparse_tag) {
  if ((attributes & attribute_reparse_point) != 0) {
    // Tested before the directory bit, which a junction carries too and would pass for a folder
    // by.
    if ((reparse_tag & name_surrogate_bit) != 0) return platform::entry_kind::link;
    if (reparse_tag == tag_socket) return platform::entry_kind::other;
  }
  return (attributes & attribute_directory) != 0 ? platform::entry_kind::folder : platform::entry_kind::regular;
}

std::wstring long_path_form(std::wstring_view full) {
  // Both prefixes also begin with \\, so they are ruled out before the network case, which turns
  // \\host\share into \\?\UNC\host\share.
  const bool prefixed = full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\");
  if (prefixed) return std::wstring(full);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
  return L"\\\\?\\" + std::wstring(full);
}

bool names_a_device(std::wstring_view path) { return path.starts_with(L"\\\\.\\"); }

std::size_t last_name_at(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator != std::wstring_view::npos) return separator + 1;
  // C:name gives 2; C:\name has already returned 3 above.
  return path.size() >= 2 && path[1] == L':' ? 2 : 0;
}

std::wstring full_path_within(std::wstring_view folder, std::wstring_view name) {
  const bool separated = folder.ends_with(L'\\') || folder.ends_with(L'/');
  return std::wstring(folder) + (separated ? L"" : L"\\") + std::wstring(name);
}

std::size_t whole_utf8_length(const char* bytes, std::size_t size) {
  // An unfinished sequence has at most three bytes. With E2 82 last, 82 is skipped, then E2 needs
  // 3 but has 2: size - 2.
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto c = static_cast<unsigned char>(bytes[size - back]);
    if ((c & 0xc0) == 0x80) continue;
    const std::size_t needed = c >= 0xf8 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    return needed > back ? size - back : size;
  }
  // Empty input, or only continuation bytes among those looked at, holds nothing back.
  return size;
}

}  // namespace windows_files
