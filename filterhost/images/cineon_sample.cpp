/*
 * Builds a grey test image from Cineon code values scaled to 16-bit host samples, and writes it
 * with 10-bit log options or the default ones, depending on the output format.
 */
#include "cineon_sample.h"

#include <cstring>

#include "image_writer.h"

namespace {

void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

}  // namespace

uint16_t CodeToHostSample(uint32_t code) { return FileToHostSample(code, 1023); }

HostImage MakeCineonSample() {
  HostImage image = MakeImage(kSampleWidth, kSampleHeight, 16, 3);
  const uint16_t patches[3] = {kSampleBlackCode, kSampleGreyCode, kSampleWhiteCode};
  for (int32_t y = 0; y < kSampleHeight; ++y) {
    // The patch index is x * 3 / 1024: x = 341 gives 0, 342 gives 1, 683 gives 2.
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
  // A format without 10-bit codes is no error here: the reason is dropped and the default options
  // stand.
  if (OutputHoldsType(path, sampleUint10, &ignored) && !IsOurFormat(path)) {
    options.haveType = true;
    options.type = sampleUint10;
    options.transfer = transferLog;
  }
  return WriteImageFile(path, MakeCineonSample(), message, options);
}
