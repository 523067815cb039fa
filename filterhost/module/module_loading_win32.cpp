#include "module_loading.h"

#include <windows.h>

std::string LoadPluginModule(const std::string& path, LoadedModule* module) {
  ModuleFile file;
  std::string error;
  if (!ReadModuleFile(path, &file, &error)) return error;
  ModuleRegistration registration = ReadRegistration(file);
  std::string refusal = RefusalReason(file, registration);
  if (!refusal.empty()) return refusal;
  const std::string& name = *registration.properties.entryPoint;

  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr)
    return "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
  FARPROC entry = GetProcAddress(library, name.c_str());
  if (entry == nullptr) {
    FreeLibrary(library);
    return path + " does not resolve its entry point \"" + name + "\"";
  }
  module->library = library;
  module->entry = reinterpret_cast<PluginMainProc>(reinterpret_cast<void*>(entry));
  module->entryName = name;
  module->properties = registration.properties;
  return std::string();
}

void UnloadPluginModule(LoadedModule* module) {
  if (module->library != nullptr) FreeLibrary(static_cast<HMODULE>(module->library));
  *module = LoadedModule();
}
