#include "host_image.h"

#include <cstddef>

int32_t BytesPerSample(int32_t depth) { return depth == 32 ? 4 : depth == 16 ? 2 : 1; }

HostImage MakeImage(int32_t width, int32_t height, int32_t depth, int32_t planes) {
  HostImage image;
  image.width = width;
  image.height = height;
  image.depth = depth;
  image.planes = planes;
  image.pixels.assign(static_cast<size_t>(width) * height * planes * BytesPerSample(depth), 0);
  return image;
}

uint8_t* SamplesOf(HostImage& image) { return image.outside != nullptr ? image.outside : image.pixels.data(); }
