/*
 * Writes a document to an image file, or to bytes in memory, by one of three routes chosen from
 * the file name. Begin settles the sample type and maxval and opens the output, WriteRows maps
 * rows to file samples, and Finish completes the file; they must run in that order. Our own
 * formats put rows at computed offsets, OpenImageIO formats hand them to a converter that writes
 * to a temporary name, and Cineon files are mapped and encoded whole in Finish. The members set by
 * Begin steer the later calls, and the clipped and non-finite tallies add up in atomics.
 */
#include "image_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>

#include "cineon_file.h"
#include "failure.h"

namespace {

// Checks shape and a non-null pointer only. How much memory lies behind the pointer cannot be seen
// from here, so a caller passing DocumentPixels must vouch for that.
bool ValidDocument(const DocumentPixels& image, std::string* message) {
  if (image.width < 1 || image.height < 1 || image.planes < 1 || image.planes > 4 ||
      (image.depth != 8 && image.depth != 16 && image.depth != 32) || image.pixels == nullptr)
    return Fail(message, "the document is malformed");
  return true;
}

bool ValidDocument(const HostImage& image, std::string* message) {
  // A HostImage knows how large its buffer is, so here the size must match exactly what the
  // document's shape asks for, neither shorter nor longer.
  if (image.pixels.size() != PixelsOf(image).Bytes()) return Fail(message, "the document is malformed");
  return ValidDocument(PixelsOf(image), message);
}

// The converter plan takes the transfer as a word; a value that is neither log nor linear goes out
// as "kept".
const char* TransferName(Transfer transfer) {
  return transfer == transferLog ? "log" : transfer == transferLinear ? "linear" : "kept";
}

// Encodes the whole file in memory and then replaces the target in one step, so this route does
// not go through the row writer's file_.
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

// The names come out of the input file, so each passes through PrintableText with a limit of 40
// before it goes into a message.
std::string JoinedNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + PrintableText(name, 40);
  return joined;
}

// Our own formats keep any maxval of the file's.
uint32_t OutputMaxval(const std::string& path, SampleType type, const FileSamples* original) {
  // Keeping the source's maxval lets its samples go back without rescaling: a 16-bit source of
  // maxval 1023 written as .ppm in 16 bits stays at 1023. A maxval of 0 marks float samples and is
  // left to SampleTypeMaxval.
  if (original != nullptr && original->maxval != 0 && IsOurFormat(path) && TypeOfSamples(*original) == type)
    return original->maxval;
  return SampleTypeMaxval(type);
}

}  // namespace

bool EncodeImage(const HostImage& image, ImageCodec codec, std::string* bytes, std::string* message) {
  if (!ValidDocument(image, message)) return false;
  if (image.depth == 32 && codec != codecPFM)
    return Fail(message, "a 32-bit document needs a float format: .pfm, or .exr, .tif or .dpx");
  if (image.depth != 32 && codec == codecPFM) return Fail(message, "PFM files hold 32-bit float documents only");
  OutputCounts counts;
  SampleType type = image.depth == 8 ? sampleUint8 : image.depth == 16 ? sampleUint16 : sampleFloat;
  // There is no source file here, hence the null original, and the tallies in counts are dropped.
  return EncodeSamples(SamplesForOutput(image, nullptr, SampleTypeMaxval(type), false, &counts), codec, bytes,
                       message);
}

