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
  HWND window = CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                640, 480, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  return window;
}

void DestroyHostWindow(void* window) {
  if (window != nullptr) DestroyWindow(static_cast<HWND>(window));
}
