// Drives PluginMain through whole runs with a host built from the input:
// selectors in any order, any depth, 16- and 32-bit rectangles that need not
// agree, procedure tables missing or of other versions and sizes, null
// slots, descriptors with any keys, types and values, failing handles,
// readers, writers and advanceState, and cancel at any point. The host is
// filterhost's own, so every tile comes fenced by guard bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "entry/instance_state.h"
#include "entry/module_values.h"
#include "entry/plugin_main.h"
#include "host/host_access.h"
#include "host_descriptors.h"
#include "host_session.h"
#include "stand_ins.h"
#include "fuzz_check.h"

namespace {

// Random 32-bit keys would almost never hit one of these, so AnyItem takes from this list about
// half the time.
constexpr DescriptorKeyID kKeys[] = {FourCharCode("cinL"), FourCharCode("cinB"),
                                     FourCharCode("cinW"), FourCharCode("cinG")};
constexpr DescriptorTypeID kTypes[] = {kTypeEnumerated, kTypeInteger, kTypeFloat,
                                       kTypeUnitFloat,  kTypeBoolean, kTypeText,
                                       kTypeClass,      kTypeObject,  kTypeReference};

// Filled by MaybeHandIn and after plug-in calls, and cleared for each input. CheckHostAtEnd uses
// it to tell the handles the host must free from those the plug-in left behind.
std::set<Handle> HandedIn;  // every descriptor handle this input's host has held

// About half the draws stay in the range and the rest may be any 16-bit value. With low equal to
// high, as for the versions in BuildHost, the first half is simply that one value.
int16_t SmallOrAny16(FuzzedDataProvider& in, int16_t low, int16_t high) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<int16_t>(low, high)
                          : in.ConsumeIntegral<int16_t>();
}

// Mixes four kinds of coordinate: inside the image, somewhat past the 16-bit limits on both sides,
// exactly on the edges where narrowing changes the value, and anything at all.
int32_t Coordinate(FuzzedDataProvider& in, int32_t extent) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.ConsumeIntegralInRange<int32_t>(0, extent);
    case 1: return in.ConsumeIntegralInRange<int32_t>(-70000, 70000);
    case 2: return in.PickValueInArray({INT32_MIN, INT32_MAX, -1, 32767, 32768, 65535, 65536});
    default: return in.ConsumeIntegral<int32_t>();
  }
}

// The whole image comes up about half the time, so that many runs get as far as filtering.
// Otherwise the four sides are drawn independently, and the bottom may lie above the top.
VRect AnyRect(FuzzedDataProvider& in, const HostImage& image) {
  if (in.ConsumeBool()) return VRect{0, 0, image.height, image.width};
  return VRect{Coordinate(in, image.height), Coordinate(in, image.width),
               Coordinate(in, image.height), Coordinate(in, image.width)};
}

// The casts keep the low 16 bits: 65536 becomes 0 and 40000 becomes -25536. Such wrapped
// rectangles are wanted here, as the 16-bit fields need not agree with the 32-bit ones.
Rect Narrow(const VRect& r) {
  return Rect{static_cast<int16_t>(r.top), static_cast<int16_t>(r.left),
              static_cast<int16_t>(r.bottom), static_cast<int16_t>(r.right)};
}

// Key, type and id are each either a familiar value or any number, drawn separately, so a known
// key often comes with a type that does not suit it.
DescriptorItem AnyItem(FuzzedDataProvider& in) {
  DescriptorItem item;
  item.key = in.ConsumeBool() ? in.PickValueInArray(kKeys) : in.ConsumeIntegral<uint32_t>();
  item.type = in.ConsumeBool() ? in.PickValueInArray(kTypes) : in.ConsumeIntegral<uint32_t>();
  item.id = in.ConsumeBool() ? FourCharCode("logT") : in.ConsumeIntegral<uint32_t>();
  item.word = in.PickValueInArray({FourCharCode("2lin"), FourCharCode("2log"),
                                   in.ConsumeIntegral<uint32_t>()});
  item.number = in.ConsumeFloatingPoint<double>();
  // Other types take no text from the input, which leaves those bytes for later draws.
  if (item.type == kTypeText || item.type == kTypeObject) item.bytes = in.ConsumeRandomLengthString(16);
  return item;
}

