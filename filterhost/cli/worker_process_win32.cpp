/*
 * Starts copies of this program as workers, talks to them over two pipes and hands them memory and
 * a cancel event by handle. Data goes two ways: messages pass through the pipes in full or fail,
 * while pixels stay in a mapping whose handle is duplicated into the worker and sent as a number
 * in a message. The worker's half turns such numbers back into handles, to map the pixels or to
 * wait for the event. Handles close with their owners, so the order in which objects are destroyed
 * decides when a worker sees its input end.
 */
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "console_progress.h"
#include "every_byte.h"
#include "external_program.h"
#include "worker_process.h"

namespace {

// Measures first, then converts into a string of exactly that length. The explicit length means no
// terminator is counted; empty text returns early because MultiByteToWideChar fails on a length of
// 0.
std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

// A pipe may give fewer bytes than asked for, hence the loop. A closed pipe, or a read of 0 bytes,
// answers -1, so a worker that ended shows up as a failed read.
bool ReadAll(HANDLE handle, void* bytes, size_t size) {
  return MoveEveryByte(size, [&](size_t done, size_t left) -> int64_t {
    // The cap keeps a size_t within a DWORD: with 40 MiB left, a call asks for 16 MiB at most.
    DWORD chunk = left > (1u << 24) ? (1u << 24) : static_cast<DWORD>(left), got = 0;
    return ReadFile(handle, static_cast<char*>(bytes) + done, chunk, &got, nullptr) && got > 0 ? int64_t{got} : -1;
  });
}

bool WriteAll(HANDLE handle, const void* bytes, size_t size) {
  return MoveEveryByte(size, [&](size_t done, size_t left) -> int64_t {
    DWORD chunk = left > (1u << 24) ? (1u << 24) : static_cast<DWORD>(left), put = 0;
    return WriteFile(handle, static_cast<const char*>(bytes) + done, chunk, &put, nullptr) && put > 0 ? int64_t{put}
                                                                                                        : -1;
  });
}

struct HandleCloser {
  void operator()(void* handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

class Win32Worker : public WorkerProcess {
 public:
  Win32Worker(OwnedHandle process, OwnedHandle toWorker, OwnedHandle fromWorker)
      : process_(std::move(process)), toWorker_(std::move(toWorker)), fromWorker_(std::move(fromWorker)) {}
  ~Win32Worker() override {
    // Before the wait: a worker blocked on reading its next request only wakes when this end
    // closes. After EndInput() it does nothing more.
    toWorker_.reset();
    // A worker ends within its current frame once told; one that hangs in
    // the plug-in is not left behind.
    if (WaitForSingleObject(process_.get(), 60000) != WAIT_OBJECT_0) TerminateProcess(process_.get(), 1);
  }
  void EndInput() override { toWorker_.reset(); }
  bool Read(void* bytes, size_t size) override { return ReadAll(fromWorker_.get(), bytes, size); }
  bool Write(const void* bytes, size_t size) override { return WriteAll(toWorker_.get(), bytes, size); }
  int64_t Share(SharedBlock* block) override;
  int64_t ShareFrom(WorkerProcess* owner, int64_t handle) override;

 private:
  OwnedHandle process_, toWorker_, fromWorker_;
};

// Owns its mapping and view, or borrows both; a set `mapping_` is what tells the two apart.
class MappedBlock : public SharedBlock {
 public:
  MappedBlock(OwnedHandle mapping, uint8_t* view, uint64_t size)
      : mapping_(std::move(mapping)), view_(view), size_(size) {}
  // A mapping and view another part of the program owns.
  MappedBlock(HANDLE mapping, uint8_t* view, uint64_t size) : borrowed_(mapping), view_(view), size_(size) {}
  ~MappedBlock() override {
    // A borrowed view is left mapped for its owner. An owned one is unmapped here, and its handle
    // closes after this body as `mapping_` is destroyed.
    if (mapping_) UnmapViewOfFile(view_);
  }
  uint8_t* Bytes() override { return view_; }
  uint64_t Size() const override { return size_; }
  HANDLE Mapping() const { return mapping_ ? mapping_.get() : borrowed_; }

 private:
  OwnedHandle mapping_;
  HANDLE borrowed_ = nullptr;
  uint8_t* view_;
  uint64_t size_;
};

// The handle made here lives in the worker's handle table, so its number means nothing in this
// process and cannot be closed from here. The cast needs a block from MakeSharedBlock or
// BorrowSharedBlock, which both make a MappedBlock.
int64_t Win32Worker::Share(SharedBlock* block) {
  HANDLE theirs = nullptr;
  // Only the worker's process gets the handle, and only to read and write the pixels.
  if (!DuplicateHandle(GetCurrentProcess(), static_cast<MappedBlock*>(block)->Mapping(), process_.get(), &theirs,
                       FILE_MAP_READ | FILE_MAP_WRITE, FALSE, 0))
    return 0;
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(theirs));
}

// `handle` is looked up in the owner's process, not this one, and copied straight into this
// worker's. The owner must still hold it open: the pool tells it that its bands are done only
// after each one handed out was answered.
int64_t Win32Worker::ShareFrom(WorkerProcess* owner, int64_t handle) {
  HANDLE theirs = nullptr;
  if (!DuplicateHandle(static_cast<Win32Worker*>(owner)->process_.get(),
                       reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)), process_.get(), &theirs,
                       FILE_MAP_READ | FILE_MAP_WRITE, FALSE, 0))
    return 0;
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(theirs));
}

