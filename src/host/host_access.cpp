/*
 * Wraps the host's optional tables and its two widths of rectangle in calls that fail quietly.
 * Rectangle access chooses the 32-bit or 16-bit fields afresh each time, from a flag the plug-in
 * sets in the record. Handle calls test the procedure table on every use, whereas the two script
 * closers dereference theirs directly and so need DescriptorProcsAvailable to have succeeded
 * first. The module look-up keeps one shared pointer, AccessSuite, from its first successful
 * acquisition until ReleaseModuleAccessSuite.
 */
#include "host/host_access.h"

namespace {

// Having the big-document data is not enough: until the plug-in has set the flag, reads and writes
// go to the 16-bit fields.
bool UsingBigDocument(const FilterRecord* record) {
  return record->bigDocumentData != nullptr &&
         record->bigDocumentData->PluginUsing32BitCoordinates != 0;
}

VRect Widen(const Rect& r) { return VRect{r.top, r.left, r.bottom, r.right}; }

// Acquired once and kept until unload, so repeated look-ups take no
// further references on the host's suite.
const SPAccessSuite* AccessSuite = nullptr;

}  // namespace

VRect ReadFilterRect(const FilterRecord* record) {
  return UsingBigDocument(record) ? record->bigDocumentData->filterRect32
                                  : Widen(record->filterRect);
}

VRect ReadOutRect(const FilterRecord* record) {
  return UsingBigDocument(record) ? record->bigDocumentData->outRect32 : Widen(record->outRect);
}

void WriteOutRect(FilterRecord* record, VRect rect) {
  if (UsingBigDocument(record)) {
    record->bigDocumentData->outRect32 = rect;
    return;
  }
  // Hosts without big-document data take the low 16 bits.
  record->outRect.top = static_cast<int16_t>(rect.top);
  // Values from -32768 to 32767 pass through the cast unchanged.
  record->outRect.left = static_cast<int16_t>(rect.left);
  record->outRect.bottom = static_cast<int16_t>(rect.bottom);
  record->outRect.right = static_cast<int16_t>(rect.right);
}

// The version must match exactly, while the count may exceed the minimum. lockProc and unlockProc
// are not examined here, so the lock and unlock wrappers test their own pointer.
bool HandleProcsUsable(const FilterRecord* record) {
  const HandleProcs* procs = record->handleProcs;
  return procs != nullptr && procs->handleProcsVersion == kCurrentHandleProcsVersion &&
         procs->numHandleProcs >= kMinHandleProcs && procs->newProc != nullptr &&
         procs->disposeProc != nullptr && procs->getSizeProc != nullptr &&
         procs->setSizeProc != nullptr;
}

// Null means either an unusable table or a null answer from the host; callers cannot tell which.
Handle NewHostHandle(const FilterRecord* record, int32_t size) {
  if (!HandleProcsUsable(record)) return nullptr;
  return record->handleProcs->newProc(size);
}

char* LockHostHandle(const FilterRecord* record, Handle handle) {
  // lockProc lies within the first eight procedures the usability test admits.
  if (!HandleProcsUsable(record) || record->handleProcs->lockProc == nullptr) return nullptr;
  // The false argument is moveHigh: the block need not be relocated before it is locked.
  return record->handleProcs->lockProc(handle, false);
}

void UnlockHostHandle(const FilterRecord* record, Handle handle) {
  if (!HandleProcsUsable(record) || record->handleProcs->unlockProc == nullptr) return;
  record->handleProcs->unlockProc(handle);
}

// All or nothing: one missing procedure in either table rules out scripting altogether, so later
// code can call any entry without testing it. The checks run from the outside in, each making the
// next dereference possible.
bool DescriptorProcsAvailable(const PIDescriptorParameters* params) {
  if (params == nullptr ||
      params->descriptorParametersVersion != kCurrentDescriptorParametersVersion)
    return false;
  const ReadDescriptorProcs* read = params->readDescriptorProcs;
  const WriteDescriptorProcs* write = params->writeDescriptorProcs;
  if (read == nullptr || write == nullptr) return false;
  if (read->readDescriptorProcsVersion != kCurrentReadDescriptorProcsVersion ||
      write->writeDescriptorProcsVersion != kCurrentWriteDescriptorProcsVersion)
    return false;
  // Must come before the pointers are gathered, since a table with a smaller count may end before
  // the later slots. The counts are compared as unsigned 16-bit values.
  if (static_cast<uint16_t>(read->numReadDescriptorProcs) < kMinReadDescriptorProcs ||
      static_cast<uint16_t>(write->numWriteDescriptorProcs) < kMinWriteDescriptorProcs)
    return false;
  const void* readProcs[] = {
      reinterpret_cast<const void*>(read->openReadDescriptorProc),
      reinterpret_cast<const void*>(read->closeReadDescriptorProc),
      reinterpret_cast<const void*>(read->getKeyProc),
      reinterpret_cast<const void*>(read->getIntegerProc),
      reinterpret_cast<const void*>(read->getFloatProc),
      reinterpret_cast<const void*>(read->getUnitFloatProc),
      reinterpret_cast<const void*>(read->getBooleanProc),
      reinterpret_cast<const void*>(read->getTextProc),
      reinterpret_cast<const void*>(read->getAliasProc),
      reinterpret_cast<const void*>(read->getEnumeratedProc),
      reinterpret_cast<const void*>(read->getClassProc),
      reinterpret_cast<const void*>(read->getSimpleReferenceProc),
      reinterpret_cast<const void*>(read->getObjectProc),
      reinterpret_cast<const void*>(read->getCountProc),
      reinterpret_cast<const void*>(read->getStringProc),
      reinterpret_cast<const void*>(read->getPinnedIntegerProc),
      reinterpret_cast<const void*>(read->getPinnedFloatProc),
      reinterpret_cast<const void*>(read->getPinnedUnitFloatProc),
  };
  const void* writeProcs[] = {
      reinterpret_cast<const void*>(write->openWriteDescriptorProc),
      reinterpret_cast<const void*>(write->closeWriteDescriptorProc),
      reinterpret_cast<const void*>(write->putIntegerProc),
      reinterpret_cast<const void*>(write->putFloatProc),
      reinterpret_cast<const void*>(write->putUnitFloatProc),
      reinterpret_cast<const void*>(write->putBooleanProc),
      reinterpret_cast<const void*>(write->putTextProc),
      reinterpret_cast<const void*>(write->putAliasProc),
      reinterpret_cast<const void*>(write->putEnumeratedProc),
      reinterpret_cast<const void*>(write->putClassProc),
      reinterpret_cast<const void*>(write->putSimpleReferenceProc),
      reinterpret_cast<const void*>(write->putObjectProc),
      reinterpret_cast<const void*>(write->putCountProc),
      reinterpret_cast<const void*>(write->putStringProc),
      reinterpret_cast<const void*>(write->putScopedClassProc),
      reinterpret_cast<const void*>(write->putScopedObjectProc),
  };
  for (const void* p : readProcs)
    if (p == nullptr) return false;
  for (const void* p : writeProcs)
    if (p == nullptr) return false;
  return true;
}

