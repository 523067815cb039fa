/*
 * Records the loader's module handle, the fallback for later instance look-ups.
 */
#include <windows.h>

#include "entry/module_values.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
  LoadedInstance = instance;
  return TRUE;
}
