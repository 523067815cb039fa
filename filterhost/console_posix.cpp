#include <signal.h>
#include <unistd.h>

#include "console_progress.h"

namespace {

void OnInterrupt(int) {
  NoteCancelRequest();
  // The next Ctrl-C ends the program, for a run that no longer asks.
  signal(SIGINT, SIG_DFL);
}

}  // namespace

bool StandardErrorIsTerminal() { return isatty(2) != 0; }

void InstallCancelHandler() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}
