// The host's own top-level window, which owns the plug-in's windows through
// platformData: host_window_win32.cpp.
#pragma once

void* CreateHostWindow(const char* title);
void DestroyHostWindow(void* window);
