/*
 * Checks the conversions between a file's samples and the host's document pixels, in both
 * directions, and the helper that shares rows out over threads. Random images go into a document,
 * get some bytes changed as a filter would, and come out again, with one thread's result as the
 * reference for other thread counts. A table of single pixels then pins down the exact values for
 * alpha, rounding, clipping and values that are not finite. The output step is given the original
 * samples beside the changed document, so much of the checking is about when the file's own value
 * goes back out and when the document's does.
 */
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

// The same arguments give the same samples, so a failing case can be run again. A maxval of 0
// selects float samples; any other value fills the integer vector with codes from 0 to maxval
// inclusive. Only one of the two vectors is filled.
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
    // Every 97th sample, from the first on, is NaN. The generator is not advanced for those, as
    // the conditional evaluates one branch only.
    for (size_t i = 0; i < s.Count(); ++i) s.floats.push_back(i % 97 == 0 ? NAN : value(random));
  } else {
    std::uniform_int_distribution<uint32_t> code(0, maxval);
    for (size_t i = 0; i < s.Count(); ++i) s.integers.push_back(static_cast<uint16_t>(code(random)));
  }
  return s;
}

// Some samples changed, as a filter changes them, the rest left as mapped.
void ChangeSome(HostImage* image, uint32_t seed) {
  // Works on bytes, not samples: a 16-bit or float sample may have just one of its bytes replaced,
  // which can make a float huge, tiny or NaN. About a third of the bytes are drawn anew, and a
  // draw can also hit the old value.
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
    bool premultiplied = false, premultiply = false;  // the file's colour, the output's
  };
  // A maxval of 0 means floats, for the file as for the output. Rows that end after four values
  // leave both colour flags false.
  const Case cases[] = {
      {255, 3, 8, 255},    {255, 4, 16, 65535}, {1023, 3, 16, 1023}, {1023, 3, 32, 0},  {4095, 1, 16, 65535},
      {65535, 3, 16, 65535}, {65535, 2, 8, 255}, {0, 3, 32, 0},       {0, 3, 16, 65535}, {0, 4, 8, 255},
      {0, 1, 32, 1023},    {0, 4, 32, 0, true, true}, {0, 4, 16, 65535, true, false}, {65535, 4, 16, 0, false, true},
      {255, 4, 32, 255, true, false},
  };
  for (size_t n = 0; n < sizeof cases / sizeof cases[0]; ++n) {
    const Case& c = cases[n];
    FileSamples samples = RandomSamples(c.maxval, c.planes, static_cast<uint32_t>(n + 1));
    samples.premultiplied = c.premultiplied;
    // The single-threaded document is the reference, and it is also what gets changed, so each
    // output run below starts from identical pixels whatever its thread count.
    const HostImage one = DocumentFromSamples(samples, c.depth, 1);
    HostImage changed = one;
    // Seeds from 100 up stay clear of those used for the samples, so the changes do not follow the
    // sample values.
    ChangeSome(&changed, static_cast<uint32_t>(n + 100));
    OutputCounts countsOne;
    const FileSamples outOne = SamplesForOutput(changed, &samples, c.outputMaxval, c.premultiply, &countsOne, 1);
    // With 23 rows, 2 and 5 threads cannot get equal shares, 23 could take a row each, and 64 are
    // more than there are rows.
    for (unsigned threads : {2u, 5u, 23u, 64u}) {
      SCOPED_TRACE("case " + std::to_string(n) + ", " + std::to_string(threads) + " threads");
      const HostImage many = DocumentFromSamples(samples, c.depth, threads);
      EXPECT_EQ(many.pixels, one.pixels);
      OutputCounts countsMany;
      const FileSamples outMany =
          SamplesForOutput(changed, &samples, c.outputMaxval, c.premultiply, &countsMany, threads);
      EXPECT_EQ(outMany.integers, outOne.integers);
      // Has to stop the test on a mismatch, because the memcmp below reads as many bytes from both
      // vectors as the reference holds.
      ASSERT_EQ(outMany.floats.size(), outOne.floats.size());
      // As bits: NaN is not equal to itself.
      if (!outOne.floats.empty()) {
        EXPECT_EQ(0, std::memcmp(outMany.floats.data(), outOne.floats.data(), outOne.floats.size() * 4));
      }
      // The totals must not depend on the split either: a count lost or added twice where ranges
      // meet would show here although the samples agree.
      EXPECT_EQ(countsMany.clipped, countsOne.clipped);
      EXPECT_EQ(countsMany.nonFinite, countsOne.nonFinite);
    }
  }
}

