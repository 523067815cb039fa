// The test image of `filterhost sample`.
#pragma once

#include <cstdint>
#include <string>

#include "host_image.h"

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
