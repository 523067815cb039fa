#include "host_session.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

HostSession* Active = nullptr;
extern SPAccessSuite HostAccessSuite;

SPErr AcquireSuite(const char* name, int32_t version, const void** suite) {
  if (HostSession* session = Active) {
    session->suites.acquires++;
    session->suites.lastName = name;
    session->suites.lastVersion = version;
  }
  if (std::strcmp(name, kSPAccessSuite) == 0 && version == kSPAccessSuiteVersion) {
    *suite = &HostAccessSuite;
    return 0;
  }
  *suite = nullptr;
  return -1;
}

SPErr ReleaseSuite(const char* name, int32_t version) {
  HostSession* session = Active;
  if (session == nullptr) return 0;
  session->suites.releases++;
  session->suites.lastName = name;
  session->suites.lastVersion = version;
  return 0;
}

Boolean IsEqual(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
SPErr AllocateBlock(size_t size, void** block) {
  *block = std::malloc(size);
  return *block != nullptr ? 0 : -1;
}
SPErr FreeBlock(void* block) {
  std::free(block);
  return 0;
}
SPErr ReallocateBlock(void* block, size_t size, void** grown) {
  *grown = std::realloc(block, size);
  return *grown != nullptr ? 0 : -1;
}
SPErr Undefined() { return -1; }

SPErr GetPluginAccess(SPPluginRef plugin, SPAccessRef* access) {
  *access = plugin;
  return 0;
}
SPErr GetAccessInfo(SPAccessRef, SPPlatformAccessInfo* info) {
  ModuleHandle module = Active != nullptr ? Active->module : nullptr;
  info->defaultInstance = module;
  info->resourceInstance = module;
  return 0;
}
SPErr AcquireAccess(SPPluginRef plugin, SPAccessRef* access) { return GetPluginAccess(plugin, access); }
SPErr ReleaseAccess(SPAccessRef) { return 0; }

// The suites live as long as the host, as an editor's do: a plug-in may keep
// what it acquired from its first call on, across documents.
SPBasicSuite HostBasicSuite = {AcquireSuite, ReleaseSuite,    IsEqual,  AllocateBlock,
                               FreeBlock,    ReallocateBlock, Undefined};
SPAccessSuite HostAccessSuite = {AcquireAccess, ReleaseAccess, GetPluginAccess, GetAccessInfo};

Rect Narrow(const VRect& r) {
  return Rect{static_cast<int16_t>(r.top), static_cast<int16_t>(r.left),
              static_cast<int16_t>(r.bottom), static_cast<int16_t>(r.right)};
}

}  // namespace

void ActivateSession(HostSession* session) {
  Active = session;
  ActivateHandles(session != nullptr ? &session->handles : nullptr);
  ActivateDescriptors(session != nullptr ? &session->descriptors : nullptr);
  ActivateTiles(session != nullptr ? &session->tiles : nullptr);
}

void OpenSession(HostSession* session, HostImage document, const HostOptions& options) {
  session->options = options;
  session->handles = HandleStore();
  CloseDescriptorStore(&session->descriptors);
  session->descriptors = DescriptorStore();
  OpenDescriptorStore(&session->descriptors, options.descriptors, &session->handles);
  session->suites = SuiteLog();
  session->dataSlot = 0;
  session->result = 0;
  session->image = std::move(document);
  const HostImage& image = session->image;

  InitHandleProcs(&session->handleProcs);

  FilterRecord& r = session->record;
  r = FilterRecord{};
  r.serialNumber = 0;
  r.imageSize = Point{static_cast<int16_t>(image.height), static_cast<int16_t>(image.width)};
  r.planes = static_cast<int16_t>(image.planes);
  r.maxSpace = 64 * 1024 * 1024;
  r.bufferSpace = 0;
  r.imageMode = image.depth == 32 ? plugInModeRGB96
                : image.depth == 16 ? plugInModeRGB48
                                    : plugInModeRGBColor;
  r.handleProcs = options.handleProcs ? &session->handleProcs : nullptr;
  r.inTileHeight = r.outTileHeight = options.tileHeight;
  r.inTileWidth = r.outTileWidth = options.tileWidth;
  r.platformData = options.platformData ? &session->platform : nullptr;
  r.sSPBasic = options.basicSuite ? &HostBasicSuite : nullptr;
  r.plugInRef = &session->pluginRefToken;
  r.depth = image.depth;
  r.descriptorParameters = options.descriptors.offer ? &session->descriptors.params : nullptr;
  if (options.bigDocument) {
    session->big = BigDocumentStruct{};
    session->big.imageSize32 = VPoint{image.height, image.width};
    session->big.wholeSize32 = VPoint{image.height, image.width};
    r.bigDocumentData = &session->big;
  }
  SetFilterRect(session, VRect{0, 0, image.height, image.width});

  InitTileDelivery(&session->tiles, &session->record, &session->image);
  if (!options.advanceState) r.advanceState = nullptr;

  session->about = AboutRecord{};
  session->about.platformData = r.platformData;
  session->about.sSPBasic = r.sSPBasic;
  session->about.plugInRef = r.plugInRef;
}

