// What filterhost and its workers say to each other over a pair of pipes:
// one fixed header, then the texts it announces. A band's pixels do not
// travel over the pipes: they lie in memory both sides map, and a band
// request says where.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_session.h"

// Either end of a connection; Read and Write move every byte or answer false.
class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  virtual bool Read(void* bytes, size_t size) = 0;
  virtual bool Write(const void* bytes, size_t size) = 0;
};

enum MessageKind : int32_t {
  // To a worker.
  messageConvertFile = 1,  // texts: IN, OUT, and a worker's first: a filterhost-io waiting for it (its ticket)
  messageConvertBand,      // numbers: a BandRequest
  // From a worker.
  messageDone,             // texts: the recorded step as flags, a file's choice of parts; a band's pixels are back in place
  messageFailed,           // texts: the reason
  messageCancelled,
  messageReady,            // once, first: the plug-in is loaded, or has said why not
  // From a worker while it converts a file, before reading and before
  // writing it; answered with messageCores, numbers: the cores its file may use.
  messageAskCores,
  messageCores,
  // From a worker whose file is read, before it converts it: idle workers
  // may convert bands of its document. numbers: the document's mapping as
  // the worker knows it, its size, width, height, depth, planes, the filter
  // rectangle (top, left, bottom, right), --band-rows. Answered with
  // messageConvertBand for each band it converts itself (block 0: its own
  // document), each answered in turn, then messageBandsDone.
  messageShareDocument,
  // numbers: 1 when the document was shared out (0: the worker converts it
  // whole itself), and the FrameOutcome of its bands; texts: why they failed.
  messageBandsDone,
};

struct WorkerMessage {
  int32_t kind = 0;
  std::array<int64_t, 12> numbers{};
  std::array<std::string, 3> texts;
};

bool WriteMessage(ByteChannel* channel, const WorkerMessage& message);
// Refuses a header that is not one of ours, or announces more than `limit` bytes.
bool ReadMessage(ByteChannel* channel, WorkerMessage* message, uint64_t limit = uint64_t(1) << 20);

// The cores a slot's request that asks for them holds from then on: its
// own, what it was granted before, and a share of the run's `cores` no slot
// holds (`held` is each slot's: 0 once it has no more requests to take, 1
// between them), shared with the slots holding only their own.
size_t CoresGranted(size_t cores, const std::vector<size_t>& held, size_t slot);

// A band to convert: its shape, its filter rectangle in its own coordinates,
// and where its rows lie in the shared memory (`block`, the worker's handle
// to it, of `blockSize` bytes; the rows packed from `offset` on).
struct BandRequest {
  int32_t width = 0, height = 0, depth = 8, planes = 3;
  VRect rect{0, 0, 0, 0};
  int64_t block = 0;
  uint64_t blockSize = 0, offset = 0;
};
WorkerMessage BandMessage(const BandRequest& band);
// False when the numbers do not make a band that fits its block: sides
// below 1, a depth or planes the host does not hold, a rectangle outside the
// band, rows beyond the block's end.
bool ReadBandRequest(const WorkerMessage& message, BandRequest* band);
// The bytes of the band's rows.
uint64_t BandBytes(const BandRequest& band);
