/*
 * Checks how a rectangle is split into bands of rows that can be handled one by one. One function
 * picks the rows a band should have, another cuts the rectangle into such bands, and a third gives
 * the byte at which a band's rows begin in the document. Together the bands must cover each row
 * once, in order and without gaps.
 */
#include "image_bands.h"

#include <gtest/gtest.h>

#include "test_document.h"

namespace {

TEST(ImageBands, BandsCoverTheRectanglesRowsOnce) {
  struct Case {
    VRect rect;
    int32_t bandRows;
    size_t bands;
  } cases[] = {
      {{0, 0, 100, 50}, 30, 4},   // 30, 30, 30, 10
      {{0, 0, 90, 50}, 30, 3},
      {{7, 3, 8, 4}, 5, 1},       // one row
      {{13, 5, 77, 41}, 1, 64},
      {{13, 5, 77, 41}, 1000, 1},
      {{10, 0, 10, 50}, 4, 0},    // no rows: nothing to convert
      {{0, 20, 100, 20}, 4, 0},   // no columns
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const Case& c = cases[k];
    std::vector<ImageBand> bands = SplitIntoBands(c.rect, c.bandRows);
    ASSERT_EQ(bands.size(), c.bands) << "case " << k;
    int32_t row = c.rect.top;
    for (const ImageBand& band : bands) {
      EXPECT_EQ(band.top, row) << "case " << k;
      EXPECT_GT(band.bottom, band.top) << "case " << k;
      EXPECT_LE(band.bottom - band.top, c.bandRows) << "case " << k;
      // A band's filterRect counts rows from the band's own top, while its columns stay those of
      // the document. The rectangle {13, 5, 77, 41} in one-row bands gives {0, 5, 1, 41} for each.
      VRect expected{0, c.rect.left, band.bottom - band.top, c.rect.right};
      EXPECT_TRUE(band.filterRect.top == expected.top && band.filterRect.left == expected.left &&
                  band.filterRect.bottom == expected.bottom && band.filterRect.right == expected.right)
          << "case " << k << " band at row " << band.top;
      row = band.bottom;
    }
    if (!bands.empty()) {
      EXPECT_EQ(row, c.rect.bottom) << "case " << k;
    }
  }
}

TEST(ImageBands, RowsForAnEvenShare) {
  // 2160 / 32 is 67.5, rounded up to 68: 31 bands of 68 rows and one of 52. Rounding down to 67
  // would need a 33rd band.
  EXPECT_EQ(BandRowsFor({0, 0, 2160, 10}, 32, 16), 68);  // 32 bands, the last shorter
  EXPECT_EQ(BandRowsFor({0, 0, 100, 10}, 32, 16), 16);   // never thinner than asked
  EXPECT_EQ(BandRowsFor({0, 0, 100, 10}, 0, 0), 100);
  EXPECT_EQ(SplitIntoBands({0, 0, 2160, 10}, BandRowsFor({0, 0, 2160, 10}, 32, 16)).size(), 32u);
}

TEST(ImageBands, OffsetsLayTheBandsEndToEndEveryDepthAndPlanes) {
  for (int32_t depth : {8, 16, 32}) {
    for (int32_t planes : {1, 3, 4}) {
      const HostImage image = MakeImage(13, 29, depth, planes);
      const DocumentPixels pixels = PixelsOf(image);
      const uint64_t row = uint64_t(13) * planes * BytesPerSample(depth);
      const std::vector<ImageBand> bands = SplitIntoBands({2, 2, 29, 11}, 6);
      ASSERT_FALSE(bands.empty());
      // Each band starts where the one before it ends, from the rectangle's top row.
      uint64_t next = 2 * row;
      for (const ImageBand& band : bands) {
        // Offsets count whole document rows; the rectangle's left edge of 2 adds nothing. With 16
        // bits and 3 planes a row is 13 * 3 * 2 = 78 bytes, so the first band starts at 156 and
        // the second, six rows on, at 624.
        EXPECT_EQ(BandOffset(pixels, band), next) << depth << "-bit, " << planes << " planes, band at " << band.top;
        next = BandOffset(pixels, band) + row * uint64_t(band.bottom - band.top);
      }
      EXPECT_EQ(next, image.pixels.size()) << depth << "-bit, " << planes << " planes";
    }
  }
}

}  // namespace
