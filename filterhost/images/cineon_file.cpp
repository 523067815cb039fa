#include "cineon_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "failure.h"
#include "image_formats.h"

namespace {

// The generic header (file, image, data format, origination) and the
// motion-picture film header, 1024 bytes each; the samples follow.
constexpr size_t kGenericSize = 1024;
constexpr size_t kFilmSize = 1024;
constexpr size_t kDataOffset = kGenericSize + kFilmSize;
constexpr uint32_t kMagic = 0x802A5FD7;
// Cineon's "not given" for bytes, words and floats.
constexpr uint8_t kUndefined8 = 0xFF;
constexpr uint32_t kUndefined32 = 0xFFFFFFFF;
constexpr uint32_t kUndefinedFloat = 0x7F800000;
// The density of code 1023: 0.002 a code above code 0 at density 0.
constexpr float kMaxDensity = 2.046f;

struct Header {
  std::string bytes = std::string(kDataOffset, '\0');

  void U8(size_t at, uint8_t v) { bytes[at] = static_cast<char>(v); }
  void U32(size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(v >> (24 - 8 * k));
  }
  void R32(size_t at, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(at, bits);
  }
  void Undefined32(size_t at, int count) {
    for (int k = 0; k < count; ++k) U32(at + 4 * k, kUndefined32);
  }
  void UndefinedFloats(size_t at, int count) {
    for (int k = 0; k < count; ++k) U32(at + 4 * k, kUndefinedFloat);
  }
  // NUL-padded, cut to leave room for at least one NUL.
  void Text(size_t at, size_t size, const std::string& text) {
    std::memcpy(&bytes[at], text.data(), std::min(text.size(), size - 1));
  }
};

// A code above 1023 would spill into its neighbour's bits.
uint32_t Code(uint16_t sample) { return std::min<uint32_t>(sample, 1023); }

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "yyyy:mm:dd" and "hh:mm:ssUTC" from seconds since 1970, without the C
// library's time zone state, which is not safe to share between threads.
void DateAndTime(std::time_t when, std::string* date, std::string* time) {
  int64_t seconds = static_cast<int64_t>(when);
  int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2);
  char text[32];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d", static_cast<int>(year % 10000), static_cast<int>(month),
                static_cast<int>(day));
  *date = text;
  std::snprintf(text, sizeof text, "%02d:%02d:%02dUTC", static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  *time = text;
}

bool WholeNumber(const std::string& text, uint64_t limit, uint32_t* value) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  uint64_t v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > limit) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

void FillOrigination(Header* h, const CineonOrigin& origin) {
  const HeaderFields& in = origin.input;
  h->U32(712, 0);  // x and y offset
  h->U32(716, 0);
  h->Text(720, 100, BaseName(origin.sourceName));
  std::string date, time;
  DateAndTime(origin.created, &date, &time);
  h->Text(820, 12, date);
  h->Text(832, 12, time);
  if (const std::string* v = FindFilmField(in, filmInputDevice)) h->Text(844, 64, *v);
  if (const std::string* v = FindFilmField(in, filmInputDeviceModelNumber)) h->Text(908, 32, *v);
  if (const std::string* v = FindFilmField(in, filmInputDeviceSerialNumber))
    h->Text(940, 32, *v);
  h->UndefinedFloats(972, 3);  // device pitch x and y, image gamma
}

void FillFilm(Header* h, const HeaderFields& in) {
  const size_t f = kGenericSize;
  // Edge code: manufacturer, film type, perforation offset, prefix and count.
  h->U8(f + 0, kUndefined8);
  h->U8(f + 1, kUndefined8);
  h->U8(f + 2, kUndefined8);
  h->Undefined32(f + 4, 2);
  const std::string* edge = FindFilmField(in, filmEdgeCode);
  uint32_t parts[5];
  if (edge != nullptr && edge->size() == 16 && WholeNumber(edge->substr(0, 2), 99, &parts[0]) &&
      WholeNumber(edge->substr(2, 2), 99, &parts[1]) && WholeNumber(edge->substr(4, 2), 99, &parts[2]) &&
      WholeNumber(edge->substr(6, 6), 999999, &parts[3]) && WholeNumber(edge->substr(12, 4), 9999, &parts[4])) {
    for (int k = 0; k < 3; ++k) h->U8(f + k, static_cast<uint8_t>(parts[k]));
    h->U32(f + 4, parts[3]);
    h->U32(f + 8, parts[4]);
  }
  if (const std::string* v = FindFilmField(in, filmFormat)) h->Text(f + 12, 32, *v);
  uint32_t position = kUndefined32;
  if (const std::string* v = FindFilmField(in, filmFramePosition))
    WholeNumber(*v, UINT32_MAX, &position);
  h->U32(f + 44, position);
  h->U32(f + 48, kUndefinedFloat);
  if (const std::string* v = FindFilmField(in, filmFrameRate)) {
    char* end = nullptr;
    float rate = std::strtof(v->c_str(), &end);
    if (end != v->c_str() && *end == '\0' && std::isfinite(rate) && rate > 0) h->R32(f + 48, rate);
  }
  if (const std::string* v = FindFilmField(in, filmFrameId)) h->Text(f + 52, 32, *v);
  if (const std::string* v = FindFilmField(in, filmSlateInfo)) h->Text(f + 84, 200, *v);
}

}  // namespace

