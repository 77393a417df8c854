// Reads the programs' version resources as Windows' Properties and the tools that list programs
// read it, through the system's own calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A value of the U.S. English block, or empty where there is none.
std::string version_value(const char* name, const char* program = QUORVANE_PROGRAM) {
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeA(program, &unused);
  // A size of 0 means the program has no version resource or could not be read; both give an empty
  // string, so a test that expects a value fails.
  if (size == 0) return {};
  std::vector<char> block(size);
  if (GetFileVersionInfoA(program, 0, size, block.data()) == 0) return {};
  const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
  char* value = nullptr;
  UINT length = 0;
  // `value` is set to point into `block`, so the text must be copied into a string before `block`
  // goes out of scope.
  if (VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) == 0 || length == 0) {
    return {};
  }
  return std::string(value);
}

TEST(version_resource, names_the_product_its_version_and_its_licence) {
  EXPECT_EQ(version_value("ProductName"), "Quorvane");
  EXPECT_EQ(version_value("ProductVersion"), QUORVANE_VERSION);
  EXPECT_EQ(version_value("FileVersion"), QUORVANE_VERSION);
  EXPECT_EQ(version_value("OriginalFilename"), "quorvane.exe");
  // Written out in full, unlike the version, so this text has to change together with the
  // resource.
  EXPECT_EQ(version_value("LegalCopyright"), "Copyright (c) 2026 The Quorvane authors. MIT licence.");
}

TEST(version_resource, the_tree_program_names_itself) {
  EXPECT_EQ(version_value("ProductName", QUORVANE_TREE_PROGRAM), "Quorvane");
  EXPECT_EQ(version_value("ProductVersion", QUORVANE_TREE_PROGRAM), QUORVANE_VERSION);
  EXPECT_EQ(version_value("OriginalFilename", QUORVANE_TREE_PROGRAM), "quorvane-tree.exe");
  EXPECT_EQ(version_value("InternalName", QUORVANE_TREE_PROGRAM), "quorvane-tree");
}

// The program's manifest, as the loader reads it; empty where there is none.
std::string manifest_of(const char* program) {
  // Maps the program as data, without running any of its code.
  const HMODULE module = LoadLibraryExA(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return {};
  std::string manifest;
  const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
  // Each step passes a null on to the next, so a missing manifest ends as an empty string and the
  // module is still freed.
  const HGLOBAL loaded = found == nullptr ? nullptr : LoadResource(module, found);
  const void* bytes = loaded == nullptr ? nullptr : LockResource(loaded);
  // Copied by its size, since a resource need not end in NUL, and before FreeLibrary, which takes
  // the mapped bytes away.
  if (bytes != nullptr) manifest.assign(static_cast<const char*>(bytes), SizeofResource(module, found));
  (void)FreeLibrary(module);
  return manifest;
}

TEST(version_resource, both_programs_declare_they_open_long_paths_and_take_utf8_names) {
  for (const char* program : {QUORVANE_PROGRAM, QUORVANE_TREE_PROGRAM}) {
    SCOPED_TRACE(program);
    const std::string manifest = manifest_of(program);
    // Searched from the end of the opening tag, so that a namespace or prefix written in that tag
    // does not matter.
    EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos) << manifest;
  }
}

TEST(version_resource, gives_the_same_version_as_numbers) {
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeA(QUORVANE_PROGRAM, &unused);
  ASSERT_GT(size, 0U);
  std::vector<char> block(size);
  ASSERT_NE(GetFileVersionInfoA(QUORVANE_PROGRAM, 0, size, block.data()), 0);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The path "\\" asks for the fixed block of numbers rather than a string. `fixed` points into
  // `block`, and these checks are fatal because the lines below read through it.
  ASSERT_NE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length), 0);
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDU);
  // Each DWORD holds two numbers, the first in its high word: 0x00010004 and 0x00020000 give
  // "1.4.2". The fourth number is left out, so QUORVANE_VERSION must be three plain numbers joined
  // by dots.
  const std::string numbers = std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwProductVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwProductVersionLS));
  EXPECT_EQ(numbers, QUORVANE_VERSION);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

}  // namespace
