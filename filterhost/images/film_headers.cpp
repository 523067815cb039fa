#include "film_headers.h"

#include <cstring>

#include "failure.h"

namespace {

// A header's fields, in the byte order its magic number gives.
struct Fields {
  const std::string& bytes;
  bool bigEndian;
  uint32_t U8(size_t at) const { return static_cast<unsigned char>(bytes[at]); }
  uint32_t U16(size_t at) const { return bigEndian ? U8(at) << 8 | U8(at + 1) : U8(at + 1) << 8 | U8(at); }
  uint32_t U32(size_t at) const {
    return bigEndian ? U16(at) << 16 | U16(at + 2) : U16(at + 2) << 16 | U16(at);
  }
};

constexpr uint32_t kUndefined = 0xffffffffu;
// No film scan comes near it, and sizes below it cannot overflow what follows.
constexpr uint32_t kLargestSide = 1u << 24;

bool KnownBitSize(uint32_t bits) {
  return bits == 1 || bits == 8 || bits == 10 || bits == 12 || bits == 16 || bits == 32 || bits == 64;
}

// The fewest bytes `samples` samples of `bits` bits can take: packed end to
// end, or, where each 32-bit word holds whole samples, that many to a word.
uint64_t LeastBytes(uint64_t samples, uint32_t bits, bool wholeInWords) {
  if (wholeInWords && bits < 32 && 32 % bits != 0) {
    const uint64_t perWord = 32 / bits;
    return (samples + perWord - 1) / perWord * 4;
  }
  return (samples * bits + 7) / 8;
}

bool CheckSize(const char* kind, uint32_t width, uint32_t height, std::string* message) {
  if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide)
    return Fail(message, std::string("not a valid ") + kind + " file: its header says " + std::to_string(width) +
                             " x " + std::to_string(height) + " pixels");
  return true;
}

bool CheckExtent(uint64_t start, uint64_t bytes, uint64_t fileSize, std::string* message) {
  if (start + bytes <= fileSize) return true;
  return Fail(message, "truncated: its pixels run to byte " + std::to_string(start + bytes) +
                           " and the file ends at byte " + std::to_string(fileSize));
}

// Samples to a pixel, by the image element's descriptor; 0 where unknown.
uint32_t DpxSamplesPerPixel(uint32_t descriptor) {
  if ((descriptor >= 1 && descriptor <= 4) || (descriptor >= 6 && descriptor <= 8)) return 1;
  switch (descriptor) {
    case 50: case 101: case 102: return 3;
    case 51: case 52: case 103: return 4;
    case 100: return 2;  // CbYCrY: two samples to a pixel
  }
  if (descriptor >= 150 && descriptor <= 156) return descriptor - 148;
  return 0;
}

bool CheckDpx(const Fields& f, uint64_t fileSize, std::string* message) {
  // The generic and image headers come before anything else.
  constexpr size_t kHeader = 1408;
  if (f.bytes.size() < kHeader)
    return Fail(message, "truncated: its header needs " + std::to_string(kHeader) + " bytes and the file has " +
                             std::to_string(fileSize));
  const uint32_t offset = f.U32(4), elements = f.U16(770), width = f.U32(772), height = f.U32(776);
  if (offset < kHeader)
    return Fail(message, "not a valid DPX file: its pixels start at byte " + std::to_string(offset) +
                             ", inside its header");
  if (elements < 1 || elements > 8)
    return Fail(message, "not a valid DPX file: its header gives " + std::to_string(elements) + " image elements");
  if (!CheckSize("DPX", width, height, message)) return false;
  for (uint32_t e = 0; e < elements; ++e) {
    const size_t at = 780 + 72 * e;
    const uint32_t bits = f.U8(at + 23), packing = f.U16(at + 24), encoding = f.U16(at + 26);
    uint32_t start = f.U32(at + 28);
    if (!KnownBitSize(bits))
      return Fail(message, "not a valid DPX file: its bit size " + std::to_string(bits) + " is not one DPX has");
    if (start == kUndefined) start = offset;
    if (start < kHeader)
      return Fail(message, "not a valid DPX file: its pixels start at byte " + std::to_string(start) +
                               ", inside its header");
    // Run-length coded pixels have no size to check until read.
    if (encoding != 0) continue;
    const uint32_t perPixel = DpxSamplesPerPixel(f.U8(at + 20));
    const uint64_t samples = static_cast<uint64_t>(width) * height * (perPixel != 0 ? perPixel : 1);
    if (!CheckExtent(start, LeastBytes(samples, bits, packing != 0), fileSize, message)) return false;
  }
  return true;
}

