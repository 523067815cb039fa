/*
 * Answers what a file name's extension allows (sample types, writer, compression) and what a
 * file's header says of its samples (film fields, reference codes, transfer, premultiplied alpha).
 * The format questions rest on one table, ImageFormats, searched by FormatOf; a name it does not
 * know falls back to OpenImageIO as its writer. The film questions rest on a second table,
 * kFilmFields, which gives each field's name in each format and is indexed by FilmKey. Both tables
 * are built once and stay constant, so the pointers handed out into them remain valid.
 */
#include "image_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "failure.h"

namespace {

// An unknown extension is taken to hold uint8 and uint16, so the callers below need no case of
// their own for it.
std::vector<SampleType> TypesOf(const std::string& path) {
  const ImageFormat* format = FormatOf(path);
  return format != nullptr ? format->types : std::vector<SampleType>{sampleUint8, sampleUint16};
}

bool Holds(const std::vector<SampleType>& types, SampleType type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

const std::vector<ImageFormat>& ImageFormats() {
  // Each extension has a space on both sides, the last one too, because FormatOf searches for the
  // extension with its spaces. Without them "tif" would also be found inside "tiff", and a part of
  // a name would pass for the whole.
  static const std::vector<ImageFormat> formats = {
      {" ppm pgm pnm ", "ppm", {sampleUint8, sampleUint10, sampleUint12, sampleUint16}, true, writerOurs, {}, codecNetpbm},
      {" pam ", "pam", {sampleUint8, sampleUint10, sampleUint12, sampleUint16}, true, writerOurs, {}, codecPAM},
      {" pfm ", "pfm", {sampleFloat}, true, writerOurs, {}, codecPFM},
      {" dpx ", "dpx", {sampleUint8, sampleUint10, sampleUint12, sampleUint16, sampleFloat}, true, writerOpenImageIO, {}},
      {" exr ", "openexr", {sampleFloat, sampleHalf}, true, writerOpenImageIO,
       {"EXR", "none, rle, zips, zip, piz, pxr24, b44, b44a, dwaa, dwab", "piz",
        "lossless, and the cheapest to write for grainy film scans"}},
      {" tif tiff ", "tiff", {sampleUint8, sampleUint16, sampleFloat, sampleHalf}, true, writerOpenImageIO,
       {"TIFF", "none, lzw, zip, packbits, ..."}},
      {" png ", "png", {sampleUint8, sampleUint16}, true, writerOpenImageIO, {}},
      {" hdr ", "hdr", {sampleFloat}, true, writerOpenImageIO, {}},
      {" fits ", "fits", {sampleFloat}, true, writerOpenImageIO, {}},
      {" jpg jpeg ", "jpeg", {sampleUint8}, true, writerOpenImageIO, {}},
      {" bmp ", "bmp", {sampleUint8}, true, writerOpenImageIO, {}},
      {" tga ", "targa", {sampleUint8}, true, writerOpenImageIO, {}},
      {" webp ", "webp", {sampleUint8}, false, writerOpenImageIO, {}},
      {" cin ", "cineon", {sampleUint10}, true, writerCineon, {}},
  };
  return formats;
}

const ImageFormat* FormatOf(const std::string& path) {
  // "scan.PGM" becomes " pgm " and is found in " ppm pgm pnm ". A path without an extension
  // becomes two spaces, which no row contains, so it gives nullptr.
  const std::string key = " " + ExtensionOf(path) + " ";
  for (const ImageFormat& f : ImageFormats())
    if (std::string(f.extensions).find(key) != std::string::npos) return &f;
  return nullptr;
}

FormatWriter WriterOf(const std::string& path) {
  const ImageFormat* format = FormatOf(path);
  return format != nullptr ? format->writer : writerOpenImageIO;
}

const char* DefaultCompression(const std::string& name) {
  // Matches the format's own name, such as "openexr", and not an extension such as "exr". Formats
  // with a writer other than OpenImageIO give "".
  for (const ImageFormat& f : ImageFormats())
    if (f.writer == writerOpenImageIO && name == f.name) return f.compression.fromOther;
  return "";
}

bool SurelyWritten(const std::string& path) {
  const ImageFormat* format = FormatOf(path);
  return format != nullptr && format->built;
}

bool IsOurFormat(const std::string& path) { return WriterOf(path) == writerOurs; }


std::string ExtensionOf(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of("/\\");
  // A dot before the last slash belongs to a folder: "scans.v2/frame" has its dot at 5 and its
  // slash at 8, so it has no extension. A name that ends in a dot has none either.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return "";
  std::string ext = path.substr(dot + 1);
  // Lowers ASCII letters by hand, so the result does not depend on the locale.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}


bool IsRGBDocument(const HostImage& image) { return image.planes >= 3; }
bool HasAlphaPlane(const HostImage& image) { return image.planes == 2 || image.planes == 4; }

const char* DocumentModeName(const HostImage& image) {
  bool rgb = IsRGBDocument(image);
  switch (image.depth) {
    case 16: return rgb ? "RGB48Mode" : "Gray16Mode";
    case 32: return rgb ? "RGB96Mode" : "Gray32Mode";
  }
  // Any depth other than 16 or 32 is named as an 8-bit mode.
  return rgb ? "RGBMode" : "GrayScaleMode";
}


// uint10, uint12 and uint16 all share a 16-bit document; half and float share a 32-bit one.
int32_t DocumentDepthFor(SampleType type) { return type == sampleUint8 ? 8 : IsFloatType(type) ? 32 : 16; }

bool OutputHoldsType(const std::string& path, SampleType type, std::string* message) {
  const std::string ext = ExtensionOf(path);
  // Must come before TypesOf, whose fallback for unknown names would otherwise accept uint8 and
  // uint16 for a file with no extension at all.
  if (ext.empty()) return Fail(message, "cannot tell the file format: the name has no extension");
  const std::vector<SampleType> types = TypesOf(path);
  if (Holds(types, type)) return true;
  std::string names;
  for (SampleType t : types) names += std::string(names.empty() ? "" : ", ") + SampleTypeName(t);
  return Fail(message, "." + ext + " files hold " + names + " samples, not " + SampleTypeName(type));
}

// Goes by the writer alone, so an extension missing from the table answers true as well.
bool OutputTakesCompression(const std::string& path) { return WriterOf(path) == writerOpenImageIO; }

bool OutputHoldsFloats(const std::string& path) {
  const std::vector<SampleType> types = TypesOf(path);
  return Holds(types, sampleFloat) || Holds(types, sampleHalf);
}

// Tries in turn the 10-bit codes of a log transfer, the source's own type, the types nearest the
// document's depth, and last the format's first type. `source` may be null, which skips what
// depends on it.
SampleType DefaultOutputType(const std::string& path, int32_t depth, const ImageFile* source, Transfer transfer) {
  const std::vector<SampleType> types = TypesOf(path);
  const std::string ext = ExtensionOf(path);
  // Cineon log codes are 10-bit; a DPX of codes keeps its own.
  if (transfer == transferLog && (ext == "dpx" || ext == "cin") &&
      !(source != nullptr && source->format == "dpx" && !IsFloatType(source->type)))
    return sampleUint10;
  // A 32-bit document keeps only a float source type: one that came from a uint16 TIFF and goes to
  // a TIFF falls through to float, rather than being cut back to integers.
  if (source != nullptr && Holds(types, source->type) && (depth != 32 || IsFloatType(source->type)))
    return source->type;
  if (types.empty()) return sampleUint16;
  // The best match for the depth comes first, then the substitutes. A 16-bit document going to EXR
  // finds no uint16 there and becomes float; going to JPEG it ends at uint8.
  const std::vector<SampleType> byDepth = depth == 32   ? std::vector<SampleType>{sampleFloat, sampleHalf, sampleUint16}
                                          : depth == 16 ? std::vector<SampleType>{sampleUint16, sampleFloat, sampleUint8}
                                                        : std::vector<SampleType>{sampleUint8, sampleUint16, sampleFloat};
  for (SampleType t : byDepth)
    if (Holds(types, t)) return t;
  // Reached where none of the three fits, as with Cineon, whose one type is uint10.
  return types.front();
}


namespace {

// The four names in a row are those of DPX, Cineon, EXR and TIFF, in that order; "" marks a format
// that has no such field. Rows may share the label at the end, as the two reference codes do.
constexpr FilmField kFilmFields[] = {
    {filmInputDevice, "InputDevice", filmText, "dpx:InputDevice", "cineon:InputDevice", "film:InputDevice",
     "film:InputDevice", "input device"},
    {filmInputDeviceModelNumber, "InputDeviceModelNumber", filmText, "", "cineon:InputDeviceModelNumber",
     "film:InputDeviceModelNumber", "film:InputDeviceModelNumber", "input device"},
    {filmInputDeviceSerialNumber, "InputDeviceSerialNumber", filmText, "dpx:InputDeviceSerialNumber",
     "cineon:InputDeviceSerialNumber", "film:InputDeviceSerialNumber", "film:InputDeviceSerialNumber", "input device"},
    {filmEdgeCode, "FilmEdgeCode", filmText, "dpx:FilmEdgeCode", "cineon:FilmEdgeCode", "film:EdgeCode",
     "film:EdgeCode", "edge code"},
    {filmFormat, "Format", filmText, "dpx:Format", "cineon:Format", "film:Format", "film:Format", "format"},
    {filmFramePosition, "FramePosition", filmWhole, "dpx:FramePosition", "cineon:FramePosition", "film:FramePosition",
     "film:FramePosition", "frame position"},
    {filmSequenceLength, "SequenceLength", filmWhole, "dpx:SequenceLength", "", "film:SequenceLength",
     "film:SequenceLength", "sequence length"},
    {filmHeldCount, "HeldCount", filmWhole, "dpx:HeldCount", "", "film:HeldCount", "film:HeldCount", "held count"},
    {filmFrameRate, "FrameRate", filmReal, "dpx:FrameRate", "cineon:FrameRate", "FramesPerSecond", "film:FrameRate",
     "frame rate"},
    {filmShutterAngle, "ShutterAngle", filmReal, "dpx:ShutterAngle", "", "film:ShutterAngle", "film:ShutterAngle",
     "shutter angle"},
    {filmFrameId, "FrameId", filmText, "dpx:FrameId", "cineon:FrameId", "film:FrameId", "film:FrameId", "frame id"},
    {filmSlateInfo, "SlateInfo", filmText, "dpx:SlateInfo", "cineon:SlateInfo", "film:SlateInfo", "film:SlateInfo",
     "slate"},
    {filmLowData, "LowData", filmWhole, "dpx:LowData", "cineon:LowData", "film:LowData", "film:LowData",
     "reference codes"},
    {filmHighData, "HighData", filmWhole, "dpx:HighData", "cineon:HighData", "film:HighData", "film:HighData",
     "reference codes"},
};

// A text shorter than the prefix is fine: its closing zero differs from the prefix's next
// character, which ends the loop before anything past it is read.
constexpr bool StartsWith(const char* text, const char* prefix) {
  while (*prefix != '\0')
    if (*text++ != *prefix++) return false;
  return true;
}

// FindFilmField looks a key up by its place; every field goes through an
// EXR, and through a TIFF's XMP packet as an element of its film namespace.
constexpr bool EveryKeyInItsPlace() {
  // The count is compared first, so that the loop cannot index past the table. "film:" is five
  // characters long, so tiff[5] is the first one of the name proper.
  if (sizeof kFilmFields / sizeof kFilmFields[0] != kFilmKeys) return false;
  for (int k = 0; k < kFilmKeys; ++k)
    if (kFilmFields[k].id != k || *kFilmFields[k].exr == '\0' || !StartsWith(kFilmFields[k].tiff, "film:") ||
        kFilmFields[k].tiff[5] == '\0')
      return false;
  return true;
}
static_assert(EveryKeyInItsPlace(), "one row of kFilmFields for each FilmKey, in FilmKey order, each with an EXR "
                                    "name and a film: name for TIFF");

}  // namespace

const std::vector<FilmField>& FilmFields() {
  static const std::vector<FilmField> table(std::begin(kFilmFields), std::end(kFilmFields));
  return table;
}

// The pointer is into `fields` and lasts only as long as they are left unchanged. An empty value
// counts as not there, and the search goes on to the next format's name.
const std::string* FindFilmField(const HeaderFields& fields, FilmKey key) {
  const FilmField& f = kFilmFields[key];
  // A file holds one format's names; the order only matters for a made-up one.
  for (const char* name : {f.dpx, f.cineon, f.exr, f.tiff})
    if (*name != '\0')
      if (const std::string* v = FindHeaderField(fields, {name})) return v;
  return nullptr;
}

const std::vector<std::string>& HeaderFieldNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list = {kDescriptionField, kDpxTransferField, kColourSpaceField, kUnassociatedAlphaField};
    // The EXR and TIFF names are often the same, so the list holds repeats.
    for (const FilmField& f : kFilmFields)
      for (const char* name : {f.dpx, f.cineon, f.exr, f.tiff})
        if (*name != '\0') list.push_back(name);
    return list;
  }();
  return names;
}

// Gives a rate as a fraction: 24 becomes 24/1. For 23.976, times 1.001 rounds to 24, and
// 24000/1001 is within 0.005 of it, so that is the answer. A rate that is neither whole nor NTSC
// goes in thousandths, unreduced: 12.5 becomes 12500/1000.
void FrameRateRational(double rate, int32_t* numerator, int32_t* denominator) {
  // NTSC's rates are n x 1000/1001; a DPX holds them as 23.976 or 29.97.
  const double whole = std::round(rate), ntsc = std::round(rate * 1.001);
  // Zero, negative, NaN and anything above a million come out as 0/1; !(rate > 0) is what catches
  // NaN. The upper limit also keeps the products by 1000 below within int32_t.
  if (std::fabs(rate - whole) < 1e-3 || !(rate > 0) || rate > 1e6) {
    *numerator = static_cast<int32_t>(rate > 0 && rate <= 1e6 ? whole : 0);
    *denominator = 1;
  } else if (std::fabs(rate - ntsc * 1000 / 1001) < 5e-3) {
    *numerator = static_cast<int32_t>(ntsc * 1000);
    *denominator = 1001;
  } else {
    *numerator = static_cast<int32_t>(std::round(rate * 1000));
    *denominator = 1000;
  }
}

// Sets `black` and `white` only on success; on failure `why` has the reason and they keep their
// values.
bool HeaderReferenceCodes(const ImageFile& file, int32_t* black, int32_t* white, std::string* why) {
  const std::string* low = FindFilmField(file.header, filmLowData);
  const std::string* high = FindFilmField(file.header, filmHighData);
  if (low == nullptr || high == nullptr) return Fail(why, "its header gives no reference black and white codes");
  char* endLow = nullptr;
  char* endHigh = nullptr;
  const double b = std::strtod(low->c_str(), &endLow), w = std::strtod(high->c_str(), &endHigh);
  // The codes are text from the file, so they are escaped and cut to 20 characters each before
  // they go into a message.
  const std::string pairText = PrintableText(*low, 20) + " and " + PrintableText(*high, 20);
  // Text left after the number, or no number at all, leaves the end pointer short of the closing
  // zero. "95.0" passes as 95. NaN fails the comparison with its floor; an infinity passes it and
  // is refused by the range below.
  if (*endLow != '\0' || *endHigh != '\0' || !(b == std::floor(b)) || !(w == std::floor(w)))
    return Fail(why, "its reference codes " + pairText + " are not whole numbers");
  // 95 and 685 pass. Codes on a wider scale, such as 380 and 2740, are refused and not scaled
  // down.
  if (b <= 0 || b >= w || w > 1023)
    return Fail(why, "its reference codes " + pairText + " are not a black and a white point within 1..1023");
  *black = static_cast<int32_t>(b);
  *white = static_cast<int32_t>(w);
  return true;
}

bool StoresPremultipliedColour(const ImageFile& file) {
  // Without an alpha plane there is nothing to have multiplied by, whatever the format.
  if (file.samples.planes != 2 && file.samples.planes != 4) return false;
  if (file.format == "openexr") return true;
  // Associated alpha, TIFF's other kind, is premultiplied.
  const std::string* unassociated = FindHeaderField(file.header, {kUnassociatedAlphaField});
  // A TIFF whose header lacks the field counts as premultiplied; a value other than "0" means
  // straight colour.
  return file.format == "tiff" && (unassociated == nullptr || *unassociated == "0");
}

bool HoldsPremultipliedColour(const std::string& path) { return ExtensionOf(path) == "exr"; }

// Returns the first field whose value is recognised, the DPX transfer before the colour space.
// `said` is set only then, and stays as it was when the answer is transferKept.
Transfer HeaderTransfer(const ImageFile& file, std::string* said) {
  // OpenImageIO's EXR reader says linear of every file, whatever it holds.
  const char* const names[] = {kDpxTransferField, file.format == "openexr" ? "" : kColourSpaceField};
  for (const char* name : names) {
    const std::string* value = *name != '\0' ? FindHeaderField(file.header, {name}) : nullptr;
    if (value == nullptr) continue;
    std::string v = *value;
    // Values are compared in lower case, so "Printing Density" matches; `value` keeps the file's
    // own spelling for `said`.
    for (char& c : v) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    Transfer t = transferKept;
    if (v == "linear" || v == "scene_linear" || v.compare(0, 4, "lin_") == 0) t = transferLinear;
    if (v == "printing density" || v == "logarithmic" || v == "kodaklog" || v == "cineon") t = transferLog;
    // An unrecognised value does not end the search: the next field may still tell.
    if (t == transferKept) continue;
    *said = std::string(name) + " \"" + PrintableText(*value, 40) + "\"";
    return t;
  }
  return transferKept;
}
