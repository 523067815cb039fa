// Documents for the image-file tests.
#pragma once

#include <cstring>

#include "host_image.h"

inline uint16_t Sample16(const HostImage& image, size_t index) {
  uint16_t v;
  std::memcpy(&v, &image.pixels[index * 2], 2);
  return v;
}

// Samples that cover the extremes and a spread between them, different in
// every plane so that a swapped or dropped plane shows.
inline HostImage Pattern(int32_t width, int32_t height, int32_t depth, int32_t planes) {
  HostImage image = MakeImage(width, height, depth, planes);
  size_t samples = static_cast<size_t>(width) * height * planes;
  uint32_t seed = 12345;
  for (size_t i = 0; i < samples; ++i) {
    seed = seed * 1103515245u + 12345u;
    uint32_t r = seed >> 8;
    if (depth == 8) {
      image.pixels[i] = static_cast<uint8_t>(i == 0 ? 0 : i == 1 ? 255 : r);
    } else if (depth == 16) {
      uint16_t v = static_cast<uint16_t>(i == 0 ? 0 : i == 1 ? 32768 : r % 32769);
      std::memcpy(&image.pixels[i * 2], &v, 2);
    } else {
      float v = i == 0 ? -0.25f : i == 1 ? 7.5f : static_cast<float>(r % 100000) / 65536.0f;
      std::memcpy(&image.pixels[i * 4], &v, 4);
    }
  }
  return image;
}
