/*
 * Joins two sources of cancellation, the flag behind CancelRequested and a "cancel" file in the
 * run folder, and turns the end of a run into a message and a status. With FILTERHOST_RUN_FOLDER
 * unset or empty, the file is never looked for and no status is written.
 */
#include "run_outcome.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "console_progress.h"

namespace {

std::string InRunFolder(const char* name) {
  const char* folder = std::getenv("FILTERHOST_RUN_FOLDER");
  return folder != nullptr && *folder != '\0' ? std::string(folder) + "/" + name : std::string();
}

}  // namespace

bool RunCancelled() {
  if (CancelRequested()) return true;
  std::string path = InRunFolder("cancel");
  std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

void FollowCancelFile() {
  if (InRunFolder("cancel").empty()) return;
  // Nothing joins this thread: it polls every 40 ms until it has passed the cancel on, or ends
  // with the process.
  std::thread([] {
    while (!RunCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    NoteCancelRequest();
  }).detach();
}

std::string CancelCause() {
  std::string path = InRunFolder("cancel");
  std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::string();
  char text[16] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  const std::string name(text, n);
  // rfind from position 0 tests for a prefix, so a line end after the name does not matter.
  return name.rfind("SIGTERM", 0) == 0 ? " by SIGTERM" : name.rfind("SIGHUP", 0) == 0 ? " by SIGHUP" : "";
}

int Cancelled() {
  EndProgress();
  std::fprintf(stderr, "filterhost: cancelled%s\n", CancelCause().c_str());
  return kExitCancelled;
}

int Fail(const std::string& message) {
  EndProgress();
  std::fprintf(stderr, "filterhost: %s\n", Shown(message).c_str());
  return 1;
}

void LeaveStatus(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Shells and job runners take 128 + the signal that ended a run.
  if (status == kExitCancelled) {
    const std::string cause = CancelCause();
    // 128 + 15 for SIGTERM, 128 + 1 for SIGHUP. Only the file gets this number: the caller's own
    // status stays as it was.
    status = cause == " by SIGTERM" ? 143 : cause == " by SIGHUP" ? 129 : status;
  }
  std::string path = InRunFolder("status");
  if (path.empty()) return;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fprintf(f, "%d\n", status);
    std::fclose(f);
  }
}
