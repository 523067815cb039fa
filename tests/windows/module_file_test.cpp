// The module file as a user copies it: one export, system imports only.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "module_under_test.h"

namespace {

// Maps the built module without running it and walks its PE headers in memory, to check the
// machine type, the single named export and the imported libraries. MapModule reaches the NT
// headers through the DOS header, Directory picks a table from them, and At turns the relative
// addresses stored there into pointers. All these pointers lead into the mapping, so they are
// valid only until the test calls FreeLibrary.
struct ModuleImage {
  HMODULE base = nullptr;
  const IMAGE_NT_HEADERS64* nt = nullptr;

  template <typename T>
  const T* At(DWORD rva) const {
    return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(base) + rva);
  }
  const IMAGE_DATA_DIRECTORY& Directory(int index) const {
    return nt->OptionalHeader.DataDirectory[index];
  }
};

ModuleImage MapModule(HMODULE module) {
  ModuleImage image;
  image.base = module;
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  image.nt = image.At<IMAGE_NT_HEADERS64>(dos->e_lfanew);
  return image;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

TEST(ModuleFile, IsA64BitLibraryWithOneExport) {
  // This flag maps the file as an image, so relative addresses are plain offsets from the base,
  // but neither calls DllMain nor loads the imported libraries.
  HMODULE module = LoadLibraryExA(ModulePath.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(module, nullptr) << GetLastError();
  ModuleImage image = MapModule(module);
  EXPECT_EQ(image.nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_TRUE(image.nt->FileHeader.Characteristics & IMAGE_FILE_DLL);

  const IMAGE_DATA_DIRECTORY& dir = image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  ASSERT_NE(dir.VirtualAddress, 0u);
  auto exports = image.At<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
  EXPECT_STREQ(image.At<char>(exports->Name), "Pellandre.8bf");
  EXPECT_EQ(exports->NumberOfFunctions, 1u);
  // Must hold before names[0] is read below.
  ASSERT_EQ(exports->NumberOfNames, 1u);
  auto names = image.At<DWORD>(exports->AddressOfNames);
  EXPECT_STREQ(image.At<char>(names[0]), "PluginMain");
  FreeLibrary(module);
}

TEST(ModuleFile, ImportsFromSystemLibrariesOnly) {
  HMODULE module = LoadLibraryExA(ModulePath.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(module, nullptr);
  ModuleImage image = MapModule(module);
  const IMAGE_DATA_DIRECTORY& dir = image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  ASSERT_NE(dir.VirtualAddress, 0u);
  const std::set<std::string> system = {"kernel32.dll", "user32.dll", "msvcrt.dll"};
  std::set<std::string> imported;
  // The import table stores no count: a descriptor of zeros ends it, recognised here by its zero
  // Name. Names are lowered because their case in the file may vary, while the system set is in
  // lower case.
  for (auto desc = image.At<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress); desc->Name != 0; ++desc)
    imported.insert(Lower(image.At<char>(desc->Name)));
  EXPECT_TRUE(imported.count("kernel32.dll"));
  for (const std::string& name : imported)
    EXPECT_TRUE(system.count(name)) << "imports " << name << ", which a user would have to copy";
  FreeLibrary(module);
}

}  // namespace