bool CheckCineon(const Fields& f, uint64_t fileSize, std::string* message) {
  constexpr size_t kHeader = 1024;
  if (f.bytes.size() < kHeader)
    return Fail(message, "truncated: its header needs " + std::to_string(kHeader) + " bytes and the file has " +
                             std::to_string(fileSize));
  const uint32_t offset = f.U32(4), channels = f.U8(193), packing = f.U8(681);
  if (offset < kHeader)
    return Fail(message, "not a valid Cineon file: its pixels start at byte " + std::to_string(offset) +
                             ", inside its header");
  if (channels < 1 || channels > 8)
    return Fail(message, "not a valid Cineon file: its header gives " + std::to_string(channels) + " channels");
  // Every channel as the first: the readers take its size for all of them.
  const uint32_t bits = f.U8(198), width = f.U32(200), height = f.U32(204);
  if (!KnownBitSize(bits))
    return Fail(message, "not a valid Cineon file: its bit size " + std::to_string(bits) + " is not one Cineon has");
  if (!CheckSize("Cineon", width, height, message)) return false;
  const uint64_t samples = static_cast<uint64_t>(width) * height * channels;
  // 1 to 4 put each sample on an 8 or 16-bit boundary, 5 and 6 whole samples in 32-bit words.
  uint64_t bytes = LeastBytes(samples, bits, packing == 5 || packing == 6);
  if (packing >= 1 && packing <= 4) bytes = samples * (bits <= 8 ? 1 : bits <= 16 ? 2 : (bits + 7) / 8);
  return CheckExtent(offset, bytes, fileSize, message);
}

}  // namespace

bool CheckFilmHeader(const std::string& head, uint64_t fileSize, std::string* message) {
  if (head.size() < 4) return true;
  const char* magic = head.data();
  if (std::memcmp(magic, "SDPX", 4) == 0 || std::memcmp(magic, "XPDS", 4) == 0)
    return CheckDpx(Fields{head, magic[0] == 'S'}, fileSize, message);
  if (std::memcmp(magic, "\x80\x2a\x5f\xd7", 4) == 0 || std::memcmp(magic, "\xd7\x5f\x2a\x80", 4) == 0)
    return CheckCineon(Fields{head, magic[0] == '\x80'}, fileSize, message);
  return true;
}

bool FindLoneAlphas(const std::string& head, LoneAlphas* where) {
  if (head.size() < 1408 || (std::memcmp(head.data(), "SDPX", 4) != 0 && std::memcmp(head.data(), "XPDS", 4) != 0))
    return false;
  const Fields f{head, head[0] == 'S'};
  const uint32_t width = f.U32(772), descriptor = f.U8(800), bits = f.U8(803), packing = f.U16(804);
  const uint32_t encoding = f.U16(806), padding = f.U32(812);
  uint32_t start = f.U32(808);
  if (start == kUndefined) start = f.U32(4);
  // Method A leaves the word's two low bits unused, method B its two high ones.
  if (descriptor != 51 || bits != 10 || (packing != 1 && packing != 2) || encoding != 0 || width % 3 != 1) return false;
  const uint64_t words = (static_cast<uint64_t>(width) * 4 + 2) / 3;
  where->rowBytes = words * 4 + (padding == kUndefined ? 0 : padding);
  where->firstWord = start + (words - 1) * 4;
  where->bigEndian = f.bigEndian;
  where->shift = packing == 1 ? 22 : 20;
  return true;
}