// Puts a descriptor for the plug-in to play, unless the host still holds one.
void MaybeHandIn(FuzzedDataProvider& in, HostSession* s) {
  // Putting a new descriptor over one still held would lose the only record of the old handle in
  // the field, and the host's own loss would look like a leak.
  if (!in.ConsumeBool() || s->record.descriptorParameters == nullptr ||
      s->descriptors.params.descriptor != nullptr)
    return;
  Descriptor d;
  int items = in.ConsumeIntegralInRange<int>(0, 6);
  for (int i = 0; i < items; ++i) d.items.push_back(AnyItem(in));
  HandedIn.insert(HandInDescriptor(s, d));
}

// Options are drawn first because OpenSession builds the host from them; changes to the record,
// the procedure tables and the faults follow, since they are made in the opened session. The order
// of the draws is the format of the saved inputs: adding one in the middle changes what they mean
// from there on.
void BuildHost(FuzzedDataProvider& in, HostSession* s) {
  HostOptions options;
  options.bigDocument = in.ConsumeBool();
  options.platformData = in.ConsumeBool();
  options.basicSuite = in.ConsumeBool();
  options.handleProcs = in.ConsumeBool();
  // Missing in one draw of 16, as are other faults that would end a run early; this keeps most
  // inputs going into the deeper code.
  options.advanceState = in.ConsumeIntegralInRange<int>(0, 15) != 0;
  options.tileHeight = SmallOrAny16(in, 1, 40);
  options.tileWidth = SmallOrAny16(in, 1, 40);
  DescriptorOptions& d = options.descriptors;
  d.offer = in.ConsumeBool();
  d.playInfo = SmallOrAny16(in, 0, 2);
  d.recordInfo = SmallOrAny16(in, 0, 2);
  d.parametersVersion = SmallOrAny16(in, 0, 0);
  d.readTable = in.ConsumeIntegralInRange<int>(0, 7) != 0;
  d.writeTable = in.ConsumeIntegralInRange<int>(0, 7) != 0;
  d.readVersion = SmallOrAny16(in, 0, 0);
  d.writeVersion = SmallOrAny16(in, 0, 0);
  // The count runs from one below the minimum to two above it, so both sides of the plug-in's
  // limit are tried; the other half of the draws may be any number.
  d.numRead = SmallOrAny16(in, kMinReadDescriptorProcs - 1, kMinReadDescriptorProcs + 2);
  d.numWrite = SmallOrAny16(in, kMinWriteDescriptorProcs - 1, kMinWriteDescriptorProcs + 2);
  // The draws below zero lie outside the table, and the others reach each slot up to the minimum
  // count.
  d.nullReadSlot = in.ConsumeIntegralInRange<int32_t>(-8, kMinReadDescriptorProcs - 1);
  d.nullWriteSlot = in.ConsumeIntegralInRange<int32_t>(-8, kMinWriteDescriptorProcs - 1);
  d.nullOpensReader = in.ConsumeBool();
  d.integersAsFloats = in.ConsumeBool();

  // The usual depths are listed twice, which gives them six draws out of eleven; the rest are
  // depths to refuse or to survive.
  int32_t depth = in.PickValueInArray({8, 16, 32, 8, 16, 32, 0, 1, 24, -8, 64});
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) depth = in.ConsumeIntegral<int32_t>();
  int32_t width = in.ConsumeIntegralInRange<int32_t>(0, 48);
  int32_t height = in.ConsumeIntegralInRange<int32_t>(0, 48);
  HostImage image = MakeImage(width, height, depth, in.ConsumeBool() ? 3 : 4);
  // The input may run out before the image is full. Then only the bytes that were left are copied,
  // and the other pixels stay as MakeImage made them.
  std::string pixels = in.ConsumeBytesAsString(image.pixels.size());
  if (!pixels.empty()) std::memcpy(image.pixels.data(), pixels.data(), pixels.size());
  OpenSession(s, image, options);
  s->entry = PluginMain;
  // A made-up value, unlike the one given to LoadedInstance, so that the two can be told apart; it
  // points at nothing and must not be followed.
  s->module = in.ConsumeBool() ? reinterpret_cast<ModuleHandle>(0x2000) : nullptr;
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) s->record.plugInRef = nullptr;
  // Written after OpenSession, so that the plug-in sees the depth just as it was drawn.
  s->record.depth = depth;

  // The 16-bit and 32-bit filter rectangles need not tell the same story.
  const VRect area = AnyRect(in, image);
  SetFilterRect(s, area);
  if (!in.ConsumeBool()) s->record.filterRect = Narrow(AnyRect(in, image));

  HandleProcs& h = s->handleProcs;
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) h.handleProcsVersion = in.ConsumeIntegral<int16_t>();
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) h.numHandleProcs = in.ConsumeIntegral<int16_t>();
  // At most one procedure is missing at a time, and 11 draws of 16 leave all five in place.
  switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0: h.newProc = nullptr; break;
    case 1: h.disposeProc = nullptr; break;
    case 2: h.lockProc = nullptr; break;
    case 3: h.unlockProc = nullptr; break;
    case 4: h.getSizeProc = nullptr; break;
    default: break;
  }
  // A parameters handle left from an earlier session, of any size.
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
    s->record.parameters = NewStoreHandle(&s->handles, in.ConsumeIntegralInRange<int32_t>(0, 32));

  // The faults are set once the session and any old parameters handle exist, so they cannot
  // disturb the making of those.
  s->handles.faults.refuseNewAt = in.ConsumeIntegralInRange<int32_t>(-1, 3);
  s->handles.faults.refuseAllNew = in.ConsumeIntegralInRange<int>(0, 15) == 0;
  s->handles.faults.refuseLockAt = in.ConsumeIntegralInRange<int32_t>(-1, 3);
  DescriptorFaults& df = s->descriptors.faults;
  df.refuseReaderAt = in.ConsumeIntegralInRange<int32_t>(-1, 4);
  df.refuseWriterAt = in.ConsumeIntegralInRange<int32_t>(-1, 4);
  df.failGetAt = in.ConsumeIntegralInRange<int32_t>(-1, 8);
  df.storeBeforeFailing = in.ConsumeBool();
  df.failPuts = in.ConsumeIntegralInRange<int>(0, 7) == 0;
  df.failWriterCloseAt = in.ConsumeIntegralInRange<int32_t>(-1, 4);
  df.failReaderCloseAt = in.ConsumeIntegralInRange<int32_t>(-1, 4);
  TileFaults& tf = s->tiles.faults;
  tf.failAdvanceAt = in.ConsumeIntegralInRange<int32_t>(-1, 40);
  // Any number may be the host's error, even one that looks like success; Documented accepts it as
  // an answer for that reason.
  tf.advanceError = in.ConsumeIntegral<int16_t>();
  tf.cancelAtAbortCall = in.ConsumeIntegralInRange<int32_t>(-1, 40);

  DialogScript& dialog = StandIns.dialog;
  dialog.cancel = in.ConsumeIntegralInRange<int>(0, 3) == 0;
  dialog.edit = in.ConsumeBool();
  dialog.logToLinear = in.ConsumeIntegral<uint8_t>();
  dialog.blackPoint = in.ConsumeIntegral<uint16_t>();
  dialog.whitePoint = in.ConsumeIntegral<uint16_t>();
  dialog.gamma = in.ConsumeFloatingPoint<float>();
  // In one draw of eight, the count of allocations to fail is 1, otherwise 0.
  StandIns.failNextAllocations = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? 1 : 0;
}

