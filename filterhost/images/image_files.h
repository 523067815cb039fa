// Image files in and out of the host's document record: binary PPM/PGM, PAM
// and PFM read and written here, every other format through ImageMagick.
// Every operation answers true, or false with a one-line message that names
// the file.
#pragma once

#include <cstdint>
#include <string>

#include "host_session.h"

// The largest document a side, as the plug-in's property list declares it.
constexpr int32_t kMaxImageSide = 2000000;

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

enum ImageCodec { codecNetpbm, codecPAM, codecPFM };

// A whole PGM/PPM (P5/P6), PAM (P7) or PFM (Pf/PF) file in memory. The first
// image of a stream is read; trailing bytes are ignored, as netpbm tools do.
// Any maxval from 1 to 65535 is accepted: up to 255 gives an 8-bit document,
// above it a 16-bit one, scaled to the nearest; samples above maxval clamp.
bool DecodeImage(const std::string& bytes, HostImage* image, std::string* message);
// PGM or PPM by the planes (no alpha), PAM for 8 and 16-bit documents of any
// planes, PFM (little-endian, rows bottom to top) for 32-bit grey or RGB.
bool EncodeImage(const HostImage& image, ImageCodec codec, std::string* bytes, std::string* message);

// Reads by content: netpbm and PFM files here, any other file through
// ImageMagick (8-bit files give 8-bit documents, up to 16 bits 16-bit ones,
// deeper or float files 32-bit ones; Cineon/DPX code values are kept as
// they are, not converted to display colours).
bool ReadImageFile(const std::string& path, HostImage* image, std::string* message);

struct ImageWriteOptions {
  // Bits per sample in the file; 0 keeps the document's. 8 for a 16-bit
  // document narrows it here, round(s * 255 / 32768) with halves up; other
  // depths are ImageMagick's to make, so only its formats take them.
  int32_t fileDepth = 0;
};

// Writes by the name's extension: .ppm/.pgm/.pnm, .pam and .pfm here, any
// other through ImageMagick. The file is made under a temporary name in the
// same folder and moved over `path` only once complete; on any failure the
// temporary file is removed and an existing file at `path` is left as it was.
bool WriteImageFile(const std::string& path, const HostImage& image, std::string* message,
                    const ImageWriteOptions& options = ImageWriteOptions());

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
// `filterhost sample OUT`: the sample in any format WriteImageFile writes.
bool WriteCineonSample(const std::string& path, std::string* message);
