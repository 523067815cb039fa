// Worker processes: filterhost started again as `filterhost worker`, its
// standard input and output a pair of pipes to the program that started it.
// The Windows half is worker_process_win32.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "worker_messages.h"

class WorkerProcess : public ByteChannel {
 public:
  // Closes the worker's input, which ends it once its current request is
  // answered; waits for it, and ends it outright if it does not stop.
  virtual ~WorkerProcess() = default;
};

// Set in the program that starts workers; raised, it cancels the run of
// every worker as Ctrl-C would.
class CancelSignal {
 public:
  virtual ~CancelSignal() = default;
  virtual void Raise() = 0;
  // What a worker's command line carries to find it.
  virtual std::string Token() const = 0;
};
std::unique_ptr<CancelSignal> MakeCancelSignal(std::string* message);

// This program again, with `arguments` after its name.
std::unique_ptr<WorkerProcess> StartWorker(const std::vector<std::string>& arguments, std::string* message);

// In a worker: the pipes to the program that started it, and its cancel
// signal followed into CancelRequested().
std::unique_ptr<ByteChannel> ChannelToParent();
bool FollowCancelSignal(const std::string& token);
