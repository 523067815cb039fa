// The document a host holds: RGB (or grey) samples at one depth, interleaved.
#pragma once

#include <cstdint>
#include <vector>

struct HostImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 8;             // 8, 16 (0..32768) or 32 (float)
  int32_t planes = 3;            // 3 RGB, 4 RGB and alpha; 1 or 2 for grey
  std::vector<uint8_t> pixels;   // interleaved planes, rows packed
  // When set, the samples lie here instead, as `pixels` would hold them:
  // memory shared with another program, converted where it lies.
  uint8_t* outside = nullptr;
};

// Where the image's samples are.
uint8_t* SamplesOf(HostImage& image);

int32_t BytesPerSample(int32_t depth);
HostImage MakeImage(int32_t width, int32_t height, int32_t depth, int32_t planes = 3);