// Keeps two addresses, as UnmapViewOfFile takes the start of the view and the caller wants the
// first byte of its band.
class View : public BlockView {
 public:
  View(void* base, uint8_t* bytes) : base_(base), bytes_(bytes) {}
  ~View() override { UnmapViewOfFile(base_); }
  uint8_t* Bytes() override { return bytes_; }

 private:
  void* base_;
  uint8_t* bytes_;
};

// The worker's standard output carries its replies, so anything else printed there would land amid
// the messages.
class StandardChannel : public ByteChannel {
 public:
  bool Read(void* bytes, size_t size) override { return ReadAll(GetStdHandle(STD_INPUT_HANDLE), bytes, size); }
  bool Write(const void* bytes, size_t size) override {
    return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes, size);
  }
};

class EventSignal : public CancelSignal {
 public:
  explicit EventSignal(OwnedHandle event) : event_(std::move(event)) {}
  void Raise() override { SetEvent(event_.get()); }
  // The handle's value in decimal, such as "420" for 0x1A4. An inherited handle has the same value
  // in the child, so the number is enough to find the event.
  std::string Token() const override {
    return std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(event_.get())));
  }

 private:
  OwnedHandle event_;
};

// Must come before another Windows call on this thread can replace the error code.
std::string LastErrorText(const std::string& what) { return what + " (error " + std::to_string(GetLastError()) + ")"; }

}  // namespace

std::unique_ptr<CancelSignal> MakeCancelSignal(std::string* message) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Manual reset, initially unset: one SetEvent releases every waiting worker, and one that begins
  // to wait later still finds it set.
  OwnedHandle event(CreateEventW(&inherit, TRUE, FALSE, nullptr));
  if (!event) {
    *message = LastErrorText("cannot make an event for cancelling the workers");
    return nullptr;
  }
  return std::make_unique<EventSignal>(std::move(event));
}

// The size goes in as two halves: 5 GiB is 1 in the high one and 1073741824 in the low one. A size
// of 0 fails and answers null.
std::unique_ptr<SharedBlock> MakeSharedBlock(uint64_t size, std::string* message) {
  // Backed by the paging file, not inherited: workers get it by DuplicateHandle.
  OwnedHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                         static_cast<DWORD>(size), nullptr));
  if (!mapping) {
    *message = LastErrorText("cannot make " + std::to_string(size) + " bytes of memory shared with the workers");
    return nullptr;
  }
  void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size));
  if (view == nullptr) {
    *message = LastErrorText("cannot map the memory shared with the workers");
    return nullptr;
  }
  return std::make_unique<MappedBlock>(std::move(mapping), static_cast<uint8_t*>(view), size);
}

