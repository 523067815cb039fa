// What filterhost shows on its console while the plug-in runs, and Ctrl-C.
#pragma once

#include <cstdint>
#include <string>

// "[##########..........]  50%": `width` cells, the percentage rounded down.
std::string ProgressBar(int64_t done, int64_t total, int32_t width);

// Redraws one line on standard error, only when it is a terminal and the
// bar changed, as plain text and a carriage return; ends the line once done
// reaches total, its final count left on screen. Fed by progressProc.
void ShowProgress(int32_t done, int32_t total);
// "[####......]  37/100 frames  4.2 frames/s  0:15 left" for a batch of
// `total` things of which `done` are done after `seconds`.
std::string BatchProgressText(int64_t done, int64_t total, double seconds, const std::string& unit);
// As ShowProgress, for a batch.
void ShowBatchProgress(int64_t done, int64_t total, double seconds, const std::string& unit);
// Wipes a bar a run left unfinished, so that a message starts afresh.
void EndProgress();

// Text as a terminal may safely show it: control characters (an ESC, a
// newline) and bytes that are not UTF-8 as \xNN, every other character as
// it is, so that a file's name can neither drive the terminal nor split a
// one-line message.
std::string Shown(const std::string& text);

// After this, Ctrl-C (SIGINT, or the console's control event on Windows)
// sets the flag the host's abortProc answers, however often it comes.
void InstallCancelHandler();
bool CancelRequested();

// The platform halves: console_posix.cpp, console_win32.cpp. Under Wine a
// terminal's text would go through Wine's console, which redraws every
// character with escape sequences; the launcher passes it through a pipe and
// says FILTERHOST_TERMINAL=1 instead.
bool StandardErrorIsTerminal();
void NoteCancelRequest();