bool EncodeCineon(const FileSamples& samples, const CineonOrigin& origin, std::string* bytes, std::string* message) {
  if (samples.planes == 2 || samples.planes == 4)
    return Fail(message, "a Cineon file holds no alpha: remove it first, or write a .dpx or .exr, which keep it");
  if (samples.planes != 3) return Fail(message, "Cineon files are written here for RGB images only");
  if (samples.maxval != 1023 || samples.integers.size() != samples.Count() || samples.width < 1 || samples.height < 1)
    return Fail(message, "Cineon files hold 10-bit codes only (--out-type uint10)");
  const uint64_t dataSize = uint64_t{4} * static_cast<uint32_t>(samples.width) * static_cast<uint32_t>(samples.height);
  // Every offset and the file size are 32-bit fields.
  if (kDataOffset + dataSize > UINT32_MAX)
    return Fail(message, "the image is too large for a Cineon file, whose size is a 32-bit field");

  Header h;
  // File information.
  h.U32(0, kMagic);
  h.U32(4, kDataOffset);
  h.U32(8, kGenericSize);
  h.U32(12, kFilmSize);
  h.U32(16, 0);  // no user-defined header
  h.U32(20, static_cast<uint32_t>(kDataOffset + dataSize));
  h.Text(24, 8, "V4.5");
  h.Text(32, 100, BaseName(origin.fileName));
  std::string date, time;
  DateAndTime(origin.created, &date, &time);
  h.Text(132, 12, date);
  h.Text(144, 12, time);

  // Image information: left to right, top to bottom; one descriptor per
  // channel, the other five undefined.
  h.U8(192, 0);
  h.U8(193, 3);
  for (int c = 0; c < 8; ++c) {
    const size_t at = 196 + 28 * c;
    if (c >= 3) {
      std::memset(&h.bytes[at], kUndefined8, 28);
      continue;
    }
    h.U8(at, 0);                             // universal metric
    h.U8(at + 1, static_cast<uint8_t>(c + 1));  // red, green, blue printing density
    h.U8(at + 2, 10);
    h.U32(at + 4, static_cast<uint32_t>(samples.width));
    h.U32(at + 8, static_cast<uint32_t>(samples.height));
    h.R32(at + 12, 0.0f);  // minimum code and its density
    h.R32(at + 16, 0.0f);
    h.R32(at + 20, 1023.0f);
    h.R32(at + 24, kMaxDensity);
  }
  h.UndefinedFloats(420, 8);  // white point and the three primaries
  if (const std::string* v = FindHeaderField(origin.input, {kDescriptionField})) h.Text(452, 200, *v);

  // Data format: pixel-interleaved, 32-bit words with the codes left-justified,
  // unsigned, positive image, no padding.
  h.U8(680, 0);
  h.U8(681, 5);
  h.U8(682, 0);
  h.U8(683, 0);
  h.U32(684, 0);
  h.U32(688, 0);

  FillOrigination(&h, origin);
  FillFilm(&h, origin.input);

  try {
    std::string out = std::move(h.bytes);
    out.resize(kDataOffset + static_cast<size_t>(dataSize));
    char* p = &out[kDataOffset];
    const uint16_t* s = samples.integers.data();
    const size_t pixels = samples.Count() / 3;
    for (size_t i = 0; i < pixels; ++i, s += 3, p += 4) {
      const uint32_t word = Code(s[0]) << 22 | Code(s[1]) << 12 | Code(s[2]) << 2;
      p[0] = static_cast<char>(word >> 24);
      p[1] = static_cast<char>(word >> 16);
      p[2] = static_cast<char>(word >> 8);
      p[3] = static_cast<char>(word);
    }
    *bytes = std::move(out);
  } catch (const std::exception&) {
    return Fail(message, "not enough memory to write it");
  }
  return true;
}
