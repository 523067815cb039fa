// One large image over many workers: cut into bands of whole rows, each a
// document of its own, and joined again.
#pragma once

#include <cstdint>
#include <vector>

#include "host_session.h"
#include "sample_maps.h"

struct ImageBand {
  int32_t top = 0, bottom = 0;  // rows of the image
  VRect filterRect{0, 0, 0, 0}; // in the band's own coordinates
};

// Cuts the rows the filter rectangle covers into bands of `bandRows` rows
// (the last one shorter); rows outside it need no filter run. Each band's
// filter rectangle is the image's, moved to the band's rows.
std::vector<ImageBand> SplitIntoBands(const VRect& filterRect, int32_t bandRows);
// The rows for `bands` bands of about equal height, at least `minimumRows` each.
int32_t BandRowsFor(const VRect& filterRect, int32_t bands, int32_t minimumRows);

// Where the band's rows start in memory laid out as the image's pixels.
uint64_t BandOffset(const DocumentPixels& image, const ImageBand& band);
