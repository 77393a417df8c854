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
  if (size == 0) return {};
  std::vector<char> block(size);
  if (GetFileVersionInfoA(program, 0, size, block.data()) == 0) return {};
  const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
  char* value = nullptr;
  UINT length = 0;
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
  EXPECT_EQ(version_value("LegalCopyright"), "Copyright (c) 2026 The Quorvane authors. MIT licence.");
}

TEST(version_resource, the_tree_program_names_itself) {
  EXPECT_EQ(version_value("ProductName", QUORVANE_TREE_PROGRAM), "Quorvane");
  EXPECT_EQ(version_value("ProductVersion", QUORVANE_TREE_PROGRAM), QUORVANE_VERSION);
  EXPECT_EQ(version_value("OriginalFilename", QUORVANE_TREE_PROGRAM), "quorvane-tree.exe");
  EXPECT_EQ(version_value("InternalName", QUORVANE_TREE_PROGRAM), "quorvane-tree");
}

TEST(version_resource, gives_the_same_version_as_numbers) {
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeA(QUORVANE_PROGRAM, &unused);
  ASSERT_GT(size, 0U);
  std::vector<char> block(size);
  ASSERT_NE(GetFileVersionInfoA(QUORVANE_PROGRAM, 0, size, block.data()), 0);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_NE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length), 0);
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDU);
  const std::string numbers = std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwProductVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwProductVersionLS));
  EXPECT_EQ(numbers, QUORVANE_VERSION);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

}  // namespace
