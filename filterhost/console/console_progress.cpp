#include "console_progress.h"

#include <atomic>
#include <cstdio>

namespace {

// Written from a signal handler, or from Windows' control-handler thread.
std::atomic<bool> CancelFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

constexpr int32_t kBarWidth = 40;
// The line last drawn; plain memory, so nothing is torn down at exit.
char LastBar[kBarWidth + 16] = "";
bool LineOpen = false;

}  // namespace

std::string ProgressBar(int64_t done, int64_t total, int32_t width) {
  if (total <= 0) total = 1;
  if (done < 0) done = 0;
  if (done > total) done = total;
  int64_t cells = done * width / total;
  int64_t percent = done * 100 / total;
  std::string bar = "[";
  bar.append(static_cast<size_t>(cells), '#');
  bar.append(static_cast<size_t>(width - cells), '.');
  char tail[8];
  std::snprintf(tail, sizeof tail, "] %3d%%", static_cast<int>(percent));
  return bar + tail;
}

void ShowProgress(int32_t done, int32_t total) {
  static const bool terminal = StandardErrorIsTerminal();
  if (!terminal) return;
  std::string bar = ProgressBar(done, total, kBarWidth);
  if (bar != LastBar || !LineOpen) {
    std::fprintf(stderr, "\r%s", bar.c_str());
    std::snprintf(LastBar, sizeof LastBar, "%s", bar.c_str());
    LineOpen = true;
  }
  if (done >= total) EndProgress();
  std::fflush(stderr);
}

void EndProgress() {
  if (!LineOpen) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  LineOpen = false;
  LastBar[0] = 0;
}

void NoteCancelRequest() { CancelFlag.store(true); }
bool CancelRequested() { return CancelFlag.load(); }
