/*
 * Plays the host's side of the scripting descriptor procedures and logs how a plug-in uses them.
 * OpenDescriptorStore fills the procedure tables and parameters inside a DescriptorStore;
 * ActivateDescriptors must then make that store current, because the procedures receive no context
 * and find it through ActiveStore. Reading runs from OpenRead through GetKey, which moves to an
 * item, and a get procedure, which fetches its value, to CloseRead. Writing runs from OpenWrite
 * through the puts to CloseWrite, which turns the collected items into a new handle. The store's
 * faults make chosen calls fail, several of them picked by their place in the log.
 */
#include "host_descriptors.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

// The procedures the plug-in calls, bound to the active store.
namespace {

// One store serves the whole process at a time. It must be set before the plug-in makes a call, as
// the procedures dereference it.
DescriptorStore* ActiveStore = nullptr;

DescriptorStore* Active() { return ActiveStore; }
HandleStore* ActiveHandles() { return ActiveStore->handles; }

// Looks the pointer up by address without dereferencing it, so one that is not an open reader
// gives null and can be logged as a bad call.
DescriptorReader* KnownReader(DescriptorStore* store, PIReadDescriptor reader) {
  auto it = store->readers.find(reader);
  return it == store->readers.end() ? nullptr : it->second.get();
}

DescriptorWriter* KnownWriter(DescriptorStore* store, PIWriteDescriptor writer) {
  auto it = store->writers.find(writer);
  return it == store->writers.end() ? nullptr : it->second.get();
}

PIReadDescriptor OpenRead(PIDescriptorHandle handle, DescriptorKeyIDArray keys) {
  DescriptorStore* store = Active();
  // The wanted keys are only logged: GetKey delivers the items in their stored order whatever was
  // asked for.
  ReaderOpening opening{handle, {}, false};
  // The list ends at its 0; the bound guards against a list without one.
  for (int i = 0; keys != nullptr && i < 64 && keys[i] != 0; ++i)
    opening.keys.push_back(static_cast<DescriptorKeyID>(keys[i]));

  Descriptor descriptor;
  // With nullOpensReader, a null handle gives a reader without items, whose first GetKey returns
  // false. Another handle must be held by the store and parse.
  bool readable = handle == nullptr ? store->options.nullOpensReader
                                    : ReadDescriptorHandle(ActiveHandles(), handle, &descriptor);
  DescriptorReader* reader = nullptr;
  // The opening about to be logged has the current log size as its index, so refuseReaderAt 0
  // refuses the first attempt. Attempts that fail for another reason count too.
  bool refused = store->faults.refuseReader ||
                 static_cast<int32_t>(store->log.openings.size()) == store->faults.refuseReaderAt;
  if (readable && !refused) {
    auto opened = std::make_unique<DescriptorReader>();
    opened->descriptor = descriptor;
    // The raw pointer is taken before the move gives ownership to the map. It is both the map's
    // key and the token the plug-in hands back.
    reader = opened.get();
    store->readers.emplace(reader, std::move(opened));
    opening.opened = true;
  }
  // Logged on every path, refused openings included, which keeps the index for refuseReaderAt in
  // step.
  store->log.openings.push_back(opening);
  return reader;
}

OSErr CloseRead(PIReadDescriptor descriptor) {
  DescriptorStore* store = Active();
  DescriptorReader* reader = KnownReader(store, descriptor);
  if (reader == nullptr) {
    store->log.badReaderCloses++;
    return kDescriptorNoItem;
  }
  // The reader is destroyed before a fault is considered, so a close that answers an error has
  // still closed it, and a second close counts as a bad one.
  store->readers.erase(reader);
  // Compared before the increment: failReaderCloseAt 0 fails the first close of a known reader.
  // Bad closes do not advance this count.
  if (store->log.readerCloses++ == store->faults.failReaderCloseAt) return kDescriptorFault;
  return store->faults.readerCloseResult;
}

Boolean GetKey(PIReadDescriptor descriptor, DescriptorKeyID* key, DescriptorTypeID* type,
               int32_t* flags) {
  DescriptorStore* store = Active();
  DescriptorReader* reader = KnownReader(store, descriptor);
  if (reader == nullptr) {
    store->log.badCalls++;
    return false;
  }
  // Past the last item there is no current one, so a get made after this answers
  // kDescriptorNoItem.
  if (reader->next >= reader->descriptor.items.size()) {
    reader->onItem = false;
    return false;
  }
  // Moves next beyond the item delivered, which is why BeginGet finds the current item at next -
  // 1.
  const DescriptorItem& item = reader->descriptor.items[reader->next++];
  reader->onItem = true;
  if (key != nullptr) *key = item.key;
  if (type != nullptr) *type = item.type;
  if (flags != nullptr) *flags = 0;
  store->log.keysDelivered.push_back(item.key);
  return true;
}

// What a get procedure may store, and the code it answers. `item` is null
// when nothing is to be stored.
struct GetStep {
  // Points into the reader's own descriptor, so it holds only while that reader stays open.
  const DescriptorItem* item;
  OSErr result;
};

// The common front of the get procedures: checks the reader and the out pointer, then the current
// item's type, then the injected faults, and logs the call whatever the outcome. Callers with two
// out pointers pass null when either is missing, so one test covers both. An item can come with an
// error code, so callers must look at item to decide whether to store and still return result.
GetStep BeginGet(PIReadDescriptor descriptor, const void* out, DescriptorTypeID asked,
                 DescriptorTypeID alsoAccepted = 0) {
  DescriptorStore* store = Active();
  DescriptorReader* reader = KnownReader(store, descriptor);
  GetStep step{nullptr, noErr};
  DescriptorKeyID key = 0;
  // Counted over all logged gets, failed ones included: failGetAt 2 means the third call. It shows
  // only if that call has a current item of an accepted type, since the earlier checks win.
  const bool injected = static_cast<int32_t>(store->log.gets.size()) == store->faults.failGetAt;
  if (reader == nullptr || out == nullptr) {
    store->log.badCalls++;
    step.result = kDescriptorNoItem;
  } else if (!reader->onItem) {
    step.result = kDescriptorNoItem;
  } else {
    // onItem is set only after GetKey has advanced next, so next is at least 1 here.
    const DescriptorItem& item = reader->descriptor.items[reader->next - 1];
    key = item.key;
    if (item.type != asked && (alsoAccepted == 0 || item.type != alsoAccepted)) {
      step.result = kDescriptorWrongType;
    } else if (store->faults.failGetsOf.count(key) != 0 || injected) {
      step.result = kDescriptorFault;
      // Imitates a host that writes the value and still reports failure, to show whether the
      // plug-in goes by the code or by the value.
      if (store->faults.storeBeforeFailing) step.item = &item;
    } else {
      step.item = &item;
    }
  }
  store->log.gets.push_back(GetCall{key, asked, step.result});
  return step;
}

// A new host handle with the bytes; the plug-in owns and disposes of it.
OSErr HandOutBytes(const std::string& bytes, Handle* out) {
  Handle handle = NewStoreHandleHolding(ActiveHandles(), bytes);
  // The caller's handle is left as it was when no new one could be made.
  if (handle == nullptr) return memFullErr;
  *out = handle;
  return noErr;
}

OSErr GetInteger(PIReadDescriptor r, int32_t* value) {
  GetStep step = BeginGet(r, value, kTypeInteger);
  if (step.item != nullptr) *value = static_cast<int32_t>(step.item->word);
  return step.result;
}

OSErr GetFloat(PIReadDescriptor r, double* value) {
  // When integersAsFloats is set, an integer item is accepted too and converted through its signed
  // value: the word 0xFFFFFFFF gives -1.0, not 4294967295.0.
  bool lenient = Active()->options.integersAsFloats;
  GetStep step = BeginGet(r, value, kTypeFloat, lenient ? kTypeInteger : 0);
  if (step.item != nullptr)
    *value = step.item->type == kTypeInteger ? static_cast<int32_t>(step.item->word)
                                             : step.item->number;
  return step.result;
}

OSErr GetUnitFloat(PIReadDescriptor r, DescriptorUnitID* unit, double* value) {
  GetStep step = BeginGet(r, unit != nullptr ? value : nullptr, kTypeUnitFloat);
  if (step.item != nullptr) {
    *unit = step.item->id;
    *value = step.item->number;
  }
  return step.result;
}

OSErr GetBoolean(PIReadDescriptor r, Boolean* value) {
  GetStep step = BeginGet(r, value, kTypeBoolean);
  if (step.item != nullptr) *value = step.item->word != 0;
  return step.result;
}

OSErr GetText(PIReadDescriptor r, Handle* value) {
  GetStep step = BeginGet(r, value, kTypeText);
  if (step.item == nullptr) return step.result;
  OSErr made = HandOutBytes(step.item->bytes, value);
  // A failed allocation outranks the step's code. With storeBeforeFailing the plug-in can receive
  // a new handle together with kDescriptorFault.
  return made != noErr ? made : step.result;
}

OSErr GetAlias(PIReadDescriptor r, Handle* value) {
  GetStep step = BeginGet(r, value, kTypeAlias);
  if (step.item == nullptr) return step.result;
  OSErr made = HandOutBytes(step.item->bytes, value);
  return made != noErr ? made : step.result;
}

OSErr GetEnumerated(PIReadDescriptor r, DescriptorEnumID* value) {
  GetStep step = BeginGet(r, value, kTypeEnumerated);
  if (step.item != nullptr) *value = step.item->word;
  return step.result;
}

OSErr GetClass(PIReadDescriptor r, DescriptorTypeID* value) {
  GetStep step = BeginGet(r, value, kTypeClass);
  if (step.item != nullptr) *value = step.item->word;
  return step.result;
}

// This host holds no reference data: every reference read fails.
OSErr GetSimpleReference(PIReadDescriptor r, void* value) {
  GetStep step = BeginGet(r, value, kTypeReference);
  // Even a matching item stores nothing and answers kDescriptorWrongType.
  return step.item != nullptr ? kDescriptorWrongType : step.result;
}

OSErr GetObject(PIReadDescriptor r, DescriptorClassID* type, PIDescriptorHandle* value) {
  GetStep step = BeginGet(r, type != nullptr ? value : nullptr, kTypeObject);
  if (step.item == nullptr) return step.result;
  *type = step.item->id;
  // The object's bytes are already in serialised form, so the new handle can be opened with
  // OpenRead as it is.
  OSErr made = HandOutBytes(step.item->bytes, value);
  return made != noErr ? made : step.result;
}

OSErr GetCount(PIReadDescriptor r, uint32_t* value) {
  GetStep step = BeginGet(r, value, kTypeInteger);
  // A count shares the integer type but is read unsigned: PutCount of 4000000000 is kept as the
  // same 32 bits and comes back unchanged here.
  if (step.item != nullptr) *value = step.item->word;
  return step.result;
}

OSErr GetString(PIReadDescriptor r, unsigned char* value) {
  GetStep step = BeginGet(r, value, kTypeText);
  if (step.item != nullptr) {
    // The length must fit in the one byte before the characters, so a text of 300 bytes is cut to
    // 255. The caller's buffer needs room for up to 256 bytes.
    size_t length = step.item->bytes.size() < 255 ? step.item->bytes.size() : 255;
    value[0] = static_cast<unsigned char>(length);
    std::memcpy(value + 1, step.item->bytes.data(), length);
  }
  return step.result;
}

OSErr GetPinnedInteger(PIReadDescriptor r, int32_t low, int32_t high, int32_t* value) {
  GetStep step = BeginGet(r, value, kTypeInteger);
  if (step.item == nullptr) return step.result;
  int32_t v = static_cast<int32_t>(step.item->word);
  *value = v < low ? low : v > high ? high : v;
  // An injected fault outranks kDescriptorPinned. Otherwise, with limits 0 and 100, a stored 120
  // gives 100 and kDescriptorPinned, while 100 itself gives noErr.
  if (step.result != noErr) return step.result;
  return *value != v ? kDescriptorPinned : OSErr(noErr);
}

// A null limit leaves that side open; a value equal to a limit is within it.
double Pin(double v, const double* low, const double* high) {
  if (low != nullptr && v < *low) return *low;
  if (high != nullptr && v > *high) return *high;
  return v;
}

OSErr GetPinnedFloat(PIReadDescriptor r, const double* low, const double* high, double* value) {
  GetStep step = BeginGet(r, value, kTypeFloat);
  if (step.item == nullptr) return step.result;
  *value = Pin(step.item->number, low, high);
  if (step.result != noErr) return step.result;
  return *value != step.item->number ? kDescriptorPinned : OSErr(noErr);
}

OSErr GetPinnedUnitFloat(PIReadDescriptor r, const double* low, const double* high,
                         DescriptorUnitID* unit, double* value) {
  GetStep step = BeginGet(r, unit != nullptr ? value : nullptr, kTypeUnitFloat);
  if (step.item == nullptr) return step.result;
  *unit = step.item->id;
  *value = Pin(step.item->number, low, high);
  if (step.result != noErr) return step.result;
  return *value != step.item->number ? kDescriptorPinned : OSErr(noErr);
}

PIWriteDescriptor OpenWrite() {
  DescriptorStore* store = Active();
  // Every attempt takes an index, refused ones too, so refuseWriterAt 1 means the second call.
  // writersOpened counts only the writers really given out.
  int32_t index = store->log.writerOpenCalls++;
  if (store->faults.refuseWriter || index == store->faults.refuseWriterAt) return nullptr;
  auto opened = std::make_unique<DescriptorWriter>();
  DescriptorWriter* writer = opened.get();
  store->writers.emplace(writer, std::move(opened));
  store->log.writersOpened++;
  return writer;
}

OSErr CloseWrite(PIWriteDescriptor descriptor, PIDescriptorHandle* out) {
  DescriptorStore* store = Active();
  DescriptorWriter* writer = KnownWriter(store, descriptor);
  if (writer == nullptr || out == nullptr) {
    store->log.badWriterCloses++;
    return kDescriptorNoItem;
  }
  // Logged before a fault can strike, so the log keeps what the plug-in wrote even when it gets no
  // handle back.
  store->log.handedBack.push_back(writer->descriptor);
  // The count advances here, ahead of the test of failWriterClose, so each close of a known writer
  // takes an index whichever fault applies.
  const bool injected = store->log.writerCloses++ == store->faults.failWriterCloseAt;
  // Copied out first, because erasing the map entry destroys the writer and its descriptor.
  Descriptor finished = writer->descriptor;
  store->writers.erase(writer);
  if (store->faults.failWriterClose || injected) {
    *out = nullptr;
    return kDescriptorFault;
  }
  *out = NewDescriptorHandle(ActiveHandles(), finished);
  // A handle store that refuses leaves the plug-in with null and memFullErr; the writer is gone in
  // that case as well.
  return *out != nullptr ? noErr : memFullErr;
}

// The writer a put procedure adds to, or null with the code to answer.
DescriptorWriter* BeginPut(PIWriteDescriptor descriptor, OSErr* result) {
  DescriptorStore* store = Active();
  DescriptorWriter* writer = KnownWriter(store, descriptor);
  if (writer == nullptr) {
    store->log.badCalls++;
    *result = kDescriptorNoItem;
    return nullptr;
  }
  if (store->faults.failPuts) {
    *result = kDescriptorFault;
    return nullptr;
  }
  *result = noErr;
  return writer;
}

// The put procedures end here once their arguments hold. The item is copied into the writer in
// call order, and a key put twice gives two items, since nothing looks for an earlier one.
OSErr Put(PIWriteDescriptor w, const DescriptorItem& item) {
  OSErr result;
  DescriptorWriter* writer = BeginPut(w, &result);
  if (writer != nullptr) writer->descriptor.items.push_back(item);
  return result;
}

// Answers an argument that cannot be read, such as a null pointer or a handle the store does not
// hold, and counts it as a bad call. The writer is not looked up, so an unknown one adds no second
// count.
OSErr BadPut() {
  Active()->log.badCalls++;
  return kDescriptorNoItem;
}

OSErr PutInteger(PIWriteDescriptor w, DescriptorKeyID key, int32_t value) {
  return Put(w, IntegerItem(key, value));
}

OSErr PutFloat(PIWriteDescriptor w, DescriptorKeyID key, const double* value) {
  if (value == nullptr) return BadPut();
  return Put(w, FloatItem(key, *value));
}

OSErr PutUnitFloat(PIWriteDescriptor w, DescriptorKeyID key, DescriptorUnitID unit,
                   const double* value) {
  if (value == nullptr) return BadPut();
  return Put(w, UnitFloatItem(key, unit, *value));
}

OSErr PutBoolean(PIWriteDescriptor w, DescriptorKeyID key, Boolean value) {
  return Put(w, BooleanItem(key, value != 0));
}

OSErr PutBytes(PIWriteDescriptor w, DescriptorKeyID key, DescriptorTypeID type, Handle h) {
  DescriptorItem item;
  item.key = key;
  item.type = type;
  // Takes a copy of the contents and does not dispose of the plug-in's handle.
  if (!StoreHandleContents(ActiveHandles(), h, &item.bytes)) return BadPut();
  return Put(w, item);
}

OSErr PutText(PIWriteDescriptor w, DescriptorKeyID key, Handle h) {
  return PutBytes(w, key, kTypeText, h);
}

OSErr PutAlias(PIWriteDescriptor w, DescriptorKeyID key, Handle h) {
  return PutBytes(w, key, kTypeAlias, h);
}

OSErr PutEnumerated(PIWriteDescriptor w, DescriptorKeyID key, DescriptorTypeID type,
                    DescriptorEnumID value) {
  return Put(w, EnumeratedItem(key, type, value));
}

OSErr PutClass(PIWriteDescriptor w, DescriptorKeyID key, DescriptorTypeID value) {
  return Put(w, ClassItem(key, value));
}

OSErr PutSimpleReference(PIWriteDescriptor w, DescriptorKeyID key, const void* value) {
  if (value == nullptr) return BadPut();
  DescriptorItem item;
  item.key = key;
  // Only the key and the type are kept; what value points to is not read.
  item.type = kTypeReference;
  return Put(w, item);
}

OSErr PutObject(PIWriteDescriptor w, DescriptorKeyID key, DescriptorClassID type,
                PIDescriptorHandle h) {
  Descriptor object;
  // Parsing first means only a handle with a real descriptor gets in. ObjectItem then serialises
  // it again into the item.
  if (!ReadDescriptorHandle(ActiveHandles(), h, &object)) return BadPut();
  return Put(w, ObjectItem(key, type, object));
}

OSErr PutCount(PIWriteDescriptor w, DescriptorKeyID key, uint32_t value) {
  return Put(w, IntegerItem(key, static_cast<int32_t>(value)));
}

OSErr PutString(PIWriteDescriptor w, DescriptorKeyID key, const unsigned char* value) {
  if (value == nullptr) return BadPut();
  // The first byte is the length, so the text may hold zero bytes and may be empty.
  return Put(w, TextItem(key, std::string(reinterpret_cast<const char*>(value + 1), value[0])));
}

// Procedure slots counted from the table's first procedure, for spoiling one.
static_assert(offsetof(ReadDescriptorProcs, getPinnedUnitFloatProc) -
                      offsetof(ReadDescriptorProcs, openReadDescriptorProc) ==
                  (kMinReadDescriptorProcs - 1) * sizeof(void*),
              "the read procedures lie side by side");
static_assert(offsetof(WriteDescriptorProcs, putScopedObjectProc) -
                      offsetof(WriteDescriptorProcs, openWriteDescriptorProc) ==
                  (kMinWriteDescriptorProcs - 1) * sizeof(void*),
              "the write procedures lie side by side");

// Nulls one procedure pointer in a table, so that the plug-in meets a missing one. An index
// outside the table, such as -1, changes nothing. Index 2 of the read table is getKeyProc.
// Stepping by pointer size relies on the procedures lying side by side, as asserted above.
void ClearSlot(void* first, int32_t index, int32_t slots) {
  if (index < 0 || index >= slots) return;
  std::memset(static_cast<char*>(first) + index * sizeof(void*), 0, sizeof(void*));
}

}  // namespace

