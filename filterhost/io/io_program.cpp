// filterhost-io: every image file filterhost reads or writes, in a native
// process beside filterhost.exe, which hosts the plug-in under Wine and
// never opens an image file itself.
//
//   filterhost-io serve [RUN-FOLDER]
//   filterhost-io standby RUN-FOLDER [--ticket NAME]... [-- ARGUMENTS...]
//
// serve answers the requests of io_protocol.h on standard input (a socket,
// both ways) until its end of file, the end of the program that started it.
// A frame's document lives in memory both map: samples cross once, in the
// document's own layout. RUN-FOLDER is the launcher's: a "cancel" file there
// vetoes replacing an output, as Ctrl-C does in filterhost.exe.
//
// standby is started by the launcher before Wine, so that OpenImageIO loads
// (most of half a second) while Wine starts. It waits on a loopback port for
// filterhost.exe, which finds the port and a secret in RUN-FOLDER/io-standby
// (the folder is the user's alone), and serves the first connection that
// gives the secret as serve serves its standard input. Its standard input
// is the launcher's pipe (or, for a sequence's workers, their main
// process's connection): at its end, nobody is coming. NAME is the ticket's
// in RUN-FOLDER (io-standby when none is given). Given several, one for each
// worker, or asked by a sequence's main process to wait for its workers
// instead, it serves each connection in a process forked for it, once
// OpenImageIO's libraries are loaded here. ARGUMENTS are the
// run's: OpenImageIO is loaded ahead only when one names a file of its. No
// thread starts while it loads (glibc holds the loader's lock), so a run of
// our own formats alone would wait for it to no purpose.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "every_byte.h"
#include "external_program.h"
#include "image_files.h"
#include "io_protocol.h"
#include "safe_files.h"
#include "sample_maps.h"

namespace {

// ---- the connection ------------------------------------------------------

// Whether a read or write that moved nothing is worth again: standard input
// and output may be a non-blocking socket from Wine, waited on here.
bool TryAgain(int fd, short events) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd wait = {fd, events, 0};
  poll(&wait, 1, -1);
  return true;
}

bool ReadAll(void* bytes, size_t size) {
  return MoveEveryByte(size, [&](size_t done, size_t left) -> int64_t {
    const ssize_t n = read(0, static_cast<char*>(bytes) + done, left);
    return n > 0 ? n : n < 0 && TryAgain(0, POLLIN) ? 0 : -1;
  });
}

std::mutex sendLock;

void Send(const IoMessage& answer) {
  const std::string bytes = EncodeIoMessage(answer);
  std::lock_guard<std::mutex> hold(sendLock);
  // A failure is the client gone; its end of file ends us.
  MoveEveryByte(bytes.size(), [&](size_t done, size_t left) -> int64_t {
    const ssize_t n = write(1, bytes.data() + done, left);
    return n > 0 ? n : n < 0 && TryAgain(1, POLLOUT) ? 0 : -1;
  });
}

// ---- frames --------------------------------------------------------------

struct Mapping {
  std::string path;
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  ~Mapping() {
    if (bytes != nullptr) munmap(bytes, size);
    if (!path.empty()) unlink(path.c_str());
  }
};

struct Frame {
  ImageRowReader reader;
  bool fromFile = true;  // else a document made here, with no file behind it
  std::unique_ptr<Mapping> mapping;
  DocumentPixels document;
  std::atomic<int32_t> stored{0};  // document rows made from the file's
  ImageRowWriter writer;
  bool writing = false;
  // Held while the writer begins or finishes, so that the end of the
  // connection may take its temporary file away in between.
  std::mutex outputLock;
  VRect rect{0, 0, 0, 0};
  uint64_t clipped = 0;
  // How the puts count clipped samples, for the later parts' too.
  bool countClipped = false;
  long long black = 0, white = 0;
  // Later parts of the same file written into this one's output.
  std::vector<std::shared_ptr<Frame>> later;
  bool isLaterPart = false;  // written from another frame's output, with its own samples
  size_t droppedBytes = 0;   // of its file's samples, given back as their rows were stored
};

