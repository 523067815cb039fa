// What the host needs of Windows: loading a module as the image editor does,
// and a top-level window to own the plug-in's windows.
#pragma once

#include <string>

#include "host/host_interface.h"

struct LoadedModule {
  void* library = nullptr;
  PluginMainProc entry = nullptr;
};

// Answers an empty string on success, else what went wrong.
std::string LoadPluginModule(const std::string& path, LoadedModule* module);
void UnloadPluginModule(LoadedModule* module);

void* CreateHostWindow(const char* title);
void DestroyHostWindow(void* window);
