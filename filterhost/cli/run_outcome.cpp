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
  std::thread([] {
    while (!RunCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    NoteCancelRequest();
  }).detach();
}

int Cancelled() {
  EndProgress();
  std::fprintf(stderr, "filterhost: cancelled\n");
  return kExitCancelled;
}

void LeaveStatus(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::string path = InRunFolder("status");
  if (path.empty()) return;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fprintf(f, "%d\n", status);
    std::fclose(f);
  }
}
