// The host's descriptor store: the read table that walks a descriptor key by
// key and the write table that builds a new one, as the plug-in calls them,
// with the faults a test injects and the log of every call. A descriptor
// handle is a real host handle from the handle store whose bytes hold the
// serialised descriptor, so the plug-in's disposal of it is checked like any
// other handle's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "descriptor_values.h"
#include "host/host_interface.h"
#include "host_handles.h"

// Codes the get and put procedures answer, in the style of the scripting
// system's own.
constexpr OSErr kDescriptorWrongType = -1700;  // the item cannot be read as asked
constexpr OSErr kDescriptorNoItem = -1728;     // no current key, or the reader is unknown
constexpr OSErr kDescriptorFault = -1701;      // failure injected by a test
constexpr OSErr kDescriptorPinned = -1710;     // a pinned get had to clamp

// How the host's tables look; the defaults are a complete, current host.
struct DescriptorOptions {
  bool offer = false;  // hand the plug-in descriptorParameters at all
  int16_t playInfo = plugInDialogDontDisplay;
  int16_t recordInfo = plugInDialogOptional;
  int16_t parametersVersion = kCurrentDescriptorParametersVersion;
  bool readTable = true;
  bool writeTable = true;
  int16_t readVersion = kCurrentReadDescriptorProcsVersion;
  int16_t writeVersion = kCurrentWriteDescriptorProcsVersion;
  int16_t numRead = kMinReadDescriptorProcs;
  int16_t numWrite = kMinWriteDescriptorProcs;
  int32_t nullReadSlot = -1;   // index of a read procedure left null; -1 none
  int32_t nullWriteSlot = -1;  // likewise for the write table
  bool nullOpensReader = true;     // a null descriptor opens an empty reader
  bool integersAsFloats = false;   // getFloatProc widens integer items, as lenient hosts do
};

struct DescriptorFaults {
  bool refuseReader = false;
  bool refuseWriter = false;
  std::set<DescriptorKeyID> failGetsOf;  // gets of these keys answer kDescriptorFault
  bool storeBeforeFailing = false;       // ... having stored the value all the same
  bool failPuts = false;                 // puts answer kDescriptorFault and store nothing
  bool failWriterClose = false;          // the close answers kDescriptorFault and no handle
  OSErr readerCloseResult = noErr;
  // One call refused or failed, by its index among the calls of its kind
  // (openings, writer openings, get procedures, closes); -1 none.
  int32_t refuseReaderAt = -1;
  int32_t refuseWriterAt = -1;
  int32_t failGetAt = -1;
  int32_t failWriterCloseAt = -1;
  int32_t failReaderCloseAt = -1;  // that close answers kDescriptorFault
};

struct DescriptorReader {
  Descriptor descriptor;
  size_t next = 0;         // index of the item the next getKeyProc delivers
  bool onItem = false;     // a key has been delivered and not passed yet
};

struct DescriptorWriter {
  Descriptor descriptor;
};

struct ReaderOpening {
  Handle handle;                       // as the plug-in passed it
  std::vector<DescriptorKeyID> keys;   // the key list, up to its terminating 0
  bool opened;
};

struct GetCall {
  DescriptorKeyID key;     // the current key; 0 when there was none
  DescriptorTypeID asked;  // the type the procedure reads
  OSErr result;
};

struct DescriptorLog {
  std::vector<ReaderOpening> openings;
  std::vector<DescriptorKeyID> keysDelivered;
  std::vector<GetCall> gets;
  int32_t readerCloses = 0;
  int32_t badReaderCloses = 0;  // unknown or already closed readers
  int32_t writersOpened = 0;
  int32_t writerOpenCalls = 0;  // refused ones included
  int32_t writerCloses = 0;
  int32_t badWriterCloses = 0;
  int32_t badCalls = 0;         // procedures called on an unknown reader or writer
  std::vector<Descriptor> handedBack;  // every descriptor the plug-in closed, keys in order
};

struct DescriptorStore {
  PIDescriptorParameters params{};
  ReadDescriptorProcs readProcs{};
  WriteDescriptorProcs writeProcs{};
  DescriptorOptions options;
  DescriptorFaults faults;
  DescriptorLog log;
  // Open now; left open at the end is a leak. Keyed by the address the
  // plug-in holds.
  std::map<const void*, std::unique_ptr<DescriptorReader>> readers;
  std::map<const void*, std::unique_ptr<DescriptorWriter>> writers;
  HandleStore* handles = nullptr;
};

// Builds the tables as the options ask; the handles the procedures hand out
// come from `handles`.
void OpenDescriptorStore(DescriptorStore* store, const DescriptorOptions& options,
                         HandleStore* handles);
// The store whose tables answer the plug-in's calls.
void ActivateDescriptors(DescriptorStore* store);
// Frees readers and writers the plug-in left open.
void CloseDescriptorStore(DescriptorStore* store);
