// What filterhost and its workers say to each other over a pair of pipes:
// one fixed header, then the byte strings it announces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Either end of a connection; Read and Write move every byte or answer false.
class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  virtual bool Read(void* bytes, size_t size) = 0;
  virtual bool Write(const void* bytes, size_t size) = 0;
};

enum MessageKind : int32_t {
  // To a worker.
  messageConvertFile = 1,  // texts: IN, OUT
  messageConvertBand,      // numbers: width, height, depth, planes, rect top, left, bottom, right; pixels
  // From a worker.
  messageDone,             // texts: the recorded step as flags; for a band, its pixels
  messageFailed,           // texts: the reason
  messageCancelled,
};

struct WorkerMessage {
  int32_t kind = 0;
  std::array<int64_t, 8> numbers{};
  std::array<std::string, 2> texts;
  std::vector<uint8_t> pixels;  // moved in and out of documents, not copied
};

bool WriteMessage(ByteChannel* channel, const WorkerMessage& message);
// Refuses a header that is not one of ours, or announces more than `limit` bytes.
bool ReadMessage(ByteChannel* channel, WorkerMessage* message, uint64_t limit = uint64_t(1) << 36);
