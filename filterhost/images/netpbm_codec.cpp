/*
 * Turns the bytes of PGM, PPM, PAM and PFM images into FileSamples and back. Reading parses the
 * header into a RasterLayout, checks the size it claims against the bytes there are, and only then
 * allocates and converts rows, in parallel except for plain text. ReadWideSamples does this
 * straight from file ranges for samples wider than a byte. Encoding is split into header, row
 * size, row position and row bytes, so that rows can be placed independently of each other. A
 * maxval of 0 means float samples throughout, and results are built in a local and moved out only
 * on success.
 */
#include "netpbm_codec.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

#include "failure.h"
#include "row_ranges.h"

namespace {

// Looks at the byte at the lowest address of a 16-bit 1: it is 1 on a little-endian machine and 0
// on a big-endian one.
bool LittleEndianMachine() {
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
uint32_t SwapBytes(uint32_t v) { return v >> 24 | (v >> 8 & 0xFF00u) | (v << 8 & 0xFF0000u) | v << 24; }

// ---- header parsing ------------------------------------------------------

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Whitespace and '#' comments between header fields.
void SkipFiller(const std::string& b, size_t* at) {
  // A comment is skipped up to its line end, which the next turn takes as whitespace. The loop may
  // stop at the end of the bytes, so callers test *at before they read.
  while (*at < b.size()) {
    if (IsSpace(b[*at])) {
      ++*at;
    } else if (b[*at] == '#') {
      while (*at < b.size() && b[*at] != '\n' && b[*at] != '\r') ++*at;
    } else {
      break;
    }
  }
}

// A decimal field with no sign; values beyond 32 bits saturate, which every
// caller then refuses as too large.
bool ReadDecimal(const std::string& b, size_t* at, uint64_t* value) {
  SkipFiller(b, at);
  // A sign is not a digit, so "-5" is refused here, as is the end of the bytes.
  if (*at >= b.size() || b[*at] < '0' || b[*at] > '9') return false;
  uint64_t v = 0;
  while (*at < b.size() && b[*at] >= '0' && b[*at] <= '9') {
    v = v * 10 + static_cast<uint64_t>(b[*at] - '0');
    // Saturating at 4294967296 keeps any length of number in range: one more digit gives at most
    // 42949672969, far inside 64 bits, and is cut back again.
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull + 1;
    ++*at;
  }
  *value = v;
  // *at is left on the first character after the digits; callers that care what separates the
  // field from the next must look themselves.
  return true;
}

// Only whitespace ends a token, so a '#' inside one belongs to it. At the end of the bytes the
// token is empty.
std::string ReadToken(const std::string& b, size_t* at) {
  SkipFiller(b, at);
  size_t start = *at;
  while (*at < b.size() && !IsSpace(b[*at])) ++*at;
  return b.substr(start, *at - start);
}

// Sizes are limited by memory; a side must only fit the document's signed
// 32-bit coordinates.
bool CheckSize(uint64_t width, uint64_t height, std::string* message) {
  if (width == 0 || height == 0)
    return Fail(message, "the image is empty (" + std::to_string(width) + " x " + std::to_string(height) + ")");
  // Also keeps width * height * planes within 64 bits for the callers, as planes are at most 4.
  if (width > INT32_MAX || height > INT32_MAX)
    return Fail(message, "the image is larger than " + std::to_string(INT32_MAX) + " pixels a side");
  return true;
}

// Two bytes a sample hold no more than 65535, and 0 must be refused because it stands for float
// samples in RasterLayout and FileSamples.
bool CheckMaxval(uint64_t maxval, std::string* message) {
  if (maxval < 1 || maxval > 65535)
    return Fail(message, "maxval " + std::to_string(maxval) + " is outside 1..65535");
  return true;
}

// What a header says, before any pixel is read.
struct RasterLayout {
  // The sides are held in 64 bits so that products of them are formed without overflow before
  // being checked against the file.
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t planes = 0;
  uint64_t maxval = 0;        // 0 for float
  bool floatSamples = false;
  bool littleEndian = false;  // float only; integer samples are big-endian
  bool plainText = false;     // P2/P3: samples as decimal numbers
  // Offset of the first sample from the start of the file; the parsers leave it at most the size
  // of the bytes they were given.
  size_t dataStart = 0;
};

bool ParseNetpbmHeader(const std::string& b, RasterLayout* layout, std::string* message) {
  // Starts after the two magic characters, which ParseHeader has already matched.
  size_t at = 2;
  uint64_t width, height, maxval;
  if (!ReadDecimal(b, &at, &width) || !ReadDecimal(b, &at, &height))
    return Fail(message, "malformed header: the width and height must be positive numbers");
  if (!CheckSize(width, height, message)) return false;
  if (!ReadDecimal(b, &at, &maxval)) return Fail(message, "malformed header: no maxval");
  if (!CheckMaxval(maxval, message)) return false;
  // Exactly one whitespace character ends the header. Skipping more would eat samples whose bytes
  // look like a space or '#'. In "P5 2 1 255" and a newline, `at` stops at 10 and the samples
  // start at 11.
  if (at >= b.size() || !IsSpace(b[at])) return Fail(message, "malformed header: no whitespace after maxval");
  layout->width = width;
  layout->height = height;
  layout->maxval = maxval;
  // 2 and 5 are grey, 3 and 6 are RGB; 2 and 3 hold their samples as text.
  layout->planes = b[1] == '5' || b[1] == '2' ? 1 : 3;
  layout->plainText = b[1] == '2' || b[1] == '3';
  layout->dataStart = at + 1;
  return true;
}

// Reads keyed fields in whatever order they come until ENDHDR; a field given twice keeps its last
// value. The checks on the values wait until the whole header is read.
bool ParsePamHeader(const std::string& b, RasterLayout* layout, std::string* message) {
  size_t at = 2;
  uint64_t width = 0, height = 0, depth = 0, maxval = 0;
  bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false;
  std::string tupleType;
  for (;;) {
    SkipFiller(b, &at);
    if (at >= b.size()) return Fail(message, "malformed header: no ENDHDR line");
    std::string key = ReadToken(b, &at);
    if (key == "ENDHDR") {
      while (at < b.size() && b[at] != '\n') ++at;
      if (at >= b.size()) return Fail(message, "malformed header: nothing after ENDHDR");
      // Steps over the newline that closes the ENDHDR line; the byte after it is the first sample.
      ++at;
      break;
    }
    if (key == "TUPLTYPE") {
      // The rest of the line; repeated lines join with a space.
      while (at < b.size() && (b[at] == ' ' || b[at] == '\t')) ++at;
      size_t end = at;
      while (end < b.size() && b[end] != '\n' && b[end] != '\r') ++end;
      // Trailing whitespace is trimmed below, since the type must match a table name exactly.
      std::string value = b.substr(at, end - at);
      while (!value.empty() && IsSpace(value.back())) value.pop_back();
      tupleType += (tupleType.empty() ? "" : " ") + value;
      at = end;
      continue;
    }
    // Picks where the number goes; the chain further down uses the same keys to note that the
    // field was present.
    uint64_t* field = key == "WIDTH" ? &width : key == "HEIGHT" ? &height : key == "DEPTH" ? &depth
                    : key == "MAXVAL" ? &maxval : nullptr;
    if (field == nullptr) return Fail(message, "malformed header: unknown line \"" + PrintableText(key, 20) + "\"");
    if (!ReadDecimal(b, &at, field)) return Fail(message, "malformed header: " + key + " is not a positive number");
    (key == "WIDTH" ? haveWidth : key == "HEIGHT" ? haveHeight : key == "DEPTH" ? haveDepth : haveMaxval) = true;
  }
  // The flags tell a missing field from one given as 0, so each gets its own message.
  if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval)
    return Fail(message, "malformed header: WIDTH, HEIGHT, DEPTH and MAXVAL are all needed");
  if (!CheckSize(width, height, message) || !CheckMaxval(maxval, message)) return false;
  struct Tuple {
    const char* name;
    uint64_t depth;
  } const tuples[] = {{"GRAYSCALE", 1}, {"GRAYSCALE_ALPHA", 2}, {"BLACKANDWHITE", 1},
                      {"BLACKANDWHITE_ALPHA", 2}, {"RGB", 3}, {"RGB_ALPHA", 4}};
  bool known = false;
  // A known type must agree with DEPTH: RGB with a DEPTH of 4 is refused. An empty type matches no
  // entry and leaves `known` false.
  for (const Tuple& t : tuples) {
    if (tupleType == t.name) {
      if (depth != t.depth)
        return Fail(message, "malformed header: DEPTH " + std::to_string(depth) + " does not fit TUPLTYPE " +
                                      PrintableText(tupleType, 40));
      known = true;
    }
  }
  // Without a tuple type the depth alone tells grey, grey and alpha, RGB, RGB and alpha.
  if (!known && !(tupleType.empty() && depth >= 1 && depth <= 4))
    return Fail(message, tupleType.empty() ? "DEPTH " + std::to_string(depth) + " is not 1 to 4 planes"
                                           : "tuple type " + PrintableText(tupleType, 40) +
                                                 " is not supported; RGB, RGB_ALPHA and GRAYSCALE are");
  layout->width = width;
  layout->height = height;
  layout->planes = depth;
  layout->maxval = maxval;
  layout->dataStart = at;
  return true;
}

bool ParsePfmHeader(const std::string& b, RasterLayout* layout, std::string* message) {
  size_t at = 2;
  uint64_t width, height;
  if (!ReadDecimal(b, &at, &width) || !ReadDecimal(b, &at, &height))
    return Fail(message, "malformed header: the width and height must be positive numbers");
  if (!CheckSize(width, height, message)) return false;
  // Cut to 64 characters before parsing; `at` still moves past the whole token.
  std::string scaleText = ReadToken(b, &at).substr(0, 64);
  char* end = nullptr;
  double scale = std::strtod(scaleText.c_str(), &end);
  // `*end` must be the terminator, so "1.0x" is refused although strtod would read its start. Zero
  // has no usable sign and is refused too.
  if (scaleText.empty() || *end != '\0' || !std::isfinite(scale) || scale == 0)
    return Fail(message, "malformed header: the scale must be a non-zero number (its sign gives the byte order)");
  if (at >= b.size() || !IsSpace(b[at])) return Fail(message, "malformed header: no whitespace after the scale");
  layout->width = width;
  layout->height = height;
  layout->planes = b[1] == 'f' ? 1 : 3;
  layout->floatSamples = true;
  // Only the sign of the scale is used: -2.5 reads the same as -1.0, and the samples are not
  // multiplied by it.
  layout->littleEndian = scale < 0;
  layout->dataStart = at + 1;
  return true;
}

bool ParseHeader(const std::string& b, RasterLayout* layout, std::string* message) {
  // The length test lets the parsers read b[1] and start at offset 2. A second character not
  // listed drops out of the switch to the failure below.
  if (b.size() >= 2 && b[0] == 'P') {
    switch (b[1]) {
      case '2': case '3': case '5': case '6': return ParseNetpbmHeader(b, layout, message);
      case '7': return ParsePamHeader(b, layout, message);
      case 'F': case 'f': return ParsePfmHeader(b, layout, message);
    }
  }
  return Fail(message, "not a PGM, PPM, PAM or PFM image");
}

// PFM stores the bottom row first, in the byte order its scale's sign gives.
void ReadFloatRows(const uint8_t* src, const RasterLayout& layout, float* dst) {
  const bool swap = layout.littleEndian != LittleEndianMachine();
  const size_t rowSamples = static_cast<size_t>(layout.width * layout.planes);
  ForEachRowRange(static_cast<size_t>(layout.height), rowSamples, 0, [&](size_t begin, size_t end) {
    for (size_t row = begin; row < end; ++row) {
      // The file's last row is the image's first: with a height of 4, image row 0 comes from file
      // row 3.
      const uint8_t* from = src + (layout.height - 1 - row) * rowSamples * 4;
      float* to = dst + row * rowSamples;
      for (size_t i = 0; i < rowSamples; ++i, from += 4) {
        // Goes byte by byte because the samples may start at an unaligned address, and because
        // swapping bytes rather than floats keeps a NaN's bits.
        uint8_t b[4] = {from[0], from[1], from[2], from[3]};
        if (swap) {
          std::swap(b[0], b[3]);
          std::swap(b[1], b[2]);
        }
        std::memcpy(to + i, b, 4);
      }
    }
  });
}

// Big-endian integers, clamped to maxval so that no hostile sample wraps.
void ReadIntegers(const uint8_t* src, size_t rows, size_t rowSamples, uint32_t maxval, uint16_t* dst) {
  // Each range writes only its own rows of dst, so the ranges can run on several threads.
  ForEachRowRange(rows, rowSamples, 0, [&](size_t begin, size_t end) {
    if (maxval > 255) {
      for (size_t i = begin * rowSamples; i < end * rowSamples; ++i) {
        // Bytes 0x12 0x34 give 4660, which is stored as 1023 when maxval is 1023.
        uint32_t v = static_cast<uint32_t>(src[2 * i]) << 8 | src[2 * i + 1];
        dst[i] = static_cast<uint16_t>(v > maxval ? maxval : v);
      }
    } else {
      for (size_t i = begin * rowSamples; i < end * rowSamples; ++i)
        dst[i] = static_cast<uint16_t>(src[i] > maxval ? maxval : src[i]);
    }
  });
}

// Decimal samples of a plain PGM or PPM, clamped to maxval like binary ones.
bool ReadPlainIntegers(const std::string& b, size_t at, size_t count, uint32_t maxval, uint16_t* dst,
                       std::string* message) {
  // Runs in order on one thread, as the place of a sample is known only once the ones before it
  // are read.
  for (size_t i = 0; i < count; ++i) {
    uint64_t v = 0;
    // Fails at the end of the bytes and also at a character that is no digit; i is then the number
    // of samples read so far.
    if (!ReadDecimal(b, &at, &v))
      return Fail(message, "truncated: the header asks for " + std::to_string(count) + " samples, the file holds " +
                               std::to_string(i));
    dst[i] = static_cast<uint16_t>(v > maxval ? maxval : v);
  }
  return true;
}

}  // namespace

