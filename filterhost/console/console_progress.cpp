#include "console_progress.h"

#include <atomic>
#include <cstdio>

namespace {

// Written from a signal handler, or from Windows' control-handler thread.
std::atomic<bool> CancelFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

std::string LastBar;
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
  std::string bar = ProgressBar(done, total, 40);
  if (bar != LastBar || !LineOpen) {
    std::fprintf(stderr, "\r%s", bar.c_str());
    LastBar = bar;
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
  LastBar.clear();
}

void NoteCancelRequest() { CancelFlag.store(true); }
bool CancelRequested() { return CancelFlag.load(); }
