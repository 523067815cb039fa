#include "console_progress.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

TEST(Console, ProgressBarCells) {
  struct Case {
    int64_t done, total;
    const char* bar;
  } cases[] = {
      {0, 100, "[..........]   0%"},  {5, 100, "[..........]   5%"},  {50, 100, "[#####.....]  50%"},
      {1, 3, "[###.......]  33%"},    {99, 100, "[#########.]  99%"}, {100, 100, "[##########] 100%"},
      {150, 100, "[##########] 100%"}, {-3, 100, "[..........]   0%"}, {0, 0, "[..........]   0%"},
      {3000000000LL, 4000000000LL, "[#######...]  75%"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressBar(c.done, c.total, 10), c.bar) << c.done << "/" << c.total;
}

TEST(Console, BatchProgressCountsRateAndTimeLeft) {
  struct Case {
    int64_t done, total;
    double seconds;
    const char* text;
  } cases[] = {
      {0, 100, 0.0, "[..............................] 0/100 frames"},
      {25, 100, 10.0, "[#######.......................] 25/100 frames  2.5 frames/s  0:30 left"},
      {1, 1000, 2.0, "[..............................] 1/1000 frames  0.5 frames/s  33:18 left"},
      {100, 100, 40.0, "[##############################] 100/100 frames  2.5 frames/s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BatchProgressText(c.done, c.total, c.seconds, "frames"), c.text) << c.done << "/" << c.total;
}

// Answers 0, or names what failed on standard error.
int CtrlCOnce() {
  InstallCancelHandler();
  if (CancelRequested()) {
    std::fputs("the cancel flag was set before any Ctrl-C\n", stderr);
    return 1;
  }
  std::raise(SIGINT);
  if (!CancelRequested()) {
    std::fputs("Ctrl-C did not set the cancel flag\n", stderr);
    return 2;
  }
  // A second one, as when the launcher forwards the terminal's own: still
  // only a request, never the end of the program midway through OUT.
  std::raise(SIGINT);
  if (!CancelRequested()) {
    std::fputs("a second Ctrl-C cleared the cancel flag\n", stderr);
    return 3;
  }
  struct sigaction now;
  sigaction(SIGINT, nullptr, &now);
  if (now.sa_handler == SIG_DFL) {
    std::fputs("the handler is gone: a further Ctrl-C would end the program\n", stderr);
    return 4;
  }
  return 0;
}

// In a process of its own, started afresh: the flag cannot be cleared once
// set, and no other test may find it set, nor set it first.
TEST(ConsoleDeathTest, EveryCtrlCOnlyAsksToCancel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(CtrlCOnce()), testing::ExitedWithCode(0), "");
  EXPECT_FALSE(CancelRequested()) << "the flag leaked into the test program";
}

}  // namespace
