#include "image_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/types.h>
#endif

#include "image_magick.h"
#include "safe_files.h"

namespace {

// ---- samples -------------------------------------------------------------

uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

bool LittleEndianMachine() {
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

bool Fail(std::string* message, const std::string& text) {
  *message = text;
  return false;
}

// ---- header parsing ------------------------------------------------------

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Whitespace and '#' comments between header fields.
void SkipFiller(const std::string& b, size_t* at) {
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
  if (*at >= b.size() || b[*at] < '0' || b[*at] > '9') return false;
  uint64_t v = 0;
  while (*at < b.size() && b[*at] >= '0' && b[*at] <= '9') {
    v = v * 10 + static_cast<uint64_t>(b[*at] - '0');
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull + 1;
    ++*at;
  }
  *value = v;
  return true;
}

std::string ReadToken(const std::string& b, size_t* at) {
  SkipFiller(b, at);
  size_t start = *at;
  while (*at < b.size() && !IsSpace(b[*at])) ++*at;
  return b.substr(start, *at - start);
}

bool CheckSize(uint64_t width, uint64_t height, std::string* message) {
  if (width == 0 || height == 0)
    return Fail(message, "the image is empty (" + std::to_string(width) + " x " + std::to_string(height) + ")");
  if (width > kMaxImageSide || height > kMaxImageSide)
    return Fail(message, "the image is larger than " + std::to_string(kMaxImageSide) + " pixels a side");
  return true;
}

bool CheckMaxval(uint64_t maxval, std::string* message) {
  if (maxval < 1 || maxval > 65535)
    return Fail(message, "maxval " + std::to_string(maxval) + " is outside 1..65535");
  return true;
}

// What a header says, before any pixel is read.
struct RasterLayout {
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t planes = 0;
  uint64_t maxval = 0;        // 0 for float
  bool floatSamples = false;
  bool littleEndian = false;  // float only; integer samples are big-endian
  size_t dataStart = 0;
};

bool ParseNetpbmHeader(const std::string& b, RasterLayout* layout, std::string* message) {
  size_t at = 2;
  uint64_t width, height, maxval;
  if (!ReadDecimal(b, &at, &width) || !ReadDecimal(b, &at, &height))
    return Fail(message, "malformed header: the width and height must be positive numbers");
  if (!CheckSize(width, height, message)) return false;
  if (!ReadDecimal(b, &at, &maxval)) return Fail(message, "malformed header: no maxval");
  if (!CheckMaxval(maxval, message)) return false;
  if (at >= b.size() || !IsSpace(b[at])) return Fail(message, "malformed header: no whitespace after maxval");
  layout->width = width;
  layout->height = height;
  layout->maxval = maxval;
  layout->planes = b[1] == '5' ? 1 : 3;
  layout->dataStart = at + 1;
  return true;
}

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
      ++at;
      break;
    }
    if (key == "TUPLTYPE") {
      // The rest of the line; repeated lines join with a space.
      while (at < b.size() && (b[at] == ' ' || b[at] == '\t')) ++at;
      size_t end = at;
      while (end < b.size() && b[end] != '\n' && b[end] != '\r') ++end;
      std::string value = b.substr(at, end - at);
      while (!value.empty() && IsSpace(value.back())) value.pop_back();
      tupleType += (tupleType.empty() ? "" : " ") + value;
      at = end;
      continue;
    }
    uint64_t* field = key == "WIDTH" ? &width : key == "HEIGHT" ? &height : key == "DEPTH" ? &depth
                    : key == "MAXVAL" ? &maxval : nullptr;
    if (field == nullptr) return Fail(message, "malformed header: unknown line \"" + key.substr(0, 20) + "\"");
    if (!ReadDecimal(b, &at, field)) return Fail(message, "malformed header: " + key + " is not a positive number");
    (key == "WIDTH" ? haveWidth : key == "HEIGHT" ? haveHeight : key == "DEPTH" ? haveDepth : haveMaxval) = true;
  }
  if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval)
    return Fail(message, "malformed header: WIDTH, HEIGHT, DEPTH and MAXVAL are all needed");
  if (!CheckSize(width, height, message) || !CheckMaxval(maxval, message)) return false;
  struct Tuple {
    const char* name;
    uint64_t depth;
  } const tuples[] = {{"GRAYSCALE", 1}, {"GRAYSCALE_ALPHA", 2}, {"BLACKANDWHITE", 1},
                      {"BLACKANDWHITE_ALPHA", 2}, {"RGB", 3}, {"RGB_ALPHA", 4}};
  bool known = false;
  for (const Tuple& t : tuples) {
    if (tupleType == t.name) {
      if (depth != t.depth)
        return Fail(message, "malformed header: DEPTH " + std::to_string(depth) + " does not fit TUPLTYPE " + tupleType);
      known = true;
    }
  }
  // Without a tuple type the depth alone tells grey, grey and alpha, RGB, RGB and alpha.
  if (!known && !(tupleType.empty() && depth >= 1 && depth <= 4))
    return Fail(message, tupleType.empty() ? "DEPTH " + std::to_string(depth) + " is not 1 to 4 planes"
                                           : "tuple type " + tupleType.substr(0, 40) + " is not supported; RGB, RGB_ALPHA and GRAYSCALE are");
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
  std::string scaleText = ReadToken(b, &at).substr(0, 64);
  char* end = nullptr;
  double scale = std::strtod(scaleText.c_str(), &end);
  if (scaleText.empty() || *end != '\0' || !std::isfinite(scale) || scale == 0)
    return Fail(message, "malformed header: the scale must be a non-zero number (its sign gives the byte order)");
  if (at >= b.size() || !IsSpace(b[at])) return Fail(message, "malformed header: no whitespace after the scale");
  layout->width = width;
  layout->height = height;
  layout->planes = b[1] == 'f' ? 1 : 3;
  layout->floatSamples = true;
  layout->littleEndian = scale < 0;
  layout->dataStart = at + 1;
  return true;
}

