// Ctrl-C as the Windows build sees it.
#include "console_progress.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>

namespace {

// Driven by ctrl_c_test.sh, which sends the Wine process a real SIGINT, as a
// terminal's Ctrl-C does.
TEST(CtrlC, SetsTheCancelFlag) {
  const char* ready = std::getenv("FILTERHOST_CTRL_C_READY");
  if (ready == nullptr) GTEST_SKIP() << "run by ctrl_c_test.sh";
  InstallCancelHandler();
  EXPECT_FALSE(CancelRequested());
  std::ofstream(ready) << "ready\n";
  for (int i = 0; i < 400 && !CancelRequested(); ++i) Sleep(50);
  EXPECT_TRUE(CancelRequested());
}

}  // namespace
