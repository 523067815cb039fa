#include "sample_maps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "row_ranges.h"

namespace {

// Odd sizes, so that no row range is as long as another.
constexpr int32_t kWidth = 37, kHeight = 23;

FileSamples RandomSamples(uint32_t maxval, int32_t planes, uint32_t seed) {
  FileSamples s;
  s.width = kWidth;
  s.height = kHeight;
  s.planes = planes;
  s.maxval = maxval;
  std::mt19937 random(seed);
  if (maxval == 0) {
    // Outside 0..1 too, and NaN, so that clipping is counted.
    std::uniform_real_distribution<float> value(-0.25f, 1.25f);
    for (size_t i = 0; i < s.Count(); ++i) s.floats.push_back(i % 97 == 0 ? NAN : value(random));
  } else {
    std::uniform_int_distribution<uint32_t> code(0, maxval);
    for (size_t i = 0; i < s.Count(); ++i) s.integers.push_back(static_cast<uint16_t>(code(random)));
  }
  return s;
}

// Some samples changed, as a filter changes them, the rest left as mapped.
void ChangeSome(HostImage* image, uint32_t seed) {
  std::mt19937 random(seed);
  for (size_t i = 0; i < image->pixels.size(); ++i)
    if (random() % 3 == 0) image->pixels[i] = static_cast<uint8_t>(random());
}

TEST(SampleMaps, SplitOverThreadsGivesTheSameBytesAsOneThread) {
  struct Case {
    uint32_t maxval;
    int32_t planes;
    int32_t depth;
    uint32_t outputMaxval;
  };
  const Case cases[] = {
      {255, 3, 8, 255},    {255, 4, 16, 65535}, {1023, 3, 16, 1023}, {1023, 3, 32, 0},  {4095, 1, 16, 65535},
      {65535, 3, 16, 65535}, {65535, 2, 8, 255}, {0, 3, 32, 0},       {0, 3, 16, 65535}, {0, 4, 8, 255},
      {0, 1, 32, 1023},
  };
  for (size_t n = 0; n < sizeof cases / sizeof cases[0]; ++n) {
    const Case& c = cases[n];
    const FileSamples samples = RandomSamples(c.maxval, c.planes, static_cast<uint32_t>(n + 1));
    const HostImage one = DocumentFromSamples(samples, c.depth, 1);
    HostImage changed = one;
    ChangeSome(&changed, static_cast<uint32_t>(n + 100));
    uint64_t clippedOne = 0;
    const FileSamples outOne = SamplesForOutput(changed, &samples, c.outputMaxval, &clippedOne, 1);
    for (unsigned threads : {2u, 5u, 23u, 64u}) {
      SCOPED_TRACE("case " + std::to_string(n) + ", " + std::to_string(threads) + " threads");
      const HostImage many = DocumentFromSamples(samples, c.depth, threads);
      EXPECT_EQ(many.pixels, one.pixels);
      uint64_t clippedMany = 0;
      const FileSamples outMany = SamplesForOutput(changed, &samples, c.outputMaxval, &clippedMany, threads);
      EXPECT_EQ(outMany.integers, outOne.integers);
      ASSERT_EQ(outMany.floats.size(), outOne.floats.size());
      // As bits: NaN is not equal to itself.
      if (!outOne.floats.empty()) {
        EXPECT_EQ(0, std::memcmp(outMany.floats.data(), outOne.floats.data(), outOne.floats.size() * 4));
      }
      EXPECT_EQ(clippedMany, clippedOne);
    }
  }
}

TEST(RowRanges, EveryRowOnceAndExceptionsReachTheCaller) {
  for (size_t rows : {1u, 2u, 7u, 23u, 1000u}) {
    for (unsigned threads : {0u, 1u, 3u, 16u, 2000u}) {
      SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(threads) + " threads");
      std::vector<int> visits(rows, 0);
      ForEachRowRange(rows, 1, threads, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) visits[r]++;
      });
      EXPECT_EQ(visits, std::vector<int>(rows, 1));
    }
  }
  EXPECT_THROW(ForEachRowRange(10, 1, 4,
                               [](size_t begin, size_t) {
                                 if (begin > 0) throw std::runtime_error("range failed");
                               }),
               std::runtime_error);
}

}  // namespace
