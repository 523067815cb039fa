#include <windows.h>
#include <io.h>

#include <cstdlib>
#include <cstring>

#include "console_progress.h"

namespace {

// Runs on a thread of its own that Windows starts for the event. Every
// Ctrl-C only asks: under Wine a terminal's Ctrl-C may arrive twice, from the
// terminal and forwarded by the launcher, and must not end us half way.
// Ctrl-Break still ends the program at once.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  NoteCancelRequest();
  return TRUE;
}

}  // namespace

bool StandardErrorIsTerminal() {
  const char* relayed = std::getenv("FILTERHOST_TERMINAL");
  return _isatty(2) != 0 || (relayed != nullptr && std::strcmp(relayed, "1") == 0);
}

void InstallCancelHandler() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