bool ImageRowWriter::Begin(const std::string& path, const DocumentPixels& image, const ImageWriteOptions& options,
                           std::string* message) {
  // Lets go of a converter left by an earlier Begin before anything can fail.
  converter_.reset();
  const SampleType type =
      options.haveType ? options.type : DefaultOutputType(path, image.depth, options.source, options.transfer);
  if (!ValidDocument(image, message) || !OutputHoldsType(path, type, message)) return false;
  path_ = path;
  // The pixels and options.source are held by pointer, so both must stay alive and unchanged until
  // Finish returns.
  image_ = image;
  options_ = options;
  type_ = type;
  original_ = options.source != nullptr ? &options.source->samples : nullptr;
  // Worked out before original_ may be cleared below, because it reads the source's maxval and
  // OutputNeedsOriginal needs the result.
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
  // True when the source holds more than the converted colour planes and the caller has not asked
  // to leave the rest behind.
  const bool beside = source != nullptr && !options.rgbOnly &&
                      (!source->extraChannels.empty() || !source->parts.empty());
  if (!options.later.empty() && (!beside || !source->throughOpenImageIO))
    return Fail(message, "later parts are written only beside their file's other parts");
  // Only OpenEXR holds named channels of their own types, and parts.
  if (beside && ext != "exr") {
    // Names what would be lost. With an extra channel Z and another part called right, the text
    // reads "channels Z and parts right"; the part being converted is not listed.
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
  // Metadata and the part number are passed on only from a source that was itself read through
  // OpenImageIO.
  const bool carry = source != nullptr && source->throughOpenImageIO;
  // Comes before the plan is filled, since the plan's output is this temporary name.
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
  // Later parts are checked before the converter is created, so a malformed one fails before any
  // encoding starts.
  for (const ImageWritePart& later : options.later) {
    if (!ValidDocument(later.document, message) || !OutputHoldsType(path, later.type, message)) return false;
    plan.later.push_back(ConvertedPart{later.file->part, later.document.planes, later.type});
  }
  plan.compression = options.compression;
  converter_ = CreateThroughOpenImageIO(plan, message);
  return converter_ != nullptr;
}

// Writes the header at once, which fixes where each row belongs and lets WriteRows take rows in
// any order. A 640 x 480 RGB file of maxval 255 in P6 form has a 15-byte header and 1920-byte
// rows, so row 10 starts at 15 + 10 * 1920 = 19215.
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
  // An empty range must end here, as bottom - top and bottom - 1 below are unsigned and would
  // wrap.
  if (bottom <= top || WriterOf(path_) == writerCineon) return true;
  const size_t rowSamples = static_cast<size_t>(image_.width) * image_.planes;
  OutputCounts counts;
  if (converter_) {
    // Handed over in runs below malloc's mapping threshold (32 MB): a larger
    // buffer is mapped afresh for each call, and faulting and zeroing its
    // pages cost a 2K float frame a tenth of its write. The rows go to the
    // encoder in order all the same.
    const size_t rowBytes = rowSamples * (maxval_ == 0 ? sizeof(float) : sizeof(uint16_t));
    // A row of 2048 RGBA floats takes 32768 bytes, so a run is 31457280 / 32768 = 960 rows. The
    // minimum of 1 keeps the loop moving when a single row is larger than a run.
    const size_t runRows = std::max<size_t>(1, (size_t(30) << 20) / rowBytes);
    SampleVector<uint16_t> integers;
    SampleVector<float> floats;
    try {
      // Only the buffer that maxval_ selects is sized; the other stays empty. Both are reused from
      // run to run, and the last run may fill only part.
      if (maxval_ == 0) floats.resize(std::min(bottom - top, runRows) * rowSamples);
      else integers.resize(std::min(bottom - top, runRows) * rowSamples);
    } catch (const std::bad_alloc&) {
      return Fail(message, "not enough memory to write it");
    }
    for (size_t from = top; from < bottom; from += runRows) {
      const size_t to = std::min(bottom, from + runRows);
      // Floats beyond a half's range are infinite in a half file.
      std::atomic<uint64_t> beyondHalf{0};
      ForEachOutputRow(image_, original_, maxval_, premultiply_, &counts, threads, from, to,
                       [&](size_t y, const uint16_t* fromIntegers, const float* fromFloats) {
                         // y counts from the top of the image while the buffer starts at row
                         // `from`. Each row has its own slice, so threads need no lock.
                         const size_t at = (y - from) * rowSamples;
                         if (maxval_ == 0) std::memcpy(&floats[at], fromFloats, rowSamples * sizeof(float));
                         else std::memcpy(&integers[at], fromIntegers, rowSamples * sizeof(uint16_t));
                         if (type_ != sampleHalf) return;
                         uint64_t n = 0;
                         // The largest finite half is 65504, and values from 65520 up round to
                         // infinity. The isfinite test keeps NaN and infinity out of this tally,
                         // and summing in n first costs one atomic addition a row.
                         for (size_t x = 0; x < rowSamples; ++x)
                           n += std::isfinite(fromFloats[x]) && std::fabs(fromFloats[x]) >= 65520.0f ? 1 : 0;
                         beyondHalf += n;
                       });
      counts.nonFinite += beyondHalf.load();
      // The leading :: is needed, as the member of the same name hides the converter's function.
      if (!::WriteRows(converter_.get(), static_cast<int32_t>(from), static_cast<int32_t>(to), integers.data(),
                       floats.data(), message))
        return false;
    }
    Count(counts);
    return true;
  }
  std::unique_ptr<char[]> bytes;
  try {
    bytes.reset(new char[(bottom - top) * rowBytes_]);
  } catch (const std::bad_alloc&) {
    return Fail(message, "not enough memory to write it");
  }
  // PFM's rows run bottom to top: these rows are then a run of the file's in reverse.
  const size_t firstInFile = codec_ == codecPFM ? EncodedRowAt(image_.height, codec_, bottom - 1) : top;
  // With a PFM of height 10 and rows 2 to 4, firstInFile is file row 5. Image rows 4, 3 and 2 go
  // to file rows 5, 6 and 7, which are slots 0, 1 and 2 of the buffer, so one write covers them.
  ForEachOutputRow(image_, original_, maxval_, premultiply_, &counts, threads, top, bottom,
                   [&](size_t y, const uint16_t* integers, const float* floats) {
                     EncodeRow(integers, floats, rowSamples, maxval_,
                               bytes.get() + (EncodedRowAt(image_.height, codec_, y) - firstInFile) * rowBytes_);
                   });
  Count(counts);
  return file_.WriteAt(headerSize_ + firstInFile * rowBytes_, bytes.get(), (bottom - top) * rowBytes_, message);
}

// Nothing appears at the target path before this call, and the report is filled only on success,
// so `report` must not be null.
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
        // WriteRows works from the members, so they are pointed at the later part before its rows
        // go through the same path. The tallies keep adding up across parts.
        image_ = later.document;
        type_ = later.type;
        maxval_ = SampleTypeMaxval(later.type);
        original_ = OutputNeedsOriginal(later.file->samples, image_.depth, maxval_) ? &later.file->samples : nullptr;
        if (!BeginOutputPart(converter_.get(), later.file->part, message) ||
            !WriteRows(0, static_cast<size_t>(image_.height), 0, message))
          return false;
      }
      // The result is kept so that the converter is released on success and failure alike, and
      // before the temporary file is moved into place.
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
  // Begin runs first and refuses a height below 1, so the cast never sees a negative one.
  if (writer.Begin(path, image, options, message) && writer.WriteRows(0, static_cast<size_t>(image.height), 0, message) &&
      writer.Finish(&made, message)) {
    if (report != nullptr) *report = made;
    return true;
  }
  // WriteRows and Finish leave the path out of their messages, so it is put in front here;
  // `message` must not be null.
  return Fail(message, path + ": " + *message);
}