// The raw HANDLE selects the borrowing constructor, so destroying the block neither unmaps nor
// closes anything.
std::unique_ptr<SharedBlock> BorrowSharedBlock(const IoMapping& mapping) {
  return std::make_unique<MappedBlock>(reinterpret_cast<HANDLE>(mapping.section), mapping.bytes, mapping.size);
}

std::unique_ptr<BlockView> MapSharedBlock(int64_t handle, uint64_t offset, uint64_t size, std::string* message) {
  OwnedHandle mapping(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)));
  SYSTEM_INFO system;
  // With a granularity of 65536, offset 200000 gives a start of 196608; the view is 3392 bytes
  // longer than the band, which begins 3392 bytes in.
  GetSystemInfo(&system);
  // A view starts on the allocation granularity; the band's rows start within it.
  const uint64_t start = offset - offset % system.dwAllocationGranularity;
  void* base = MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, static_cast<DWORD>(start >> 32),
                             static_cast<DWORD>(start), static_cast<SIZE_T>(offset - start + size));
  if (base == nullptr) {
    *message = LastErrorText("cannot map the band's pixels");
    return nullptr;
  }
  // The handle closes on return, but the view keeps the memory alive until it is unmapped.
  return std::make_unique<View>(base, static_cast<uint8_t*>(base) + (offset - start));
}

std::unique_ptr<WorkerProcess> StartWorker(const std::vector<std::string>& arguments, std::string* message) {
  wchar_t self[32768];
  DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  if (n == 0 || n >= 32768) {
    *message = LastErrorText("cannot find this program's own file");
    return nullptr;
  }
  std::wstring line;
  // The program's own path comes first, as argv[0], so the given arguments start at argv[1].
  AppendCommandLineArgument(self, &line);
  for (const std::string& argument : arguments) AppendCommandLineArgument(Widen(argument), &line);

  // Only the worker's ends are inherited.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 1 << 20)) {
    *message = LastErrorText("cannot make a pipe to a worker");
    return nullptr;
  }
  OwnedHandle workerIn(inRead), toWorker(inWrite);
  if (!CreatePipe(&outRead, &outWrite, &inherit, 1 << 20)) {
    *message = LastErrorText("cannot make a pipe from a worker");
    return nullptr;
  }
  OwnedHandle fromWorker(outRead), workerOut(outWrite);
  // Were the worker to inherit the writing end of its own input, closing it here would not end
  // that input, and the destructor would wait in vain.
  SetHandleInformation(toWorker.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(fromWorker.get(), HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = workerIn.get();
  startup.hStdOutput = workerOut.get();
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // The line is passed as a writable buffer because CreateProcessW may change it. Inheriting also
  // passes on the cancel event. On return this program's copies of the worker's pipe ends close,
  // so they do not hold the reply pipe open once the worker is gone.
  if (!CreateProcessW(self, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    *message = LastErrorText("cannot start a worker");
    return nullptr;
  }
  CloseHandle(info.hThread);
  return std::make_unique<Win32Worker>(OwnedHandle(info.hProcess), std::move(toWorker), std::move(fromWorker));
}

std::unique_ptr<ByteChannel> ChannelToParent() { return std::make_unique<StandardChannel>(); }

bool FollowCancelSignal(const std::string& token) {
  char* end = nullptr;
  unsigned long long value = std::strtoull(token.c_str(), &end, 10);
  // "420x" is refused because parsing stops at the x; an empty token needs its own test, as it
  // stops on the terminator.
  if (token.empty() || *end != 0) return false;
  HANDLE event = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  // A wait of no time only probes the handle: an unset event times out, while a number that is no
  // handle fails.
  if (WaitForSingleObject(event, 0) == WAIT_FAILED) return false;
  // Detached, as without a cancel the wait lasts as long as the worker does and a join would never
  // return.
  std::thread([event] {
    if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) NoteCancelRequest();
  }).detach();
  return true;
}
