// Reads what a host reads of a module before loading it: its exports and its
// "PIPL" and "AETE" resources, through the resource API, without running any
// of the module's code.
#include <windows.h>

#include "module_file.h"
#include "module_loading.h"

namespace {

// Bounds every structure read from the mapped module. ReadModuleFile raises size in steps, as each
// header read shows how much more may be looked at.
struct ImageView {
  const BYTE* base;
  DWORD size;  // SizeOfImage

  template <typename T>
  const T* At(DWORD rva, DWORD count = 1) const {
    // Testing rva first keeps size - rva from wrapping. With size 0x1000 and rva 0xff8, two DWORDs
    // fit and three give null.
    if (rva > size || sizeof(T) * count > size - rva) return nullptr;
    return reinterpret_cast<const T*>(base + rva);
  }
};

// Stops at the image's end when no zero comes first; an rva beyond it gives an empty name.
std::string ReadName(const ImageView& image, DWORD rva) {
  std::string name;
  for (DWORD at = rva; at < image.size && image.base[at] != 0; ++at) name += char(image.base[at]);
  return name;
}

void ReadExports(const ImageView& image, const IMAGE_DATA_DIRECTORY& dir, ModuleFile* file) {
  if (dir.VirtualAddress == 0) return;
  auto exports = image.At<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
  if (exports == nullptr) return;
  if (exports->Name != 0) file->exportName = ReadName(image, exports->Name);
  // A table of RVAs, one for each named export; functions exported by ordinal alone do not appear
  // in it.
  auto names = image.At<DWORD>(exports->AddressOfNames, exports->NumberOfNames);
  if (names == nullptr) return;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) file->exports.push_back(ReadName(image, names[i]));
}

// What the enumeration callbacks need, passed through their LONG_PTR parameter from ReadModuleFile
// by way of AddName.
struct ResourceWalk {
  const char* type;
  ModuleFile* file;
};

// Called once per language, so one ID may be added several times with different languages.
BOOL CALLBACK AddLanguage(HMODULE module, LPCSTR type, LPCSTR name, WORD language, LONG_PTR param) {
  auto walk = reinterpret_cast<ResourceWalk*>(param);
  HRSRC found = FindResourceExA(module, type, name, language);
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  // TRUE goes on with the enumeration, so a resource that cannot be loaded is passed over and the
  // others are still read.
  if (bytes == nullptr) return TRUE;
  ModuleResource resource;
  resource.type = walk->type;
  // The pointer is really a number here, since AddName lets only integer names through.
  resource.id = static_cast<uint16_t>(reinterpret_cast<ULONG_PTR>(name));
  resource.language = language;
  const BYTE* begin = static_cast<const BYTE*>(bytes);
  // Copied because the locked bytes belong to the mapping, which FreeLibrary ends.
  resource.bytes.assign(begin, begin + SizeofResource(module, found));
  walk->file->resources.push_back(resource);
  return TRUE;
}

BOOL CALLBACK AddName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param) {
  // Hosts look property lists up by number; a named one is not theirs.
  if (!IS_INTRESOURCE(name)) return TRUE;
  EnumResourceLanguagesA(module, type, name, AddLanguage, param);
  return TRUE;
}

}  // namespace

std::string LoadFailure(const std::string& path, unsigned long error) {
  if (error == ERROR_BAD_EXE_FORMAT) return path + " is not a 64-bit Windows DLL, which a filter for this host is";
  if (error == ERROR_MOD_NOT_FOUND) return "cannot load " + path + ": a DLL it needs is missing";
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return path + " does not exist";
  return "cannot load " + path + " (Windows error " + std::to_string(error) + ")";
}

bool ReadModuleFile(const std::string& path, ModuleFile* file, std::string* error) {
  *file = ModuleFile();
  file->path = path;
  // Mapped as an image, so RVAs hold, but never run: no DllMain, no imports.
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  // The error code is taken before another Windows call can replace it.
  if (module == nullptr) {
    *error = LoadFailure(path, GetLastError());
    return false;
  }
  // A data-file handle carries flags in its low bits.
  ImageView image{reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(module) & ~ULONG_PTR(3)),
                  sizeof(IMAGE_DOS_HEADER)};
  // Cannot be null: size is exactly one DOS header and the rva is 0.
  auto dos = image.At<IMAGE_DOS_HEADER>(0);
  const IMAGE_NT_HEADERS64* nt = nullptr;
  if (dos->e_magic == IMAGE_DOS_SIGNATURE) {
    image.size = 0x1000;  // the headers' page, until SizeOfImage is known
    // A negative e_lfanew becomes a huge DWORD, which At refuses.
    nt = image.At<IMAGE_NT_HEADERS64>(dos->e_lfanew);
  }
  // nt is still null when the DOS signature was wrong or the headers lie outside the page.
  if (nt == nullptr || nt->Signature != IMAGE_NT_SIGNATURE) {
    FreeLibrary(module);
    *error = path + " is not a Windows module";
    return false;
  }
  // The file header sits at the same place in 32-bit and 64-bit modules, so it can be read before
  // Magic tells them apart.
  file->machine = nt->FileHeader.Machine;
  if (nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    // Widened before ReadExports, whose directory and names usually lie beyond the headers' page.
    image.size = nt->OptionalHeader.SizeOfImage;
    ReadExports(image, nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT], file);
  } else if (nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    // The optional headers differ in layout, so the data directory has to be found through the
    // 32-bit type.
    auto nt32 = reinterpret_cast<const IMAGE_NT_HEADERS32*>(nt);
    image.size = nt32->OptionalHeader.SizeOfImage;
    ReadExports(image, nt32->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT], file);
  }

  for (const char* type : {"PIPL", "AETE"}) {
    ResourceWalk walk{type, file};
    // The result is not looked at: a module without such resources still reads successfully, with
    // none listed. The callbacks run before this returns, so walk can live on the stack.
    EnumResourceNamesA(module, type, AddName, reinterpret_cast<LONG_PTR>(&walk));
  }
  FreeLibrary(module);
  return true;
}
