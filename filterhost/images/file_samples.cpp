/*
 * Small lookups and conversions on sample types, header fields and file text that keep no state.
 * Names are parsed by comparing them with the same table that prints them, so both directions
 * agree.
 */
#include "file_samples.h"

const char* SampleTypeName(SampleType type) {
  // Indexed by the enum's value, so the names must stay in SampleType's order.
  static const char* const names[] = {"uint8", "uint10", "uint12", "uint16", "half", "float"};
  return names[type];
}

bool ParseSampleType(const std::string& name, SampleType* type) {
  for (SampleType t : {sampleUint8, sampleUint10, sampleUint12, sampleUint16, sampleHalf, sampleFloat}) {
    if (name == SampleTypeName(t)) {
      *type = t;
      return true;
    }
  }
  return false;
}

uint32_t SampleTypeMaxval(SampleType type) {
  switch (type) {
    case sampleUint8: return 255;
    case sampleUint10: return 1023;
    case sampleUint12: return 4095;
    case sampleUint16: return 65535;
    default: return 0;
  }
}

// The order of `names` decides, an empty value counts as absent, and the pointer is into `fields`.
const std::string* FindHeaderField(const HeaderFields& fields, std::initializer_list<const char*> names) {
  for (const char* name : names)
    for (const auto& field : fields)
      if (field.first == name && !field.second.empty()) return &field.second;
  return nullptr;
}

std::string PrintableText(const std::string& text, size_t limit) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789abcdef";
      // A backslash is doubled so that it cannot pass for an escape: a newline byte shows as \x0a.
      out += c == '\\' ? std::string("\\\\") : std::string("\\x") + hex[c >> 4] + hex[c & 15];
    }
  }
  if (text.size() > limit) out += "...";
  return out;
}

SampleType TypeOfSamples(const FileSamples& samples) {
  switch (samples.maxval) {
    case 0: return sampleFloat;
    case 1023: return sampleUint10;
    case 4095: return sampleUint12;
  }
  // A maxval of 100 gives uint8, one of 300 gives uint16.
  return samples.maxval <= 255 ? sampleUint8 : sampleUint16;
}