// `depth` 0: as the maxval says; 8 maps any maxval to an 8-bit document.
bool DecodeRaster(const std::string& b, int32_t depth, HostImage* image, std::string* message) {
  if (b.size() < 2 || b[0] != 'P')
    return Fail(message, "not a binary PGM, PPM, PAM or PFM image");
  RasterLayout layout;
  bool parsed;
  switch (b[1]) {
    case '5': case '6': parsed = ParseNetpbmHeader(b, &layout, message); break;
    case '7': parsed = ParsePamHeader(b, &layout, message); break;
    case 'F': case 'f': parsed = ParsePfmHeader(b, &layout, message); break;
    default: return Fail(message, "not a binary PGM, PPM, PAM or PFM image");
  }
  if (!parsed) return false;

  // Sides are capped at 2e6 and planes at 4, so this cannot overflow 64 bits;
  // it is checked against the bytes present before anything is allocated.
  uint64_t fileBytesPerSample = layout.floatSamples ? 4 : layout.maxval > 255 ? 2 : 1;
  uint64_t samples = layout.width * layout.height * layout.planes;
  uint64_t need = samples * fileBytesPerSample;
  uint64_t have = b.size() - layout.dataStart;
  if (have < need)
    return Fail(message, "truncated: the header asks for " + std::to_string(need) + " bytes of pixels, the file holds " +
                             std::to_string(have));

  int32_t documentDepth = layout.floatSamples ? 32 : depth != 0 ? depth : layout.maxval > 255 ? 16 : 8;
  HostImage out;
  out.width = static_cast<int32_t>(layout.width);
  out.height = static_cast<int32_t>(layout.height);
  out.depth = documentDepth;
  out.planes = static_cast<int32_t>(layout.planes);
  try {
    out.pixels.resize(static_cast<size_t>(samples) * BytesPerSample(documentDepth));
  } catch (const std::bad_alloc&) {
    return Fail(message, "not enough memory for a " + std::to_string(layout.width) + " x " +
                             std::to_string(layout.height) + " image");
  }

  const uint8_t* src = reinterpret_cast<const uint8_t*>(b.data()) + layout.dataStart;
  uint8_t* dst = out.pixels.data();
  const uint32_t maxval = static_cast<uint32_t>(layout.maxval);
  if (layout.floatSamples) {
    bool swap = layout.littleEndian != LittleEndianMachine();
    size_t rowSamples = static_cast<size_t>(layout.width * layout.planes);
    for (size_t row = 0; row < layout.height; ++row) {
      // PFM stores the bottom row first.
      const uint8_t* from = src + (layout.height - 1 - row) * rowSamples * 4;
      uint8_t* to = dst + row * rowSamples * 4;
      for (size_t i = 0; i < rowSamples; ++i, from += 4, to += 4) {
        if (swap) {
          to[0] = from[3]; to[1] = from[2]; to[2] = from[1]; to[3] = from[0];
        } else {
          std::memcpy(to, from, 4);
        }
      }
    }
  } else if (fileBytesPerSample == 1) {
    if (documentDepth == 8 && maxval == 255) {
      std::memcpy(dst, src, static_cast<size_t>(samples));
    } else if (documentDepth == 8) {
      uint8_t table[256];
      for (uint32_t v = 0; v < 256; ++v) table[v] = FileToHostByte(v, maxval);
      for (size_t i = 0; i < samples; ++i) dst[i] = table[src[i]];
    } else {
      for (size_t i = 0; i < samples; ++i) Store16(dst + 2 * i, FileToHostSample(src[i], maxval));
    }
  } else {
    // One table for the whole file: 65536 entries cost less than a division a sample.
    std::vector<uint16_t> table(65536);
    for (uint32_t v = 0; v < 65536; ++v)
      table[v] = documentDepth == 8 ? FileToHostByte(v, maxval) : FileToHostSample(v, maxval);
    if (documentDepth == 8) {
      for (size_t i = 0; i < samples; ++i) dst[i] = static_cast<uint8_t>(table[src[2 * i] << 8 | src[2 * i + 1]]);
    } else {
      for (size_t i = 0; i < samples; ++i) Store16(dst + 2 * i, table[src[2 * i] << 8 | src[2 * i + 1]]);
    }
  }
  *image = std::move(out);
  return true;
}

