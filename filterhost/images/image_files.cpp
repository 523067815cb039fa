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
#include "film_headers.h"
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

// A regular file's size; where it has none (a pipe), as large as can be.
uint64_t FileSize(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  const int64_t size = f != nullptr ? RegularFileSize(f) : -1;
  if (f != nullptr) std::fclose(f);
  return size >= 0 ? static_cast<uint64_t>(size) : UINT64_MAX;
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

const char* TransferName(Transfer transfer) {
  return transfer == transferLog ? "log" : transfer == transferLinear ? "linear" : "kept";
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

}  // namespace

// ---- the interface -------------------------------------------------------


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
  OutputCounts counts;
  SampleType type = image.depth == 8 ? sampleUint8 : image.depth == 16 ? sampleUint16 : sampleFloat;
  return EncodeSamples(SamplesForOutput(image, nullptr, SampleTypeMaxval(type), false, &counts), codec, bytes,
                       message);
}

void LimitImageFileThreads(int threads) {
  LimitRowThreads(threads > 0 ? static_cast<unsigned>(threads) : 0);
  SetOpenImageIOThreads(threads);
}

bool ImageRowReader::Open(const std::string& path, std::string* message, int part) {
  converter_.reset();
  read_ = 0;
  std::string head;
  if (!ReadWholeFile(path, kFilmHeaderBytes, &head, message)) return Fail(message, path + ": " + *message);
  if (head.empty()) return Fail(message, path + ": the file is empty");
  if (!CheckFilmHeader(head, FileSize(path), message)) return Fail(message, path + ": " + *message);
  ImageFile out;
  out.path = path;
  const bool ours = head.size() >= 2 && head[0] == 'P' && head[1] != '\0' && std::strchr("23567Ff", head[1]) != nullptr;
  bool ok;
  if (ours && part != 0) {
    ok = Fail(message, "it has no part " + std::to_string(part));
  } else if (ours) {
    std::string bytes;
    ok = ReadWideFile(path, &out.samples) ||
         (ReadWholeFile(path, static_cast<size_t>(-1), &bytes, message) && DecodeSamples(bytes, &out.samples, message));
    out.type = TypeOfSamples(out.samples);
    out.format = head[1] == '7' ? "pam" : head[1] == 'F' || head[1] == 'f' ? "pfm" : "ppm";
    read_ = out.samples.height;
  } else {
    ConverterRead facts;
    converter_ = OpenThroughOpenImageIO(path, part, &facts, message);
    ok = converter_ != nullptr;
    if (ok) {
      out.samples = std::move(facts.samples);
      out.type = facts.type;
      out.format = facts.format;
      out.header = std::move(facts.header);
      out.extraChannels = std::move(facts.extraChannels);
      out.parts = std::move(facts.parts);
      out.part = facts.part;
      out.throughOpenImageIO = true;
      try {
        if (IsFloatType(out.type))
          out.samples.floats.resize(out.samples.Count());
        else
          out.samples.integers.resize(out.samples.Count());
      } catch (const std::exception&) {  // bad_alloc, or length_error for a size beyond reach
        converter_.reset();
        ok = Fail(message, "not enough memory for its " + std::to_string(out.samples.width) + " x " +
                               std::to_string(out.samples.height) + " samples");
      }
    }
  }
  if (!ok) return Fail(message, path + ": " + *message);
  out.samples.premultiplied = StoresPremultipliedColour(out);
  file_ = std::move(out);
  return true;
}

bool ImageRowReader::ReadRows(int32_t bottom, std::string* message) {
  bottom = std::min(bottom, file_.samples.height);
  if (bottom <= read_) return true;
  // A file that cannot be read in bands is read whole at the first band.
  if (!ReadsInBands(*converter_)) bottom = file_.samples.height;
  if (!::ReadRows(converter_.get(), read_, bottom, file_.samples.integers.data(), file_.samples.floats.data(),
                  message))
    return Fail(message, file_.path + ": " + *message);
  read_ = bottom;
  if (read_ == file_.samples.height) converter_.reset();
  return true;
}

bool ReadImageFile(const std::string& path, ImageFile* file, std::string* message) {
  ImageRowReader reader;
  if (!reader.Open(path, message) || !reader.ReadRows(reader.File().samples.height, message)) return false;
  *file = std::move(reader.File());
  return true;
}

bool ReadImageFile(const std::string& path, HostImage* image, std::string* message) {
  ImageFile file;
  return ReadImageFile(path, &file, message) && MakeDocument(file, DocumentDepthFor(file.type), image, message);
}

namespace {

std::string JoinedNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + PrintableText(name, 40);
  return joined;
}