void CloseScriptReader(const FilterRecord* record, PIReadDescriptor* reader) {
  PIDescriptorParameters* params = record->descriptorParameters;
  // The reader is closed while the descriptor it reads from still exists; disposal follows.
  params->readDescriptorProcs->closeReadDescriptorProc(*reader);
  if (HandleProcsUsable(record) && params->descriptor != nullptr)
    record->handleProcs->disposeProc(params->descriptor);
  // Cleared so that the host is not left holding a handle that has just been disposed of.
  params->descriptor = nullptr;
  *reader = nullptr;
}

void CloseScriptWriter(const FilterRecord* record, PIWriteDescriptor* writer) {
  PIDescriptorParameters* params = record->descriptorParameters;
  if (params->descriptor != nullptr && HandleProcsUsable(record))
    record->handleProcs->disposeProc(params->descriptor);
  // Starts null, so if the close procedure stores nothing the record gets null and not the old,
  // disposed handle.
  PIDescriptorHandle fresh = nullptr;
  params->writeDescriptorProcs->closeWriteDescriptorProc(*writer, &fresh);
  params->descriptor = fresh;
  // Tells the host that playing the recorded step back does not require the dialog.
  params->recordInfo = plugInDialogOptional;
  *writer = nullptr;
}

// Both plugInDialogDontDisplay and plugInDialogSilent give false.
bool PlaybackShowsDialog(const PIDescriptorParameters* params) {
  return params->playInfo == plugInDialogDisplay;
}

// Every failure along the way returns *known unchanged. A failed acquisition leaves AccessSuite
// null, so a later call tries again; a successful one is reused, and basic is then not consulted.
ModuleHandle LookUpModuleInstance(SPBasicSuite* basic, SPPluginRef plugInRef, ModuleHandle* known) {
  if (plugInRef == nullptr) return *known;
  if (AccessSuite == nullptr) {
    if (basic == nullptr || basic->AcquireSuite == nullptr) return *known;
    const void* suitePointer = nullptr;
    if (basic->AcquireSuite(kSPAccessSuite, kSPAccessSuiteVersion, &suitePointer) != 0 ||
        suitePointer == nullptr)
      return *known;
    AccessSuite = static_cast<const SPAccessSuite*>(suitePointer);
  }
  if (AccessSuite->GetPluginAccess == nullptr || AccessSuite->GetAccessInfo == nullptr)
    return *known;
  SPAccessRef accessRef = nullptr;
  if (AccessSuite->GetPluginAccess(plugInRef, &accessRef) != 0) return *known;
  // Null to begin with, so a field the host does not fill in reads as absent.
  SPPlatformAccessInfo info = {nullptr, nullptr};
  if (AccessSuite->GetAccessInfo(accessRef, &info) != 0) return *known;
  // The resource module is preferred because the result is used to find the dialog template. With
  // only defaultInstance filled in, that one is the answer.
  ModuleHandle answer =
      info.resourceInstance != nullptr ? info.resourceInstance : info.defaultInstance;
  // A host that knows no module for us must not erase the loader's answer.
  if (answer == nullptr) return *known;
  *known = answer;
  return answer;
}

void ReleaseModuleAccessSuite(SPBasicSuite* basic) {
  if (AccessSuite == nullptr) return;
  // Cleared whether or not the suite can be given back, so a second call returns at the test
  // above.
  AccessSuite = nullptr;
  if (basic != nullptr && basic->ReleaseSuite != nullptr)
    basic->ReleaseSuite(kSPAccessSuite, kSPAccessSuiteVersion);
}
