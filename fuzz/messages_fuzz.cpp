// What other processes and the command line hand filterhost: the I/O
// program's messages, the workers' messages and band requests, frame
// patterns and --frames lists. The first byte picks the reader; the rest is
// its input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame_pattern.h"
#include "io_protocol.h"
#include "worker_messages.h"
#include "fuzz_check.h"

namespace {

// Bytes handed out as a pipe would, then its end.
struct Bytes {
  const uint8_t* at;
  size_t left;
  // All or nothing: a read longer than what is left fails and uses up no bytes.
  bool Read(void* to, size_t size) {
    if (size > left) return false;
    std::memcpy(to, at, size);
    at += size;
    left -= size;
    return true;
  }
};

// Input and output are kept apart: what is written gathers in written and is not read back by the
// same channel. A second channel is built over it for that, and the string must outlive it, as
// Bytes only points.
struct BytesChannel : ByteChannel {
  Bytes bytes;
  std::string written;
  explicit BytesChannel(Bytes b) : bytes(b) {}
  bool Read(void* to, size_t size) override { return bytes.Read(to, size); }
  bool Write(const void* from, size_t size) override {
    written.append(static_cast<const char*>(from), size);
    return true;
  }
};

void IoMessages(const uint8_t* data, size_t size) {
  Bytes bytes{data, size};
  IoMessage message;
  // Small limits, so that a claimed length is refused rather than allocated.
  while (ReadIoMessage([&](void* to, size_t n) { return bytes.Read(to, n); }, &message, 1 << 16)) {
    // The first message may come from odd input, so the test is on the way back: encoding it and
    // reading it again must give an equal message and leave no bytes over.
    const std::string again = EncodeIoMessage(message);
    Bytes back{reinterpret_cast<const uint8_t*>(again.data()), again.size()};
    IoMessage decoded;
    CHECK(ReadIoMessage([&](void* to, size_t n) { return back.Read(to, n); }, &decoded, 1 << 16) &&
              decoded == message && back.left == 0,
          "a message reads back as it was written");
    std::string value;
    int64_t number = 0;
    for (const std::string& part : message) {
      // The text before the first space is looked up as a key; without a space find gives npos and
      // the whole part is used. The result is ignored, as the call need only get through odd
      // input.
      IoFact(message, part.substr(0, part.find(' ')), &value);
      if (IoNumber(part, -1000, 1000, &number)) CHECK(number >= -1000 && number <= 1000, "a number within bounds");
    }
  }
}

void WorkerMessages(const uint8_t* data, size_t size) {
  BytesChannel channel(Bytes{data, size});
  WorkerMessage message;
  while (ReadMessage(&channel, &message, 1 << 16)) {
    BandRequest band;
    if (ReadBandRequest(message, &band)) {
      CHECK(band.width >= 1 && band.height >= 1, "a band's sides");
      // The offset is tested first, so the subtraction cannot wrap. Adding offset and size instead
      // could overflow and pass a band that lies outside its block.
      CHECK(band.offset <= band.blockSize && BandBytes(band) <= band.blockSize - band.offset, "a band in its block");
    }
    // With no input to read, this channel just collects what WriteMessage produces.
    BytesChannel echo(Bytes{nullptr, 0});
    CHECK(WriteMessage(&echo, message), "a message read can be written");
    BytesChannel back(Bytes{reinterpret_cast<const uint8_t*>(echo.written.data()), echo.written.size()});
    WorkerMessage again;
    CHECK(ReadMessage(&back, &again, 1 << 16) && again.kind == message.kind && again.numbers == message.numbers &&
              again.texts == message.texts,
          "a message reads back as it was written");
  }
}

void Frames(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The name runs to the first line end and the list is the rest. Without a line end the whole
  // input is the name and the list is empty.
  const std::string name = text.substr(0, text.find('\n'));
  const std::string list = text.size() > name.size() ? text.substr(name.size() + 1) : std::string();
  FramePattern pattern;
  std::string message;
  if (ParseFramePattern(name, &pattern, &message) && pattern.isSequence) {
    // Numbers of one and four digits and the largest allowed one try padding that is too wide,
    // exact or too narrow for the number.
    for (int64_t frame : {int64_t(0), int64_t(7), int64_t(1001), kMaxFrameNumber}) {
      const std::string file = FrameFileName(pattern, frame);
      // Folders end at either slash, as on Windows.
      const size_t slash = file.find_last_of("/\\");
      int64_t back = -1;
      CHECK(MatchFrameFileName(pattern, slash == std::string::npos ? file : file.substr(slash + 1), &back) &&
                back == frame,
            "frame %lld of %s reads back from %s", static_cast<long long>(frame), name.c_str(), file.c_str());
    }
  }
  std::vector<int64_t> frames;
  // A small limit, so that runs go on parsing rather than on filling a million frames.
  constexpr size_t kLimit = 4096;
  if (ParseFrameList(list, &frames, &message, kLimit)) {
    CHECK(!frames.empty() && frames.size() <= kLimit, "a list's size");
    // is_sorted accepts equal neighbours, so adjacent_find is needed to rule out repeats.
    CHECK(std::is_sorted(frames.begin(), frames.end()) &&
              std::adjacent_find(frames.begin(), frames.end()) == frames.end(),
          "frames ascending, each once");
    // The order was checked above, so the first and last frame bound all the others.
    CHECK(frames.front() >= 0 && frames.back() <= kMaxFrameNumber, "frames within bounds");
  } else {
    CHECK(!message.empty(), "a refused list says why");
  }
}

}  // namespace

// The empty input is turned away before its first byte is read. A first byte of 7 gives 7 % 3 = 1
// and so goes to WorkerMessages; the byte itself is not passed on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0: IoMessages(data + 1, size - 1); break;
    case 1: WorkerMessages(data + 1, size - 1); break;
    default: Frames(data + 1, size - 1); break;
  }
  return 0;
}
