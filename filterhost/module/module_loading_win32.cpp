/*
 * Checks a module from its file alone, then loads it as a library; it also locates the default
 * module and reads version numbers. LoadPluginModule goes through ReadModuleFile, ReadRegistration
 * and RefusalReason before LoadLibraryA, so a refused module gets no chance to run code in this
 * process. What it fills in is released by UnloadPluginModule. FindDefaultModule and ModuleVersion
 * work from paths and load no library.
 */
#include "module_loading.h"

#include <windows.h>

#include <string>
#include <vector>

#include "registration_checks.h"

std::string LoadPluginModule(const std::string& path, LoadedModule* module) {
  ModuleFile file;
  std::string error;
  if (!ReadModuleFile(path, &file, &error)) return error;
  ModuleRegistration registration = ReadRegistration(file);
  std::string refusal = RefusalReason(file, registration);
  if (!refusal.empty()) return refusal;
  // An empty refusal implies that the entry point is present, so the optional can be dereferenced
  // here.
  const std::string& name = *registration.properties.entryPoint;

  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) return LoadFailure(path, GetLastError());
  FARPROC entry = GetProcAddress(library, name.c_str());
  if (entry == nullptr) {
    // The handle is not handed to the caller on this path, so the reference LoadLibraryA took is
    // dropped here.
    FreeLibrary(library);
    return path + " does not resolve its entry point \"" + name + "\"";
  }
  // Written only after the last check: a failed load leaves the caller's struct as it was.
  module->library = library;
  module->entry = reinterpret_cast<PluginMainProc>(reinterpret_cast<void*>(entry));
  module->entryName = name;
  module->properties = registration.properties;
  return std::string();
}

void UnloadPluginModule(LoadedModule* module) {
  // The reset below clears the handle, so a second call frees nothing; a copy of entry must not be
  // called after this.
  if (module->library != nullptr) FreeLibrary(static_cast<HMODULE>(module->library));
  *module = LoadedModule();
}

namespace {

bool IsFile(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

bool FindDefaultModule(std::string* path, std::string* message) {
  char named[4096];
  DWORD n = GetEnvironmentVariableA("PELLANDRE_MODULE", named, sizeof named);
  if (n > 0 && n < sizeof named) {
    // Named on purpose: looking elsewhere would run another module than meant.
    if (!IsFile(named)) {
      *message = std::string("PELLANDRE_MODULE names ") + named + ", which is not a file";
      return false;
    }
    *path = named;
    return true;
  }
  char program[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
  std::string beside;
  // A length equal to MAX_PATH means the path was cut; beside then stays empty and the message
  // leaves it out.
  if (length > 0 && length < MAX_PATH) {
    beside = program;
    size_t slash = beside.find_last_of("\\/");
    // The slash is kept: C:\tools\host.exe gives C:\tools\Pellandre.8bf.
    beside = (slash == std::string::npos ? std::string() : beside.substr(0, slash + 1)) + "Pellandre.8bf";
    if (IsFile(beside)) {
      *path = beside;
      return true;
    }
  }
  const std::string built = FILTERHOST_BUILD_FOLDER "/Pellandre.8bf";
  if (IsFile(built)) {
    *path = built;
    return true;
  }
  *message = "no module named, and no Pellandre.8bf " + (beside.empty() ? std::string() : "at " + beside + " or ") +
             "at " + built + ": name it, or set PELLANDRE_MODULE";
  return false;
}

std::string ModuleVersion(const std::string& path) {
  // Names are UTF-8, the program's code page.
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<char> block(size);
  // Will point into block, so block has to live until the numbers are formatted.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data()) ||
      !VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
      length < sizeof *info)
    return "";
  // Two numbers to a 32-bit word, high half first: 0x00010002 and 0x00030004 give 1.2.3.4.
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}
