// The pool over workers that are threads of this test speaking the
// workers' messages over socket pairs: a frame's document shared out in
// bands among the workers whose frames are done.
#include "worker_pool.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "worker_process.h"

namespace {

// What a fake worker does with a frame named in its request.
struct FramePlan {
  int32_t width = 8, height = 8;
  VRect rect{0, 0, 8, 8};
  // 0 leaves the size of the bands to the pool; otherwise the number of rows wanted in each band.
  int32_t bandRows = 0;
  bool offered = false;      // offered to the others once every other worker is idle
  bool helpersFail = false;  // bands converted by another worker than its own fail
};

struct Document {
  FramePlan plan;
  std::vector<uint8_t> bytes;
};

// Guards the plans, the documents, the converted bytes and the next handle, which the worker
// threads and the test share. The band counters are atomic instead, because a worker reads them
// while it waits without the lock.
std::mutex lock;
std::map<std::string, FramePlan> plans;
// The pointers lead to documents on the stack of ConvertFile, so an entry has to be gone before
// that call returns.
std::map<int64_t, Document*> documents;  // by the handle the fakes share them as
std::map<std::string, std::vector<uint8_t>> converted;
// Starts at 1 because block 0 in a band request tells a worker that the band is of its own
// document.
int64_t nextHandle = 1;
std::atomic<int> ownBands{0}, othersBands{0}, othersAnswered{0};

constexpr int32_t kPlanes = 3;

class SocketChannel : public ByteChannel {
 public:
  explicit SocketChannel(int fd) : fd_(fd) {}
  bool Read(void* bytes, size_t size) override {
    // A stream socket may deliver fewer bytes than asked for, so reading goes on until the size is
    // reached. The end of the stream and an error both give false, even after part of the bytes
    // has arrived.
    for (size_t done = 0; done < size;) {
      const ssize_t n = read(fd_, static_cast<char*>(bytes) + done, size - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool Write(const void* bytes, size_t size) override {
    for (size_t done = 0; done < size;) {
      // Without MSG_NOSIGNAL, writing to a socket whose other end has closed would raise SIGPIPE
      // and by default end the whole test process instead of returning an error.
      const ssize_t n = send(fd_, static_cast<const char*>(bytes) + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 protected:
  // Not closed by this class. Whoever uses the channel closes the descriptor: the worker's thread
  // for its end, FakeWorker for the other.
  int fd_;
};

// Each sample of the band's rectangle counted once more: a sample converted
// twice, or not at all, shows.
void Convert(uint8_t* rows, const BandRequest& band) {
  // The pointer is to the band's first row and the rectangle is relative to it. The width is that
  // of the full row, as it sets the distance from one row to the next. The band's height is not
  // read.
  for (int32_t y = band.rect.top; y < band.rect.bottom; ++y)
    for (int32_t x = band.rect.left; x < band.rect.right; ++x)
      for (int32_t p = 0; p < kPlanes; ++p) rows[(size_t(y) * band.width + x) * kPlanes + p]++;
}

WorkerMessage Reply(int32_t kind, const std::string& text = std::string()) {
  WorkerMessage reply;
  reply.kind = kind;
  reply.texts[0] = text;
  return reply;
}

// Plays a worker's whole part in one frame. A plain frame is converted at once. An offered one is
// first shared with the pool, which may then answer with bands of it to convert, one after
// another, until it says how the frame ended. The result is stored by name for the test to
// inspect.
WorkerMessage ConvertFile(ByteChannel* parent, const std::string& name) {
  Document document;
  int64_t handle = 0;
  {
    std::lock_guard<std::mutex> hold(lock);
    document.plan = plans.at(name);
    document.bytes.assign(size_t(document.plan.width) * document.plan.height * kPlanes, 0);
    handle = nextHandle++;
    documents[handle] = &document;
  }
  const FramePlan& plan = document.plan;
  WorkerMessage answer;
  if (plan.offered) {
    // Every other worker idle: the cores this one is granted are all of them.
    WorkerMessage ask = Reply(messageAskCores);
    // Asks again about every millisecond until it holds all 3 cores, which requires the other two
    // frames to be finished. After 5000 tries it makes the offer anyway, so a pool that never
    // grants them leads to a failed check, not to a hang.
    for (int i = 0; i < 5000; ++i) {
      if (!WriteMessage(parent, ask) || !ReadMessage(parent, &answer)) return Reply(messageFailed, "no parent");
      if (answer.numbers[0] >= 3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    WorkerMessage offer = Reply(messageShareDocument);
    // The handle and the byte count come first, then the size, depth and planes, the rectangle as
    // top, left, bottom, right, and the rows wanted per band.
    offer.numbers = {handle, int64_t(document.bytes.size()), plan.width, plan.height, 8, kPlanes,
                     plan.rect.top, plan.rect.left, plan.rect.bottom, plan.rect.right, plan.bandRows, 0};
    if (!WriteMessage(parent, offer) || !ReadMessage(parent, &answer)) return Reply(messageFailed, "no parent");
    while (answer.kind == messageConvertBand) {
      // Held until another worker has answered a band: bands are not all this one's, however fast.
      for (int i = 0; i < 2000 && ownBands == 0 && othersAnswered == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      BandRequest band;
      // Another worker's document would come with a handle other than 0, and converting it here
      // would write to the wrong bytes.
      const bool whole = ReadBandRequest(answer, &band) && band.block == 0;
      if (whole) Convert(document.bytes.data() + band.offset, band);
      ownBands++;
      if (!WriteMessage(parent, Reply(whole ? messageDone : messageFailed, "not its own band")) ||
          !ReadMessage(parent, &answer))
        return Reply(messageFailed, "no parent");
    }
  }
  // Other workers convert while holding this lock, so taking it waits for a band in progress, and
  // once the entry is erased no late request can find the document. The lock is declared after the
  // document and so is released before the document is destroyed.
  std::lock_guard<std::mutex> hold(lock);
  documents.erase(handle);
  // A first number of 0 in the answer means that no bands were made of the offer, so the worker
  // converts the frame itself, as it does one never offered. Only the width and rectangle are
  // filled in, being all that Convert reads.
  if (!plan.offered || answer.numbers[0] == 0) {
    BandRequest all;
    all.width = plan.width;
    all.rect = plan.rect;
    Convert(document.bytes.data(), all);
  } else if (answer.kind != messageBandsDone || answer.numbers[1] != frameDone) {
    return Reply(messageFailed, answer.texts[0]);
  }
  converted[name] = document.bytes;
  return Reply(messageDone);
}

// Runs on a helper's thread against a document that belongs to another. The lock is held
// throughout, so the owner cannot take the document away meanwhile. The owner converts its own
// bands without the lock, which relies on no two bands sharing bytes.
WorkerMessage ConvertOthersBand(const WorkerMessage& request) {
  BandRequest band;
  std::lock_guard<std::mutex> hold(lock);
  auto found = documents.find(request.numbers[8]);
  // Counted before the checks, so that a refused or failing band also ends the owner's wait.
  othersAnswered++;
  if (!ReadBandRequest(request, &band) || found == documents.end() ||
      band.blockSize != found->second->bytes.size())
    return Reply(messageFailed, "a band of no document");
  if (found->second->plan.helpersFail) return Reply(messageFailed, "a band went wrong");
  Convert(found->second->bytes.data() + band.offset, band);
  othersBands++;
  return Reply(messageDone);
}

void RunFakeWorker(int fd) {
  SocketChannel parent(fd);
  WorkerMessage request;
  // The ready message comes first, unasked. After that each request gets one final reply, though
  // ConvertFile may exchange further messages with the pool before it. The loop ends when the
  // other side shuts down or a write fails.
  bool talking = WriteMessage(&parent, Reply(messageReady));
  while (talking && ReadMessage(&parent, &request)) {
    WorkerMessage reply = request.kind == messageConvertFile   ? ConvertFile(&parent, request.texts[0])
                          : request.kind == messageConvertBand ? ConvertOthersBand(request)
                                                               : Reply(messageFailed, "unknown");
    talking = WriteMessage(&parent, reply);
  }
  close(fd);
}

class FakeWorker : public WorkerProcess, public SocketChannel {
 public:
  FakeWorker(int ours, int theirs) : SocketChannel(ours), thread_(RunFakeWorker, theirs) {}
  // The order matters: shutting down the sending side makes the worker's next read fail, which
  // lets its loop end and the join return. Joining first could wait forever, and closing the
  // descriptor comes last because the worker may still be writing to it.
  ~FakeWorker() override {
    EndInput();
    thread_.join();
    close(fd_);
  }
  // Closes the sending direction only, so replies already on their way can still be read.
  void EndInput() override { shutdown(fd_, SHUT_WR); }
  bool Read(void* bytes, size_t size) override { return SocketChannel::Read(bytes, size); }
  bool Write(const void* bytes, size_t size) override { return SocketChannel::Write(bytes, size); }
  int64_t Share(SharedBlock*) override { return 0; }
  // The fakes are threads of one process, so a handle is just a key of the shared map and means
  // the same to each of them.
  int64_t ShareFrom(WorkerProcess*, int64_t handle) override { return handle; }

 private:
  std::thread thread_;
};

class FakeSignal : public CancelSignal {
 public:
  void Raise() override {}
  std::string Token() const override { return "0"; }
};

// Two small frames and one of `big` on three workers: each takes one.
std::vector<WorkResult> RunThree(const FramePlan& big) {
  {
    // The lock is released before the workers start, as they need it to look up their plans. The
    // documents are not cleared here: the tests expect each run to leave that map empty.
    std::lock_guard<std::mutex> hold(lock);
    plans = {{"small", FramePlan()}, {"big", big}};
    converted.clear();
  }
  ownBands = 0;
  othersBands = 0;
  othersAnswered = 0;
  const std::vector<std::string> names = {"small", "small", "big"};
  PoolCallbacks callbacks;
  callbacks.makeRequest = [&](size_t i, WorkerProcess*) {
    WorkerMessage request = Reply(messageConvertFile, names[i]);
    return request;
  };
  callbacks.takeReply = [](size_t, WorkerMessage*) {};
  callbacks.onFailure = [](size_t, const std::string&) {};
  callbacks.onProgress = [](size_t, size_t) {};
  callbacks.shareDocuments = true;
  bool cancelled = false;
  // As many workers as frames, so the two with small frames are soon idle and can help with the
  // third.
  std::vector<WorkResult> results = RunOnWorkers({"worker", "module", "1"}, 3, names.size(), callbacks, &cancelled);
  AwaitEndingWorkers();
  EXPECT_FALSE(cancelled);
  return results;
}

TEST(WorkerPool, TheLastFrameIsConvertedInBandsByEveryWorker) {
  struct Case {
    const char* what;
    int32_t width, height;
    VRect rect;
    int32_t bandRows;
    // Bands expected from both sides together. 21 rows in bands of 5 make four full bands and one
    // of a single row, thus 5; with 3 workers and no size given it is 3, and 0 where the image is
    // not cut.
    int bands;
  };
  const Case cases[] = {
      {"the whole image, a band for each worker", 40, 90, {0, 0, 90, 40}, 0, 3},
      {"a rectangle whose edges cut rows and columns", 41, 97, {7, 3, 88, 31}, 0, 3},
      {"bands of --band-rows, the last one shorter", 40, 30, {2, 1, 23, 9}, 5, 5},
      {"too few rows to cut: converted whole by its own worker", 40, 16, {0, 0, 16, 40}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FramePlan big;
    big.width = c.width;
    big.height = c.height;
    big.rect = c.rect;
    big.bandRows = c.bandRows;
    big.offered = true;
    const std::vector<WorkResult> results = RunThree(big);
    for (const WorkResult& result : results) {
      EXPECT_TRUE(result.answered);
      EXPECT_EQ(result.outcome, frameDone) << result.message;
    }
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_TRUE(documents.empty());
    ASSERT_EQ(converted.count("big"), 1u);
    const std::vector<uint8_t>& bytes = converted["big"];
    // Convert adds one to each sample it covers, so 2 means overlapping bands, 0 inside the
    // rectangle a gap, and 1 outside it a band that reached too far. Errors are summed so that one
    // bad band does not print thousands of failures.
    size_t wrong = 0;
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        const bool inside = y >= c.rect.top && y < c.rect.bottom && x >= c.rect.left && x < c.rect.right;
        for (int32_t p = 0; p < kPlanes; ++p)
          wrong += bytes[(size_t(y) * c.width + x) * kPlanes + p] != (inside ? 1 : 0);
      }
    EXPECT_EQ(wrong, 0u) << "samples converted other than once inside the rectangle, or at all outside it";
    EXPECT_EQ(ownBands + othersBands, c.bands);
    if (c.bands > 0) {
      // The owner's wait leaves the first band to another worker, and that worker in turn cannot
      // have taken them all.
      EXPECT_GE(ownBands.load(), 1);
      EXPECT_GE(othersBands.load(), 1) << "no band was converted by another worker";
    }
  }
}

TEST(WorkerPool, ABandThatFailsFailsItsFrameAloneWithItsReason) {
  FramePlan big;
  big.width = 40;
  big.height = 90;
  big.rect = VRect{0, 0, 90, 40};
  big.offered = true;
  // Only bands converted by another worker fail; the owner's own still succeed, so a single bad
  // band has to be enough to fail the frame.
  big.helpersFail = true;
  const std::vector<WorkResult> results = RunThree(big);
  ASSERT_EQ(results.size(), 3u);
  for (size_t i : {0, 1}) EXPECT_EQ(results[i].outcome, frameDone) << results[i].message;
  // A failed frame still counts as answered, since its worker did reply.
  EXPECT_TRUE(results[2].answered);
  EXPECT_EQ(results[2].outcome, frameFailed);
  // The reason starts in the helper's reply, and the owner repeats the text the pool gives it, so
  // it must arrive here unchanged.
  EXPECT_EQ(results[2].message, "a band went wrong");
  std::lock_guard<std::mutex> hold(lock);
  // The owner returns its failure before storing the bytes, so a partly converted document is not
  // recorded, yet its entry among the shared documents is removed.
  EXPECT_EQ(converted.count("big"), 0u);
  EXPECT_TRUE(documents.empty());
}

}  // namespace

// Stands outside the unnamed namespace so that the pool's code can link to it. The command line is
// ignored: instead of a process, a thread is started on one end of a socket pair while the pool
// talks over the other.
std::unique_ptr<WorkerProcess> StartWorker(const std::vector<std::string>&, std::string*) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return nullptr;
  return std::make_unique<FakeWorker>(ends[0], ends[1]);
}

std::unique_ptr<CancelSignal> MakeCancelSignal(std::string*) { return std::make_unique<FakeSignal>(); }