// The file's samples, as their rows reach the document, where nothing
// reads them again: the writer maps without them, and a 32-bit document
// counts no clipped sample. A 4K plate's are 53 MB, the peak's largest
// share after the document, while the first rows are already being
// written. Held by its caller: `frame->outputLock`.
void DropFileSamplesWhenDone(Frame* frame) {
  if (!frame->fromFile || !frame->writing || frame->isLaterPart || frame->document.depth != 32 ||
      frame->writer.UsesSourceSamples())
    return;
  FileSamples& samples = frame->reader.File().samples;
  if (frame->stored.load() == frame->document.height) {
    SampleVector<uint16_t>().swap(samples.integers);
    SampleVector<float>().swap(samples.floats);
    return;
  }
  // The pages of the rows stored go back; those rows are never read again.
  const size_t rowBytes = static_cast<size_t>(samples.width) * samples.planes *
                          (samples.integers.empty() ? sizeof(float) : sizeof(uint16_t));
  uint8_t* first = samples.integers.empty() ? reinterpret_cast<uint8_t*>(samples.floats.data())
                                            : reinterpret_cast<uint8_t*>(samples.integers.data());
  if (first == nullptr) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(first) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(first) + rowBytes * frame->stored.load()) / page * page;
  if (end > begin + frame->droppedBytes) {
    madvise(reinterpret_cast<void*>(begin + frame->droppedBytes), end - begin - frame->droppedBytes, MADV_DONTNEED);
    frame->droppedBytes = end - begin;
  }
}

std::mutex framesLock;
std::map<std::string, std::shared_ptr<Frame>> frames;

std::shared_ptr<Frame> FindFrame(const std::string& id) {
  std::lock_guard<std::mutex> hold(framesLock);
  auto found = frames.find(id);
  return found == frames.end() ? nullptr : found->second;
}

std::string runFolder;
// Once the client has gone, no output of its is to replace OUT: the client
// never learns of it, and the launcher may already have said "cancelled"
// and removed the run folder with its cancel file.
std::atomic<bool> clientGone{false};
bool Cancelled() {
  struct stat info;
  return clientGone.load() || (!runFolder.empty() && stat((runFolder + "/cancel").c_str(), &info) == 0);
}

struct Answer {
  bool ok = true;
  IoMessage facts;
};

Answer Refuse(const std::string& why) {
  Answer a;
  a.ok = false;
  a.facts = {why};
  return a;
}

bool Number(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  return IoNumber(text, low, high, value);
}

Answer Open(const IoMessage& r) {
  int64_t part = 0;
  if ((r.size() != 4 && r.size() != 5) || (r.size() == 5 && !Number(r[4], 0, INT32_MAX, &part)))
    return Refuse("usage: open ID IN [PART]");
  auto frame = std::make_shared<Frame>();
  std::string message;
  if (!frame->reader.Open(r[3], &message, static_cast<int>(part))) return Refuse(message);
  const ImageFile& file = frame->reader.File();
  Answer a;
  a.facts.push_back("format " + file.format);
  a.facts.push_back(std::string("type ") + SampleTypeName(file.type));
  a.facts.push_back("size " + std::to_string(file.samples.width) + " " + std::to_string(file.samples.height) + " " +
                    std::to_string(file.samples.planes));
  a.facts.push_back(std::string("carried ") + (file.throughOpenImageIO ? "1" : "0"));
  for (const auto& field : file.header) a.facts.push_back("header " + field.first + " " + field.second);
  for (size_t n = 0; n < file.parts.size(); ++n)
    a.facts.push_back("part " + std::to_string(n) + (file.parts[n].colour ? " colour " : " other ") +
                      file.parts[n].name);
  if (!file.parts.empty()) a.facts.push_back("read " + std::to_string(file.part));
  std::lock_guard<std::mutex> hold(framesLock);
  frames[r[2]] = frame;
  return a;
}

