// Image files written from the host's document: .ppm/.pgm/.pnm, .pam and
// .pfm by our own codecs, .cin by our Cineon writer, any other through
// OpenImageIO; where the filter left a sample alone, the source file's own
// sample goes back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "converters/openimageio.h"
#include "host_image.h"
#include "image_formats.h"
#include "netpbm_codec.h"
#include "safe_files.h"
#include "sample_maps.h"

// A document as the bytes of one of our own formats, at its depth (maxval
// 255 or 65535, or floats); DecodeImage (image_reader.h) reads them back.
bool EncodeImage(const HostImage& image, ImageCodec codec, std::string* bytes, std::string* message);

// A later part of the source converted too, in a document of its own.
struct ImageWritePart {
  const ImageFile* file = nullptr;  // that part, as read
  DocumentPixels document;
  SampleType type = sampleUint16;
};

struct ImageWriteOptions {
  bool haveType = false;           // else DefaultOutputType
  SampleType type = sampleUint16;
  // The file the document was read from: where a sample equals what the
  // file's sample mapped to, the file's sample is written, not the
  // document's; and its metadata goes to the output where the format holds it.
  const ImageFile* source = nullptr;
  Transfer transfer = transferKept;
  // The writer's name for OUT's compression; "" keeps the source's when
  // OUT is of its format, else gives the format's DefaultCompression.
  std::string compression;
  // The colour planes alone: without it, a source's further channels and
  // other parts go to the output too, and a format that cannot hold them
  // is refused.
  bool rgbOnly = false;
  // Parts of the source after its own written from documents too, in order;
  // the others are copied as they are.
  std::vector<ImageWritePart> later;
};

struct ImageWriteReport {
  SampleType type = sampleUint16;
  uint64_t clipped = 0;    // float samples outside 0..1 (or NaN) written as integers
  uint64_t nonFinite = 0;  // samples the filter made NaN or infinite, and floats beyond a half file's range
};

// Writes by the name's extension: .ppm/.pgm/.pnm, .pam, .pfm and .cin here,
// any other through OpenImageIO. The file is made under a temporary name in the
// same folder and moved over `path` only once complete; on any failure the
// temporary file is removed and an existing file at `path` is left as it was.
bool WriteImageFile(const std::string& path, const HostImage& image, std::string* message,
                    const ImageWriteOptions& options = ImageWriteOptions(), ImageWriteReport* report = nullptr);
// The same for a document's samples wherever they lie.
bool WriteImageFile(const std::string& path, const DocumentPixels& image, std::string* message,
                    const ImageWriteOptions& options = ImageWriteOptions(), ImageWriteReport* report = nullptr);

// WriteImageFile for a document whose rows are ready at different times.
// Begin checks what WriteImageFile checks and fails as it does; every row
// is then written once by WriteRows: in our own formats in any order, from
// several threads at once if need be, each on up to `threads` threads (0:
// as many as pay); in OpenImageIO's from the top down, one call at a time;
// a Cineon file's at Finish. Finish replaces the file. Dropped before
// Finish, it leaves the file as it was, with no temporary file. Messages do
// not name the file.
class ImageRowWriter {
 public:
  bool Begin(const std::string& path, const DocumentPixels& image, const ImageWriteOptions& options,
             std::string* message);
  bool WriteRows(size_t top, size_t bottom, unsigned threads, std::string* message);
  bool Finish(ImageWriteReport* report, std::string* message);
  // The file being made, until Finish replaces `path` with it; "" when none.
  const std::string& TemporaryName() const { return file_.TemporaryName(); }
  // Whether the rows still written need the source's own samples (those
  // that the filter left alone go back as the file held them).
  bool UsesSourceSamples() const { return original_ != nullptr || !options_.later.empty(); }
  // Whether rows are best written many to a call: OpenEXR's own writer
  // compresses a call's chunks in parallel, while our own codecs and the
  // EXR chunk writer take any rows at once.
  bool BatchesRows() const { return converter_ != nullptr && !WritesRowsAsTheyCome(*converter_); }

 private:
  bool StartOurs(std::string* message);
  void Count(const OutputCounts& counts) {
    clipped_ += counts.clipped;
    nonFinite_ += counts.nonFinite;
  }
  std::string path_;
  DocumentPixels image_;
  ImageWriteOptions options_;
  const FileSamples* original_ = nullptr;
  uint32_t maxval_ = 0;
  bool premultiply_ = false;  // OpenEXR's colour
  SampleType type_ = sampleUint16;
  ImageCodec codec_ = codecNetpbm;
  size_t headerSize_ = 0, rowBytes_ = 0;
  std::atomic<uint64_t> clipped_{0}, nonFinite_{0};
  FileReplacement file_;
  OpenImageIOWriter converter_;
};