// Reads the rectangle the plug-in has really used: the 32-bit one if it has set the flag for it,
// else the 16-bit one widened. Looking at the wrong one would test a stale request.
VRect OutRequest(const FilterRecord& r) {
  if (r.bigDocumentData != nullptr && r.bigDocumentData->PluginUsing32BitCoordinates != 0)
    return r.bigDocumentData->outRect32;
  return VRect{r.outRect.top, r.outRect.left, r.outRect.bottom, r.outRect.right};
}

// The plug-in may answer with success, one of three known errors, or the error the host itself
// gave from advanceState. The last is compared with this session's drawn value, so it differs from
// input to input.
bool Documented(int16_t result, const HostSession& s) {
  return result == noErr || result == memFullErr || result == userCanceledErr ||
         result == filterBadParameters || result == s.tiles.faults.advanceError;
}

// Runs after the calls made through CallPlugin, whatever they answered, so a refused or cancelled
// call must leave things in order too.
void CheckAfterCall(const HostSession& s, int16_t selector, int16_t result) {
  CHECK(Documented(result, s), "selector %d answered %d", selector, result);
  CHECK(s.tiles.log.guardViolations == 0, "selector %d wrote outside a tile buffer", selector);
  // A slot of 0 means that there is no state to look at yet. The two flags must be 0 or 1 even if
  // the parameters, descriptor or dialog offered other values.
  if (s.dataSlot != 0) {
    const InstanceState* state = reinterpret_cast<const InstanceState*>(s.dataSlot);
    CHECK(state->logToLinear <= 1, "logToLinear %d", state->logToLinear);
    CHECK(state->dialogRequested <= 1, "dialogRequested %d", state->dialogRequested);
  }
  // An empty output rectangle tells the host that no further tile is wanted. It is required after
  // errors as well, or a host could go on from a request left half made.
  if (selector == filterSelectorStart || selector == filterSelectorContinue) {
    const VRect out = OutRequest(s.record);
    CHECK(out.top == 0 && out.left == 0 && out.bottom == 0 && out.right == 0,
          "selector %d left the output request %d,%d,%d,%d", selector, out.top, out.left,
          out.bottom, out.right);
  }
}

