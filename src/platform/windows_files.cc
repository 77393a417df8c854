#include "windows_files.h"

#include "platform_folders.h"

namespace windows_files {

platform::entry_kind kind_of_entry(std::uint32_t attributes, std::uint32_t reparse_tag) {
  if ((attributes & attribute_reparse_point) != 0) {
    if ((reparse_tag & name_surrogate_bit) != 0) return platform::entry_kind::link;
    if (reparse_tag == tag_socket) return platform::entry_kind::other;
  }
  return (attributes & attribute_directory) != 0 ? platform::entry_kind::folder : platform::entry_kind::regular;
}

std::wstring long_path_form(std::wstring_view full) {
  const bool prefixed = full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\");
  if (prefixed) return std::wstring(full);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
  return L"\\\\?\\" + std::wstring(full);
}

bool names_a_device(std::wstring_view path) { return path.starts_with(L"\\\\.\\"); }

std::size_t last_name_at(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator != std::wstring_view::npos) return separator + 1;
  return path.size() >= 2 && path[1] == L':' ? 2 : 0;
}

std::wstring full_path_within(std::wstring_view folder, std::wstring_view name) {
  const bool separated = folder.ends_with(L'\\') || folder.ends_with(L'/');
  return std::wstring(folder) + (separated ? L"" : L"\\") + std::wstring(name);
}

}  // namespace windows_files