bool ValidDocument(const HostImage& image, std::string* message) {
  if (image.width < 1 || image.height < 1 || image.planes < 1 || image.planes > 4 ||
      (image.depth != 8 && image.depth != 16 && image.depth != 32) ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * image.planes * BytesPerSample(image.depth))
    return Fail(message, "the document is malformed");
  return true;
}

// ---- files ---------------------------------------------------------------

std::string ExtensionOf(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

bool ReadWholeFile(const std::string& path, size_t limit, std::string* bytes, std::string* message) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Fail(message, "cannot open it: " + std::string(std::strerror(errno)));
  std::string data;
  bool failed = false;
  try {
    // Read in one go where the size is known; a pipe or device grows as it comes.
#ifdef _WIN32
    struct _stat64 info;
    bool regular = _fstat64(_fileno(f), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat info;
    bool regular = fstat(fileno(f), &info) == 0 && S_ISREG(info.st_mode);
#endif
    int64_t size = regular ? static_cast<int64_t>(info.st_size) : -1;
    if (size >= 0) {
      data.resize(static_cast<uint64_t>(size) < limit ? static_cast<size_t>(size) : limit);
      data.resize(std::fread(&data[0], 1, data.size(), f));
    } else {
      char chunk[1 << 16];
      size_t n;
      while (data.size() < limit && (n = std::fread(chunk, 1, std::min(sizeof chunk, limit - data.size()), f)) > 0)
        data.append(chunk, n);
    }
  } catch (const std::exception&) {  // bad_alloc, or length_error for a size beyond reach
    failed = true;
  }
  bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Fail(message, "not enough memory to read it");
  if (readError) return Fail(message, "cannot read it");
  *bytes = std::move(data);
  return true;
}


// ---- ImageMagick ---------------------------------------------------------

// ImageMagick reads "%d" and friends in a file name as a scene number.
std::string EscapePercent(const std::string& name) {
  std::string out;
  for (char c : name) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string FirstLine(const std::string& text) {
  size_t end = text.find_first_of("\r\n");
  std::string line = text.substr(0, end);
  return line.size() > 300 ? line.substr(0, 300) : line;
}

bool MagickFailed(const MagickRun& run, const std::string& what, std::string* message) {
  std::string reason = run.strayFiles ? "it does not know the format" : FirstLine(run.messages);
  return Fail(message, "ImageMagick could not " + what + (reason.empty() ? "" : ": " + reason));
}

struct MagickFacts {
  int32_t depth = 16;
  std::string colorspace;
  bool alpha = false;
};

// The facts the reading command stamps into the PAM header as a comment.
MagickFacts ReadFacts(const std::string& pam) {
  MagickFacts facts;
  size_t at = pam.find("#filterhost ");
  if (at == std::string::npos) return facts;
  at += 12;
  size_t end = pam.find('\n', at);
  std::string line = pam.substr(at, end - at);
  char colorspace[64] = "", channels[64] = "";
  int depth = 0;
  if (std::sscanf(line.c_str(), "%d %63s %63s", &depth, colorspace, channels) >= 2) {
    facts.depth = depth;
    facts.colorspace = colorspace;
    std::string c = channels;
    facts.alpha = !c.empty() && c.back() == 'a';
  }
  return facts;
}

// Keeps the first plane (and alpha) of an RGB document ImageMagick made from
// a grey file, whose three colour planes are equal.
void KeepGreyPlanes(HostImage* image) {
  if (image->planes < 3) return;
  int32_t bytes = BytesPerSample(image->depth);
  int32_t from = image->planes, to = image->planes - 2;
  size_t pixels = static_cast<size_t>(image->width) * image->height;
  std::vector<uint8_t> grey(pixels * to * bytes);
  for (size_t p = 0; p < pixels; ++p) {
    std::memcpy(&grey[p * to * bytes], &image->pixels[p * from * bytes], bytes);
    if (to == 2) std::memcpy(&grey[(p * to + 1) * bytes], &image->pixels[(p * from + 3) * bytes], bytes);
  }
  image->pixels = std::move(grey);
  image->planes = to;
}

bool ReadThroughMagick(const std::string& path, HostImage* image, std::string* message) {
  std::string name;
  if (!MagickFileName(path, &name, message)) return false;
  std::string source = EscapePercent(name) + "[0]";  // the first frame or page
  MagickRun run;
  // Cineon and DPX code values come as they are: the PAM writer does not
  // convert from log. The comment records what the file held.
  if (!RunImageMagick({source, "-set", "comment", "filterhost %[depth] %[colorspace] %[channels]", "-depth", "16",
                       "pam:-"},
                      &run, message))
    return false;
  if ((run.exitKnown && run.exitCode != 0) || run.output.empty()) return MagickFailed(run, "read it", message);
  std::string header = run.output.substr(0, run.output.find("ENDHDR"));
  MagickFacts facts = ReadFacts(header);
  if (facts.colorspace == "CMYK" || facts.colorspace == "CMY" || header.find("TUPLTYPE CMYK") != std::string::npos)
    return Fail(message, "a CMYK image: only RGB and greyscale images can be opened");
  bool grey = facts.colorspace == "Gray" || facts.colorspace == "LinearGray";
  HostImage decoded;
  if (facts.depth > 16) {
    if (facts.alpha || header.find("_ALPHA") != std::string::npos)
      return Fail(message, "a floating-point image with alpha: its alpha cannot be kept");
    MagickRun deep;
    if (!RunImageMagick({source, "-depth", "32", "-endian", "LSB", "pfm:-"}, &deep, message)) return false;
    if ((deep.exitKnown && deep.exitCode != 0) || deep.output.empty()) return MagickFailed(deep, "read it", message);
    if (!DecodeRaster(deep.output, 0, &decoded, message)) return Fail(message, "ImageMagick's PFM: " + *message);
  } else if (!DecodeRaster(run.output, facts.depth <= 8 ? 8 : 16, &decoded, message)) {
    return Fail(message, "ImageMagick's PAM: " + *message);
  }
  if (grey) KeepGreyPlanes(&decoded);
  *image = std::move(decoded);
  return true;
}

// A 16-bit document as an 8-bit one, round(s * 255 / 32768) with halves up.
// Done here: ImageMagick 6's -depth 8 rounds down instead.
HostImage NarrowTo8Bits(const HostImage& image) {
  HostImage narrow = MakeImage(image.width, image.height, 8, image.planes);
  for (size_t i = 0; i < narrow.pixels.size(); ++i) {
    uint32_t s = Load16(&image.pixels[2 * i]);
    narrow.pixels[i] = static_cast<uint8_t>(s >= 32768 ? 255 : (s * 510 + 32768) >> 16);
  }
  return narrow;
}

bool WriteThroughMagick(const std::string& path, const std::string& format, const HostImage& image,
                        int32_t fileDepth, std::string* message) {
  for (char c : format)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      return Fail(message, "cannot tell the file format from the name's extension");
  std::string document;
  if (!EncodeImage(image, image.depth == 32 ? codecPFM : codecPAM, &document, message)) return false;

  std::string temporary, name;
  if (!CreateUniqueFile(TemporaryFolder(), "filterhost-", image.depth == 32 ? ".pfm" : ".pam", &temporary, message))
    return false;
  MagickRun run;
  bool ok = WriteWholeFile(temporary, document, message) && MagickFileName(temporary, &name, message);
  if (ok) {
    bool grey = !IsRGBDocument(image), alpha = HasAlphaPlane(image);
    std::vector<std::string> args = {(image.depth == 32 ? "pfm:" : "pam:") + EscapePercent(name)};
    // Writers reduce an image whose colours happen to be grey to a grey
    // file, which would then open as a greyscale document.
    args.insert(args.end(), {"-type", grey ? (alpha ? "GrayscaleAlpha" : "Grayscale")
                                           : (alpha ? "TrueColorAlpha" : "TrueColor"),
                             "-define", std::string("png:color-type=") + (grey ? (alpha ? "4" : "0") : (alpha ? "6" : "2"))});
    // The Cineon writer converts from display colours to log unless told the
    // samples already are code values.
    if (format == "cin") args.insert(args.end(), {"-set", "colorspace", "Log"});
    int32_t depth = fileDepth != 0 ? fileDepth : image.depth;
    args.insert(args.end(), {"-depth", std::to_string(depth)});
    if (depth == 32) args.insert(args.end(), {"-define", "quantum:format=floating-point"});
    // ImageMagick 6 with libtiff 4.5 fails an uncompressed float TIFF over
    // its predictor tag; Deflate takes one, and every TIFF reader reads it.
    if (depth == 32 && (format == "tif" || format == "tiff")) args.insert(args.end(), {"-compress", "zip"});
    args.push_back(format + ":-");
    ok = RunImageMagick(args, &run, message);
  }
  std::remove(temporary.c_str());
  if (!ok) return false;
  // The file is written from what came back, so a failed conversion never
  // reaches the disk.
  if ((run.exitKnown && run.exitCode != 0) || run.output.empty() || run.strayFiles)
    return MagickFailed(run, "write " + format + " files", message);
  return ReplaceFileContents(path, run.output, message);
}

}  // namespace

// ---- the interface -------------------------------------------------------

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* message) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return Fail(message, std::strerror(errno));
  // The first failure's reason: errno is stale once a later call succeeds.
  int error = 0;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fflush(f) != 0) error = errno ? errno : EIO;
  errno = 0;
  if (std::fclose(f) != 0 && error == 0) error = errno ? errno : EIO;
  return error == 0 || Fail(message, "cannot write: " + std::string(std::strerror(error)));
}

