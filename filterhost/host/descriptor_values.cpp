/*
 * Builds, describes, compares and serialises descriptor items. A builder sets the key, the type
 * and just the fields that type uses; the rest keep their defaults, which lets SameItem compare
 * items field by field whatever their type. A nested descriptor is kept as serialised bytes inside
 * its item, so nesting needs no field of its own and is unpacked again only for display. The two
 * handle functions put the same byte form into a HandleStore and read it back.
 */
#include "descriptor_values.h"

#include <cmath>
#include <cstdio>
#include <cstring>

DescriptorItem EnumeratedItem(DescriptorKeyID key, DescriptorEnumTypeID type,
                              DescriptorEnumID value) {
  DescriptorItem item;
  item.key = key;
  item.type = kTypeEnumerated;
  item.id = type;
  item.word = value;
  return item;
}

DescriptorItem IntegerItem(DescriptorKeyID key, int32_t value) {
  DescriptorItem item;
  item.key = key;
  item.type = kTypeInteger;
  // Keeps the bit pattern: -1 becomes 0xFFFFFFFF, and the cast back to int32_t gives -1 again.
  item.word = static_cast<uint32_t>(value);
  return item;
}

DescriptorItem FloatItem(DescriptorKeyID key, double value) {
  DescriptorItem item;
  item.key = key;
  item.type = kTypeFloat;
  item.number = value;
  return item;
}

DescriptorItem UnitFloatItem(DescriptorKeyID key, DescriptorUnitID unit, double value) {
  DescriptorItem item = FloatItem(key, value);
  item.type = kTypeUnitFloat;
  item.id = unit;
  return item;
}

DescriptorItem BooleanItem(DescriptorKeyID key, bool value) {
  DescriptorItem item;
  item.key = key;
  item.type = kTypeBoolean;
  item.word = value ? 1 : 0;
  return item;
}

DescriptorItem TextItem(DescriptorKeyID key, const std::string& text) {
  DescriptorItem item;
  item.key = key;
  item.type = kTypeText;
  item.bytes = text;
  return item;
}

DescriptorItem ClassItem(DescriptorKeyID key, DescriptorClassID value) {
  DescriptorItem item;
  item.key = key;
  item.type = kTypeClass;
  item.word = value;
  return item;
}

DescriptorItem ObjectItem(DescriptorKeyID key, DescriptorClassID type, const Descriptor& object) {
  DescriptorItem item;
  item.key = key;
  item.type = kTypeObject;
  item.id = type;
  // The object goes in as bytes, so later changes to it do not reach this item.
  item.bytes = SerialiseDescriptor(object);
  return item;
}

std::string DescribeItem(const DescriptorItem& item) {
  std::string text = CodeText(item.key) + " " + CodeText(item.type);
  // Room for the longest %.17g: sign, 17 digits, point and an exponent such as e-308 make 24
  // characters, plus the leading space and the terminator.
  char number[40];
  switch (item.type) {
    case kTypeEnumerated:
      return text + " " + CodeText(item.id) + ":" + CodeText(item.word);
    case kTypeInteger:
      return text + " " + std::to_string(static_cast<int32_t>(item.word));
    case kTypeFloat:
      std::snprintf(number, sizeof number, " %.17g", item.number);
      return text + number;
    case kTypeUnitFloat:
      std::snprintf(number, sizeof number, " %.17g", item.number);
      return text + " " + CodeText(item.id) + number;
    case kTypeBoolean:
      return text + (item.word != 0 ? " true" : " false");
    case kTypeText:
      return text + " \"" + item.bytes + "\"";
    case kTypeClass:
      return text + " " + CodeText(item.word);
    case kTypeObject: {
      Descriptor inner;
      // Recurses through DescribeDescriptor; bytes that do not parse show as {?} and the rest of
      // the text still comes out.
      std::string body = ParseDescriptor(item.bytes, &inner) ? DescribeDescriptor(inner) : "?";
      return text + " " + CodeText(item.id) + " {" + body + "}";
    }
  }
  // Alias, reference and unknown types end here, told only by their size.
  return text + " (" + std::to_string(item.bytes.size()) + " bytes)";
}

