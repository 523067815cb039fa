#include "host_handles.h"

#include <cstdlib>
#include <cstring>

namespace {

HandleStore* Active = nullptr;

HandleStore* ActiveStore() { return Active; }

Handle NewProc(int32_t size) {
  HandleStore* store = ActiveStore();
  int32_t index = store->newCalls++;
  if (store->faults.refuseAllNew || index == store->faults.refuseNewAt || size < 0) return nullptr;
  return NewStoreHandle(store, size);
}

void DisposeProc(Handle h) {
  HandleStore* store = ActiveStore();
  store->disposeCalls++;
  DisposeStoreHandle(store, h);
}

int32_t GetSizeProc(Handle h) { return HandleSize(ActiveStore(), h); }

OSErr SetSizeProc(Handle h, int32_t newSize) {
  HandleStore* store = ActiveStore();
  auto it = store->live.find(h);
  if (it == store->live.end() || newSize < 0) return -1;
  char* grown = static_cast<char*>(std::realloc(*h, newSize > 0 ? newSize : 1));
  if (grown == nullptr) return memFullErr;
  *h = grown;
  it->second = newSize;
  return noErr;
}

char* LockProc(Handle h, Boolean) {
  HandleStore* store = ActiveStore();
  int32_t index = store->lockCalls++;
  if (store->faults.refuseLock || index == store->faults.refuseLockAt || store->live.count(h) == 0)
    return nullptr;
  return *h;
}

void UnlockProc(Handle) { ActiveStore()->unlockCalls++; }

void RecoverSpace(int32_t) {}

}  // namespace

void InitHandleProcs(HandleProcs* procs) {
  *procs = HandleProcs{};
  procs->handleProcsVersion = kCurrentHandleProcsVersion;
  procs->numHandleProcs = 8;
  procs->newProc = NewProc;
  procs->disposeProc = DisposeProc;
  procs->getSizeProc = GetSizeProc;
  procs->setSizeProc = SetSizeProc;
  procs->lockProc = LockProc;
  procs->unlockProc = UnlockProc;
  procs->recoverSpaceProc = RecoverSpace;
  procs->disposeRegularHandleProc = DisposeProc;
}

void ActivateHandles(HandleStore* store) { Active = store; }

Handle NewStoreHandle(HandleStore* store, int32_t size) {
  // New host memory is not cleared; a recognisable pattern shows what the
  // plug-in leaves unwritten.
  char* bytes = static_cast<char*>(std::malloc(size > 0 ? size : 1));
  Handle h = static_cast<Handle>(std::malloc(sizeof(char*)));
  if (bytes == nullptr || h == nullptr) {
    std::free(bytes);
    std::free(h);
    return nullptr;
  }
  std::memset(bytes, 0xA5, size > 0 ? size : 1);
  *h = bytes;
  store->live[h] = size;
  return h;
}

char* HandleBytes(Handle handle) { return *handle; }

int32_t HandleSize(const HandleStore* store, Handle handle) {
  auto it = store->live.find(handle);
  return it == store->live.end() ? 0 : it->second;
}

Handle NewStoreHandleHolding(HandleStore* store, const std::string& bytes) {
  Handle handle = NewStoreHandle(store, static_cast<int32_t>(bytes.size()));
  if (handle != nullptr) std::memcpy(HandleBytes(handle), bytes.data(), bytes.size());
  return handle;
}

bool StoreHandleContents(const HandleStore* store, Handle handle, std::string* bytes) {
  if (handle == nullptr || store->live.count(handle) == 0) return false;
  bytes->assign(HandleBytes(handle), HandleSize(store, handle));
  return true;
}

bool DisposeStoreHandle(HandleStore* store, Handle handle) {
  auto it = store->live.find(handle);
  if (it == store->live.end()) {
    store->badDisposals++;
    return false;
  }
  std::free(*handle);
  *handle = nullptr;
  store->retired.insert(handle);
  store->live.erase(it);
  return true;
}

void FreeAllHandles(HandleStore* store) {
  for (auto& entry : store->live) {
    std::free(*entry.first);
    std::free(entry.first);
  }
  store->live.clear();
  for (Handle h : store->retired) std::free(h);
  store->retired.clear();
}
