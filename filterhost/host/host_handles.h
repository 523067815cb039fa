// The host's handle memory: a handle is a pointer to a master pointer, as the
// plug-in interface expects. Every handle is tracked, so tests see leaks and
// double disposals.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "host/host_interface.h"

struct HandleFaults {
  int32_t refuseNewAt = -1;   // index of the newProc call that answers null; -1 none
  bool refuseAllNew = false;
  bool refuseLock = false;
  int32_t refuseLockAt = -1;  // index of the lockProc call that answers null; -1 none
};

struct HandleStore {
  std::map<Handle, int32_t> live;  // handle -> size
  // Disposed master pointers stay allocated until the session closes, so no
  // new handle takes a disposed one's address and a second disposal of it
  // is always caught.
  std::set<Handle> retired;
  int32_t newCalls = 0;
  int32_t disposeCalls = 0;
  int32_t lockCalls = 0;
  int32_t unlockCalls = 0;
  int32_t badDisposals = 0;  // unknown or already disposed handles
  HandleFaults faults;
};

// Fills a table of eight procedures bound to the active store.
void InitHandleProcs(HandleProcs* procs);
// The store whose memory the procedures hand out and take back.
void ActivateHandles(HandleStore* store);
// A handle the host owns, filled with bytes (the descriptor store uses it).
Handle NewStoreHandle(HandleStore* store, int32_t size);
char* HandleBytes(Handle handle);
int32_t HandleSize(const HandleStore* store, Handle handle);
// A handle the host owns holding a copy of the bytes; null when the store refuses.
Handle NewStoreHandleHolding(HandleStore* store, const std::string& bytes);
// A copy of the bytes of a handle the store holds; false for any other handle.
bool StoreHandleContents(const HandleStore* store, Handle handle, std::string* bytes);
bool DisposeStoreHandle(HandleStore* store, Handle handle);
void FreeAllHandles(HandleStore* store);
