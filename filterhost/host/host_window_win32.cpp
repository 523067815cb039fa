#include "host_window.h"

#include <windows.h>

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
  // Never shown: it owns the plug-in's windows as an editor's main window
  // does, without a blank window of its own behind them.
  HWND window = CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW, 40, 40,
                                640, 480, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  return window;
}

void DestroyHostWindow(void* window) {
  if (window != nullptr) DestroyWindow(static_cast<HWND>(window));
}
