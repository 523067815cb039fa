// Worker processes: filterhost started again as `filterhost worker`, its
// standard input and output a pair of pipes to the program that started it.
// The Windows half is worker_process_win32.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io_client.h"
#include "worker_messages.h"

// Memory this program and its workers map at once: a band's pixels lie in
// it, so the pipes carry only the requests.
class SharedBlock {
 public:
  virtual ~SharedBlock() = default;
  virtual uint8_t* Bytes() = 0;
  virtual uint64_t Size() const = 0;
};
std::unique_ptr<SharedBlock> MakeSharedBlock(uint64_t size, std::string* message);
// The memory of a document filterhost-io made, as a block to share; the
// mapping stays its frame's, and must outlive the block.
std::unique_ptr<SharedBlock> BorrowSharedBlock(const IoMapping& mapping);

class WorkerProcess : public ByteChannel {
 public:
  // Closes the worker's input, which ends it once its current request is
  // answered; waits for it, and ends it outright if it does not stop.
  virtual ~WorkerProcess() = default;
  // Lets the worker end once its current request is answered, without waiting for it.
  virtual void EndInput() = 0;
  // The block's handle as the worker knows it, a new one each call, which
  // the worker closes when it maps it; 0 when it cannot be handed over.
  virtual int64_t Share(SharedBlock* block) = 0;
  // The same for memory `owner`, another worker, knows as `handle`.
  virtual int64_t ShareFrom(WorkerProcess* owner, int64_t handle) = 0;
};

// In a worker: `size` bytes at `offset` of the block the program that
// started it shared as `handle` (closed here, mapped or not).
class BlockView {
 public:
  virtual ~BlockView() = default;
  virtual uint8_t* Bytes() = 0;
};
std::unique_ptr<BlockView> MapSharedBlock(int64_t handle, uint64_t offset, uint64_t size, std::string* message);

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
