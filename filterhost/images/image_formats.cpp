#include "image_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "failure.h"

namespace {

// The sample types each format holds, by extension; the natural type for a
// depth is the first that fits it. Formats not listed are OpenImageIO's, at
// 8 or 16 bits. `built` formats are written by every build: our own codecs
// and OpenImageIO's formats that need no library beside it.
struct FormatTypes {
  const char* extensions;
  std::vector<SampleType> types;
  bool built;
};

const std::vector<FormatTypes>& Formats() {
  static const std::vector<FormatTypes> formats = {
      {" ppm pgm pnm pam ", {sampleUint8, sampleUint10, sampleUint12, sampleUint16}, true},
      {" pfm ", {sampleFloat}, true},
      {" dpx ", {sampleUint8, sampleUint10, sampleUint12, sampleUint16, sampleFloat}, true},
      {" exr ", {sampleFloat, sampleHalf}, true},
      {" tif tiff ", {sampleUint8, sampleUint16, sampleFloat, sampleHalf}, true},
      {" png ", {sampleUint8, sampleUint16}, true},
      {" hdr fits ", {sampleFloat}, true},
      {" jpg jpeg bmp tga ", {sampleUint8}, true},
      {" webp ", {sampleUint8}, false},
      {" cin ", {sampleUint10}, true},
  };
  return formats;
}

std::vector<SampleType> TypesOf(const std::string& path) {
  const std::string key = " " + ExtensionOf(path) + " ";
  for (const FormatTypes& f : Formats())
    if (std::string(f.extensions).find(key) != std::string::npos) return f.types;
  return {sampleUint8, sampleUint16};
}

bool Holds(const std::vector<SampleType>& types, SampleType type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

bool SurelyWritten(const std::string& path) {
  const std::string key = " " + ExtensionOf(path) + " ";
  for (const FormatTypes& f : Formats())
    if (f.built && std::string(f.extensions).find(key) != std::string::npos) return true;
  return false;
}

bool IsOurFormat(const std::string& path) {
  std::string ext = ExtensionOf(path);
  return ext == "ppm" || ext == "pgm" || ext == "pnm" || ext == "pam" || ext == "pfm";
}


std::string ExtensionOf(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return "";
  std::string ext = path.substr(dot + 1);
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
  return rgb ? "RGBMode" : "GrayScaleMode";
}


int32_t DocumentDepthFor(SampleType type) { return type == sampleUint8 ? 8 : IsFloatType(type) ? 32 : 16; }

bool OutputHoldsType(const std::string& path, SampleType type, std::string* message) {
  const std::string ext = ExtensionOf(path);
  if (ext.empty()) return Fail(message, "cannot tell the file format: the name has no extension");
  const std::vector<SampleType> types = TypesOf(path);
  if (Holds(types, type)) return true;
  std::string names;
  for (SampleType t : types) names += std::string(names.empty() ? "" : ", ") + SampleTypeName(t);
  return Fail(message, "." + ext + " files hold " + names + " samples, not " + SampleTypeName(type));
}

bool OutputTakesCompression(const std::string& path) { return !IsOurFormat(path) && ExtensionOf(path) != "cin"; }

bool OutputHoldsFloats(const std::string& path) {
  const std::vector<SampleType> types = TypesOf(path);
  return Holds(types, sampleFloat) || Holds(types, sampleHalf);
}

SampleType DefaultOutputType(const std::string& path, int32_t depth, const ImageFile* source, Transfer transfer) {
  const std::vector<SampleType> types = TypesOf(path);
  const std::string ext = ExtensionOf(path);
  // Cineon log codes are 10-bit; a DPX of codes keeps its own.
  if (transfer == transferLog && (ext == "dpx" || ext == "cin") &&
      !(source != nullptr && source->format == "dpx" && !IsFloatType(source->type)))
    return sampleUint10;
  if (source != nullptr && Holds(types, source->type) && (depth != 32 || IsFloatType(source->type)))
    return source->type;
  if (types.empty()) return sampleUint16;
  const std::vector<SampleType> byDepth = depth == 32   ? std::vector<SampleType>{sampleFloat, sampleHalf, sampleUint16}
                                          : depth == 16 ? std::vector<SampleType>{sampleUint16, sampleFloat, sampleUint8}
                                                        : std::vector<SampleType>{sampleUint8, sampleUint16, sampleFloat};
  for (SampleType t : byDepth)
    if (Holds(types, t)) return t;
  return types.front();
}


const std::vector<FilmField>& FilmFields() {
  static const std::vector<FilmField> table = {
      {"InputDevice", filmText, "dpx:InputDevice", "cineon:InputDevice", "film:InputDevice", "film:InputDevice"},
      {"InputDeviceModelNumber", filmText, "", "cineon:InputDeviceModelNumber", "film:InputDeviceModelNumber",
       "film:InputDeviceModelNumber"},
      {"InputDeviceSerialNumber", filmText, "dpx:InputDeviceSerialNumber", "cineon:InputDeviceSerialNumber",
       "film:InputDeviceSerialNumber", "film:InputDeviceSerialNumber"},
      {"FilmEdgeCode", filmText, "dpx:FilmEdgeCode", "cineon:FilmEdgeCode", "film:EdgeCode", "film:EdgeCode"},
      {"Format", filmText, "dpx:Format", "cineon:Format", "film:Format", "film:Format"},
      {"FramePosition", filmWhole, "dpx:FramePosition", "cineon:FramePosition", "film:FramePosition",
       "film:FramePosition"},
      {"SequenceLength", filmWhole, "dpx:SequenceLength", "", "film:SequenceLength", "film:SequenceLength"},
      {"HeldCount", filmWhole, "dpx:HeldCount", "", "film:HeldCount", "film:HeldCount"},
      {"FrameRate", filmReal, "dpx:FrameRate", "cineon:FrameRate", "FramesPerSecond", "film:FrameRate"},
      {"ShutterAngle", filmReal, "dpx:ShutterAngle", "", "film:ShutterAngle", "film:ShutterAngle"},
      {"FrameId", filmText, "dpx:FrameId", "cineon:FrameId", "film:FrameId", "film:FrameId"},
      {"SlateInfo", filmText, "dpx:SlateInfo", "cineon:SlateInfo", "film:SlateInfo", "film:SlateInfo"},
      {"LowData", filmWhole, "dpx:LowData", "cineon:LowData", "film:LowData", "film:LowData"},
      {"HighData", filmWhole, "dpx:HighData", "cineon:HighData", "film:HighData", "film:HighData"},
  };
  return table;
}

const std::string* FindFilmField(const HeaderFields& fields, const char* key) {
  for (const FilmField& f : FilmFields()) {
    if (std::strcmp(f.key, key) != 0) continue;
    // A file holds one format's names; the order only matters for a made-up one.
    for (const char* name : {f.dpx, f.cineon, f.exr, f.tiff})
      if (*name != '\0')
        if (const std::string* v = FindHeaderField(fields, {name})) return v;
  }
  return nullptr;
}

void FrameRateRational(double rate, int32_t* numerator, int32_t* denominator) {
  // NTSC's rates are n x 1000/1001; a DPX holds them as 23.976 or 29.97.
  const double whole = std::round(rate), ntsc = std::round(rate * 1.001);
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

bool HeaderReferenceCodes(const ImageFile& file, int32_t* black, int32_t* white, std::string* why) {
  const std::string* low = FindFilmField(file.header, "LowData");
  const std::string* high = FindFilmField(file.header, "HighData");
  if (low == nullptr || high == nullptr) return Fail(why, "its header gives no reference black and white codes");
  char* endLow = nullptr;
  char* endHigh = nullptr;
  const double b = std::strtod(low->c_str(), &endLow), w = std::strtod(high->c_str(), &endHigh);
  const std::string pairText = PrintableText(*low, 20) + " and " + PrintableText(*high, 20);
  if (*endLow != '\0' || *endHigh != '\0' || !(b == std::floor(b)) || !(w == std::floor(w)))
    return Fail(why, "its reference codes " + pairText + " are not whole numbers");
  if (b <= 0 || b >= w || w > 1023)
    return Fail(why, "its reference codes " + pairText + " are not a black and a white point within 1..1023");
  *black = static_cast<int32_t>(b);
  *white = static_cast<int32_t>(w);
  return true;
}

bool StoresPremultipliedColour(const ImageFile& file) {
  if (file.samples.planes != 2 && file.samples.planes != 4) return false;
  if (file.format == "openexr") return true;
  // Associated alpha, TIFF's other kind, is premultiplied.
  const std::string* unassociated = FindHeaderField(file.header, {"oiio:UnassociatedAlpha"});
  return file.format == "tiff" && (unassociated == nullptr || *unassociated == "0");
}

bool HoldsPremultipliedColour(const std::string& path) { return ExtensionOf(path) == "exr"; }

Transfer HeaderTransfer(const ImageFile& file, std::string* said) {
  // OpenImageIO's EXR reader says linear of every file, whatever it holds.
  const char* const names[] = {"dpx:Transfer", file.format == "openexr" ? "" : "oiio:ColorSpace"};
  for (const char* name : names) {
    const std::string* value = *name != '\0' ? FindHeaderField(file.header, {name}) : nullptr;
    if (value == nullptr) continue;
    std::string v = *value;
    for (char& c : v) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    Transfer t = transferKept;
    if (v == "linear" || v == "scene_linear" || v.compare(0, 4, "lin_") == 0) t = transferLinear;
    if (v == "printing density" || v == "logarithmic" || v == "kodaklog" || v == "cineon") t = transferLog;
    if (t == transferKept) continue;
    *said = std::string(name) + " \"" + PrintableText(*value, 40) + "\"";
    return t;
  }
  return transferKept;
}