uint16_t FileToHostSample(uint32_t value, uint32_t maxval) {
  if (maxval == 0) return 0;
  return static_cast<uint16_t>((uint64_t{value} * 65536 + maxval) / (uint64_t{2} * maxval));
}

uint16_t HostToFileSample(uint32_t sample) {
  if (sample > 32768) sample = 32768;
  return static_cast<uint16_t>((uint64_t{sample} * 131070 + 32768) >> 16);
}

uint8_t FileToHostByte(uint32_t value, uint32_t maxval) {
  if (maxval == 0) return 0;
  return static_cast<uint8_t>((uint64_t{value} * 510 + maxval) / (uint64_t{2} * maxval));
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

bool DecodeImage(const std::string& bytes, HostImage* image, std::string* message) {
  return DecodeRaster(bytes, 0, image, message);
}

bool EncodeImage(const HostImage& image, ImageCodec codec, std::string* bytes, std::string* message) {
  if (!ValidDocument(image, message)) return false;
  const size_t samples = static_cast<size_t>(image.width) * image.height * image.planes;
  const std::string size = std::to_string(image.width) + " " + std::to_string(image.height);
  std::string out;
  if (codec == codecPFM) {
    if (image.depth != 32) return Fail(message, "PFM files hold 32-bit float documents only");
    if (image.planes != 1 && image.planes != 3) return Fail(message, "PFM files cannot hold an alpha plane");
    out = std::string(image.planes == 1 ? "Pf" : "PF") + "\n" + size + "\n-1.0\n";
    size_t header = out.size(), rowBytes = static_cast<size_t>(image.width) * image.planes * 4;
    out.resize(header + samples * 4);
    bool swap = !LittleEndianMachine();
    for (int32_t row = 0; row < image.height; ++row) {
      const uint8_t* from = &image.pixels[static_cast<size_t>(image.height - 1 - row) * rowBytes];
      char* to = &out[header + row * rowBytes];
      if (!swap) {
        std::memcpy(to, from, rowBytes);
      } else {
        for (size_t i = 0; i < rowBytes; i += 4) {
          to[i] = static_cast<char>(from[i + 3]); to[i + 1] = static_cast<char>(from[i + 2]);
          to[i + 2] = static_cast<char>(from[i + 1]); to[i + 3] = static_cast<char>(from[i]);
        }
      }
    }
    *bytes = std::move(out);
    return true;
  }
  if (image.depth == 32)
    return Fail(message, "a 32-bit document needs a float format: .pfm, or a float TIFF through ImageMagick");
  const char* maxval = image.depth == 16 ? "65535" : "255";
  if (codec == codecNetpbm) {
    if (image.planes != 1 && image.planes != 3)
      return Fail(message, "PPM and PGM files cannot hold an alpha plane: write a .pam");
    out = std::string(image.planes == 1 ? "P5" : "P6") + "\n" + size + "\n" + maxval + "\n";
  } else {
    static const char* const tuples[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    out = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " + std::to_string(image.height) + "\nDEPTH " +
          std::to_string(image.planes) + "\nMAXVAL " + maxval + "\nTUPLTYPE " + tuples[image.planes - 1] + "\nENDHDR\n";
  }
  size_t header = out.size();
  if (image.depth == 8) {
    out.append(reinterpret_cast<const char*>(image.pixels.data()), samples);
  } else {
    out.resize(header + samples * 2);
    uint8_t* to = reinterpret_cast<uint8_t*>(&out[header]);
    const uint8_t* from = image.pixels.data();
    for (size_t i = 0; i < samples; ++i) {
      // HostToFileSample in 32 bits, which 32768 * 131070 + 32768 fits, so the loop vectorises.
      uint32_t s = Load16(from + 2 * i);
      s = s > 32768 ? 32768 : s;
      uint32_t v = (s * 131070u + 32768u) >> 16;
      to[2 * i] = static_cast<uint8_t>(v >> 8);
      to[2 * i + 1] = static_cast<uint8_t>(v);
    }
  }
  *bytes = std::move(out);
  return true;
}

bool ReadImageFile(const std::string& path, HostImage* image, std::string* message) {
  std::string head;
  if (!ReadWholeFile(path, 2, &head, message)) return Fail(message, path + ": " + *message);
  if (head.empty()) return Fail(message, path + ": the file is empty");
  bool ours = head.size() == 2 && head[0] == 'P' && std::strchr("567Ff", head[1]) != nullptr;
  bool ok;
  if (ours) {
    std::string bytes;
    ok = ReadWholeFile(path, static_cast<size_t>(-1), &bytes, message) && DecodeImage(bytes, image, message);
  } else {
    ok = ReadThroughMagick(path, image, message);
  }
  return ok || Fail(message, path + ": " + *message);
}

namespace {

bool IsMagickFormat(const std::string& ext) {
  return !(ext == "ppm" || ext == "pgm" || ext == "pnm" || ext == "pam" || ext == "pfm");
}

}  // namespace

bool WriteImageFile(const std::string& path, const HostImage& image, std::string* message,
                    const ImageWriteOptions& options) {
  std::string ext = ExtensionOf(path);
  bool ok;
  if (!ValidDocument(image, message)) {
    ok = false;
  } else if (ext.empty()) {
    ok = Fail(message, "cannot tell the file format: the name has no extension");
  } else if (options.fileDepth != 0 && options.fileDepth != image.depth &&
             !(options.fileDepth == 8 && image.depth == 16) && !IsMagickFormat(ext)) {
    ok = Fail(message, "." + ext + " files are written at the document's depth, or 16-bit documents at 8 bits");
  } else {
    // An 8-bit file of a 16-bit document: narrowed here, the same for every format.
    bool narrow = options.fileDepth == 8 && image.depth == 16;
    HostImage narrowed;
    if (narrow) narrowed = NarrowTo8Bits(image);
    const HostImage& written = narrow ? narrowed : image;
    if (IsMagickFormat(ext)) {
      ok = WriteThroughMagick(path, ext, written, narrow ? 0 : options.fileDepth, message);
    } else {
      ImageCodec codec = ext == "pam" ? codecPAM : ext == "pfm" ? codecPFM : codecNetpbm;
      std::string bytes;
      if (ext == "pgm" && written.planes != 1)
        ok = Fail(message, "a PGM file holds a greyscale document only");
      else if (ext == "ppm" && written.planes == 1)
        ok = Fail(message, "a PPM file holds an RGB document only");
      else
        ok = EncodeImage(written, codec, &bytes, message) && ReplaceFileContents(path, bytes, message);
    }
  }
  return ok || Fail(message, path + ": " + *message);
}

uint16_t CodeToHostSample(uint32_t code) { return FileToHostSample(code, 1023); }

HostImage MakeCineonSample() {
  HostImage image = MakeImage(kSampleWidth, kSampleHeight, 16, 3);
  const uint16_t patches[3] = {kSampleBlackCode, kSampleGreyCode, kSampleWhiteCode};
  for (int32_t y = 0; y < kSampleHeight; ++y) {
    for (int32_t x = 0; x < kSampleWidth; ++x) {
      // Three patches of near-equal width: 342, 341 and 341 columns.
      uint32_t code = y < kSampleRampRows ? static_cast<uint32_t>(x) : patches[x * 3 / kSampleWidth];
      uint16_t s = CodeToHostSample(code);
      uint8_t* p = &image.pixels[(static_cast<size_t>(y) * kSampleWidth + x) * 3 * 2];
      for (int c = 0; c < 3; ++c) Store16(p + 2 * c, s);
    }
  }
  return image;
}

bool WriteCineonSample(const std::string& path, std::string* message) {
  return WriteImageFile(path, MakeCineonSample(), message);
}