std::string DescribeDescriptor(const Descriptor& descriptor) {
  std::string text;
  for (const DescriptorItem& item : descriptor.items) {
    if (!text.empty()) text += ", ";
    text += DescribeItem(item);
  }
  return text;
}

bool SameItem(const DescriptorItem& a, const DescriptorItem& b) {
  bool sameNumber = a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
  return a.key == b.key && a.type == b.type && a.id == b.id && a.word == b.word && sameNumber &&
         a.bytes == b.bytes;
}

// The serialised form: a tag, the item count, then per item its key, type,
// id, word, number and bytes, in the machine's order. Only this host reads it.
namespace {

constexpr uint32_t kSerialTag = FourCharCode("PDsc");

void Append(std::string* out, const void* bytes, size_t size) {
  out->append(static_cast<const char*>(bytes), size);
}

void AppendWord(std::string* out, uint32_t word) { Append(out, &word, sizeof word); }

bool Take(const std::string& in, size_t* at, void* bytes, size_t size) {
  // The offset never passes the end, so this subtraction cannot wrap, whereas *at + size could
  // overflow for a large size.
  if (in.size() - *at < size) return false;
  std::memcpy(bytes, in.data() + *at, size);
  *at += size;
  return true;
}

}  // namespace

std::string SerialiseDescriptor(const Descriptor& descriptor) {
  std::string out;
  AppendWord(&out, kSerialTag);
  AppendWord(&out, static_cast<uint32_t>(descriptor.items.size()));
  // An item takes 28 bytes plus its own: four words of 4, a number of 8 and a length of 4. A
  // descriptor with one integer item is thus 8 + 28 = 36 bytes.
  for (const DescriptorItem& item : descriptor.items) {
    AppendWord(&out, item.key);
    AppendWord(&out, item.type);
    AppendWord(&out, item.id);
    AppendWord(&out, item.word);
    Append(&out, &item.number, sizeof item.number);
    AppendWord(&out, static_cast<uint32_t>(item.bytes.size()));
    out += item.bytes;
  }
  return out;
}

// Fills a local descriptor and assigns it only at the end, so the caller's one is untouched when
// this returns false.
bool ParseDescriptor(const std::string& bytes, Descriptor* descriptor) {
  size_t at = 0;
  uint32_t tag = 0, count = 0;
  if (!Take(bytes, &at, &tag, 4) || tag != kSerialTag || !Take(bytes, &at, &count, 4))
    return false;
  Descriptor parsed;
  // The count reserves no memory: one larger than the data runs out of input in Take and fails
  // there.
  for (uint32_t i = 0; i < count; ++i) {
    DescriptorItem item;
    uint32_t length = 0;
    if (!Take(bytes, &at, &item.key, 4) || !Take(bytes, &at, &item.type, 4) ||
        !Take(bytes, &at, &item.id, 4) || !Take(bytes, &at, &item.word, 4) ||
        !Take(bytes, &at, &item.number, sizeof item.number) || !Take(bytes, &at, &length, 4) ||
        bytes.size() - at < length)
      return false;
    item.bytes.assign(bytes, at, length);
    at += length;
    parsed.items.push_back(item);
  }
  // Bytes left over after the last item also make it no descriptor.
  if (at != bytes.size()) return false;
  *descriptor = parsed;
  return true;
}

Handle NewDescriptorHandle(HandleStore* store, const Descriptor& descriptor) {
  return NewStoreHandleHolding(store, SerialiseDescriptor(descriptor));
}

bool ReadDescriptorHandle(const HandleStore* store, Handle handle, Descriptor* descriptor) {
  std::string bytes;
  return StoreHandleContents(store, handle, &bytes) && ParseDescriptor(bytes, descriptor);
}
