// Loading a module as the image editor does: the property list first, then
// the library and the entry point it names.
#pragma once

#include <string>

#include "host/host_interface.h"
#include "module_file.h"
#include "plugin_properties.h"

struct LoadedModule {
  void* library = nullptr;
  PluginMainProc entry = nullptr;
  std::string entryName;         // from the property list's '8664'
  PluginProperties properties;   // as read before loading it
};

// Reads the property list first, as a host does: refuses a module that is not
// a filter or whose entry point does not resolve. Answers an empty string on
// success, else what went wrong.
std::string LoadPluginModule(const std::string& path, LoadedModule* module);

// Why Windows could not load `path`, from its error code, in words.
std::string LoadFailure(const std::string& path, unsigned long error);
void UnloadPluginModule(LoadedModule* module);

// The module's file version from its version resource ("1.0.0.0"), or "".
std::string ModuleVersion(const std::string& path);

// The module a command runs when none is named: PELLANDRE_MODULE when set,
// else Pellandre.8bf beside this program, else in the folder it was built
// in. False, saying where it looked, when there is none.
bool FindDefaultModule(std::string* path, std::string* message);

