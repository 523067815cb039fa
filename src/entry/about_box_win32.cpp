/*
 * Shows a modal message box, owned by the host's window if given.
 */
#include <windows.h>

#include "entry/about_box.h"

void ShowAboutBox(const AboutRecord* about) {
  HWND owner = nullptr;
  if (about->platformData != nullptr) owner = static_cast<HWND>(about->platformData->hwnd);
  MessageBoxA(owner, kAboutText, kAboutCaption, 0);
}
