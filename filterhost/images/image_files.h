// Image files in and out of the host's document record: binary PPM/PGM, PAM
// and PFM read and written here, every other format through OpenImageIO.
// The file's own samples are kept beside the document, so that what the
// filter did not change goes back bit for bit. Every operation answers true,
// or false with a one-line message that names the file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "file_samples.h"
#include "host_session.h"
#include "safe_files.h"
#include "sample_maps.h"

// 16-bit file samples against the host's 16-bit range (0..32768), as the
// image editor maps them, rounding to nearest with halves up:
//   host = round(v * 32768 / maxval),  file = round(s * 65535 / 32768).
// Host to file and back is the identity on 0..32768. File to host and back
// keeps 32769 of the 65536 values: the even ones up to 32768 and the odd ones
// above it; every other value comes back as its neighbour next to 32768.
uint16_t FileToHostSample(uint32_t value, uint32_t maxval);
uint16_t HostToFileSample(uint32_t sample);  // samples above 32768 clamp
// 8-bit documents: round(v * 255 / maxval), the identity for maxval 255.
uint8_t FileToHostByte(uint32_t value, uint32_t maxval);

// The document mode in the image editor's terms, as a property list's enable
// expression names it: "RGBMode", "RGB48Mode", "RGB96Mode", "GrayScaleMode",
// "Gray16Mode" or "Gray32Mode".
const char* DocumentModeName(const HostImage& image);
bool IsRGBDocument(const HostImage& image);
bool HasAlphaPlane(const HostImage& image);

// An image file as read.
struct ImageFile {
  std::string path;
  std::string format;     // "ppm", "pam", "pfm", or OpenImageIO's name: "dpx", "openexr", ...
  SampleType type = sampleUint8;
  FileSamples samples;    // as the file holds them
  bool throughOpenImageIO = false;  // so its metadata can be carried to the output
  HeaderFields header;              // read through OpenImageIO only
};

// Threads mapping one file's samples may use, and OpenImageIO's reading and
// writing; 0, the default, is every core. For processes that share them.
void LimitImageFileThreads(int threads);

// Reads by content: netpbm and PFM files here, any other file through
// OpenImageIO. Cineon and DPX code values are kept as they are.
bool ReadImageFile(const std::string& path, ImageFile* file, std::string* message);
// The document a file gives by default: 8-bit files 8, 10 to 16-bit files
// 16, half and float files 32.
int32_t DocumentDepthFor(SampleType type);
// The file's samples as a document of `depth` 8, 16 or 32. Integer files map
// as the editor maps them; floats clamp to 0..1 in an integer document.
bool MakeDocument(const ImageFile& file, int32_t depth, HostImage* image, std::string* message);
// Both at once, at the file's default depth.
bool ReadImageFile(const std::string& path, HostImage* image, std::string* message);

// A document as the bytes of one of our own formats, and back, each at the
// document's depth (maxval 255 or 65535, or floats).
bool DecodeImage(const std::string& bytes, HostImage* image, std::string* message);
bool EncodeImage(const HostImage& image, ImageCodec codec, std::string* bytes, std::string* message);

// What a file named `path` can hold, by its extension. Cineon files are
// written by our own writer, 10-bit RGB only.
bool OutputHoldsType(const std::string& path, SampleType type, std::string* message);
bool OutputHoldsFloats(const std::string& path);
// Whether OUT's format has a compression to choose: not our own formats,
// nor Cineon files.
bool OutputTakesCompression(const std::string& path);
// The input's type where the format holds it (unless a float document was
// made from integer samples), else the format's natural type for the depth.
SampleType DefaultOutputType(const std::string& path, int32_t depth, const ImageFile* source);

// What the colour samples of a written file now encode.
enum Transfer { transferKept, transferLog, transferLinear };

struct ImageWriteOptions {
  bool haveType = false;           // else DefaultOutputType
  SampleType type = sampleUint16;
  // The file the document was read from: where a sample equals what the
  // file's sample mapped to, the file's sample is written, not the
  // document's; and its metadata goes to the output where the format holds it.
  const ImageFile* source = nullptr;
  Transfer transfer = transferKept;
  // The writer's name for OUT's compression; "" keeps the source's when
  // OUT is of its format, else piz for OpenEXR, else the writer's default.
  std::string compression;
};

struct ImageWriteReport {
  SampleType type = sampleUint16;
  uint64_t clipped = 0;  // float samples outside 0..1 (or NaN) written as integers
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

// Whether WriteImageFile writes `path`'s format itself (our own formats),
// which ImageRowWriter then does a few rows at a time.
bool WritesInRows(const std::string& path);

// WriteImageFile for a document whose rows are ready at different times.
// Begin checks what WriteImageFile checks and fails as it does; every row
// is then written once by WriteRows, from several threads at once if need
// be, each on up to `threads` threads (0: as many as pay); Finish replaces
// the file. Dropped before Finish, it leaves the file as it was, with no
// temporary file. Messages do not name the file.
class ImageRowWriter {
 public:
  bool Begin(const std::string& path, const DocumentPixels& image, const ImageWriteOptions& options,
             std::string* message);
  // Begin's own part, once the type and maxval are known.
  bool Start(const std::string& path, const DocumentPixels& image, const ImageWriteOptions& options, uint32_t maxval,
             std::string* message);
  bool WriteRows(size_t top, size_t bottom, unsigned threads, std::string* message);
  bool Finish(ImageWriteReport* report, std::string* message);

 private:
  std::string path_;
  DocumentPixels image_;
  const FileSamples* original_ = nullptr;
  uint32_t maxval_ = 0;
  SampleType type_ = sampleUint16;
  ImageCodec codec_ = codecNetpbm;
  size_t headerSize_ = 0, rowBytes_ = 0;
  std::atomic<uint64_t> clipped_{0};
  FileReplacement file_;
};

// The reference black and white codes of a DPX or Cineon file's header:
// DPX's reference low and high data codes of the image element, else the
// Cineon channel's minimum and maximum code. False with the reason when they
// are missing or unusable: not whole numbers, black 0, black at or above
// white, or white above 1023 (Cineon's 0..1023 is the code range, not
// reference points).
bool HeaderReferenceCodes(const ImageFile& file, int32_t* black, int32_t* white, std::string* why);

// The whole file in one go; false with the reason.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* message);

// A 16-bit Cineon log test image: the top half a ramp of every code value
// 0..1023 (column x holds code x), the bottom half three patches side by side
// at the black point, 18% grey and the white point (342, 341 and 341
// columns). Grey, so the three planes
// are equal. Host samples are round(code * 32768 / 1023).
constexpr int32_t kSampleWidth = 1024;
constexpr int32_t kSampleHeight = 256;
constexpr int32_t kSampleRampRows = 128;
constexpr uint16_t kSampleBlackCode = 95;
constexpr uint16_t kSampleGreyCode = 470;
constexpr uint16_t kSampleWhiteCode = 685;
HostImage MakeCineonSample();
uint16_t CodeToHostSample(uint32_t code);
// `filterhost sample OUT`: the sample in any format WriteImageFile writes;
// 10-bit printing density where the format holds 10-bit codes.
bool WriteCineonSample(const std::string& path, std::string* message);
