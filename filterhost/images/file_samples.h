// The samples of an image file as the file holds them, before any mapping to
// a document: what `apply` puts back where the filter changed nothing, and
// what passes between our own codecs and OpenImageIO; the names of their
// types, the header fields read with them, and a file's text made fit to
// show.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

enum SampleType { sampleUint8, sampleUint10, sampleUint12, sampleUint16, sampleHalf, sampleFloat };

// "uint8", "uint10", "uint12", "uint16", "half", "float".
const char* SampleTypeName(SampleType type);
bool ParseSampleType(const std::string& name, SampleType* type);
// The largest code of an integer type (255 ... 65535); 0 for half and float.
uint32_t SampleTypeMaxval(SampleType type);
inline bool IsFloatType(SampleType type) { return type == sampleHalf || type == sampleFloat; }

// Storage whose resize leaves new elements unset: a whole image's samples
// are each written once anyway, and the pages are then first touched by the
// threads that write them rather than by one thread zeroing them all.
// Every function that grows such a vector writes every element it adds.
template <class T>
struct UnsetOnGrowth : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetOnGrowth<U>;
  };
  UnsetOnGrowth() = default;
  template <class U>
  UnsetOnGrowth(const UnsetOnGrowth<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
template <class T>
using SampleVector = std::vector<T, UnsetOnGrowth<T>>;

struct FileSamples {
  int32_t width = 0;
  int32_t height = 0;
  int32_t planes = 0;              // 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha
  uint32_t maxval = 0;             // integer samples 0..maxval; 0 for float samples
  SampleVector<uint16_t> integers;  // interleaved planes, rows top to bottom
  SampleVector<float> floats;
  // Colour planes premultiplied by the alpha plane, as OpenEXR holds them;
  // documents and plug-ins see straight colour.
  bool premultiplied = false;
  size_t Count() const { return static_cast<size_t>(width) * height * planes; }
};

// The type of such samples: maxvals other than a type's own keep their
// samples, so the type is the nearest that holds them.
SampleType TypeOfSamples(const FileSamples& samples);

// Fields of a file's header that filterhost uses itself (reference codes,
// origination and film information), by OpenImageIO's attribute names
// ("dpx:LowData", "cineon:FrameRate", ...), as text.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;
// The first of `names` the fields hold, or nullptr.
const std::string* FindHeaderField(const HeaderFields& fields, std::initializer_list<const char*> names);

// A part of a file of several (an EXR part, a TIFF page, a DPX element).
struct FilePart {
  std::string name;     // its own, else its number
  bool colour = false;  // it holds R, G and B
};

// Text taken from a file, fit for a one-line message: control characters
// and bytes outside ASCII escaped, at most `limit` characters kept.
std::string PrintableText(const std::string& text, size_t limit = 80);