// Sets up the tables and parameters but neither activates the store nor touches its log, faults or
// open readers and writers. The parameters point at tables inside the store itself, so the store
// must stay at the same address while the plug-in uses them.
void OpenDescriptorStore(DescriptorStore* store, const DescriptorOptions& options,
                         HandleStore* handles) {
  store->options = options;
  store->handles = handles;

  ReadDescriptorProcs& read = store->readProcs;
  read = ReadDescriptorProcs{};
  read.readDescriptorProcsVersion = options.readVersion;
  // The announced version and count come from the options and may differ from what is filled in
  // below, so a plug-in's checks can be tried.
  read.numReadDescriptorProcs = options.numRead;
  read.openReadDescriptorProc = OpenRead;
  read.closeReadDescriptorProc = CloseRead;
  read.getKeyProc = GetKey;
  read.getIntegerProc = GetInteger;
  read.getFloatProc = GetFloat;
  read.getUnitFloatProc = GetUnitFloat;
  read.getBooleanProc = GetBoolean;
  read.getTextProc = GetText;
  read.getAliasProc = GetAlias;
  read.getEnumeratedProc = GetEnumerated;
  read.getClassProc = GetClass;
  read.getSimpleReferenceProc = GetSimpleReference;
  read.getObjectProc = GetObject;
  read.getCountProc = GetCount;
  read.getStringProc = GetString;
  read.getPinnedIntegerProc = GetPinnedInteger;
  read.getPinnedFloatProc = GetPinnedFloat;
  read.getPinnedUnitFloatProc = GetPinnedUnitFloat;
  // Comes after the assignments, which would otherwise fill the cleared slot again.
  ClearSlot(&read.openReadDescriptorProc, options.nullReadSlot, kMinReadDescriptorProcs);

  WriteDescriptorProcs& write = store->writeProcs;
  write = WriteDescriptorProcs{};
  write.writeDescriptorProcsVersion = options.writeVersion;
  write.numWriteDescriptorProcs = options.numWrite;
  write.openWriteDescriptorProc = OpenWrite;
  write.closeWriteDescriptorProc = CloseWrite;
  write.putIntegerProc = PutInteger;
  write.putFloatProc = PutFloat;
  write.putUnitFloatProc = PutUnitFloat;
  write.putBooleanProc = PutBoolean;
  write.putTextProc = PutText;
  write.putAliasProc = PutAlias;
  write.putEnumeratedProc = PutEnumerated;
  write.putClassProc = PutClass;
  write.putSimpleReferenceProc = PutSimpleReference;
  write.putObjectProc = PutObject;
  write.putCountProc = PutCount;
  write.putStringProc = PutString;
  // The scoped variants share the plain procedures, so both kinds of put leave identical items.
  write.putScopedClassProc = PutClass;
  write.putScopedObjectProc = PutObject;
  ClearSlot(&write.openWriteDescriptorProc, options.nullWriteSlot, kMinWriteDescriptorProcs);

  PIDescriptorParameters& params = store->params;
  params = PIDescriptorParameters{};
  params.descriptorParametersVersion = options.parametersVersion;
  params.playInfo = options.playInfo;
  params.recordInfo = options.recordInfo;
  params.descriptor = nullptr;
  // Without its option a table is absent altogether, which is a different case from a table with a
  // null slot.
  params.readDescriptorProcs = options.readTable ? &read : nullptr;
  params.writeDescriptorProcs = options.writeTable ? &write : nullptr;
}

// Switches the store that all the procedures use; readers and writers opened under another store
// are unknown to this one.
void ActivateDescriptors(DescriptorStore* store) { ActiveStore = store; }

// Destroys readers and writers the plug-in left open. The log survives for inspection, and handles
// already given out stay with the handle store.
void CloseDescriptorStore(DescriptorStore* store) {
  store->readers.clear();
  store->writers.clear();
}
