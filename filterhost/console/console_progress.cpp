#include "console_progress.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Written from a signal handler, or from Windows' control-handler thread.
std::atomic<bool> CancelFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

// The line last drawn; plain memory, so nothing is torn down at exit.
char LastBar[160] = "";
bool LineOpen = false;

void ShowLine(const std::string& bar, bool finished) {
  static const bool terminal = StandardErrorIsTerminal();
  if (!terminal) return;
  if (bar != LastBar || !LineOpen) {
    // Padded to the last line's length, which a shorter one must cover.
    std::string line = bar;
    size_t last = std::strlen(LastBar);
    if (LineOpen && line.size() < last) line.append(last - line.size(), ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::snprintf(LastBar, sizeof LastBar, "%s", bar.c_str());
    LineOpen = true;
  }
  if (finished) {
    // Its final count stays on screen.
    std::fputc('\n', stderr);
    LineOpen = false;
    LastBar[0] = 0;
  }
  std::fflush(stderr);
}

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

void ShowProgress(int32_t done, int32_t total) { ShowLine(ProgressBar(done, total, 40), done >= total); }

std::string BatchProgressText(int64_t done, int64_t total, double seconds, const std::string& unit) {
  std::string text = ProgressBar(done, total, 30);
  text.erase(text.size() - 5);  // the count says it better than a percentage
  text += " " + std::to_string(done) + "/" + std::to_string(total) + " " + unit;
  if (done <= 0 || seconds <= 0) return text;
  double perSecond = done / seconds;
  char rate[96];
  std::snprintf(rate, sizeof rate, "  %.1f %s/s", perSecond, unit.c_str());
  text += rate;
  if (done >= total) return text;
  long long left = static_cast<long long>((total - done) / perSecond + 0.5);
  std::snprintf(rate, sizeof rate, "  %lld:%02lld left", left / 60, left % 60);
  return text + rate;
}

void ShowBatchProgress(int64_t done, int64_t total, double seconds, const std::string& unit) {
  ShowLine(BatchProgressText(done, total, seconds, unit), done >= total);
}

void EndProgress() {
  if (!LineOpen) return;
  // A bar the run did not finish says nothing true: it is wiped, in plain
  // spaces, which any terminal and any log shows alike.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(std::strlen(LastBar)), "");
  std::fflush(stderr);
  LineOpen = false;
  LastBar[0] = 0;
}

void NoteCancelRequest() { CancelFlag.store(true); }
bool CancelRequested() { return CancelFlag.load(); }

std::string Shown(const std::string& text) {
  std::string shown;
  auto escape = [&](unsigned char c) {
    static const char digits[] = "0123456789abcdef";
    shown += "\\x";
    shown += digits[c >> 4];
    shown += digits[c & 15];
  };
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) escape(c);
      else shown += static_cast<char>(c);
      ++i;
      continue;
    }
    // A whole UTF-8 sequence, its shortest form, and not a C1 control.
    const size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    bool whole = length != 0 && i + length <= text.size();
    uint32_t point = length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
    for (size_t k = 1; whole && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xc0) == 0x80;
      point = point << 6 | (next & 0x3f);
    }
    whole = whole && !(length == 3 && point < 0x800) && !(length == 4 && (point < 0x10000 || point > 0x10ffff)) &&
            !(point >= 0xd800 && point <= 0xdfff) && !(point >= 0x80 && point <= 0x9f);
    if (!whole) {
      escape(c);
      ++i;
      continue;
    }
    shown.append(text, i, length);
    i += length;
  }
  return shown;
}