// Our own formats keep any maxval of the file's.
uint32_t OutputMaxval(const std::string& path, SampleType type, const FileSamples* original) {
  if (original != nullptr && original->maxval != 0 && IsOurFormat(path) && TypeOfSamples(*original) == type)
    return original->maxval;
  return SampleTypeMaxval(type);
}

}  // namespace

bool ImageRowWriter::Begin(const std::string& path, const DocumentPixels& image, const ImageWriteOptions& options,
                           std::string* message) {
  converter_.reset();
  const SampleType type =
      options.haveType ? options.type : DefaultOutputType(path, image.depth, options.source, options.transfer);
  if (!ValidDocument(image, message) || !OutputHoldsType(path, type, message)) return false;
  path_ = path;
  image_ = image;
  options_ = options;
  type_ = type;
  original_ = options.source != nullptr ? &options.source->samples : nullptr;
  maxval_ = OutputMaxval(path, type, original_);
  premultiply_ = HoldsPremultipliedColour(path);
  // A Cineon file is made from them at the end.
  if (original_ != nullptr && WriterOf(path) != writerCineon &&
      !OutputNeedsOriginal(*original_, image.depth, maxval_))
    original_ = nullptr;
  clipped_.store(0);
  nonFinite_.store(0);
  const std::string ext = ExtensionOf(path);
  const ImageFile* source = options.source;
  const bool beside = source != nullptr && !options.rgbOnly &&
                      (!source->extraChannels.empty() || !source->parts.empty());
  if (!options.later.empty() && (!beside || !source->throughOpenImageIO))
    return Fail(message, "later parts are written only beside their file's other parts");
  // Only OpenEXR holds named channels of their own types, and parts.
  if (beside && ext != "exr") {
    std::string what;
    if (!source->extraChannels.empty()) what = "channels " + JoinedNames(source->extraChannels);
    std::vector<std::string> others;
    for (size_t n = 0; n < source->parts.size(); ++n)
      if (static_cast<int>(n) != source->part) others.push_back(source->parts[n].name);
    if (!others.empty()) what += (what.empty() ? "" : " and ") + std::string("parts ") + JoinedNames(others);
    return Fail(message, "a ." + ext + " file cannot hold the input's " + what +
                             ": pass --rgb-only to write its colour and alpha alone");
  }
  if (IsOurFormat(path)) return StartOurs(message);
  if (WriterOf(path) == writerCineon) return true;
  const bool carry = source != nullptr && source->throughOpenImageIO;
  if (!file_.BeginNamed(path, message)) return false;
  ConverterOutput plan;
  plan.extension = ext;
  plan.out = file_.TemporaryName();
  plan.width = image.width;
  plan.height = image.height;
  plan.planes = image.planes;
  plan.type = type;
  plan.transfer = TransferName(options.transfer);
  if (carry) {
    plan.metadataFrom = source->path;
    plan.part = source->part;
  }
  plan.carryBeside = beside;
  for (const ImageWritePart& later : options.later) {
    if (!ValidDocument(later.document, message) || !OutputHoldsType(path, later.type, message)) return false;
    plan.later.push_back(ConvertedPart{later.file->part, later.document.planes, later.type});
  }
  plan.compression = options.compression;
  converter_ = CreateThroughOpenImageIO(plan, message);
  return converter_ != nullptr;
}

bool ImageRowWriter::StartOurs(std::string* message) {
  const std::string ext = ExtensionOf(path_);
  if (ext == "pgm" && image_.planes != 1) return Fail(message, "a PGM file holds a greyscale document only");
  if (ext == "ppm" && image_.planes == 1) return Fail(message, "a PPM file holds an RGB document only");
  codec_ = FormatOf(path_)->codec;
  std::string header;
  if (!EncodedHeader(image_.width, image_.height, image_.planes, maxval_, codec_, &header, message)) return false;
  headerSize_ = header.size();
  rowBytes_ = EncodedRowBytes(image_.width, image_.planes, maxval_);
  return file_.Begin(path_, message) && file_.WriteAt(0, header.data(), header.size(), message);
}