// Where the file's own samples are said to change nothing, writing without
// them gives the same bytes and counts.
TEST(SampleMaps, TheFileSamplesAreNeededWhereTheyChangeTheOutput) {
  struct Case {
    uint32_t maxval;
    int32_t planes;
    int32_t depth;
    uint32_t outputMaxval;
    bool needed;
  };
  // In the rows marked false an integer file of one or three planes goes through a 32-bit document
  // to float output. Each row marked true departs from that in one respect: a 16-bit document,
  // integer output, a fourth plane or a float file.
  const Case cases[] = {
      {255, 3, 32, 0, false},   {1023, 3, 32, 0, false},  {4095, 1, 32, 0, false}, {65535, 3, 32, 0, false},
      {1023, 3, 16, 0, true},   {1023, 3, 32, 1023, true}, {1023, 4, 32, 0, true},  {0, 3, 32, 0, true},
  };
  for (size_t n = 0; n < sizeof cases / sizeof cases[0]; ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE("case " + std::to_string(n));
    const FileSamples samples = RandomSamples(c.maxval, c.planes, static_cast<uint32_t>(n + 7));
    // The answer is worked out from the samples, the depth and the output's maxval alone, before
    // any pixel is changed, so it has to hold for whatever the filter does afterwards.
    EXPECT_EQ(OutputNeedsOriginal(samples, c.depth, c.outputMaxval), c.needed);
    HostImage changed = DocumentFromSamples(samples, c.depth, 1);
    ChangeSome(&changed, static_cast<uint32_t>(n + 300));
    OutputCounts with, without;
    const FileSamples a = SamplesForOutput(changed, &samples, c.outputMaxval, true, &with, 1);
    // The same changed document, this time with no original to fall back on. Both calls ask for
    // premultiplied output.
    const FileSamples b = SamplesForOutput(changed, nullptr, c.outputMaxval, true, &without, 1);
    const bool same = a.integers == b.integers && a.floats.size() == b.floats.size() &&
                      (a.floats.empty() || std::memcmp(a.floats.data(), b.floats.data(), a.floats.size() * 4) == 0) &&
                      with.clipped == without.clipped && with.nonFinite == without.nonFinite;
    // Checked in one direction only. Where the samples are said to be needed, the two outputs may
    // still happen to agree, and that is no failure.
    if (!c.needed) {
      EXPECT_TRUE(same) << "the output without the file's samples differs";
    }
  }
}

// A document sample as a fraction of full scale, or a 32-bit document's float.
float DocumentValue(const HostImage& image, size_t i) {
  if (image.depth == 32) {
    float f;
    std::memcpy(&f, &image.pixels[i * 4], 4);
    return f;
  }
  if (image.depth == 16) {
    uint16_t v;
    std::memcpy(&v, &image.pixels[i * 2], 2);
    return static_cast<float>(v) / 32768.0f;
  }
  return static_cast<float>(image.pixels[i]) / 255.0f;
}

// The inverse of DocumentValue, but the integer depths cut off the fraction: 0.25 in an 8-bit
// document is 63.75 and is stored as 63, which is why that case expects 63 / 255 * 65535 = 16191
// in the file. For integer depths the value must lie within 0 to 1; the table uses NaN and
// infinity with 32-bit documents only.
void SetDocumentValue(HostImage* image, size_t i, float f) {
  if (image->depth == 32) {
    std::memcpy(&image->pixels[i * 4], &f, 4);
  } else if (image->depth == 16) {
    const uint16_t v = static_cast<uint16_t>(f * 32768.0f);
    std::memcpy(&image->pixels[i * 2], &v, 2);
  } else {
    image->pixels[i] = static_cast<uint8_t>(f * 255.0f);
  }
}

// Stricter than == for zeros, as 0 and -0 differ in their bits, and looser for NaN, where one NaN
// matches another whatever its payload.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, 4) == 0 || (std::isnan(a) && std::isnan(b)); }

