/*
 * Cuts the rows under a filter rectangle into consecutive bands and finds the byte where a band's
 * rows begin. BandRowsFor gives a height that SplitIntoBands can take.
 */
#include "image_bands.h"

#include <algorithm>

namespace {

size_t RowBytes(const DocumentPixels& image) {
  return static_cast<size_t>(image.width) * image.planes * BytesPerSample(image.depth);
}

}  // namespace

std::vector<ImageBand> SplitIntoBands(const VRect& filterRect, int32_t bandRows) {
  std::vector<ImageBand> bands;
  if (bandRows < 1 || filterRect.bottom <= filterRect.top || filterRect.right <= filterRect.left) return bands;
  for (int32_t top = filterRect.top; top < filterRect.bottom;) {
    ImageBand band;
    band.top = top;
    // Compares the rows left, so top + bandRows is formed only where it stays below bottom.
    band.bottom = filterRect.bottom - top > bandRows ? top + bandRows : filterRect.bottom;
    band.filterRect = VRect{0, filterRect.left, band.bottom - band.top, filterRect.right};
    bands.push_back(band);
    top = band.bottom;
  }
  return bands;
}

int32_t BandRowsFor(const VRect& filterRect, int32_t bands, int32_t minimumRows) {
  int32_t rows = std::max(filterRect.bottom - filterRect.top, 0);
  bands = std::max(bands, 1);
  // Rounds up: 10 rows in 4 bands give (10 + 3) / 4 = 3.
  return std::max((rows + bands - 1) / bands, std::max(minimumRows, 1));
}

uint64_t BandOffset(const DocumentPixels& image, const ImageBand& band) {
  return uint64_t(RowBytes(image)) * uint64_t(band.top);
}