void CloseSession(HostSession* session) {
  FreeAllHandles(&session->handles);
  CloseDescriptorStore(&session->descriptors);
  if (Active == session) ActivateSession(nullptr);
}

void SetFilterRect(HostSession* session, VRect rect) {
  session->filterRect = rect;
  session->record.filterRect = Narrow(rect);
  session->big.filterRect32 = rect;
}

Handle HandInDescriptor(HostSession* session, const Descriptor& descriptor) {
  Handle handle = NewDescriptorHandle(&session->handles, descriptor);
  session->descriptors.params.descriptor = handle;
  return handle;
}

bool TakeRecordedDescriptor(HostSession* session, Descriptor* descriptor) {
  Handle handle = session->descriptors.params.descriptor;
  if (handle == nullptr) return false;
  bool read = ReadDescriptorHandle(&session->handles, handle, descriptor);
  DisposeStoreHandle(&session->handles, handle);
  session->descriptors.params.descriptor = nullptr;
  return read;
}

int16_t CallPlugin(HostSession* session, int16_t selector) {
  ActivateSession(session);
  session->result = 0;
  session->entry(selector, &session->record, &session->dataSlot, &session->result);
  // What the plug-in left in the output buffer becomes part of the document.
  if (selector == filterSelectorStart || selector == filterSelectorContinue)
    CommitOutput(&session->tiles);
  return session->result;
}

int16_t CallAbout(HostSession* session) {
  ActivateSession(session);
  session->entry(filterSelectorAbout, &session->about, &session->dataSlot, &session->result);
  return session->result;
}

namespace {

bool OutputRequested(const HostSession* session) {
  const FilterRecord& r = session->record;
  VRect out = r.bigDocumentData != nullptr && r.bigDocumentData->PluginUsing32BitCoordinates
                  ? r.bigDocumentData->outRect32
                  : VRect{r.outRect.top, r.outRect.left, r.outRect.bottom, r.outRect.right};
  return out.bottom > out.top && out.right > out.left;
}

}  // namespace

std::vector<PhaseReport> RunFilter(HostSession* session, bool withParameters) {
  std::vector<PhaseReport> reports;
  auto run = [&](int16_t selector) {
    int16_t result = CallPlugin(session, selector);
    reports.push_back(PhaseReport{selector, result});
    return result == noErr;
  };
  if (withParameters && !run(filterSelectorParameters)) return reports;
  if (!run(filterSelectorPrepare)) return reports;
  if (!run(filterSelectorStart)) return reports;
  // A host keeps calling Continue while the plug-in still asks for an area;
  // the bound keeps a misbehaving plug-in from hanging it.
  for (int i = 0; i < 1 << 20 && OutputRequested(session); ++i)
    if (!run(filterSelectorContinue)) return reports;
  run(filterSelectorFinish);
  return reports;
}

const char* SelectorName(int16_t selector) {
  switch (selector) {
    case filterSelectorAbout: return "About";
    case filterSelectorParameters: return "Parameters";
    case filterSelectorPrepare: return "Prepare";
    case filterSelectorStart: return "Start";
    case filterSelectorContinue: return "Continue";
    case filterSelectorFinish: return "Finish";
  }
  return "unknown";
}

std::string ResultName(int16_t result) {
  switch (result) {
    case noErr: return "noErr";
    case memFullErr: return "memFullErr";
    case userCanceledErr: return "userCanceledErr";
    case filterBadParameters: return "filterBadParameters";
  }
  return "error " + std::to_string(result);
}
