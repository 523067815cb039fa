// The host's scripting descriptors as values: keyed lists of typed items, as
// text for messages, and in the serialised form a descriptor handle holds.
// Only this host reads that form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "four_char_code.h"
#include "host/host_interface.h"
#include "host_handles.h"

// Value types, as hosts name them.
constexpr DescriptorTypeID kTypeEnumerated = FourCharCode("enum");
constexpr DescriptorTypeID kTypeInteger = FourCharCode("long");
constexpr DescriptorTypeID kTypeFloat = FourCharCode("doub");
constexpr DescriptorTypeID kTypeUnitFloat = FourCharCode("UntF");
constexpr DescriptorTypeID kTypeBoolean = FourCharCode("bool");
constexpr DescriptorTypeID kTypeText = FourCharCode("TEXT");
constexpr DescriptorTypeID kTypeAlias = FourCharCode("alis");
constexpr DescriptorTypeID kTypeClass = FourCharCode("type");
constexpr DescriptorTypeID kTypeObject = FourCharCode("Objc");
constexpr DescriptorTypeID kTypeReference = FourCharCode("obj ");

struct DescriptorItem {
  DescriptorKeyID key = 0;
  DescriptorTypeID type = 0;
  uint32_t id = 0;    // enumeration type, unit, or object class
  uint32_t word = 0;  // enumerator, integer (its bits), boolean, class
  double number = 0;  // float and unit float
  std::string bytes;  // text and alias; an object's serialised descriptor
};

struct Descriptor {
  std::vector<DescriptorItem> items;
};

DescriptorItem EnumeratedItem(DescriptorKeyID key, DescriptorEnumTypeID type,
                              DescriptorEnumID value);
DescriptorItem IntegerItem(DescriptorKeyID key, int32_t value);
DescriptorItem FloatItem(DescriptorKeyID key, double value);
DescriptorItem UnitFloatItem(DescriptorKeyID key, DescriptorUnitID unit, double value);
DescriptorItem BooleanItem(DescriptorKeyID key, bool value);
DescriptorItem TextItem(DescriptorKeyID key, const std::string& text);
DescriptorItem ClassItem(DescriptorKeyID key, DescriptorClassID value);
DescriptorItem ObjectItem(DescriptorKeyID key, DescriptorClassID type, const Descriptor& object);

// "cinL enum logT:2lin, cinB long 95, ...": for messages and the CLI.
std::string DescribeItem(const DescriptorItem& item);
std::string DescribeDescriptor(const Descriptor& descriptor);
bool SameItem(const DescriptorItem& a, const DescriptorItem& b);  // NaN equals NaN

std::string SerialiseDescriptor(const Descriptor& descriptor);
bool ParseDescriptor(const std::string& bytes, Descriptor* descriptor);
// A new host handle holding the descriptor; null when the store refuses.
Handle NewDescriptorHandle(HandleStore* store, const Descriptor& descriptor);
// False for a handle the store does not hold or whose bytes are no descriptor.
bool ReadDescriptorHandle(const HandleStore* store, Handle handle, Descriptor* descriptor);
