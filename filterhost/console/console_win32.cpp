#include <windows.h>
#include <io.h>

#include "console_progress.h"

namespace {

volatile LONG Presses = 0;

// Runs on a thread of its own that Windows starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  NoteCancelRequest();
  // Handled the first time; the next press ends the program as usual.
  return InterlockedIncrement(&Presses) == 1 ? TRUE : FALSE;
}

}  // namespace

bool StandardErrorIsTerminal() { return _isatty(2) != 0; }

void InstallCancelHandler() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
