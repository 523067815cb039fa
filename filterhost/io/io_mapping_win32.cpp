// Under Wine a Unix file is a Windows file too: filterhost-io's document,
// mapped by both as one memory (Wine maps a file's section shared).
#include <windows.h>

#include <cstring>

#include "io_client.h"

namespace {

typedef char*(CDECL* UnixNameProc)(LPCWSTR);
typedef WCHAR*(CDECL* DosNameProc)(const char*);

template <typename Proc>
Proc WineProc(const char* name) {
  return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

std::string Error(const std::string& what) { return what + " (error " + std::to_string(GetLastError()) + ")"; }

}  // namespace

bool MapIoDocument(const std::string& unixPath, uint64_t size, IoMapping* mapping, std::string* message) {
  DosNameProc dos = WineProc<DosNameProc>("wine_get_dos_file_name");
  WCHAR* name = dos != nullptr ? dos(unixPath.c_str()) : nullptr;
  if (name == nullptr) {
    *message = "filterhost-io runs only under Wine";
    return false;
  }
  HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  HeapFree(GetProcessHeap(), 0, name);
  if (file == INVALID_HANDLE_VALUE) {
    *message = Error("cannot open the document filterhost-io made");
    return false;
  }
  HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                      static_cast<DWORD>(size), nullptr);
  CloseHandle(file);
  void* view = section != nullptr ? MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size))
                                  : nullptr;
  if (view == nullptr) {
    *message = Error("cannot map the document filterhost-io made");
    if (section != nullptr) CloseHandle(section);
    return false;
  }
  mapping->bytes = static_cast<uint8_t*>(view);
  mapping->size = size;
  mapping->section = reinterpret_cast<intptr_t>(section);
  return true;
}

void UnmapIoDocument(IoMapping* mapping) {
  if (mapping->bytes != nullptr) UnmapViewOfFile(mapping->bytes);
  if (mapping->section != 0) CloseHandle(reinterpret_cast<HANDLE>(mapping->section));
  *mapping = IoMapping();
}

bool IoFileName(const std::string& path, std::string* name, std::string* message) {
  UnixNameProc unix = WineProc<UnixNameProc>("wine_get_unix_file_name");
  if (unix == nullptr) {
    *message = "filterhost-io runs only under Wine";
    return false;
  }
  // The names came from Linux as UTF-8, which the manifest makes the code page.
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], n);
  WCHAR full[32768];
  const DWORD length = GetFullPathNameW(wide.c_str(), 32768, full, nullptr);
  char* unixName = length > 0 && length < 32768 ? unix(full) : nullptr;
  if (unixName != nullptr) {
    *name = unixName;
    HeapFree(GetProcessHeap(), 0, unixName);
    return true;
  }
  // A Linux name may hold what no Windows name can (a quote, an asterisk, a
  // colon): a name that is not a Windows one is taken as the Linux name it
  // is, from the current folder.
  const bool windowsName = (path.size() >= 2 && path[1] == ':') || path.rfind("\\\\", 0) == 0;
  char* here = nullptr;
  WCHAR folder[32768];
  if (!windowsName && !path.empty()) {
    if (path[0] == '/') {
      *name = path;
      return true;
    }
    const DWORD got = GetCurrentDirectoryW(32768, folder);
    here = got > 0 && got < 32768 ? unix(folder) : nullptr;
  }
  if (here == nullptr) {
    *message = "cannot find the Unix name of " + path;
    return false;
  }
  *name = std::string(here) + (here[0] != '\0' && here[std::strlen(here) - 1] == '/' ? "" : "/") + path;
  HeapFree(GetProcessHeap(), 0, here);
  return true;
}
