// The property list and the scripting terminology rebuilt here from their
// values, field by field, so that tests compare the module's resources (and
// feed the host's reader) with bytes made without the build's generator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds two byte images by appending to a growing vector: small helpers write little-endian
// integers, four-character codes and counted strings, and the two builders at the end call them in
// a fixed order. Both builders read one RegistrationValues, whose defaults are the expected
// registration, so a test changes a member and rebuilds. In the property list each value is first
// made in its own buffer, since its byte count is written ahead of it and text is padded from the
// value's start. The terminology has no padding or sizes; its fields are found only by walking
// counts and string lengths in order.
typedef std::vector<uint8_t> Bytes;

inline void Put8(Bytes* b, uint8_t v) { b->push_back(v); }
inline void Put16(Bytes* b, uint16_t v) {
  b->push_back(uint8_t(v));
  b->push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i)));
}
// The code's value has its first character in the top byte; stored
// little-endian, so the bytes read reversed.
inline void PutCode(Bytes* b, const std::string& code) {
  // "8BIM" becomes 0x3842494D and is stored as 4D 49 42 38. A code must have four characters: a
  // fifth would shift the first one out of the top byte.
  uint32_t v = 0;
  for (char c : code) v = (v << 8) | uint8_t(c);
  Put32(b, v);
}
inline void PutChars(Bytes* b, const std::string& text) { b->insert(b->end(), text.begin(), text.end()); }
inline void PutPascal(Bytes* b, const std::string& text) {
  // The length has one byte, so text must stay within 255 bytes; beyond that the count would wrap
  // while all the characters were still written.
  Put8(b, uint8_t(text.size()));
  PutChars(b, text);
}
// A text value's end: its terminating zero, then one to four zeros more, up
// to a multiple of 4.
inline void EndText(Bytes* value) {
  Put8(value, 0);
  // At least one zero is added even when the size is already a multiple of 4. The default hstm
  // value has 31 bytes, 32 with its terminator, and so grows to 36, while "PluginMain" goes from
  // 10 to 11 to 12.
  do Put8(value, 0);
  while (value->size() % 4 != 0);
}

struct ParameterValues {
  std::string name, key, type, description;
  uint16_t flags;
};

struct EnumeratorValues {
  std::string name, id, description;
};

// The hstm codes and the event's codes are separate members with equal defaults, so changing one
// does not change the other.
struct RegistrationValues {
  std::string kind = "8BFM";
  std::string menuName = "Pellandre...";
  std::string category = "Quorvex";
  uint32_t interfaceVersion = 0x00040000;
  std::string entryPoint = "PluginMain";
  std::string hstmClass = "log2";
  std::string hstmEvent = "log2";
  uint16_t terminologyId = 16000;
  std::string scope = "Quorvex Pellandre";
  uint8_t modes = 0x10;
  std::string enable = "in (PSHOP_ImageMode, RGBMode, RGB48Mode, RGB96Mode)";

  std::string suiteName = "Quorvex";
  std::string suiteDescription = "Pellandre";
  std::string suiteId = "log2";
  std::string eventName = "Pellandre";
  std::string eventDescription = "Pellandre";
  std::string eventClass = "log2";
  std::string eventId = "log2";
  std::vector<ParameterValues> parameters = {
      {"Conversion", "cinL", "logT", "log2lin or lin2log", 0x2000},
      {"10-Bit Black Point", "cinB", "long", "Cineon value that will become 0.0", 0x0000},
      {"10-Bit White Point", "cinW", "long", "Cineon value that will become 1.0", 0x0000},
      {"Gamma", "cinG", "doub", "Cineon Gamma", 0x0000},
  };
  std::string enumeration = "logT";
  std::vector<EnumeratorValues> enumerators = {
      {"log2lin", "2lin", "Cineon to Linear"},
      {"lin2log", "2log", "Linear to Cineon"},
  };
};

