// Requests spread over worker processes, one thread of this program per
// worker; progress, failures and Ctrl-C handled on the calling thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frame_conversion.h"
#include "worker_messages.h"

class WorkerProcess;

struct WorkResult {
  bool answered = false;
  FrameOutcome outcome = frameFailed;
  std::string message;  // why it failed
};

struct PoolCallbacks {
  // Both called on the worker's thread, for different requests at once;
  // the request is for `worker`.
  std::function<WorkerMessage(size_t index, WorkerProcess* worker)> makeRequest;
  std::function<void(size_t index, WorkerMessage* reply)> takeReply;
  // On the calling thread, as things happen.
  std::function<void(size_t index, const std::string& message)> onFailure;
  std::function<void(size_t done, size_t total)> onProgress;
  // When set, called on the calling thread while the workers start (reading
  // the input meanwhile); it answers the count of requests, which replaces
  // RunOnWorkers' own.
  std::function<size_t()> prepare;
  // Optional, on the worker's thread: on the first request each worker
  // started in a slot is sent.
  std::function<void(size_t slot, WorkerMessage* request)> firstRequest;
  // Whether a worker with no request left stays to convert bands of the
  // documents the others share (messageShareDocument) until every request
  // is answered: the last frames of a sequence are then converted by all.
  bool shareDocuments = false;
};

// Starts up to `workers` workers with `workerArguments` and answers one
// result per request. The run has `workers` cores: a worker that asks for
// cores while it works gets a fair share of those no slot holds, as when
// there are fewer requests left than workers. Once Ctrl-C is pressed no
// request is sent any more, and every worker is told to cancel the one it
// is running; what was not answered then stays unanswered.
std::vector<WorkResult> RunOnWorkers(const std::vector<std::string>& workerArguments, size_t workers, size_t count,
                                     const PoolCallbacks& callbacks, bool* cancelled);

// Workers are told to end as RunOnWorkers returns, and waited for here:
// before the program ends, so that none outlives it.
void AwaitEndingWorkers();