Answer MapDocument(Frame* frame, int32_t width, int32_t height, int32_t planes, int32_t depth) {
  DocumentPixels& d = frame->document;
  d.width = width;
  d.height = height;
  d.depth = depth;
  d.planes = planes;
  auto mapping = std::make_unique<Mapping>();
  mapping->size = d.Bytes();
  std::string message;
  if (!CreateUniqueFile(MemoryFolder(), "filterhost-io-", ".document", &mapping->path, &message))
    return Refuse(message);
  const int fd = open(mapping->path.c_str(), O_RDWR | O_CLOEXEC);
  const bool sized = fd >= 0 && fchmod(fd, 0600) == 0 && ftruncate(fd, static_cast<off_t>(mapping->size)) == 0;
  void* bytes = sized ? mmap(nullptr, mapping->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  const int error = errno;
  if (fd >= 0) close(fd);
  if (bytes == MAP_FAILED)
    return Refuse("not enough memory for a " + std::to_string(d.width) + " x " + std::to_string(d.height) +
                  " document: " + std::strerror(error));
  mapping->bytes = static_cast<uint8_t*>(bytes);
  d.pixels = mapping->bytes;
  Answer a;
  a.facts.push_back("mapping " + std::to_string(mapping->size) + " " + mapping->path);
  frame->mapping = std::move(mapping);
  return a;
}

bool Depth(const std::string& text, int64_t* depth) {
  return Number(text, 8, 32, depth) && (*depth == 8 || *depth == 16 || *depth == 32);
}

Answer MakeDocumentMemory(const IoMessage& r) {
  int64_t depth = 0;
  std::shared_ptr<Frame> frame = r.size() == 5 ? FindFrame(r[2]) : nullptr;
  if (frame == nullptr || !frame->fromFile || frame->mapping || !Depth(r[3], &depth) ||
      (r[4] != "straight" && r[4] != "premultiplied"))
    return Refuse("usage: document ID 8|16|32 straight|premultiplied, once, of an open frame");
  FileSamples& samples = frame->reader.File().samples;
  // What the client takes the file's colour to be; its writer sees the same.
  samples.premultiplied = r[4] == "premultiplied";
  return MapDocument(frame.get(), samples.width, samples.height, samples.planes, static_cast<int32_t>(depth));
}

// A document with no file behind it, to be written.
Answer NewDocument(const IoMessage& r) {
  int64_t width = 0, height = 0, planes = 0, depth = 0;
  if (r.size() != 7 || !Number(r[3], 1, INT32_MAX, &width) || !Number(r[4], 1, INT32_MAX, &height) ||
      !Number(r[5], 1, 4, &planes) || !Depth(r[6], &depth))
    return Refuse("usage: new ID WIDTH HEIGHT PLANES 8|16|32");
  auto frame = std::make_shared<Frame>();
  frame->fromFile = false;
  Answer a = MapDocument(frame.get(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                         static_cast<int32_t>(planes), static_cast<int32_t>(depth));
  if (!a.ok) return a;
  std::lock_guard<std::mutex> hold(framesLock);
  frames[r[2]] = frame;
  return a;
}

Answer ReadRowsInto(const IoMessage& r) {
  int64_t bottom = 0;
  std::shared_ptr<Frame> frame = r.size() == 4 ? FindFrame(r[2]) : nullptr;
  if (frame == nullptr || !frame->fromFile || !frame->mapping || !Number(r[3], 0, INT32_MAX, &bottom))
    return Refuse("usage: rows ID BOTTOM, of a file's frame with its document");
  std::string message;
  if (!frame->reader.ReadRows(static_cast<int32_t>(bottom), &message)) return Refuse(message);
  const int32_t read = frame->reader.RowsRead();
  try {
    StoreDocumentRows(frame->reader.File().samples, frame->document.depth, frame->mapping->bytes,
                      static_cast<size_t>(frame->stored), static_cast<size_t>(read));
  } catch (const std::exception&) {
    return Refuse("not enough memory to map its samples");
  }
  frame->stored = read;
  std::unique_lock<std::mutex> hold(frame->outputLock, std::try_to_lock);
  // Else beginning or finishing the output, which sees to it.
  if (hold.owns_lock()) DropFileSamplesWhenDone(frame.get());
  Answer a;
  a.facts.push_back("rows " + std::to_string(read));
  return a;
}

Answer CreateOutput(const IoMessage& r) {
  std::shared_ptr<Frame> frame = r.size() >= 11 ? FindFrame(r[2]) : nullptr;
  ImageWriteOptions options;
  int64_t rect[4] = {0, 0, 0, 0};
  bool ok = frame != nullptr && frame->mapping && ParseSampleType(r[4], &options.type);
  for (int i = 0; ok && i < 4; ++i) ok = Number(r[7 + i], 0, INT32_MAX, &rect[i]);
  // Choices after the fixed words.
  std::vector<std::shared_ptr<Frame>> later;
  for (size_t i = 11; ok && i < r.size(); ++i) {
    if (r[i] == "rgb-only") {
      options.rgbOnly = true;
    } else if (r[i] == "part" && i + 2 < r.size()) {
      std::shared_ptr<Frame> part = FindFrame(r[i + 1]);
      ImageWritePart written;
      // A part of the same file, read whole into its document.
      ok = part != nullptr && part != frame && part->fromFile && part->mapping && frame->fromFile &&
           part->stored == part->document.height && part->reader.File().path == frame->reader.File().path &&
           ParseSampleType(r[i + 2], &written.type);
      if (ok) {
        part->isLaterPart = true;
        written.file = &part->reader.File();
        written.document = part->document;
        options.later.push_back(written);
        later.push_back(part);
      }
      i += 2;
    } else {
      ok = false;
    }
  }
  if (!ok)
    return Refuse("usage: create ID OUT TYPE TRANSFER COMPRESSION TOP LEFT BOTTOM RIGHT [rgb-only] "
                  "[part ID2 TYPE2]..., of a mapped frame and parts of its file read whole");
  options.haveType = true;
  options.source = frame->fromFile ? &frame->reader.File() : nullptr;
  options.transfer = r[5] == "log" ? transferLog : r[5] == "linear" ? transferLinear : transferKept;
  options.compression = r[6] == "-" ? std::string() : r[6];
  frame->rect = VRect{static_cast<int32_t>(rect[0]), static_cast<int32_t>(rect[1]), static_cast<int32_t>(rect[2]),
                      static_cast<int32_t>(rect[3])};
  frame->clipped = 0;
  std::string message;
  std::lock_guard<std::mutex> hold(frame->outputLock);
  if (!frame->writer.Begin(r[3], frame->document, options, &message)) return Refuse(r[3] + ": " + message);
  frame->later = std::move(later);
  frame->writing = true;
  DropFileSamplesWhenDone(frame.get());
  return Answer();
}

Answer PutRows(const IoMessage& r) {
  int64_t top = 0, bottom = 0, clip = 0, black = 0, white = 0;
  std::shared_ptr<Frame> frame = r.size() == 8 ? FindFrame(r[2]) : nullptr;
  if (frame == nullptr || !frame->writing || !Number(r[3], 0, frame->document.height, &top) ||
      !Number(r[4], top, frame->document.height, &bottom) || !Number(r[5], 0, 1, &clip) ||
      !Number(r[6], INT32_MIN, INT32_MAX, &black) || !Number(r[7], INT32_MIN, INT32_MAX, &white))
    return Refuse("usage: put ID TOP BOTTOM CLIP BLACK WHITE, of a frame being written");
  std::string message;
  if (!frame->writer.WriteRows(static_cast<size_t>(top), static_cast<size_t>(bottom), 0, &message))
    return Refuse(message);
  frame->countClipped = clip != 0;
  frame->black = black;
  frame->white = white;
  // What the run clipped of these rows, as its recorded points say.
  const FileSamples& before = frame->reader.File().samples;
  if (clip != 0 && frame->fromFile && frame->document.depth != 32) {
    VRect rect = frame->rect;
    rect.top = std::max<int32_t>(rect.top, static_cast<int32_t>(top));
    rect.bottom = std::min<int32_t>(rect.bottom, static_cast<int32_t>(bottom));
    if (rect.top < rect.bottom) frame->clipped += ClippedToRange(before, frame->document, rect, black, white);
  }
  return Answer();
}

Answer FinishOutput(const IoMessage& r) {
  std::shared_ptr<Frame> frame = r.size() == 3 ? FindFrame(r[2]) : nullptr;
  if (frame == nullptr || !frame->writing) return Refuse("usage: finish ID, of a frame being written");
  std::lock_guard<std::mutex> hold(frame->outputLock);
  frame->writing = false;
  ImageWriteReport report;
  std::string message;
  if (!frame->writer.Finish(&report, &message)) return Refuse(message);
  for (const std::shared_ptr<Frame>& part : frame->later) {
    if (!frame->countClipped || part->document.depth == 32) continue;
    VRect rect = frame->rect;
    rect.bottom = std::min(rect.bottom, part->document.height);
    rect.right = std::min(rect.right, part->document.width);
    if (rect.top < rect.bottom && rect.left < rect.right)
      frame->clipped += ClippedToRange(part->reader.File().samples, part->document, rect, frame->black, frame->white);
  }
  frame->later.clear();
  Answer a;
  a.facts.push_back("clipped " + std::to_string(report.clipped + frame->clipped));
  a.facts.push_back("nonfinite " + std::to_string(report.nonFinite));
  return a;
}

Answer Control(const IoMessage& r) {
  const std::string& command = r[1];
  if (command == "threads" && r.size() == 3) {
    int64_t n = 0;
    if (!Number(r[2], 0, 4096, &n)) return Refuse("threads N");
    LimitImageFileThreads(static_cast<int>(n));
    return Answer();
  }
  if (command == "limits" && r.size() == 2) {
    int threads = 0, exrThreads = 0;
    std::string message;
    if (!OpenImageIOThreads(&threads, &exrThreads, &message)) return Refuse(message);
    Answer a;
    a.facts = {"threads " + std::to_string(threads), "exr_threads " + std::to_string(exrThreads)};
    return a;
  }
  if (command == "writes" && r.size() == 3) {
    std::string message;
    if (WriterOf("x." + r[2]) != writerOpenImageIO || OpenImageIOWrites(r[2], &message)) return Answer();
    return Refuse(message.empty() ? "no writer knows ." + r[2] + " files" : message);
  }
  if (command == "mapped" && r.size() == 3) {
    std::shared_ptr<Frame> frame = FindFrame(r[2]);
    if (frame == nullptr || !frame->mapping) return Refuse("mapped ID, of a frame with its document");
    // Both have it mapped: the name is no longer needed, and no file outlives us.
    unlink(frame->mapping->path.c_str());
    frame->mapping->path.clear();
    return Answer();
  }
  if (command == "close" && r.size() == 3) {
    std::shared_ptr<Frame> frame;
    {
      std::lock_guard<std::mutex> hold(framesLock);
      auto found = frames.find(r[2]);
      if (found == frames.end()) return Answer();
      frame = std::move(found->second);
      frames.erase(found);
    }
    // Giving a large image's pages back takes a twentieth of a second, which
    // the client, ending or opening its next frame, need not wait for. An
    // unfinished output's temporary file, or a document file still named,
    // goes before the answer: a thread cut short at our end would leave it.
    const bool filesLeft = !frame->writer.TemporaryName().empty() || (frame->mapping && !frame->mapping->path.empty());
    if (!filesLeft) {
      try {
        std::thread([dropped = std::move(frame)]() mutable { dropped.reset(); }).detach();
      } catch (const std::system_error&) {
        // No thread to spare: here, then.
      }
    }
    return Answer();
  }
  if (command == "sample" && r.size() == 3) {
    std::string message;
    if (!WriteCineonSample(r[2], &message)) return Refuse(message);
    return Answer();
  }
  return Refuse("a request filterhost-io does not know: " + PrintableText(command, 40));
}

Answer Run(const IoMessage& r) {
  try {
    const std::string& command = r[1];
    if (command == "open") return Open(r);
    if (command == "document") return MakeDocumentMemory(r);
    if (command == "new") return NewDocument(r);
    if (command == "rows") return ReadRowsInto(r);
    if (command == "create") return CreateOutput(r);
    if (command == "put") return PutRows(r);
    if (command == "finish") return FinishOutput(r);
    return Control(r);
  } catch (const std::bad_alloc&) {  // an answer, whatever happened
    // Messages of reading name the file; those of writing are named by the client.
    const bool writing = r[1] == "create" || r[1] == "put" || r[1] == "finish";
    if (writing) return Refuse("not enough memory to write it");
    std::shared_ptr<Frame> frame = r.size() > 2 ? FindFrame(r[2]) : nullptr;
    const std::string path = r[1] == "open" && r.size() > 3 ? r[3]
                             : frame != nullptr && frame->fromFile ? frame->reader.File().path
                                                                   : std::string();
    return Refuse((path.empty() ? std::string() : path + ": ") + "not enough memory to read it");
  } catch (const std::exception& e) {
    return Refuse(std::string("failed: ") + e.what());
  }
}

void Reply(const IoMessage& request, const Answer& answer) {
  IoMessage reply = {request[0], answer.ok ? "ok" : "error"};
  reply.insert(reply.end(), answer.facts.begin(), answer.facts.end());
  Send(reply);
}

// A queue of requests run in order on a thread of its own.
struct Lane {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<IoMessage> waiting;
  bool ending = false;
  bool done = false;  // its thread has returned
  std::thread runner;
};

// Puts of one frame that follow on from each other are written in one call,
// held until there are enough rows, the last, or no more for a moment: an
// encoder compresses the chunks of one call on all its threads (OpenEXR's
// 32-row chunks of a band of 72 rows cost three times as much a row as
// those of 1000).
constexpr int64_t kRowsPerWrite = 512;
constexpr std::chrono::milliseconds kHoldFor{30};

bool IsPut(const IoMessage& request) { return request.size() == 8 && request[1] == "put"; }

// Reads of a frame's rows asked one after another are made one read, up to
// as many rows as a write: one call reads on all threads, and 72-row reads
// of a DPX cost three times as much a row.
bool IsRows(const IoMessage& request) { return request.size() == 4 && request[1] == "rows"; }
bool RowsFollowOn(const IoMessage& first, const IoMessage& next) {
  int64_t bottom = 0;
  std::shared_ptr<Frame> frame = FindFrame(first[2]);
  return IsRows(next) && next[2] == first[2] && frame != nullptr && Number(next[3], 0, INT32_MAX, &bottom) &&
         bottom - frame->stored <= kRowsPerWrite;
}

bool FollowsOn(const IoMessage& put, const IoMessage& next) {
  return IsPut(next) && next[2] == put[2] && next[3] == put[4] && next[5] == put[5] && next[6] == put[6] &&
         next[7] == put[7];
}

// Whether the held puts are worth a call now: rows for our own codecs at
// once, so that writing the file overlaps converting it.
bool ReadyToWrite(const std::vector<IoMessage>& held) {
  int64_t top = 0, bottom = 0;
  std::shared_ptr<Frame> frame = FindFrame(held.back()[2]);
  if (frame == nullptr || !frame->writer.BatchesRows() || !Number(held.front()[3], 0, INT32_MAX, &top) ||
      !Number(held.back()[4], 0, INT32_MAX, &bottom))
    return true;
  return bottom - top >= kRowsPerWrite || bottom >= frame->document.height;
}

void WriteHeld(std::vector<IoMessage>* held) {
  if (held->empty()) return;
  IoMessage merged = held->front();
  merged[4] = held->back()[4];
  const Answer answer = Run(merged);
  for (const IoMessage& each : *held) Reply(each, answer);
  held->clear();
}

void RunLaneUntilEnd(Lane* lane);

void RunLane(Lane* lane) {
  RunLaneUntilEnd(lane);
  std::lock_guard<std::mutex> hold(lane->lock);
  lane->done = true;
  lane->wake.notify_all();
}

void RunLaneUntilEnd(Lane* lane) {
  std::vector<IoMessage> held;
  for (;;) {
    IoMessage request;
    {
      std::unique_lock<std::mutex> hold(lane->lock);
      auto arrived = [&] { return lane->ending || !lane->waiting.empty(); };
      if (held.empty()) {
        lane->wake.wait(hold, arrived);
      } else if (!lane->wake.wait_for(hold, kHoldFor, arrived)) {
        hold.unlock();
        WriteHeld(&held);
        continue;
      }
      if (lane->ending) return;  // the client is gone: nobody waits for the rest
      request = std::move(lane->waiting.front());
      lane->waiting.pop_front();
    }
    if (IsRows(request)) {
      std::vector<IoMessage> taken = {std::move(request)};
      {
        std::lock_guard<std::mutex> hold(lane->lock);
        while (!lane->waiting.empty() && RowsFollowOn(taken.front(), lane->waiting.front())) {
          taken.push_back(std::move(lane->waiting.front()));
          lane->waiting.pop_front();
        }
      }
      IoMessage merged = taken.front();
      merged[3] = taken.back()[3];
      const Answer answer = Run(merged);
      for (const IoMessage& each : taken) Reply(each, answer);
      continue;
    }
    if (IsPut(request)) {
      if (!held.empty() && !FollowsOn(held.back(), request)) WriteHeld(&held);
      held.push_back(std::move(request));
      // With those already waiting: a call's chunks compress in parallel,
      // and a call with few of them leaves most of the encoder's threads idle.
      {
        std::lock_guard<std::mutex> hold(lane->lock);
        while (!lane->waiting.empty() && FollowsOn(held.back(), lane->waiting.front())) {
          held.push_back(std::move(lane->waiting.front()));
          lane->waiting.pop_front();
        }
      }
      if (ReadyToWrite(held)) WriteHeld(&held);
      continue;
    }
    WriteHeld(&held);
    Reply(request, Run(request));
  }
}

int Serve() {
  Lane lanes[2];
  for (Lane& lane : lanes) lane.runner = std::thread(RunLane, &lane);
  IoMessage request;
  while (ReadIoMessage(ReadAll, &request)) {
    if (request.size() < 2) {
      Send({request.empty() ? std::string() : request[0], "error", "a request needs a tag and a command"});
      continue;
    }
    const IoQueue queue = QueueOf(request[1]);
    if (queue == ioControl) {
      Reply(request, Run(request));
      continue;
    }
    Lane& lane = lanes[queue == ioReading ? 0 : 1];
    std::lock_guard<std::mutex> hold(lane.lock);
    lane.waiting.push_back(std::move(request));
    lane.wake.notify_one();
  }
  clientGone.store(true);
  for (Lane& lane : lanes) {
    {
      std::lock_guard<std::mutex> hold(lane.lock);
      lane.ending = true;
    }
    lane.wake.notify_one();
  }
  // Outputs not finished leave no temporary, documents no file, once their
  // lane lets go of them; a lane stuck in a read that never returns (a
  // FIFO nobody writes) does not keep us.
  {
    std::lock_guard<std::mutex> hold(framesLock);
    // Nobody will replace OUT now: their files go at once, even from under a
    // lane still writing them, which then fails to replace OUT.
    for (const auto& frame : frames) {
      // One beginning or finishing is left to its lane, which drops it next.
      std::unique_lock<std::mutex> hold(frame.second->outputLock, std::try_to_lock);
      const std::string temporary =
          hold.owns_lock() && frame.second->writing ? frame.second->writer.TemporaryName() : std::string();
      if (!temporary.empty()) unlink(temporary.c_str());
    }
    frames.clear();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (Lane& lane : lanes) {
    std::unique_lock<std::mutex> hold(lane.lock);
    lane.wake.wait_until(hold, deadline, [&] { return lane.done; });
    if (!lane.done) std::_Exit(0);
  }
  for (Lane& lane : lanes) lane.runner.join();
  // Nothing of the client's is left: it is told so now, not after this
  // process has given back its memory and unloaded OpenImageIO.
  shutdown(1, SHUT_RDWR);
  close(0);
  close(1);
  return 0;
}

// ---- standing by ---------------------------------------------------------

constexpr size_t kSecretBytes = 32;
constexpr int kMostWorkers = 1024;

bool SameSecret(const std::string& given, const std::string& secret) {
  if (given.size() != secret.size()) return false;
  unsigned char differ = 0;
  for (size_t i = 0; i < secret.size(); ++i) differ |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return differ == 0;
}

// The secret's line from a connection, or "" when it gives none soon: a
// stranger holding a connection open must not keep filterhost.exe out.
std::string SecretGiven(int connection) {
  timeval patience = {2, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::string line;
  char c = 0;
  const size_t longest = 2 * kSecretBytes + std::max(std::strlen(kDismissWord), std::strlen(kWorkersWord) + 4);
  while (line.size() <= longest && read(connection, &c, 1) == 1) {
    if (c == '\n') {
      timeval forever = {0, 0};
      setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
      return line;
    }
    line += c;
  }
  return std::string();
}

// Whether one of the run's arguments names a file OpenImageIO reads or writes.
bool NeedsOpenImageIO(const std::vector<std::string>& arguments) {
  for (const std::string& a : arguments) {
    const ImageFormat* format = FormatOf(a);
    if (format != nullptr && format->writer != writerOurs) return true;
  }
  return false;
}

// One ticket's waiting: its secret, and the port it names in its file.
struct Waiting {
  std::string ticket, secret;
  int listener = -1;
};

bool StartWaiting(const std::string& ticket, Waiting* waiting) {
  unsigned char random[kSecretBytes];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
  for (unsigned char b : random) {
    static const char digits[] = "0123456789abcdef";
    waiting->secret += digits[b >> 4];
    waiting->secret += digits[b & 15];
  }
  waiting->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (waiting->listener < 0 || bind(waiting->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(waiting->listener, 4) != 0 ||
      getsockname(waiting->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  // Whole or not there: written under another name, then renamed.
  const std::string draft = ticket + ".next";
  const std::string text = WaitingTicket(ntohs(address.sin_port), waiting->secret);
  const int fd = open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) close(fd);
  if (!written || rename(draft.c_str(), ticket.c_str()) != 0) {
    unlink(draft.c_str());
    return false;
  }
  waiting->ticket = ticket;
  return true;
}

void StopWaiting(Waiting* waiting) {
  if (waiting->listener < 0) return;
  close(waiting->listener);
  waiting->listener = -1;
  if (!waiting->ticket.empty()) unlink(waiting->ticket.c_str());
}

// The count of workers `given` asks tickets for with the secret, or 0.
int WorkersAsked(const std::string& given, const std::string& secret) {
  const std::string asked = secret + kWorkersWord;
  if (given.size() <= asked.size() || given.size() > asked.size() + 4 ||
      !SameSecret(given.substr(0, asked.size()), asked))
    return 0;
  int count = 0;
  for (size_t i = asked.size(); i < given.size(); ++i) {
    if (given[i] < '0' || given[i] > '9') return 0;
    count = count * 10 + (given[i] - '0');
  }
  return count <= kMostWorkers ? count : 0;
}

// Tells the connection it is taken.
bool SayReady(int connection) {
  static const char ready[] = "ready\n";
  return write(connection, ready, sizeof ready - 1) == static_cast<ssize_t>(sizeof ready - 1);
}

// Serves `connection` as serve serves its standard input; never returns.
[[noreturn]] void ServeTaken(int connection, const std::string& folder) {
  if (!SayReady(connection) || dup2(connection, 0) < 0 || dup2(connection, 1) < 0) std::_Exit(1);
  close(connection);
  runFolder = folder;
  // OpenImageIO may be loading still, and its libraries' threads are not
  // ours to end: nothing is to run their destructors.
  std::_Exit(Serve());
}

// With several tickets (a sequence's workers), each connection is served by
// a process forked for it once OpenImageIO is loaded: the run loads it once,
// not once a worker. The launcher's one ticket becomes that many when its
// starter asks for its workers'.
int Standby(const std::string& given, const std::vector<std::string>& ticketNames,
            const std::vector<std::string>& arguments) {
  char* real = realpath(given.c_str(), nullptr);
  const std::string folder = real != nullptr ? real : given;
  std::free(real);
  // As a program started for serve runs in a folder of its own: whatever a
  // library leaves where it runs goes with the run folder.
  if (chdir(folder.c_str()) != 0) return 1;
  std::vector<Waiting> waiting(ticketNames.size());
  for (size_t i = 0; i < waiting.size(); ++i) {
    if (!StartWaiting(folder + "/" + ticketNames[i], &waiting[i])) {
      for (size_t j = 0; j <= i; ++j) StopWaiting(&waiting[j]);
      return 1;
    }
  }
  bool forks = waiting.size() > 1;
  // Mapped only, so that a process forked later starts OpenImageIO's threads
  // of its own; the first file here starts them. Never waited for when
  // served here, which ends without its destructors.
  std::thread loading;
  try {
    if (NeedsOpenImageIO(arguments))
      loading = std::thread([] {
        std::string ignored;  // the first file that needs it says why
        MapImageLibraries(&ignored);
      });
  } catch (const std::system_error&) {
    // Loaded at the first file, then.
  }
  size_t open = waiting.size();
  while (open > 0) {
    std::vector<pollfd> waits;
    std::vector<size_t> of;
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].listener < 0) continue;
      waits.push_back({waiting[i].listener, POLLIN, 0});
      of.push_back(i);
    }
    waits.push_back({0, POLLIN, 0});
    if (poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits.back().revents != 0) {
      char ignored;
      if (read(0, &ignored, 1) <= 0) break;  // whoever started us has ended
    }
    for (size_t w = 0; w + 1 < waits.size(); ++w) {
      if ((waits[w].revents & POLLIN) == 0) continue;
      Waiting& chosen = waiting[of[w]];
      const int connection = accept4(chosen.listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      const std::string secret = SecretGiven(connection);
      // Told nobody is coming: at once, while OpenImageIO may be loading.
      if (SameSecret(secret, chosen.secret + kDismissWord)) {
        close(connection);
        StopWaiting(&chosen);
        --open;
        continue;
      }
      if (const int workers = WorkersAsked(secret, chosen.secret)) {
        StopWaiting(&chosen);
        --open;
        const size_t first = waiting.size();
        bool made = true;
        for (int k = 1; k <= workers && made; ++k) {
          waiting.emplace_back();
          made = StartWaiting(folder + "/" + WorkerTicketName(static_cast<size_t>(k)), &waiting.back());
        }
        if (!made) {
          // Unanswered, its starter starts one of its own for them.
          for (size_t i = first; i < waiting.size(); ++i) StopWaiting(&waiting[i]);
          waiting.resize(first);
        } else {
          open += static_cast<size_t>(workers);
          forks = true;
          // Should its starter be gone, none will come: they end with the launcher.
          SayReady(connection);
        }
        close(connection);
        break;  // the waits polled are out of date
      }
      if (!SameSecret(secret, chosen.secret)) {
        close(connection);
        continue;
      }
      StopWaiting(&chosen);
      --open;
      if (!forks) ServeTaken(connection, folder);
      // Forked once the libraries are mapped, from this thread alone of ours:
      // nobody holds the loader's lock, and no pool of OpenImageIO's has
      // started, which the child would inherit without its threads.
      if (loading.joinable()) loading.join();
      // Forked children are nobody's to wait for.
      signal(SIGCHLD, SIG_IGN);
      const pid_t child = fork();
      if (child == 0) {
        signal(SIGCHLD, SIG_DFL);
        for (Waiting& other : waiting)
          if (other.listener >= 0) close(other.listener);
        ServeTaken(connection, folder);
      }
      // Without a child the connection ends unanswered, and its worker starts a program of its own.
      close(connection);
    }
  }
  for (Waiting& left : waiting) StopWaiting(&left);
  // OpenImageIO may be loading still: nothing is to run its destructors.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const bool serve = argc >= 2 && argc <= 3 && std::strcmp(argv[1], "serve") == 0;
  bool standby = argc >= 3 && std::strcmp(argv[1], "standby") == 0;
  int next = 3;
  std::vector<std::string> ticketNames;
  while (standby && next + 1 < argc && std::strcmp(argv[next], "--ticket") == 0) {
    const std::string name = argv[next + 1];
    // A name in the run folder, nothing more.
    standby = !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
    ticketNames.push_back(name);
    next += 2;
  }
  if (ticketNames.empty()) ticketNames.push_back("io-standby");
  standby = standby && (next == argc || std::strcmp(argv[next], "--") == 0);
  if (!serve && !standby) {
    std::fprintf(stderr,
                 "usage: filterhost-io serve [RUN-FOLDER]\n"
                 "       filterhost-io standby RUN-FOLDER [--ticket NAME]... [-- ARGUMENTS...]\n");
    return 2;
  }
  if (serve && argc == 3) runFolder = argv[2];
  // Ctrl-C is the client's to handle: it ends us by closing the connection,
  // once nothing half-written is left.
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // A frame's buffers, freed, serve the next frame of a sequence: mapped
  // afresh each time, their pages would be faulted and zeroed again (a 2K
  // frame's file samples are 19 MB), which cost a --jobs 1 sequence a
  // twelfth of its time.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  SetReplacementVeto(Cancelled);
  return standby ? Standby(argv[2], ticketNames, std::vector<std::string>(argv + std::min(argc, next + 1), argv + argc))
                 : Serve();
}
