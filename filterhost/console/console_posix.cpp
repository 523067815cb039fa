#include <signal.h>
#include <unistd.h>

#include "console_progress.h"

namespace {

void OnInterrupt(int) { NoteCancelRequest(); }

}  // namespace

bool StandardErrorIsTerminal() { return isatty(2) != 0; }

void InstallCancelHandler() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Once only: the next Ctrl-C ends the program, for a run that no longer asks.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
}