inline void PutProperty(Bytes* list, const std::string& key, const Bytes& value) {
  PutCode(list, "8BIM");
  PutCode(list, key);
  Put32(list, 0);
  // The padding is part of the value by now, so the size recorded here includes it.
  Put32(list, uint32_t(value.size()));
  list->insert(list->end(), value.begin(), value.end());
}

inline Bytes PropertyListBytes(const RegistrationValues& v) {
  Bytes list;
  Put16(&list, 1);
  Put32(&list, 0);
  // The number of PutProperty calls below; adding or removing a property means changing it too.
  Put32(&list, 11);
  Bytes value;
  PutCode(&value, v.kind);
  PutProperty(&list, "kind", value);

  value.clear();
  PutPascal(&value, v.menuName);
  EndText(&value);
  PutProperty(&list, "name", value);

  value.clear();
  PutPascal(&value, v.category);
  EndText(&value);
  PutProperty(&list, "catg", value);

  value.clear();
  Put32(&value, v.interfaceVersion);
  PutProperty(&list, "vers", value);

  value.clear();
  PutChars(&value, v.entryPoint);
  EndText(&value);
  PutProperty(&list, "8664", value);

  value.clear();
  Put32(&value, 0);
  PutCode(&value, v.hstmClass);
  PutCode(&value, v.hstmEvent);
  Put16(&value, v.terminologyId);
  PutChars(&value, v.scope);
  EndText(&value);
  PutProperty(&list, "hstm", value);

  value = {v.modes, 0, 0, 0};
  PutProperty(&list, "mode", value);

  value.clear();
  PutChars(&value, v.enable);
  EndText(&value);
  PutProperty(&list, "enbl", value);

  value = {0x80, 0, 0, 0};
  PutProperty(&list, "flly", value);

  value.clear();
  Put32(&value, 2000000);
  Put32(&value, 2000000);
  PutProperty(&list, "ms32", value);

  value.clear();
  for (int i = 0; i < 7; ++i) value.insert(value.end(), {1, 1, 0, 0});
  PutProperty(&list, "fici", value);
  return list;
}

inline Bytes TerminologyBytes(const RegistrationValues& v) {
  Bytes t;
  Put16(&t, 1);  // leading word
  Put8(&t, 1);   // major version
  Put8(&t, 0);   // minor version
  Put16(&t, 0);  // language code
  Put16(&t, 0);  // script code
  Put16(&t, 1);  // suites
  PutPascal(&t, v.suiteName);
  PutPascal(&t, v.suiteDescription);
  PutCode(&t, v.suiteId);
  Put16(&t, 1);  // level
  Put16(&t, 1);  // version
  Put16(&t, 1);  // events
  PutPascal(&t, v.eventName);
  PutPascal(&t, v.eventDescription);
  PutCode(&t, v.eventClass);
  PutCode(&t, v.eventId);
  // The reply's type, description and flags come first, then the same three for the direct
  // parameter.
  PutCode(&t, "null");
  PutPascal(&t, "");
  Put16(&t, 0x0000);
  PutCode(&t, "#ImR");
  PutPascal(&t, "");
  Put16(&t, 0xB000);
  // Both this count and the enumerators' come from the vectors, so a test can add or drop entries
  // and the layout still holds.
  Put16(&t, uint16_t(v.parameters.size()));
  for (const ParameterValues& p : v.parameters) {
    PutPascal(&t, p.name);
    PutCode(&t, p.key);
    PutCode(&t, p.type);
    PutPascal(&t, p.description);
    Put16(&t, p.flags);
  }
  Put16(&t, 0);  // classes
  Put16(&t, 0);  // comparison operators
  Put16(&t, 1);  // enumerations
  PutCode(&t, v.enumeration);
  Put16(&t, uint16_t(v.enumerators.size()));
  for (const EnumeratorValues& e : v.enumerators) {
    PutPascal(&t, e.name);
    PutCode(&t, e.id);
    PutPascal(&t, e.description);
  }
  return t;
}