// One RGBA pixel from the file to the document, the filter's change to its
// red, and out to a file: colour straight in the document whatever the
// file holds, premultiplied again for an output that holds it so.
TEST(SampleMaps, ColourGoesThroughAlphaAsEachSideHoldsIt) {
  const float a7 = 16384.0f / 65535.0f;  // alpha code 16384 of 65535
  struct Case {
    const char* what;
    uint32_t maxval;    // the file's; 0 floats
    bool premultiplied;
    // A float holds each integer up to 65535 exactly, so codes and floats can share one column.
    float file[4];      // floats, or codes
    int32_t depth;
    // Premultiplied colour is divided by alpha on the way in: 0.25 at alpha 0.5 becomes 0.5. Code
    // 255 at alpha 128 would be 255 / 128, about 1.99, which a float document keeps and a 16-bit
    // one holds as 1. In 16 bits, code 1000 of 1023 is 32031.28 and is stored as 32031.
    float document[3];  // the document's colour, as fractions of full scale
    bool change;        // the filter sets red to `red`
    float red;
    uint32_t outMaxval;
    bool premultiply;
    // Integer outputs are rounded to the nearest code: 0.5 of 65535 is 32767.5 and gives 32768,
    // and 0.25 of 1023 is 255.75 and gives 256.
    float out[4];  // floats, or codes
    // Samples, not pixels, are counted. A straight blue of -0.25 written as a code becomes 0 and
    // counts as one clipped. Where the filter made red NaN and the file's own green is NaN, red
    // counts as not finite and green as clipped, so both counts are 1.
    uint64_t clipped, nonFinite;
  } cases[] = {
      {"EXR made straight, left alone: the file's own samples", 0, true, {0.25f, 0.5f, -0.125f, 0.5f}, 32,
       {0.5f, 1.0f, -0.25f}, false, 0, 0, true, {0.25f, 0.5f, -0.125f, 0.5f}, 0, 0},
      {"EXR to straight floats", 0, true, {0.25f, 0.5f, -0.125f, 0.5f}, 32, {0.5f, 1.0f, -0.25f}, false, 0, 0, false,
       {0.5f, 1.0f, -0.25f, 0.5f}, 0, 0},
      {"EXR to straight 16-bit codes", 0, true, {0.25f, 0.5f, -0.125f, 0.5f}, 32, {0.5f, 1.0f, -0.25f}, false, 0,
       65535, false, {32768, 65535, 0, 32768}, 1, 0},
      {"EXR with changed red premultiplied again", 0, true, {0.25f, 0.5f, -0.125f, 0.5f}, 32, {0.5f, 1.0f, -0.25f},
       true, 0.75f, 0, true, {0.375f, 0.5f, -0.125f, 0.5f}, 0, 0},
      // Transparent black stays black whatever the filter makes of it; the
      // colour left alone is the file's.
      {"EXR at alpha 0: as it is in the document, 0 when changed", 0, true, {0.75f, 0.0f, 2.0f, 0.0f}, 32,
       {0.75f, 0.0f, 2.0f}, true, 0.5f, 0, true, {0.0f, 0.0f, 2.0f, 0.0f}, 0, 0},
      {"EXR below alpha 0: colour as it is", 0, true, {0.75f, 0.5f, 2.0f, -1.0f}, 32, {0.75f, 0.5f, 2.0f}, false, 0,
       0, false, {0.75f, 0.5f, 2.0f, -1.0f}, 0, 0},
      {"EXR in a 16-bit document", 0, true, {0.25f, 0.5f, 0.125f, 0.5f}, 16, {0.5f, 1.0f, 0.25f}, false, 0, 0, true,
       {0.25f, 0.5f, 0.125f, 0.5f}, 0, 0},
      {"straight colour under alpha 0 is 0 premultiplied", 0, false, {0.75f, 0.5f, 0.25f, 0.0f}, 32,
       {0.75f, 0.5f, 0.25f}, false, 0, 0, true, {0.0f, 0.0f, 0.0f, 0.0f}, 0, 0},
      {"straight 16-bit codes to an EXR: the codes times their alpha", 65535, false, {65535, 32768, 0, 16384}, 16,
       {1.0f, 0.5f, 0.0f}, false, 0, 0, true, {a7, 32768.0f / 65535.0f * a7, 0.0f, a7}, 0, 0},
      {"changed red of straight codes to an EXR", 65535, false, {65535, 32768, 0, 16384}, 16, {1.0f, 0.5f, 0.0f},
       true, 0.25f, 0, true, {0.25f * a7, 32768.0f / 65535.0f * a7, 0.0f, a7}, 0, 0},
      // TIFF's associated alpha, and --alpha premultiplied of any integer file.
      {"premultiplied codes made straight, above 1 clamped", 255, true, {64, 128, 255, 128}, 16, {0.5f, 1.0f, 1.0f},
       false, 0, 255, false, {128, 255, 255, 128}, 1, 0},
      {"premultiplied codes straight in a float document", 255, true, {64, 128, 255, 128}, 32,
       {0.5f, 1.0f, 255.0f / 128.0f}, false, 0, 0, false, {0.5f, 1.0f, 255.0f / 128.0f, 128.0f / 255.0f}, 0, 0},
      {"an opaque premultiplied pixel's codes map exactly", 1023, true, {1000, 3, 512, 1023}, 16,
       {32031.0f / 32768.0f, 96.0f / 32768.0f, 16400.0f / 32768.0f}, false, 0, 1023, false, {1000, 3, 512, 1023}, 0,
       0},
      {"NaN the filter made: said as that, not clipped; the file's own NaN not", 0, false, {0.5f, NAN, 0.25f, 1.0f},
       32, {0.5f, NAN, 0.25f}, true, NAN, 1023, false, {0, 0, 256, 1023}, 1, 1},
      {"infinity the filter made, to floats", 0, false, {0.5f, 0.5f, 0.25f, 1.0f}, 32, {0.5f, 0.5f, 0.25f}, true,
       -INFINITY, 0, false, {-INFINITY, 0.5f, 0.25f, 1.0f}, 0, 1},
      {"NaN the filter made in premultiplied colour", 0, true, {0.25f, 0.5f, 0.125f, 0.5f}, 32, {0.5f, 1.0f, 0.25f},
       true, NAN, 0, true, {NAN, 0.5f, 0.125f, 0.5f}, 0, 1},
      // Straight alpha: each sample on its own, the file's codes kept where
      // the filter left them, though the document holds them coarser.
      {"16-bit codes left alone go back as the file's own", 65535, false, {65535, 32769, 1, 16384}, 16,
       {1.0f, 16385.0f / 32768.0f, 1.0f / 32768.0f}, true, 0.25f, 65535, false, {16384, 32769, 1, 16384}, 0, 0},
      {"16-bit codes to floats: the file's over its maxval", 65535, false, {65535, 32769, 1, 16384}, 16,
       {1.0f, 16385.0f / 32768.0f, 1.0f / 32768.0f}, true, 0.25f, 0, false,
       {0.25f, 32769.0f / 65535.0f, 1.0f / 65535.0f, 16384.0f / 65535.0f}, 0, 0},
      {"16-bit codes in an 8-bit document", 65535, false, {65535, 32769, 1, 16384}, 8, {1.0f, 128.0f / 255.0f, 0.0f},
       true, 0.25f, 65535, false, {16191, 32769, 1, 16384}, 0, 0},
      {"NaN the filter made in a 10-bit file's float document", 1023, false, {1000, 3, 512, 1023}, 32,
       {1000.0f / 1023.0f, 3.0f / 1023.0f, 512.0f / 1023.0f}, true, NAN, 0, false,
       {NAN, 3.0f / 1023.0f, 512.0f / 1023.0f, 1.0f}, 0, 1},
      {"infinity the filter made in an 8-bit file's float document", 255, false, {255, 128, 0, 255}, 32,
       {1.0f, 128.0f / 255.0f, 0.0f}, true, INFINITY, 0, false, {INFINITY, 128.0f / 255.0f, 0.0f, 1.0f}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileSamples file;
    // With a single pixel the sample index is the plane, which is what lets the loops below index
    // by plane.
    file.width = file.height = 1;
    file.planes = 4;
    file.maxval = c.maxval;
    file.premultiplied = c.premultiplied;
    for (float v : c.file) {
      if (c.maxval == 0) file.floats.push_back(v);
      else file.integers.push_back(static_cast<uint16_t>(v));
    }
    HostImage document = DocumentFromSamples(file, c.depth);
    // Alpha is not compared in the document, since the table gives three colour values; it is
    // checked in the output with the other planes.
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(SameBits(DocumentValue(document, p), c.document[p])) << "plane " << p;
    // Changed in the document only. The file's samples stay as they were, so the output step sees
    // one sample that no longer matches its original and three that do.
    if (c.change) SetDocumentValue(&document, 0, c.red);
    OutputCounts counts;
    const FileSamples out = SamplesForOutput(document, &file, c.outMaxval, c.premultiply, &counts);
    for (int p = 0; p < 4; ++p) {
      const float got = c.outMaxval == 0 ? out.floats[p] : static_cast<float>(out.integers[p]);
      // Compared by bits and without a tolerance, so the float expectations in the table have to
      // be the very result of the arithmetic, not a value close to it.
      EXPECT_TRUE(SameBits(got, c.out[p])) << "plane " << p << ": " << got << ", not " << c.out[p];
    }
    EXPECT_EQ(counts.clipped, c.clipped);
    EXPECT_EQ(counts.nonFinite, c.nonFinite);
  }
}

TEST(RowRanges, EveryRowOnceAndExceptionsReachTheCaller) {
  for (size_t rows : {1u, 2u, 7u, 23u, 1000u}) {
    // Neither 0 threads nor more threads than rows may lose a row or visit one twice.
    for (unsigned threads : {0u, 1u, 3u, 16u, 2000u}) {
      SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(threads) + " threads");
      std::vector<int> visits(rows, 0);
      // The counts are plain ints without a lock, which works because ranges must not overlap, so
      // each element is touched by one thread.
      ForEachRowRange(rows, 1, threads, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) visits[r]++;
      });
      EXPECT_EQ(visits, std::vector<int>(rows, 1));
    }
  }
  // The range starting at row 0 returns normally, so the exception has to come from a later one.
  // That also requires the ten rows to be split at all. An exception leaving a std::thread's own
  // function would end the process, so it must be caught there and thrown again to the caller.
  EXPECT_THROW(ForEachRowRange(10, 1, 4,
                               [](size_t begin, size_t) {
                                 if (begin > 0) throw std::runtime_error("range failed");
                               }),
               std::runtime_error);
}

}  // namespace