bool DecodeSamples(const std::string& b, FileSamples* samples, std::string* message) {
  RasterLayout layout;
  if (!ParseHeader(b, &layout, message)) return false;
  // Sides fit 31 bits and planes are at most 4, so this cannot overflow;
  // it is checked against the bytes present before anything is allocated.
  // A plain sample takes a digit and a separator at the least.
  const uint64_t bytesPerSample = layout.floatSamples ? 4 : layout.plainText || layout.maxval > 255 ? 2 : 1;
  const uint64_t count = layout.width * layout.height * layout.planes;
  // The last plain sample needs no separator after it, hence the extra 1: "1 0 1" is 5 bytes, and
  // (5 + 1) / 2 allows its 3 samples.
  const uint64_t have = b.size() - layout.dataStart + (layout.plainText ? 1 : 0);
  // Dividing the bytes present, rather than multiplying count, keeps the comparison from
  // overflowing.
  if (count > have / bytesPerSample)
    return Fail(message, "truncated: the header asks for " + std::to_string(count * bytesPerSample) +
                             " bytes of pixels, the file holds " + std::to_string(have));
  // Filled here and moved out at the end, so *samples is untouched when a later step fails.
  FileSamples out;
  out.width = static_cast<int32_t>(layout.width);
  out.height = static_cast<int32_t>(layout.height);
  out.planes = static_cast<int32_t>(layout.planes);
  out.maxval = static_cast<uint32_t>(layout.maxval);
  const uint8_t* src = reinterpret_cast<const uint8_t*>(b.data()) + layout.dataStart;
  try {
    if (layout.floatSamples) {
      out.floats.resize(static_cast<size_t>(count));
      ReadFloatRows(src, layout, out.floats.data());
    } else {
      out.integers.resize(static_cast<size_t>(count));
      if (layout.plainText) {
        if (!ReadPlainIntegers(b, layout.dataStart, static_cast<size_t>(count), out.maxval, out.integers.data(), message))
          return false;
      } else {
        ReadIntegers(src, static_cast<size_t>(layout.height), static_cast<size_t>(layout.width * layout.planes),
                     out.maxval, out.integers.data());
      }
    }
  } catch (const std::bad_alloc&) {
    return Fail(message, "not enough memory for a " + std::to_string(layout.width) + " x " +
                             std::to_string(layout.height) + " image");
  }
  *samples = std::move(out);
  return true;
}

