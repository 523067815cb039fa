#include "worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "console_progress.h"
#include "run_outcome.h"
#include "worker_process.h"

namespace {

struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<WorkResult> results;
  std::vector<size_t> newFailures;
  size_t answered = 0;  // requests done or failed
  size_t running = 0;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  bool ready = true;  // the count of requests is known
  std::string startError;
  // The run's cores, and those each slot holds: one until it has no more
  // requests to take, and what its request was granted of the idle ones.
  size_t cores = 1;
  std::vector<size_t> held;
};

int64_t GrantCores(Shared* shared, size_t slot) {
  std::lock_guard<std::mutex> hold(shared->lock);
  shared->held[slot] = CoresGranted(shared->cores, shared->held, slot);
  return static_cast<int64_t>(shared->held[slot]);
}

void HoldCores(Shared* shared, size_t slot, size_t cores) {
  std::lock_guard<std::mutex> hold(shared->lock);
  shared->held[slot] = cores;
}

void Record(Shared* shared, size_t index, FrameOutcome outcome, const std::string& message) {
  std::lock_guard<std::mutex> hold(shared->lock);
  WorkResult& result = shared->results[index];
  result.answered = true;
  result.outcome = outcome;
  result.message = message;
  // Progress shows work done: a request cancelled by Ctrl-C is not.
  if (outcome != frameCancelled) shared->answered++;
  if (outcome == frameFailed) shared->newFailures.push_back(index);
  shared->changed.notify_all();
}

// Workers told to end, not yet waited for: a Wine process takes tens of
// milliseconds to end, which the run need not wait for until its last.
std::mutex endingLock;
std::vector<std::unique_ptr<WorkerProcess>> ending;

void LetEnd(std::unique_ptr<WorkerProcess> worker) {
  if (!worker) return;
  worker->EndInput();
  std::lock_guard<std::mutex> hold(endingLock);
  ending.push_back(std::move(worker));
}

void WorkerThread(Shared* shared, const std::vector<std::string>& arguments, const PoolCallbacks& callbacks,
                  size_t slot) {
  std::unique_ptr<WorkerProcess> worker;
  constexpr size_t kNone = SIZE_MAX;
  size_t sent = kNone;  // the request the worker holds, not yet answered
  bool fresh = false;
  auto send = [&](size_t index) {
    WorkerMessage request = callbacks.makeRequest(index, worker.get());
    if (fresh && callbacks.firstRequest) callbacks.firstRequest(slot, &request);
    fresh = false;
    if (WriteMessage(worker.get(), request)) return true;
    // The worker ended under it; a fresh one takes the next request.
    worker.reset();
    Record(shared, index, frameFailed, "the worker converting it ended unexpectedly");
    return false;
  };
  while (true) {
    if (sent == kNone) {
      if (shared->stop.load()) break;
      if (!worker) {
        std::string message;
        fresh = true;
        worker = StartWorker(arguments, &message);
        WorkerMessage ready;
        if (worker && (!ReadMessage(worker.get(), &ready) || ready.kind != messageReady)) {
          worker.reset();
          message = "a worker ended as it started";
        }
        if (!worker) {
          std::lock_guard<std::mutex> hold(shared->lock);
          shared->startError = message;
          break;
        }
      }
      {
        std::unique_lock<std::mutex> hold(shared->lock);
        shared->changed.wait(hold, [shared] { return shared->ready; });
      }
      size_t index = shared->next.fetch_add(1);
      if (index >= shared->results.size()) break;
      if (!send(index)) continue;
      sent = index;
    }
    const size_t index = sent;
    sent = kNone;
    WorkerMessage reply;
    bool heard = ReadMessage(worker.get(), &reply);
    while (heard && reply.kind == messageAskCores) {
      WorkerMessage cores;
      cores.kind = messageCores;
      cores.numbers[0] = GrantCores(shared, slot);
      heard = WriteMessage(worker.get(), cores) && ReadMessage(worker.get(), &reply);
    }
    HoldCores(shared, slot, 1);
    if (!heard) {
      worker.reset();
      Record(shared, index, frameFailed, "the worker converting it ended unexpectedly");
      continue;
    }
    // The reply is taken before the next request is made: making a band's
    // waits for its rows to be read, and the band just done is to be
    // written meanwhile. Taking a reply costs next to nothing.
    if (reply.kind == messageDone) callbacks.takeReply(index, &reply);
    if (reply.kind == messageDone && !shared->stop.load()) {
      size_t following = shared->next.fetch_add(1);
      if (following < shared->results.size() && send(following)) sent = following;
    }
    if (reply.kind == messageDone) {
      Record(shared, index, frameDone, std::string());
    } else {
      Record(shared, index, reply.kind == messageCancelled ? frameCancelled : frameFailed, reply.texts[0]);
    }
  }
  LetEnd(std::move(worker));
  std::lock_guard<std::mutex> hold(shared->lock);
  shared->held[slot] = 0;
  shared->running--;
  shared->changed.notify_all();
}

}  // namespace

std::vector<WorkResult> RunOnWorkers(const std::vector<std::string>& workerArguments, size_t workers, size_t count,
                                     const PoolCallbacks& callbacks, bool* cancelled) {
  Shared shared;
  shared.results.resize(count);
  *cancelled = false;
  std::string message;
  std::unique_ptr<CancelSignal> signal = MakeCancelSignal(&message);
  if (!signal) {
    if (callbacks.prepare) shared.results.resize(callbacks.prepare());
    for (WorkResult& result : shared.results) result.message = message;
    return shared.results;
  }
  std::vector<std::string> arguments = workerArguments;
  arguments.insert(arguments.begin() + 2, signal->Token());

  shared.cores = std::max<size_t>(1, workers);
  if (!callbacks.prepare) workers = std::min(workers, count);
  workers = std::max<size_t>(1, workers);
  shared.held.assign(workers, 1);
  shared.running = workers;
  shared.ready = !callbacks.prepare;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers; ++i)
    threads.emplace_back(WorkerThread, &shared, std::cref(arguments), std::cref(callbacks), i);
  if (callbacks.prepare) {
    count = callbacks.prepare();
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.results.resize(count);
    shared.ready = true;
    shared.changed.notify_all();
  }

  std::unique_lock<std::mutex> hold(shared.lock);
  size_t shown = SIZE_MAX;
  while (true) {
    if (!*cancelled && RunCancelled()) {
      *cancelled = true;
      shared.stop.store(true);
      signal->Raise();
    }
    // Messages from this thread only, so they never cut into the bar.
    for (size_t index : shared.newFailures) {
      std::string text = shared.results[index].message;
      hold.unlock();
      callbacks.onFailure(index, text);
      hold.lock();
    }
    shared.newFailures.clear();
    if (shared.answered != shown) {
      shown = shared.answered;
      size_t answered = shown;
      hold.unlock();
      callbacks.onProgress(answered, count);
      hold.lock();
    }
    if (shared.running == 0) break;
    shared.changed.wait_for(hold, std::chrono::milliseconds(100));
  }
  hold.unlock();
  for (std::thread& thread : threads) thread.join();
  for (WorkResult& result : shared.results)
    if (!result.answered && !*cancelled)
      result.message = shared.startError.empty() ? "no worker was left to convert it" : shared.startError;
  return shared.results;
}

void AwaitEndingWorkers() {
  std::vector<std::unique_ptr<WorkerProcess>> workers;
  {
    std::lock_guard<std::mutex> hold(endingLock);
    workers.swap(ending);
  }
  workers.clear();
}
