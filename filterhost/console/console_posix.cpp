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
  // Every press only asks: a terminal's Ctrl-C may reach us twice, from the
  // terminal and forwarded by the launcher, and must not end us half way.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}
