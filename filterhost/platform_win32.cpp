/*
 * Loads a plug-in module and makes a top-level window for the host. LoadPluginModule reads and
 * judges the file's registration before Windows maps it, so a refused module runs none of its
 * code; after that it loads the library and looks up the entry point by its registered name. The
 * caller keeps the LoadedModule for UnloadPluginModule and the window pointer for
 * DestroyHostWindow.
 */
#include "platform_win32.h"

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
    // Unloading here means a failed load holds no library and leaves `module` untouched.
    FreeLibrary(library);
    return path + " does not resolve its entry point \"" + name + "\"";
  }
  module->library = library;
  module->entry = reinterpret_cast<PluginMainProc>(reinterpret_cast<void*>(entry));
  module->entryName = name;
  module->enableExpression = registration.properties.enableExpression.value_or(std::string());
  return std::string();
}

// Resetting the struct clears the entry pointer, which dangles once the library is gone, and makes
// a second call do nothing.
void UnloadPluginModule(LoadedModule* module) {
  if (module->library != nullptr) FreeLibrary(static_cast<HMODULE>(module->library));
  *module = LoadedModule();
}

void* CreateHostWindow(const char* title) {
  // A class name is registered once per process; later windows reuse it.
  static bool registered = false;
  const char* className = "FilterhostDocument";
  if (!registered) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    wc.lpszClassName = className;
    RegisterClassA(&wc);
    registered = true;
  }
  HWND window = CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                640, 480, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  return window;
}

void DestroyHostWindow(void* window) {
  if (window != nullptr) DestroyWindow(static_cast<HWND>(window));
}
