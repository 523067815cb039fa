#include "image_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "cineon_file.h"
#include "converters/openimageio.h"
#include "safe_files.h"
#include "row_ranges.h"
#include "sample_maps.h"

namespace {

void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

bool Fail(std::string* message, const std::string& text) {
  *message = text;
  return false;
}

bool ValidDocument(const DocumentPixels& image, std::string* message) {
  if (image.width < 1 || image.height < 1 || image.planes < 1 || image.planes > 4 ||
      (image.depth != 8 && image.depth != 16 && image.depth != 32) || image.pixels == nullptr)
    return Fail(message, "the document is malformed");
  return true;
}

bool ValidDocument(const HostImage& image, std::string* message) {
  if (image.pixels.size() != PixelsOf(image).Bytes()) return Fail(message, "the document is malformed");
  return ValidDocument(PixelsOf(image), message);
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
    int64_t size = RegularFileSize(f);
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

// A large file of 16-bit or float samples read straight into its samples,
// without its bytes in memory first; false for any other, which the whole
// file's bytes then decode or explain.
bool ReadWideFile(const std::string& path, FileSamples* samples) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const int64_t size = RegularFileSize(f);
  // A header that does not fit its first bytes is not worth a second way of reading.
  std::string head(size > 0 ? static_cast<size_t>(std::min<int64_t>(size, 1 << 16)) : 0, '\0');
  const bool haveHead = size > 0 && std::fread(&head[0], 1, head.size(), f) == head.size();
  std::fclose(f);
  return haveHead && ReadWideSamples(head, static_cast<uint64_t>(size), [&path](uint64_t offset, void* bytes, size_t n) {
           return ReadFileRange(path, offset, bytes, n);
         }, samples);
}

// ---- formats -------------------------------------------------------------

// The sample types each format holds, by extension; the natural type for a
// depth is the first that fits it. Formats not listed are OpenImageIO's, at
// 8 or 16 bits.
struct FormatTypes {
  const char* extensions;
  std::vector<SampleType> types;
};

const std::vector<FormatTypes>& Formats() {
  static const std::vector<FormatTypes> formats = {
      {" ppm pgm pnm pam ", {sampleUint8, sampleUint10, sampleUint12, sampleUint16}},
      {" pfm ", {sampleFloat}},
      {" dpx ", {sampleUint8, sampleUint10, sampleUint12, sampleUint16, sampleFloat}},
      {" exr ", {sampleFloat, sampleHalf}},
      {" tif tiff ", {sampleUint8, sampleUint16, sampleFloat, sampleHalf}},
      {" hdr fits ", {sampleFloat}},
      {" jpg jpeg bmp tga webp ", {sampleUint8}},
      {" cin ", {sampleUint10}},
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

bool OutputIsOurs(const std::string& path) {
  std::string ext = ExtensionOf(path);
  return ext == "ppm" || ext == "pgm" || ext == "pnm" || ext == "pam" || ext == "pfm";
}

const char* TransferName(Transfer transfer) {
  return transfer == transferLog ? "log" : transfer == transferLinear ? "linear" : "kept";
}

bool WriteOurs(const std::string& path, const DocumentPixels& document, const ImageWriteOptions& options,
               uint32_t maxval, uint64_t* clipped, std::string* message) {
  ImageRowWriter writer;
  ImageWriteReport report;
  if (!writer.Start(path, document, options, maxval, message) ||
      !writer.WriteRows(0, static_cast<size_t>(document.height), 0, message) || !writer.Finish(&report, message))
    return false;
  *clipped += report.clipped;
  return true;
}

bool WriteCineon(const std::string& path, const FileSamples& samples, const ImageWriteOptions& options,
                 std::string* message) {
  CineonOrigin origin;
  origin.fileName = path;
  origin.created = std::time(nullptr);
  if (options.source != nullptr) {
    origin.sourceName = options.source->path;
    origin.input = options.source->header;
  }
  std::string bytes;
  return EncodeCineon(samples, origin, &bytes, message) && ReplaceFileContents(path, bytes, message);
}

bool WriteConverted(const std::string& path, const FileSamples& samples, SampleType type, const ImageWriteOptions& options,
                    std::string* message) {
  const bool carry = options.source != nullptr && options.source->throughOpenImageIO;
  // Written by the bridge straight into the file that replaces OUT.
  return ReplaceFileBy(path,
                       [&](const std::string& temporary, std::string* why) {
                         return WriteThroughOpenImageIO(ExtensionOf(path), samples, type, TransferName(options.transfer),
                                                        carry ? options.source->path : std::string(),
                                                        options.compression, temporary, why);
                       },
                       message);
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

const char* SampleTypeName(SampleType type) {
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

int32_t DocumentDepthFor(SampleType type) { return type == sampleUint8 ? 8 : IsFloatType(type) ? 32 : 16; }

namespace {

// Maxvals other than a type's own keep their samples; the type is the
// nearest that holds them.
SampleType TypeOfSamples(const FileSamples& samples) {
  switch (samples.maxval) {
    case 0: return sampleFloat;
    case 1023: return sampleUint10;
    case 4095: return sampleUint12;
  }
  return samples.maxval <= 255 ? sampleUint8 : sampleUint16;
}

}  // namespace

bool MakeDocument(const ImageFile& file, int32_t depth, HostImage* image, std::string* message) {
  try {
    *image = DocumentFromSamples(file.samples, depth);
  } catch (const std::exception&) {
    return Fail(message, file.path + ": not enough memory for a " + std::to_string(file.samples.width) + " x " +
                             std::to_string(file.samples.height) + " document");
  }
  return true;
}

bool DecodeImage(const std::string& bytes, HostImage* image, std::string* message) {
  FileSamples samples;
  if (!DecodeSamples(bytes, &samples, message)) return false;
  try {
    *image = DocumentFromSamples(samples, DocumentDepthFor(TypeOfSamples(samples)));
  } catch (const std::exception&) {
    return Fail(message, "not enough memory for a " + std::to_string(samples.width) + " x " +
                             std::to_string(samples.height) + " image");
  }
  return true;
}

bool EncodeImage(const HostImage& image, ImageCodec codec, std::string* bytes, std::string* message) {
  if (!ValidDocument(image, message)) return false;
  if (image.depth == 32 && codec != codecPFM)
    return Fail(message, "a 32-bit document needs a float format: .pfm, or .exr, .tif or .dpx");
  if (image.depth != 32 && codec == codecPFM) return Fail(message, "PFM files hold 32-bit float documents only");
  uint64_t clipped = 0;
  SampleType type = image.depth == 8 ? sampleUint8 : image.depth == 16 ? sampleUint16 : sampleFloat;
  return EncodeSamples(SamplesForOutput(image, nullptr, SampleTypeMaxval(type), &clipped), codec, bytes, message);
}

void LimitImageFileThreads(int threads) {
  LimitRowThreads(threads > 0 ? static_cast<unsigned>(threads) : 0);
  SetOpenImageIOThreads(threads);
}

bool ReadImageFile(const std::string& path, ImageFile* file, std::string* message) {
  std::string head;
  if (!ReadWholeFile(path, 2, &head, message)) return Fail(message, path + ": " + *message);
  if (head.empty()) return Fail(message, path + ": the file is empty");
  ImageFile out;
  out.path = path;
  const bool ours = head.size() == 2 && head[0] == 'P' && std::strchr("23567Ff", head[1]) != nullptr;
  bool ok;
  if (ours) {
    std::string bytes;
    ok = ReadWideFile(path, &out.samples) ||
         (ReadWholeFile(path, static_cast<size_t>(-1), &bytes, message) && DecodeSamples(bytes, &out.samples, message));
    out.type = TypeOfSamples(out.samples);
    out.format = head[1] == '7' ? "pam" : head[1] == 'F' || head[1] == 'f' ? "pfm" : "ppm";
  } else {
    ConverterRead read;
    ok = ReadThroughOpenImageIO(path, &read, message);
    out.samples = std::move(read.samples);
    out.type = read.type;
    out.format = read.format;
    out.header = std::move(read.header);
    out.throughOpenImageIO = true;
  }
  if (!ok) return Fail(message, path + ": " + *message);
  *file = std::move(out);
  return true;
}

bool ReadImageFile(const std::string& path, HostImage* image, std::string* message) {
  ImageFile file;
  return ReadImageFile(path, &file, message) && MakeDocument(file, DocumentDepthFor(file.type), image, message);
}

bool OutputHoldsType(const std::string& path, SampleType type, std::string* message) {
  const std::string ext = ExtensionOf(path);
  if (ext.empty()) return Fail(message, "cannot tell the file format: the name has no extension");
  const std::vector<SampleType> types = TypesOf(path);
  if (Holds(types, type)) return true;
  std::string names;
  for (SampleType t : types) names += std::string(names.empty() ? "" : ", ") + SampleTypeName(t);
  return Fail(message, "." + ext + " files hold " + names + " samples, not " + SampleTypeName(type));
}

bool OutputTakesCompression(const std::string& path) { return !OutputIsOurs(path) && ExtensionOf(path) != "cin"; }

bool OutputHoldsFloats(const std::string& path) {
  const std::vector<SampleType> types = TypesOf(path);
  return Holds(types, sampleFloat) || Holds(types, sampleHalf);
}

SampleType DefaultOutputType(const std::string& path, int32_t depth, const ImageFile* source) {
  const std::vector<SampleType> types = TypesOf(path);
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

namespace {

// Our own formats keep any maxval of the file's.
uint32_t OutputMaxval(const std::string& path, SampleType type, const FileSamples* original) {
  if (original != nullptr && original->maxval != 0 && OutputIsOurs(path) && TypeOfSamples(*original) == type)
    return original->maxval;
  return SampleTypeMaxval(type);
}

}  // namespace

bool WritesInRows(const std::string& path) { return OutputIsOurs(path); }

bool ImageRowWriter::Begin(const std::string& path, const DocumentPixels& image, const ImageWriteOptions& options,
                           std::string* message) {
  const SampleType type = options.haveType ? options.type : DefaultOutputType(path, image.depth, options.source);
  if (!ValidDocument(image, message) || !OutputHoldsType(path, type, message)) return false;
  type_ = type;
  return Start(path, image, options, OutputMaxval(path, type, options.source ? &options.source->samples : nullptr),
               message);
}

bool ImageRowWriter::Start(const std::string& path, const DocumentPixels& image, const ImageWriteOptions& options,
                           uint32_t maxval, std::string* message) {
  path_ = path;
  image_ = image;
  original_ = options.source != nullptr ? &options.source->samples : nullptr;
  maxval_ = maxval;
  clipped_.store(0);
  const std::string ext = ExtensionOf(path);
  if (ext == "pgm" && image.planes != 1) return Fail(message, "a PGM file holds a greyscale document only");
  if (ext == "ppm" && image.planes == 1) return Fail(message, "a PPM file holds an RGB document only");
  codec_ = ext == "pam" ? codecPAM : ext == "pfm" ? codecPFM : codecNetpbm;
  std::string header;
  if (!EncodedHeader(image.width, image.height, image.planes, maxval, codec_, &header, message)) return false;
  headerSize_ = header.size();
  rowBytes_ = EncodedRowBytes(image.width, image.planes, maxval);
  return file_.Begin(path, message) && file_.WriteAt(0, header.data(), header.size(), message);
}

// The rows' bytes are left unset until stored, each row by the thread that
// maps it, since every one is.
bool ImageRowWriter::WriteRows(size_t top, size_t bottom, unsigned threads, std::string* message) {
  if (bottom <= top) return true;
  std::unique_ptr<char[]> bytes;
  try {
    bytes.reset(new char[(bottom - top) * rowBytes_]);
  } catch (const std::bad_alloc&) {
    return Fail(message, "not enough memory to write it");
  }
  const size_t rowSamples = static_cast<size_t>(image_.width) * image_.planes;
  // PFM's rows run bottom to top: these rows are then a run of the file's in reverse.
  const size_t firstInFile = codec_ == codecPFM ? EncodedRowAt(image_.height, codec_, bottom - 1) : top;
  uint64_t clipped = 0;
  ForEachOutputRow(image_, original_, maxval_, &clipped, threads, top, bottom,
                   [&](size_t y, const uint16_t* integers, const float* floats) {
                     EncodeRow(integers, floats, rowSamples, maxval_,
                               bytes.get() + (EncodedRowAt(image_.height, codec_, y) - firstInFile) * rowBytes_);
                   });
  clipped_ += clipped;
  return file_.WriteAt(headerSize_ + firstInFile * rowBytes_, bytes.get(), (bottom - top) * rowBytes_, message);
}

bool ImageRowWriter::Finish(ImageWriteReport* report, std::string* message) {
  if (!file_.Commit(message)) return false;
  report->type = type_;
  report->clipped = clipped_.load();
  return true;
}

bool WriteImageFile(const std::string& path, const HostImage& image, std::string* message,
                    const ImageWriteOptions& options, ImageWriteReport* report) {
  if (image.pixels.size() != PixelsOf(image).Bytes()) return Fail(message, path + ": the document is malformed");
  return WriteImageFile(path, PixelsOf(image), message, options, report);
}

bool WriteImageFile(const std::string& path, const DocumentPixels& image, std::string* message,
                    const ImageWriteOptions& options, ImageWriteReport* report) {
  const SampleType type = options.haveType ? options.type : DefaultOutputType(path, image.depth, options.source);
  bool ok = ValidDocument(image, message) && OutputHoldsType(path, type, message);
  if (ok) {
    ImageWriteReport made;
    made.type = type;
    const FileSamples* original = options.source != nullptr ? &options.source->samples : nullptr;
    const uint32_t maxval = OutputMaxval(path, type, original);
    FileSamples samples;
    try {
      if (OutputIsOurs(path))
        ok = WriteOurs(path, image, options, maxval, &made.clipped, message);
      else
        samples = SamplesForOutput(image, original, maxval, &made.clipped);
    } catch (const std::exception&) {
      ok = Fail(message, "not enough memory to write it");
    }
    if (ok && !OutputIsOurs(path))
      ok = ExtensionOf(path) == "cin" ? WriteCineon(path, samples, options, message)
                                      : WriteConverted(path, samples, type, options, message);
    if (ok && report != nullptr) *report = made;
  }
  return ok || Fail(message, path + ": " + *message);
}

const std::string* FindHeaderField(const HeaderFields& fields, std::initializer_list<const char*> names) {
  for (const char* name : names)
    for (const auto& field : fields)
      if (field.first == name && !field.second.empty()) return &field.second;
  return nullptr;
}

bool HeaderReferenceCodes(const ImageFile& file, int32_t* black, int32_t* white, std::string* why) {
  const char* pairs[][2] = {{"dpx:LowData", "dpx:HighData"}, {"cineon:LowData", "cineon:HighData"}};
  for (const auto& pair : pairs) {
    const std::string* low = FindHeaderField(file.header, {pair[0]});
    const std::string* high = FindHeaderField(file.header, {pair[1]});
    if (low == nullptr || high == nullptr) continue;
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
  return Fail(why, "its header gives no reference black and white codes");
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
  ImageWriteOptions options;
  std::string ignored;
  if (OutputHoldsType(path, sampleUint10, &ignored) && !OutputIsOurs(path)) {
    options.haveType = true;
    options.type = sampleUint10;
    options.transfer = transferLog;
  }
  return WriteImageFile(path, MakeCineonSample(), message, options);
}