void CheckHostAtEnd(const HostSession& s) {
  const PIDescriptorHandle descriptor = s.descriptors.params.descriptor;
  // Without usable handle procedures the plug-in cannot dispose of a
  // descriptor it has read or replaced; it clears the field as the host's
  // interface says, and the host must free what it handed in itself.
  const bool canDispose = HandleProcsUsable(&s.record);
  // Handles still alive may be the parameters, the descriptor now in the record or, if the plug-in
  // had no means to dispose, one the host held earlier. Anything else is a leak.
  for (const auto& live : s.handles.live)
    CHECK(live.first == s.record.parameters || live.first == descriptor ||
              (!canDispose && HandedIn.count(live.first) != 0),
          "a handle of %d bytes left behind", live.second);
  CHECK(s.handles.badDisposals == 0, "%d bad disposals", s.handles.badDisposals);
  CHECK(s.descriptors.readers.empty() && s.descriptors.writers.empty(), "a reader or writer left open");
  const DescriptorLog& log = s.descriptors.log;
  CHECK(log.badReaderCloses + log.badWriterCloses + log.badCalls == 0,
        "descriptor procedures called on unknown readers or writers");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Each input meets a freshly loaded module.
  CurrentFilterRecord = nullptr;
  CurrentBasicSuite = nullptr;
  ModuleInstance = nullptr;
  ReleaseModuleAccessSuite(nullptr);
  // A made-up module address; a plain marker is enough, as in BuildHost.
  LoadedInstance = reinterpret_cast<ModuleHandle>(0x1000);
  // Must come before BuildHost, which writes the dialog's script and the failing allocation into
  // this object.
  StandIns = StandInLog();

  HandedIn.clear();
  auto session = std::make_unique<HostSession>();
  HostSession* s = session.get();
  BuildHost(in, s);
  ActivateSession(s);

  int calls = in.ConsumeIntegralInRange<int>(1, 12);
  // A provider that has run dry gives the lowest value of each range, so going on would just
  // repeat one selector. If BuildHost used up the input, no call is made.
  for (int i = 0; i < calls && in.remaining_bytes() > 0; ++i) {
    int16_t selector = in.ConsumeIntegralInRange<int16_t>(0, 6);
    // A draw of 6 stands for any 16-bit selector, which brings in unknown and negative ones; 0 to
    // 5 are used as drawn.
    if (selector == 6) selector = in.ConsumeIntegral<int16_t>();
    MaybeHandIn(in, s);
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) s->tiles.faults.cancelRequested = true;
    if (selector == filterSelectorAbout) {
      const intptr_t slot = s->dataSlot;
      // 77 is a marker that shows whether About writes a result. The slot is compared with its
      // value from before, and the checks for the other selectors are skipped.
      s->result = 77;
      CallAbout(s);
      CHECK(s->result == 77 && s->dataSlot == slot, "About touched the result or the slot");
      continue;
    }
    const int16_t result = CallPlugin(s, selector);
    // The plug-in may have put a descriptor of its own in the field. From here the host holds it,
    // so it is noted like those handed in.
    if (s->descriptors.params.descriptor != nullptr) HandedIn.insert(s->descriptors.params.descriptor);
    CheckAfterCall(*s, selector, result);
  }
  // Must run before the session is closed, while the lists of live handles, readers and writers
  // still show what the plug-in left.
  CheckHostAtEnd(*s);

  // Selectors come in any order, so a run may end with the state still allocated. It is released
  // here with free, so the plug-in must take it from malloc or its kin.
  if (s->dataSlot != 0) std::free(reinterpret_cast<void*>(s->dataSlot));
  CloseSession(s);
  CurrentBasicSuite = nullptr;
  ReleaseModuleAccessSuite(nullptr);
  return 0;
}
