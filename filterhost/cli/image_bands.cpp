#include "image_bands.h"

#include <algorithm>
#include <cstring>

namespace {

size_t RowBytes(const HostImage& image) {
  return static_cast<size_t>(image.width) * image.planes * BytesPerSample(image.depth);
}

}  // namespace

std::vector<ImageBand> SplitIntoBands(const VRect& filterRect, int32_t bandRows) {
  std::vector<ImageBand> bands;
  if (bandRows < 1 || filterRect.bottom <= filterRect.top || filterRect.right <= filterRect.left) return bands;
  for (int32_t top = filterRect.top; top < filterRect.bottom;) {
    ImageBand band;
    band.top = top;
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
  return std::max((rows + bands - 1) / bands, std::max(minimumRows, 1));
}

HostImage CutBand(const HostImage& image, const ImageBand& band) {
  HostImage cut = MakeImage(image.width, band.bottom - band.top, image.depth, image.planes);
  size_t row = RowBytes(image);
  std::memcpy(cut.pixels.data(), image.pixels.data() + row * band.top, row * (band.bottom - band.top));
  return cut;
}

bool PasteBand(const HostImage& converted, const ImageBand& band, HostImage* image) {
  if (converted.width != image->width || converted.height != band.bottom - band.top ||
      converted.depth != image->depth || converted.planes != image->planes ||
      converted.pixels.size() != RowBytes(*image) * converted.height)
    return false;
  std::memcpy(image->pixels.data() + RowBytes(*image) * band.top, converted.pixels.data(), converted.pixels.size());
  return true;
}
