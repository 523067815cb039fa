#include "worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "console_progress.h"
#include "image_bands.h"
#include "run_outcome.h"
#include "worker_process.h"

namespace {

// Below this many rows a band's run costs more than sharing it saves.
constexpr int32_t kMinimumSharedRows = 16;

// A document a worker has read and shares out in bands, converted by
// itself and by the workers with no request left, before it writes it.
struct SharedDocument {
  WorkerProcess* owner = nullptr;
  int64_t handle = 0;  // its mapping, as the owner knows it
  uint64_t size = 0;
  DocumentPixels shape;
  std::vector<ImageBand> bands;
  size_t next = 0;      // bands handed out
  size_t done = 0;      // bands answered
  bool closed = false;  // none handed out any more: one failed, or Ctrl-C
  FrameOutcome outcome = frameDone;
  std::string failure;
};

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
  bool shareDocuments = false;
  std::vector<std::shared_ptr<SharedDocument>> documents;
  size_t helping = 0;  // slots with no request left, converting others' bands
  // The requests answered or offered already, and how many: the others may yet offer their document.
  std::vector<bool> offered;
  size_t pastOffers = 0;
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

// Under the lock.
void PassOffer(Shared* shared, size_t index) {
  if (shared->offered[index]) return;
  shared->offered[index] = true;
  shared->pastOffers++;
  shared->changed.notify_all();
}

void Record(Shared* shared, size_t index, FrameOutcome outcome, const std::string& message) {
  std::lock_guard<std::mutex> hold(shared->lock);
  WorkResult& result = shared->results[index];
  result.answered = true;
  result.outcome = outcome;
  result.message = message;
  PassOffer(shared, index);
  // Progress shows work done: a request cancelled by Ctrl-C is not.
  if (outcome != frameCancelled) shared->answered++;
  if (outcome == frameFailed) shared->newFailures.push_back(index);
  shared->changed.notify_all();
}

// The document a worker offers, when it holds together: null if not.
std::shared_ptr<SharedDocument> OfferedDocument(const WorkerMessage& offer) {
  const auto& n = offer.numbers;
  if (n[2] < 1 || n[3] < 1 || n[2] > INT32_MAX || n[3] > INT32_MAX || (n[4] != 8 && n[4] != 16 && n[4] != 32) ||
      n[5] < 1 || n[5] > 4 || n[1] < 0 || n[10] < 0 || n[10] > INT32_MAX)
    return nullptr;
  auto document = std::make_shared<SharedDocument>();
  document->handle = n[0];
  document->size = static_cast<uint64_t>(n[1]);
  DocumentPixels& shape = document->shape;
  shape.width = static_cast<int32_t>(n[2]);
  shape.height = static_cast<int32_t>(n[3]);
  shape.depth = static_cast<int32_t>(n[4]);
  shape.planes = static_cast<int32_t>(n[5]);
  const uint64_t row = uint64_t(shape.width) * uint64_t(shape.planes) * uint64_t(BytesPerSample(shape.depth));
  if (uint64_t(shape.height) > document->size / row) return nullptr;
  for (size_t i = 6; i < 10; ++i)
    if (n[i] < 0 || n[i] > INT32_MAX) return nullptr;
  const VRect rect{int32_t(n[6]), int32_t(n[7]), int32_t(n[8]), int32_t(n[9])};
  if (rect.top > rect.bottom || rect.left > rect.right || rect.bottom > shape.height || rect.right > shape.width)
    return nullptr;
  document->bands.push_back(ImageBand{0, 0, rect});  // the whole rectangle, until cut
  return document;
}

BandRequest BandOf(const SharedDocument& document, size_t i) {
  const ImageBand& band = document.bands[i];
  BandRequest request;
  request.width = document.shape.width;
  request.height = band.bottom - band.top;
  request.depth = document.shape.depth;
  request.planes = document.shape.planes;
  request.rect = band.filterRect;
  request.blockSize = document.size;
  request.offset = BandOffset(document.shape, band);
  return request;
}

void NoteBand(SharedDocument* document, FrameOutcome outcome, const std::string& why) {
  document->done++;
  if (outcome == frameDone || document->outcome != frameDone) return;
  document->outcome = outcome;
  document->failure = why;
  document->closed = true;
}

FrameOutcome OutcomeOf(const WorkerMessage& reply) {
  return reply.kind == messageDone ? frameDone : reply.kind == messageCancelled ? frameCancelled : frameFailed;
}

// The worker in `slot` offers the document of request `index`: cut into
// bands for the cores it is granted, those no slot holds, as far as there
// are workers with no request left to take them. It converts the first band
// and any left when it is done; those workers the others. False when the
// worker is gone.
bool ShareDocument(Shared* shared, size_t slot, size_t index, WorkerProcess* worker, const WorkerMessage& offer) {
  std::shared_ptr<SharedDocument> document = shared->shareDocuments ? OfferedDocument(offer) : nullptr;
  WorkerMessage finished;
  finished.kind = messageBandsDone;
  std::unique_lock<std::mutex> hold(shared->lock);
  // Those waiting for bands wait no longer for this request's, once they are out.
  PassOffer(shared, index);
  const size_t granted =
      document ? std::min(CoresGranted(shared->cores, shared->held, slot), shared->helping + 1) : size_t(1);
  if (granted >= 2) {
    shared->held[slot] = granted;
    const VRect rect = document->bands.front().filterRect;
    const int32_t rows = offer.numbers[10] > 0 ? static_cast<int32_t>(offer.numbers[10])
                                               : BandRowsFor(rect, static_cast<int32_t>(granted), kMinimumSharedRows);
    document->bands = SplitIntoBands(rect, rows);
  }
  if (granted < 2 || document->bands.size() < 2) {
    hold.unlock();
    return WriteMessage(worker, finished);
  }
  document->owner = worker;
  document->next = 1;
  shared->documents.push_back(document);
  shared->changed.notify_all();
  bool talking = true;
  for (size_t own = 0;;) {
    hold.unlock();
    WorkerMessage request = BandMessage(BandOf(*document, own)), reply;
    talking = WriteMessage(worker, request) && ReadMessage(worker, &reply);
    hold.lock();
    if (!talking) reply.texts[0] = "the worker converting it ended unexpectedly";
    NoteBand(document.get(), talking ? OutcomeOf(reply) : frameFailed, reply.texts[0]);
    shared->changed.notify_all();
    if (shared->stop.load()) document->closed = true;
    if (document->closed || document->next >= document->bands.size()) break;
    own = document->next++;
  }
  // The memory is the worker's: it waits for the others' bands before it writes.
  document->closed = true;
  shared->changed.wait(hold, [&] { return document->done == document->next; });
  auto& documents = shared->documents;
  documents.erase(std::find(documents.begin(), documents.end(), document));
  if (document->outcome == frameDone && shared->stop.load()) {
    document->outcome = frameCancelled;
    document->failure = "cancelled";
  }
  hold.unlock();
  finished.numbers[0] = 1;
  finished.numbers[1] = document->outcome;
  finished.texts[0] = document->failure;
  return talking && WriteMessage(worker, finished);
}

// A slot with no request left converts bands of the documents others share,
// while any may still be offered. False when its worker is gone.
bool HelpOthers(Shared* shared, size_t slot, WorkerProcess* worker) {
  std::unique_lock<std::mutex> hold(shared->lock);
  // At once: cores seen idle are those of slots that take bands.
  shared->held[slot] = 0;
  shared->helping++;
  struct Leaving {
    Shared* shared;
    ~Leaving() { shared->helping--; }  // under the lock, as every return holds it
  } leaving{shared};
  while (true) {
    std::shared_ptr<SharedDocument> document;
    shared->changed.wait(hold, [&] {
      for (const auto& d : shared->documents)
        if (!d->closed && d->next < d->bands.size()) document = d;
      return document || shared->stop.load() || shared->pastOffers == shared->offered.size();
    });
    if (!document) return true;
    const size_t i = document->next++;
    hold.unlock();
    BandRequest request = BandOf(*document, i);
    request.block = worker->ShareFrom(document->owner, document->handle);
    WorkerMessage reply;
    const bool talking =
        request.block != 0 && WriteMessage(worker, BandMessage(request)) && ReadMessage(worker, &reply);
    hold.lock();
    if (!talking)
      reply.texts[0] = request.block == 0 ? "its document could not be shared with another worker"
                                          : "a worker converting a band of it ended unexpectedly";
    NoteBand(document.get(), talking ? OutcomeOf(reply) : frameFailed, reply.texts[0]);
    shared->changed.notify_all();
    if (!talking && request.block != 0) return false;
  }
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
      if (index >= shared->results.size()) {
        if (shared->shareDocuments && !HelpOthers(shared, slot, worker.get())) worker.reset();
        break;
      }
      if (!send(index)) continue;
      sent = index;
    }
    const size_t index = sent;
    sent = kNone;
    WorkerMessage reply;
    bool heard = ReadMessage(worker.get(), &reply);
    while (heard && (reply.kind == messageAskCores || reply.kind == messageShareDocument)) {
      if (reply.kind == messageShareDocument) {
        heard = ShareDocument(shared, slot, index, worker.get(), reply) && ReadMessage(worker.get(), &reply);
        continue;
      }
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
  shared.shareDocuments = callbacks.shareDocuments;
  shared.offered.assign(count, false);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers; ++i)
    threads.emplace_back(WorkerThread, &shared, std::cref(arguments), std::cref(callbacks), i);
  if (callbacks.prepare) {
    count = callbacks.prepare();
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.results.resize(count);
    shared.offered.resize(count, false);
    shared.ready = true;
    shared.changed.notify_all();
  }

  std::unique_lock<std::mutex> hold(shared.lock);
  size_t shown = SIZE_MAX;
  while (true) {
    if (!*cancelled && RunCancelled()) {
      *cancelled = true;
      shared.stop.store(true);
      shared.changed.notify_all();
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
