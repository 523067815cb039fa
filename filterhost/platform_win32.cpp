#include "platform_win32.h"

#include <windows.h>

std::string LoadPluginModule(const std::string& path, LoadedModule* module) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr)
    return "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
  FARPROC entry = GetProcAddress(library, "PluginMain");
  if (entry == nullptr) {
    FreeLibrary(library);
    return path + " has no entry point PluginMain";
  }
  module->library = library;
  module->entry = reinterpret_cast<PluginMainProc>(reinterpret_cast<void*>(entry));
  return std::string();
}

void UnloadPluginModule(LoadedModule* module) {
  if (module->library != nullptr) FreeLibrary(static_cast<HMODULE>(module->library));
  module->library = nullptr;
  module->entry = nullptr;
}

void* CreateHostWindow(const char* title) {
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