// The rows' bytes are left unset until stored, each row by the thread that
// maps it, since every one is.
bool ImageRowWriter::WriteRows(size_t top, size_t bottom, unsigned threads, std::string* message) {
  if (bottom <= top || WriterOf(path_) == writerCineon) return true;
  const size_t rowSamples = static_cast<size_t>(image_.width) * image_.planes;
  OutputCounts counts;
  if (converter_) {
    SampleVector<uint16_t> integers;
    SampleVector<float> floats;
    try {
      if (maxval_ == 0) floats.resize((bottom - top) * rowSamples);
      else integers.resize((bottom - top) * rowSamples);
    } catch (const std::bad_alloc&) {
      return Fail(message, "not enough memory to write it");
    }
    // Floats beyond a half's range are infinite in a half file.
    std::atomic<uint64_t> beyondHalf{0};
    ForEachOutputRow(image_, original_, maxval_, premultiply_, &counts, threads, top, bottom,
                     [&](size_t y, const uint16_t* fromIntegers, const float* fromFloats) {
                       const size_t at = (y - top) * rowSamples;
                       if (maxval_ == 0) std::memcpy(&floats[at], fromFloats, rowSamples * sizeof(float));
                       else std::memcpy(&integers[at], fromIntegers, rowSamples * sizeof(uint16_t));
                       if (type_ != sampleHalf) return;
                       uint64_t n = 0;
                       for (size_t x = 0; x < rowSamples; ++x)
                         n += std::isfinite(fromFloats[x]) && std::fabs(fromFloats[x]) >= 65520.0f ? 1 : 0;
                       beyondHalf += n;
                     });
    counts.nonFinite += beyondHalf.load();
    Count(counts);
    return ::WriteRows(converter_.get(), static_cast<int32_t>(top), static_cast<int32_t>(bottom), integers.data(),
                       floats.data(), message);
  }
  std::unique_ptr<char[]> bytes;
  try {
    bytes.reset(new char[(bottom - top) * rowBytes_]);
  } catch (const std::bad_alloc&) {
    return Fail(message, "not enough memory to write it");
  }
  // PFM's rows run bottom to top: these rows are then a run of the file's in reverse.
  const size_t firstInFile = codec_ == codecPFM ? EncodedRowAt(image_.height, codec_, bottom - 1) : top;
  ForEachOutputRow(image_, original_, maxval_, premultiply_, &counts, threads, top, bottom,
                   [&](size_t y, const uint16_t* integers, const float* floats) {
                     EncodeRow(integers, floats, rowSamples, maxval_,
                               bytes.get() + (EncodedRowAt(image_.height, codec_, y) - firstInFile) * rowBytes_);
                   });
  Count(counts);
  return file_.WriteAt(headerSize_ + firstInFile * rowBytes_, bytes.get(), (bottom - top) * rowBytes_, message);
}

bool ImageRowWriter::Finish(ImageWriteReport* report, std::string* message) {
  if (WriterOf(path_) == writerCineon) {
    OutputCounts counts;
    FileSamples samples;
    try {
      samples = SamplesForOutput(image_, original_, maxval_, false, &counts);
    } catch (const std::exception&) {
      return Fail(message, "not enough memory to write it");
    }
    Count(counts);
    if (!WriteCineon(path_, samples, options_, message)) return false;
  } else {
    if (converter_) {
      // Each later part's rows as the first's, from its own document and file.
      for (const ImageWritePart& later : options_.later) {
        image_ = later.document;
        type_ = later.type;
        maxval_ = SampleTypeMaxval(later.type);
        original_ = OutputNeedsOriginal(later.file->samples, image_.depth, maxval_) ? &later.file->samples : nullptr;
        if (!BeginOutputPart(converter_.get(), later.file->part, message) ||
            !WriteRows(0, static_cast<size_t>(image_.height), 0, message))
          return false;
      }
      const bool closed = FinishOutput(converter_.get(), message);
      converter_.reset();
      if (!closed) return false;
    }
    if (!file_.Commit(message)) return false;
  }
  report->type = type_;
  report->clipped = clipped_.load();
  report->nonFinite = nonFinite_.load();
  return true;
}

bool WriteImageFile(const std::string& path, const HostImage& image, std::string* message,
                    const ImageWriteOptions& options, ImageWriteReport* report) {
  if (image.pixels.size() != PixelsOf(image).Bytes()) return Fail(message, path + ": the document is malformed");
  return WriteImageFile(path, PixelsOf(image), message, options, report);
}

bool WriteImageFile(const std::string& path, const DocumentPixels& image, std::string* message,
                    const ImageWriteOptions& options, ImageWriteReport* report) {
  ImageRowWriter writer;
  ImageWriteReport made;
  if (writer.Begin(path, image, options, message) && writer.WriteRows(0, static_cast<size_t>(image.height), 0, message) &&
      writer.Finish(&made, message)) {
    if (report != nullptr) *report = made;
    return true;
  }
  return Fail(message, path + ": " + *message);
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
  if (OutputHoldsType(path, sampleUint10, &ignored) && !IsOurFormat(path)) {
    options.haveType = true;
    options.type = sampleUint10;
    options.transfer = transferLog;
  }
  return WriteImageFile(path, MakeCineonSample(), message, options);
}
