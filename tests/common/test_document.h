// Documents for whole-run tests: every sample differs, so a misplaced tile
// shows, and the expected result is the filter rectangle converted in one
// piece by the conversion this compiler builds.
#pragma once

#include <cstring>
#include <vector>

#include "convert/convert_tile.h"
#include "host_session.h"

inline void FillWithPattern(HostImage* image) {
  size_t samples = static_cast<size_t>(image->width) * image->height * image->planes;
  for (size_t i = 0; i < samples; ++i) {
    if (image->depth == 8) {
      image->pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    } else if (image->depth == 16) {
      uint16_t v = static_cast<uint16_t>((i * 131 + 17) % 32769);
      std::memcpy(&image->pixels[i * 2], &v, 2);
    } else {
      float v = static_cast<float>(i % 1000) / 250.0f - 1.0f;
      std::memcpy(&image->pixels[i * 4], &v, 4);
    }
  }
}

// The document as it should be after a run with these settings (three planes).
inline std::vector<uint8_t> ConvertedFilterRect(const HostSession& session,
                                                const InstanceState& settings) {
  std::vector<uint8_t> pixels = session.image.pixels;
  const HostImage& image = session.image;
  const VRect& r = session.filterRect;
  if (r.bottom <= r.top || r.right <= r.left) return pixels;
  int32_t bps = BytesPerSample(image.depth);
  int32_t rowBytes = image.width * 3 * bps;
  FilterRecord record = session.record;
  InstanceState state = settings;
  state.hostRecord = &record;
  ConvertTile(&state, pixels.data() + static_cast<size_t>(r.top) * rowBytes + r.left * 3 * bps,
              VRect{0, 0, r.bottom - r.top, r.right - r.left}, rowBytes);
  return pixels;
}