// Takes only binary samples wider than a byte, and `head` must hold the whole header. It gives no
// message: false covers a kind it does not take, a malformed or short file, a failed read and a
// lack of memory alike, and *samples is then unchanged.
bool ReadWideSamples(const std::string& head, uint64_t fileSize, const FileRangeReader& readAt,
                     FileSamples* samples) {
  RasterLayout layout;
  std::string ignored;
  if (!ParseHeader(head, &layout, &ignored) || layout.plainText || (!layout.floatSamples && layout.maxval <= 255) ||
      layout.dataStart > head.size() || fileSize < layout.dataStart)
    return false;
  const uint64_t bytesPerSample = layout.floatSamples ? 4 : 2;
  const uint64_t count = layout.width * layout.height * layout.planes;
  // Checked against the file's size before allocating, so a header cannot ask for more memory than
  // its file has samples.
  if (count > (fileSize - layout.dataStart) / bytesPerSample) return false;
  FileSamples out;
  out.width = static_cast<int32_t>(layout.width);
  out.height = static_cast<int32_t>(layout.height);
  out.planes = static_cast<int32_t>(layout.planes);
  out.maxval = static_cast<uint32_t>(layout.maxval);
  try {
    if (layout.floatSamples) out.floats.resize(static_cast<size_t>(count));
    else out.integers.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The file's bytes are read straight into the final buffer and converted in place, with no
  // second copy.
  char* all = layout.floatSamples ? reinterpret_cast<char*>(out.floats.data()) : reinterpret_cast<char*>(out.integers.data());
  const size_t rows = static_cast<size_t>(layout.height), rowSamples = static_cast<size_t>(layout.width * layout.planes);
  const size_t rowBytes = rowSamples * static_cast<size_t>(bytesPerSample);
  const bool swap = layout.littleEndian != LittleEndianMachine();
  const uint32_t maxval = out.maxval;
  // Atomic because ranges on different threads may report a failed read at the same time.
  std::atomic<bool> complete{true};
  // Each range reads its own rows and puts them in order while they are in cache.
  ForEachRowRange(rows, rowSamples, 0, [&](size_t begin, size_t end) {
    // PFM's file rows begin..end are the image's rows rows-end..rows-begin, bottom first.
    const size_t first = layout.floatSamples ? rows - end : begin;
    // With 10 rows, PFM file rows 2 to 4 are image rows 7, 6 and 5, so the range lands at row 5
    // and does not overlap another range's.
    char* to = all + first * rowBytes;
    if (!readAt(layout.dataStart + begin * rowBytes, to, (end - begin) * rowBytes)) {
      // Other ranges may still run on; the flag is looked at once they are done, and the whole
      // result is then dropped.
      complete.store(false);
      return;
    }
    // The rows arrive bottom first, so they are swapped end for end within the range: of three,
    // the first and last change places and the middle one stays.
    if (layout.floatSamples) {
      for (size_t a = 0, b = end - begin - 1; a < b; ++a, --b)  // as bytes, so that every NaN keeps its bits
        std::swap_ranges(to + a * rowBytes, to + (a + 1) * rowBytes, to + b * rowBytes);
      if (swap)
        for (size_t i = 0; i < (end - begin) * rowBytes; i += 4) {
          // Swapped as an integer through memcpy, since loading the bytes as a float could alter a
          // NaN.
          uint32_t v;
          std::memcpy(&v, to + i, 4);
          v = SwapBytes(v);
          std::memcpy(to + i, &v, 4);
        }
    } else {
      uint16_t* samples = out.integers.data();
      for (size_t i = begin * rowSamples; i < end * rowSamples; ++i) {
        // The two bytes are read one at a time and combined before the same place is overwritten,
        // which gives the right value on a machine of either byte order.
        const uint8_t* b = reinterpret_cast<const uint8_t*>(samples + i);
        const uint32_t v = static_cast<uint32_t>(b[0]) << 8 | b[1];
        samples[i] = static_cast<uint16_t>(v > maxval ? maxval : v);
      }
    }
  });
  if (!complete.load()) return false;
  *samples = std::move(out);
  return true;
}

bool EncodedHeader(int32_t width, int32_t height, int32_t planes, uint32_t maxval, ImageCodec codec,
                   std::string* header, std::string* message) {
  const bool isFloat = maxval == 0;
  const std::string size = std::to_string(width) + " " + std::to_string(height);
  // The scale of -1.0 declares little-endian floats, which is what EncodeRow writes; the two must
  // change together.
  if (codec == codecPFM) {
    if (!isFloat) return Fail(message, "PFM files hold float samples only");
    if (planes != 1 && planes != 3) return Fail(message, "PFM files cannot hold an alpha plane");
    *header = std::string(planes == 1 ? "Pf" : "PF") + "\n" + size + "\n-1.0\n";
    return true;
  }
  if (isFloat) return Fail(message, "float samples need a float format: .pfm, or .exr, .tif or .dpx");
  const std::string maxvalText = std::to_string(maxval);
  if (codec == codecNetpbm) {
    if (planes != 1 && planes != 3) return Fail(message, "PPM and PGM files cannot hold an alpha plane: write a .pam");
    *header = std::string(planes == 1 ? "P5" : "P6") + "\n" + size + "\n" + maxvalText + "\n";
  } else {
    // Indexed by planes - 1, so planes must be 1 to 4. The callers check this before they ask for
    // a header.
    static const char* const tuples[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    *header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
              std::to_string(planes) + "\nMAXVAL " + maxvalText + "\nTUPLTYPE " + tuples[planes - 1] + "\nENDHDR\n";
  }
  return true;
}

// 100 RGB pixels at maxval 1023 take 100 * 3 * 2 = 600 bytes. The size must match what EncodeRow
// writes, since row offsets are multiples of it.
size_t EncodedRowBytes(int32_t width, int32_t planes, uint32_t maxval) {
  return static_cast<size_t>(width) * planes * (maxval == 0 ? 4 : maxval > 255 ? 2 : 1);
}

// Where image row y stands among the file's rows. PFM runs bottom to top: with a height of 10, row
// 0 is file row 9. Applying it twice gives y back.
size_t EncodedRowAt(int32_t height, ImageCodec codec, size_t y) {
  return codec == codecPFM ? static_cast<size_t>(height) - 1 - y : y;
}

// Reads only the array that maxval selects, so the other pointer may be null. `to` must have room
// for EncodedRowBytes.
void EncodeRow(const uint16_t* integers, const float* floats, size_t rowSamples, uint32_t maxval, char* to) {
  if (maxval == 0) {
    std::memcpy(to, floats, rowSamples * 4);
    // PFM output is little-endian on every machine, so a big-endian one reverses each float's
    // bytes after the copy.
    if (!LittleEndianMachine())
      for (size_t i = 0; i < rowSamples * 4; i += 4) {
        std::swap(to[i], to[i + 3]);
        std::swap(to[i + 1], to[i + 2]);
      }
  } else if (maxval > 255) {
    for (size_t i = 0; i < rowSamples; ++i) {
      // High byte first, as ReadIntegers expects: 0x0102 is written as 01 02.
      to[2 * i] = static_cast<char>(integers[i] >> 8);
      to[2 * i + 1] = static_cast<char>(integers[i]);
    }
  } else {
    // Keeps the low byte only, so samples must already be no larger than maxval.
    for (size_t i = 0; i < rowSamples; ++i) to[i] = static_cast<char>(integers[i]);
  }
}

bool EncodeSamples(const FileSamples& s, ImageCodec codec, std::string* bytes, std::string* message) {
  const bool isFloat = s.maxval == 0;
  // The array in use must hold exactly Count() samples, or the row slices taken below would run
  // past its end.
  if (s.width < 1 || s.height < 1 || s.planes < 1 || s.planes > 4 || s.maxval > 65535 ||
      (isFloat ? s.floats.size() : s.integers.size()) != s.Count())
    return Fail(message, "the samples are malformed");
  std::string out;
  if (!EncodedHeader(s.width, s.height, s.planes, s.maxval, codec, &out, message)) return false;
  const size_t header = out.size(), rowSamples = static_cast<size_t>(s.width) * s.planes;
  const size_t rowBytes = EncodedRowBytes(s.width, s.planes, s.maxval);
  // Grows the string behind the header already in it, so that each row can be written at its final
  // offset.
  out.resize(header + rowBytes * static_cast<size_t>(s.height));
  // Rows are encoded in parallel, each to its own place; EncodedRowAt turns PFM upside down here
  // without a second pass.
  ForEachRowRange(static_cast<size_t>(s.height), rowSamples, 0, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y)
      EncodeRow(isFloat ? nullptr : &s.integers[y * rowSamples], isFloat ? &s.floats[y * rowSamples] : nullptr,
                rowSamples, s.maxval, &out[header + EncodedRowAt(s.height, codec, y) * rowBytes]);
  });
  *bytes = std::move(out);
  return true;
}
