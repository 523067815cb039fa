// ConvertTile over small tiles. Built into the native tests and, with the
// core compiled by mingw-w64 against the module's C runtime, into the
// Windows tests, so that both builds meet the same expectations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "conversion_cases.h"
#include "convert/convert_tile.h"
#include "convert/curve_math.h"
#include "plugin_cases.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Settings {
  uint8_t logToLinear;
  uint16_t blackPoint;
  uint16_t whitePoint;
  float gamma;
};

const Settings kDefaultLog2Lin = {1, 95, 685, 1.0f};
const Settings kDefaultLin2Log = {0, 95, 685, 1.0f};

std::string FloatText(float f) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", double(f));
  return text;
}

std::string Describe(const Settings& s) {
  return std::string(s.logToLinear ? "log2lin" : "lin2log") + " " + std::to_string(s.blackPoint) +
         "/" + std::to_string(s.whitePoint) + "/" + FloatText(s.gamma);
}

// A state and host record carrying the settings and the depth.
struct TileHost {
  FilterRecord record{};
  InstanceState state{};
  TileHost(const Settings& s, int32_t depth) {
    record.depth = depth;
    state.hostRecord = &record;
    state.logToLinear = s.logToLinear;
    state.blackPoint = s.blackPoint;
    state.whitePoint = s.whitePoint;
    state.gamma = s.gamma;
  }
};

// Converts the values as one row of pixels, padded with zeros to whole pixels.
template <typename T>
std::vector<T> Convert(const Settings& s, int32_t depth, std::vector<T> values) {
  const size_t n = values.size();
  values.resize((n + 2) / 3 * 3, T(0));
  TileHost host(s, depth);
  const int32_t pixels = int32_t(values.size() / 3);
  ConvertTile(&host.state, values.data(), VRect{0, 0, 1, pixels}, int32_t(values.size() * sizeof(T)));
  values.resize(n);
  return values;
}

TEST(ConvertTileTest, ReferenceValuesAtTheDefaults) {
  for (const ReferenceValue& c : kDefaultsReference) {
    const Settings s = c.logToLinear ? kDefaultLog2Lin : kDefaultLin2Log;
    SCOPED_TRACE(std::to_string(c.depth) + "-bit " + Describe(s) + " input " + FloatText(c.input));
    if (c.depth == 8) {
      EXPECT_EQ(Convert<uint8_t>(s, 8, {uint8_t(c.input)})[0], c.expected);
    } else if (c.depth == 16) {
      EXPECT_EQ(Convert<uint16_t>(s, 16, {uint16_t(c.input)})[0], c.expected);
    } else {
      const float got = Convert<float>(s, 32, {c.input})[0];
      EXPECT_TRUE(SameFloat(got, c.expected)) << "got " << got << ", expected " << c.expected;
    }
  }
}

// The libraries disagree on the sign of the NaN that log10 gives for a
// negative number, and NaNs pass through with their payloads: one NaN is
// stored for all of them, so the builds store the same bits.
TEST(ConvertTileTest, FloatNaNsAreStoredAsOneQuietNaN) {
  const float negativeNaN = -kNaN;
  uint32_t payloadBits = 0x7fc01234u;
  float payloadNaN;
  std::memcpy(&payloadNaN, &payloadBits, 4);
  const struct {
    Settings settings;
    float input;
  } cases[] = {
      {kDefaultLin2Log, -0.5f},       {kDefaultLin2Log, -kInf},    {kDefaultLin2Log, negativeNaN},
      {kDefaultLog2Lin, negativeNaN}, {kDefaultLog2Lin, payloadNaN}, {{0, 95, 685, 1.7f}, -0.5f},
      {{1, 300, 300, 1.0f}, 0.5f},
  };
  const float quiet = std::numeric_limits<float>::quiet_NaN();
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.settings) + " input " + FloatText(c.input));
    const float got = Convert<float>(c.settings, 32, {c.input})[0];
    EXPECT_EQ(std::memcmp(&got, &quiet, 4), 0) << "got " << got;
  }
}

// Every sample of every depth, for settings under which each result follows
// from the settings alone.
struct DegenerateCase {
  const char* why;
  Settings settings;
  uint32_t all8;    // every 8-bit result
  uint32_t all16;   // every 16-bit result
  float allFloat;   // every float result; NaN for NaN
};

TEST(ConvertTileTest, DegenerateSettingsTakeTheirIeeeCourse) {
  const DegenerateCase cases[] = {
      // L = 1, so G and O are infinite and every value NaN.
      {"black = white", {1, 95, 95, 1.0f}, 0, 0, kNaN},
      {"black = white", {0, 95, 95, 1.0f}, 0, 0, kNaN},
      {"black = white at 0", {1, 0, 0, 2.2f}, 0, 0, kNaN},
      {"black = white at 1023", {0, 1023, 1023, 0.6f}, 0, 0, kNaN},
      {"black = white, negative gamma", {1, 685, 685, -1.0f}, 0, 0, kNaN},
      // 1/gamma is 0: L = 1 again.
      {"infinite gamma", {1, 95, 685, kInf}, 0, 0, kNaN},
      {"infinite gamma", {0, 95, 685, kInf}, 0, 0, kNaN},
      {"minus infinite gamma", {1, 95, 685, -kInf}, 0, 0, kNaN},
      {"NaN gamma", {1, 95, 685, kNaN}, 0, 0, kNaN},
      {"NaN gamma", {0, 95, 685, kNaN}, 0, 0, kNaN},
      // pow(y, 0) is 1 whatever y is, even NaN: every value is the white point.
      {"gamma 0", {0, 95, 685, 0.0f}, 171, 21941, 0.669599235f},
      {"gamma -0", {0, 95, 685, -0.0f}, 171, 21941, 0.669599235f},
      {"gamma 0, white 1023", {0, 95, 1023, 0.0f}, 255, 32768, 1.0f},
  };
  for (const DegenerateCase& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + Describe(c.settings));
    int32_t wrong8 = 0, wrong16 = 0, wrongFloat = 0;
    for (uint8_t out : Convert(c.settings, 8, AllSampleInputs(8))) wrong8 += out != c.all8;
    std::vector<uint8_t> bytes16 = AllSampleInputs(16);
    std::vector<uint16_t> in16(bytes16.size() / 2);
    std::memcpy(in16.data(), bytes16.data(), bytes16.size());
    for (uint16_t out : Convert(c.settings, 16, in16)) wrong16 += out != c.all16;
    for (float out : Convert(c.settings, 32, FloatInputs())) wrongFloat += !SameFloat(out, c.allFloat);
    EXPECT_EQ(wrong8, 0) << "8-bit samples not " << c.all8;
    EXPECT_EQ(wrong16, 0) << "16-bit samples not " << c.all16;
    EXPECT_EQ(wrongFloat, 0) << "float samples not " << c.allFloat;
  }
}

// Gamma 0 in log to linear: 1/gamma is infinite, L = 0, G = 1, O = 0, and
// the curve a step at the white point.
TEST(ConvertTileTest, GammaZeroLogToLinearIsAStepAtTheWhitePoint) {
  const Settings s = {1, 95, 685, 0.0f};
  const std::vector<uint8_t> out8 = Convert(s, 8, AllSampleInputs(8));
  for (int32_t i = 0; i < 256; ++i) {
    // Sample 170 is code value 682.0, 171 is 686.01.
    EXPECT_EQ(out8[size_t(i)], i <= 170 ? 0 : 255) << "8-bit sample " << i;
  }
  std::vector<uint16_t> in16(65536);
  for (int32_t i = 0; i < 65536; ++i) in16[size_t(i)] = uint16_t(i);
  const std::vector<uint16_t> out16 = Convert(s, 16, in16);
  int32_t wrong = 0;
  for (int32_t i = 0; i < 65536; ++i) wrong += out16[size_t(i)] != (i <= 21941 ? 0 : 32768);
  EXPECT_EQ(wrong, 0) << "16-bit samples off the step between 21941 and 21942";
  // 0.669599235 x 1023 is exactly 685.
  const std::vector<float> outFloat = Convert<float>(s, 32, {0.5f, 0.669599235f, 1.0f});
  EXPECT_EQ(outFloat[0], 0.0f);
  EXPECT_EQ(outFloat[1], 1.0f);
  EXPECT_EQ(outFloat[2], kInf);
}

// Float log to linear and back, for settings where both directions are
// ordinary curves, lands where it started: a check of the two formulas
// against each other, independent of how either is transcribed. Each
// direction rounds to single precision a few times, and where the linear
// side is steep (black above white, negative gamma) a last-place change of
// the linear value moves the code value back by up to 1e-5 of full scale;
// 1e-4 leaves room for that, while a wrong formula is off by whole code
// values (1e-3) or more.
TEST(ConvertTileTest, FloatRoundTripAtOrdinarySettings) {
  const Settings cases[] = {
      {1, 95, 685, 1.0f},  {1, 95, 685, 1.7f},  {1, 0, 1023, 2.2f}, {1, 60, 720, 0.6f},
      {1, 685, 95, 1.0f},  // black above white: the curve falls
      {1, 95, 685, -1.0f},  // negative gamma: 1/gamma mirrors the exponent
      {1, 200, 900, 4.0f},
  };
  std::vector<float> inputs;
  for (int32_t i = 0; i <= 1023; ++i) inputs.push_back(float(i) / 1023.0f);
  for (const Settings& s : cases) {
    SCOPED_TRACE(Describe(s));
    Settings back = s;
    back.logToLinear = 0;
    const std::vector<float> there = Convert(s, 32, inputs);
    const std::vector<float> again = Convert(back, 32, there);
    for (size_t i = 0; i < inputs.size(); ++i) {
      ASSERT_NEAR(again[i], inputs[i], 1e-4f) << "code value " << i << ", linear " << there[i];
    }
    // The anchors: the white point is 1.0 and the black point 0.0 linear.
    const std::vector<float> anchors = Convert<float>(
        s, 32, {float(s.whitePoint) / 1023.0f, float(s.blackPoint) / 1023.0f});
    EXPECT_NEAR(anchors[0], 1.0f, 1e-5f);
    EXPECT_NEAR(anchors[1], 0.0f, 1e-5f);
  }
}

// The steps exactly as the curve is defined, one sample at a time, with no
// blocks, no constants worked out ahead and no calls left out: the engine's
// shortcuts must not move a single stored bit.
float ReferenceLogToLinear(const Settings& s, float code) {
  const float k = 0.00333333341f;
  const float white = s.whitePoint, black = s.blackPoint;
  const double e = (black - white) * k;
  const double r = 1.0f / s.gamma;
  const double level = CurvePow(CurvePow(10.0, e), r);
  const float gain = float(1.0 / (1.0 - level));
  const float offset = gain - 1.0f;
  const double x = (code - white) * k;
  const double v = CurvePow(CurvePow(10.0, x), r);
  const double product = v * double(gain);
  return float(product - double(offset));
}

float ReferenceLinearToLog(const Settings& s, float linear) {
  const float k = 0.00333333341f;
  const float white = s.whitePoint, black = s.blackPoint;
  const double e = (black - white) * k;
  const double level = CurvePow(CurvePow(10.0, e), double(1.0f / s.gamma));
  const float gain = float(1.0 / (1.0 - level));
  const float offset = gain - 1.0f;
  const double y = (linear + offset) / gain;
  const double quotient = CurveLog10(CurvePow(y, double(s.gamma))) / double(k);
  return float(quotient + double(white));
}

uint32_t ReferenceStore(float value, float high, float scale) {
  float scaled;
  if (0.0f > value) {
    scaled = 0.0f;
  } else {
    const float m = (high < value) ? high : value;
    scaled = m * scale;
  }
  const float rounded = scaled + 0.5f;
  if (std::isnan(rounded)) return 0;
  return uint32_t(std::trunc(rounded));
}

// Reference results for raw inputs of a depth, as raw bytes.
std::vector<uint8_t> ReferenceConvert(const Settings& s, int32_t depth, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in.size());
  for (size_t i = 0; i < in.size(); i += size_t(depth / 8)) {
    if (depth == 8) {
      const float v = float(in[i]);
      out[i] = uint8_t(s.logToLinear ? ReferenceStore(ReferenceLogToLinear(s, v * 4.01176453f), 1.0f, 255.0f)
                                     : ReferenceStore(ReferenceLinearToLog(s, v / 255.0f), 1023.0f, 0.249266863f));
    } else if (depth == 16) {
      uint16_t raw;
      std::memcpy(&raw, &in[i], 2);
      const float v = float(raw);
      const uint16_t r = uint16_t(
          s.logToLinear ? ReferenceStore(ReferenceLogToLinear(s, v * 0.0312194824f), 1.0f, 32768.0f)
                        : ReferenceStore(ReferenceLinearToLog(s, v * 3.05175781e-05f), 1023.0f, 32.0312805f));
      std::memcpy(&out[i], &r, 2);
    } else {
      float v;
      std::memcpy(&v, &in[i], 4);
      const float r = s.logToLinear ? ReferenceLogToLinear(s, v * 1023.0f) + 0.0f
                                    : ReferenceLinearToLog(s, v) * 0.000977517106f + 0.0f;
      std::memcpy(&out[i], &r, 4);
    }
  }
  return out;
}

TEST(ConvertTileTest, EveryInputAsTheStepsGiveIt) {
  const Settings cases[] = {
      {1, 95, 685, 1.0f}, {1, 95, 685, 1.7f}, {1, 0, 1023, 2.2f},  {1, 60, 720, 0.6f},
      {1, 685, 95, 1.0f}, {1, 95, 685, -1.0f}, {1, 200, 900, 0.3f},
  };
  std::vector<uint8_t> floats = AllSampleInputs(32);
  floats.resize(200000 * 4);  // enough to meet every exponent range in [-1, 16]
  for (const Settings& base : cases) {
    for (uint8_t direction : {1, 0}) {
      Settings s = base;
      s.logToLinear = direction;
      for (int32_t depth : {8, 16, 32}) {
        SCOPED_TRACE(Describe(s) + " " + std::to_string(depth) + "-bit");
        const std::vector<uint8_t> in = depth == 32 ? floats : AllSampleInputs(depth);
        std::vector<uint8_t> got = in;
        TileHost host(s, depth);
        const int32_t bytesPerPixel = 3 * depth / 8;
        got.resize((got.size() + size_t(bytesPerPixel) - 1) / size_t(bytesPerPixel) * size_t(bytesPerPixel));
        ConvertTile(&host.state, got.data(), VRect{0, 0, 1, int32_t(got.size()) / bytesPerPixel},
                    int32_t(got.size()));
        const std::vector<uint8_t> expected = ReferenceConvert(s, depth, in);
        const int32_t size = depth / 8;
        int64_t differing = 0;
        std::string first;
        for (size_t i = 0; i < in.size(); i += size_t(size)) {
          bool same = std::memcmp(&got[i], &expected[i], size_t(size)) == 0;
          if (depth == 32) {
            float a, b;
            std::memcpy(&a, &got[i], 4);
            std::memcpy(&b, &expected[i], 4);
            same = same || (std::isnan(a) && std::isnan(b));  // NaN bits are checked above
            if (!same && first.empty())
              first = "sample " + std::to_string(i / 4) + ": " + FloatText(a) + " for " + FloatText(b);
          } else if (!same && first.empty()) {
            first = "sample " + std::to_string(i / size_t(size));
          }
          differing += !same;
        }
        EXPECT_EQ(differing, 0) << "first at " << first;
      }
    }
  }
}

// Images repeat their samples, and a result once worked out is reused for
// the same bits: every sample must still be as the steps give it, whether
// it repeats, collides with others, is a NaN with a payload or a signed
// zero, or comes after a run of distinct samples that makes reuse not
// worth it. Several rows, so that reuse crosses rows.
TEST(ConvertTileTest, RepeatedSamplesAsTheStepsGiveThem) {
  const std::vector<uint8_t> every32 = AllSampleInputs(32);
  // Floats as 10-bit codes are read, NaNs with payloads and signs, zeros,
  // infinities and subnormals.
  std::vector<float> special = {0.0f, -0.0f, kInf, -kInf, kNaN, -kNaN, 1e-40f, -1e-40f, 1.0f, 4.0f};
  uint32_t payload = 0x7fc00123u;
  float payloadNaN;
  std::memcpy(&payloadNaN, &payload, 4);
  special.push_back(payloadNaN);
  payload = 0xff800001u;  // a signalling NaN's bits, negative
  std::memcpy(&payloadNaN, &payload, 4);
  special.push_back(payloadNaN);
  struct PoolCase {
    const char* name;
    int32_t distinct;  // values drawn from; more than the memo's slots collide
    int32_t distinctFirst;  // samples all different before the draws begin
  };
  const PoolCase pools[] = {
      {"1024 values", 1024, 0}, {"5000 values", 5000, 0}, {"a few values", 7, 0},
      {"distinct first, then 1024 values", 1024, 9000},
  };
  const int32_t rows = 4, pixels = 1000;
  for (const PoolCase& pool : pools) {
    for (const Settings& s : {kDefaultLog2Lin, kDefaultLin2Log, Settings{1, 95, 685, 1.7f},
                              Settings{0, 60, 720, 0.6f}}) {
      for (int32_t depth : {8, 16, 32}) {
        SCOPED_TRACE(std::string(pool.name) + ", " + Describe(s) + ", " + std::to_string(depth) + "-bit");
        const int32_t size = depth / 8;
        const int64_t count = int64_t(rows) * pixels * 3;
        std::vector<uint8_t> in(size_t(count * size));
        uint32_t draw = 12345;
        for (int64_t i = 0; i < count; ++i) {
          draw = draw * 1664525u + 1013904223u;
          const bool distinct = i < pool.distinctFirst;
          const uint32_t k = distinct ? uint32_t(i) : (draw >> 8) % uint32_t(pool.distinct);
          uint8_t* p = &in[size_t(i * size)];
          if (depth == 8) {
            *p = uint8_t(k * 37u);
          } else if (depth == 16) {
            const uint16_t v = uint16_t(distinct ? k * 7u : k * 32u);
            std::memcpy(p, &v, 2);
          } else if (distinct) {
            std::memcpy(p, &every32[size_t(k % (every32.size() / 4)) * 4], 4);
          } else {
            const float v = k % 10 == 9 ? special[(k / 10) % special.size()] : float(k % 1024) / 1023.0f;
            std::memcpy(p, &v, 4);
          }
        }
        std::vector<uint8_t> got = in;
        TileHost host(s, depth);
        ConvertTile(&host.state, got.data(), VRect{0, 0, rows, pixels}, pixels * 3 * size);
        const std::vector<uint8_t> expected = ReferenceConvert(s, depth, in);
        int64_t differing = 0;
        for (size_t i = 0; i < got.size(); i += size_t(size)) {
          bool same = std::memcmp(&got[i], &expected[i], size_t(size)) == 0;
          if (depth == 32 && !same) {
            float a, b;
            std::memcpy(&a, &got[i], 4);
            std::memcpy(&b, &expected[i], 4);
            // Every NaN is stored as one quiet NaN, whatever its input.
            uint32_t bits;
            std::memcpy(&bits, &got[i], 4);
            same = std::isnan(a) && std::isnan(b) && bits == 0x7fc00000u;
          }
          if (!same && differing == 0) ADD_FAILURE() << "first difference at sample " << i / size_t(size);
          differing += !same;
        }
        EXPECT_EQ(differing, 0);
      }
    }
  }
}

// A pass keeps its 16-bit results from tile to tile: every value, repeated
// in tiles of a rectangle whose rows are padded, must be as the steps give
// it, and results kept for other settings (another direction, gamma, black
// or white point) or met at another depth must not leak into the next pass.
TEST(ConvertTileTest, ResultsKeptAcrossAPassTiles) {
  const std::vector<uint8_t> every16 = AllSampleInputs(16);
  const int32_t pixels = 331, rows = 7, padding = 10;  // 331 x 3 does not divide 65536
  const int32_t rowBytes = pixels * 3 * 2 + padding;
  // Each pass's settings differ from the one before in one of them.
  const Settings passes[] = {kDefaultLog2Lin,      {1, 95, 685, 1.7f}, {1, 60, 685, 1.7f},
                             {1, 60, 720, 1.7f}, {0, 60, 720, 1.7f}, kDefaultLog2Lin};
  PassResults* kept = NewPassResults();
  ASSERT_NE(kept, nullptr);
  uint32_t draw = 99;
  for (const Settings& s : passes) {
    SCOPED_TRACE(Describe(s));
    TileHost host(s, 16);
    // Every value once, then values drawn from them, over tiles enough to cover them twice.
    const int64_t perTile = int64_t(pixels) * 3 * rows;
    const int64_t tiles = 2 * int64_t(every16.size() / 2) / perTile + 2;
    int64_t differing = 0, next = 0;
    for (int64_t t = 0; t < tiles; ++t) {
      std::vector<uint8_t> tile(size_t(rowBytes) * rows, 0xA5);
      std::vector<uint8_t> in(size_t(perTile) * 2);
      for (int64_t i = 0; i < perTile; ++i, ++next) {
        draw = draw * 1664525u + 1013904223u;
        const size_t from = next < int64_t(every16.size() / 2) ? size_t(next) : size_t(draw >> 16);
        std::memcpy(&in[size_t(i) * 2], &every16[from * 2], 2);
      }
      for (int32_t r = 0; r < rows; ++r)
        std::memcpy(&tile[size_t(r) * rowBytes], &in[size_t(r) * pixels * 6], size_t(pixels) * 6);
      ConvertTile(&host.state, tile.data(), VRect{0, 0, rows, pixels}, rowBytes, kept);
      const std::vector<uint8_t> expected = ReferenceConvert(s, 16, in);
      for (int32_t r = 0; r < rows; ++r) {
        differing += std::memcmp(&tile[size_t(r) * rowBytes], &expected[size_t(r) * pixels * 6], size_t(pixels) * 6) != 0;
        for (int32_t b = 0; b < padding; ++b) differing += tile[size_t(r) * rowBytes + pixels * 6 + b] != 0xA5;
      }
    }
    EXPECT_EQ(differing, 0);
    // An 8-bit tile takes no part in a 16-bit pass's results.
    TileHost host8(s, 8);
    std::vector<uint8_t> bytes = AllSampleInputs(8);
    bytes.resize(258, 0);
    const std::vector<uint8_t> expected8 = ReferenceConvert(s, 8, bytes);
    ConvertTile(&host8.state, bytes.data(), VRect{0, 0, 1, 86}, 258, kept);
    EXPECT_EQ(bytes, expected8);
  }
  FreePassResults(kept);
}

// pow(v, 1.0) is v, so ConvertTile leaves those calls out at gamma 1.0:
// the results must equal the full computation's to the bit, here on every
// 8-bit and 16-bit input and the million floats, with this build's library.
TEST(ConvertTileTest, SkippedGammaPowerGivesTheFullResult) {
  const Settings cases[] = {{1, 95, 685, 1.0f}, {1, 0, 1023, 1.0f}, {1, 685, 95, 1.0f}};
  for (const Settings& s : cases) {
    const CurveConstants skipping = ComputeCurveConstants(s.blackPoint, s.whitePoint, s.gamma);
    ASSERT_TRUE(skipping.skipInverseGammaPow && skipping.skipGammaPow) << Describe(s);
    CurveConstants full = skipping;
    full.skipInverseGammaPow = false;
    full.skipGammaPow = false;
    for (int32_t depth : {8, 16, 32}) {
      for (bool logToLinear : {true, false}) {
        SCOPED_TRACE(Describe(s) + (logToLinear ? " log2lin " : " lin2log ") + std::to_string(depth) + "-bit");
        const std::vector<uint8_t> inputs = AllSampleInputs(depth);
        const std::vector<uint8_t> a = ConvertAll(skipping, depth, logToLinear, inputs);
        const std::vector<uint8_t> b = ConvertAll(full, depth, logToLinear, inputs);
        ASSERT_EQ(a.size(), b.size());
        const int32_t size = depth / 8;
        int64_t differing = 0;
        for (size_t i = 0; i < a.size(); i += size_t(size))
          differing += std::memcmp(&a[i], &b[i], size_t(size)) != 0;
        EXPECT_EQ(differing, 0) << "of " << a.size() / size_t(size) << " samples";
      }
    }
  }
  EXPECT_FALSE(ComputeCurveConstants(95, 685, 1.7f).skipInverseGammaPow);
  EXPECT_FALSE(ComputeCurveConstants(95, 685, 1.7f).skipGammaPow);
}

TEST(ConvertTileTest, CurveConstantsAtTheDefaults) {
  const CurveConstants c = ComputeCurveConstants(95, 685, 1.0f);
  EXPECT_EQ(c.white, 685.0f);
  EXPECT_EQ(c.gain, 1.01091564f);
  EXPECT_EQ(c.offset, 0.010915637f);
  EXPECT_EQ(c.inverseGamma, 1.0);
}

// A tile inside a larger buffer: rows a stride apart, guard bytes between
// them and around the tile, which must keep their pattern.
struct StrideCase {
  const char* name;
  int32_t depth;
  int32_t padding;   // bytes after each row's samples
  bool bottomUp;     // negative stride, the address at the last row in memory
};

TEST(ConvertTileTest, RowsAreWalkedByTheirStrideAndGapsKept) {
  const StrideCase cases[] = {
      {"packed 8-bit", 8, 0, false},      {"padded 8-bit", 8, 7, false},
      {"padded 16-bit", 16, 6, false},    {"padded float", 32, 12, false},
      {"bottom-up 16-bit", 16, 10, true}, {"bottom-up float", 32, 4, true},
  };
  const int32_t rows = 3, pixels = 5, guard = 16;
  for (const StrideCase& c : cases) {
    for (const Settings& s : {kDefaultLog2Lin, kDefaultLin2Log}) {
      SCOPED_TRACE(std::string(c.name) + ", " + Describe(s));
      const int32_t size = c.depth / 8;
      const int32_t rowSamples = pixels * 3 * size;
      const int32_t stride = rowSamples + c.padding;
      std::vector<uint8_t> buffer(size_t(guard + rows * stride + guard), 0xA5);
      std::vector<uint8_t> expected = buffer;
      // Row r of the tile starts at `first + r x rowBytes`.
      const int32_t first = guard + (c.bottomUp ? (rows - 1) * stride : 0);
      const int32_t rowBytes = c.bottomUp ? -stride : stride;
      const std::vector<uint8_t> samples = AllSampleInputs(c.depth);
      for (int32_t r = 0; r < rows; ++r) {
        uint8_t* row = &buffer[size_t(first + r * rowBytes)];
        std::memcpy(row, &samples[size_t((r * 37 + 11) * size)], size_t(rowSamples));
        const CurveConstants curve = ComputeCurveConstants(s.blackPoint, s.whitePoint, s.gamma);
        std::vector<uint8_t> converted(row, row + rowSamples);
        ConvertSamples(&curve, c.depth, s.logToLinear != 0, converted.data(), pixels * 3);
        std::memcpy(&expected[size_t(first + r * rowBytes)], converted.data(), converted.size());
      }
      TileHost host(s, c.depth);
      // The position is not used: only the extent.
      ConvertTile(&host.state, &buffer[size_t(first)], VRect{40, 70, 40 + rows, 70 + pixels}, rowBytes);
      for (size_t i = 0; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], expected[i]) << "byte " << i << " of " << buffer.size();
      }
    }
  }
}

TEST(ConvertTileTest, EmptyRectanglesAndOtherDepthsChangeNothing) {
  const struct {
    const char* name;
    int32_t depth;
    VRect area;
  } cases[] = {
      {"no rows", 8, {5, 0, 5, 4}},         {"no rows, float", 32, {0, 0, 0, 4}},
      {"no columns", 16, {0, 3, 2, 3}},     {"right before left", 8, {0, 4, 2, 1}},
      {"right before left, float", 32, {0, 4, 2, 3}},
      {"depth 0", 0, {0, 0, 2, 4}},         {"depth 1", 1, {0, 0, 2, 4}},
      {"depth 24", 24, {0, 0, 2, 4}},       {"depth 64", 64, {0, 0, 2, 4}},
      {"depth -8", -8, {0, 0, 2, 4}},
  };
  for (const auto& c : cases) {
    for (const Settings& s : {kDefaultLog2Lin, kDefaultLin2Log}) {
      SCOPED_TRACE(std::string(c.name) + ", " + Describe(s));
      // Samples that every conversion would change.
      std::vector<uint8_t> buffer(2 * 48, 0x3C);
      const std::vector<uint8_t> before = buffer;
      TileHost host(s, c.depth);
      ConvertTile(&host.state, buffer.data(), c.area, 48);
      EXPECT_EQ(buffer, before);
    }
  }
  // The same samples do change in a rectangle with something in it.
  for (int32_t depth : {8, 16, 32}) {
    for (const Settings& s : {kDefaultLog2Lin, kDefaultLin2Log}) {
      std::vector<uint8_t> buffer(2 * 48, 0x3C);
      TileHost host(s, depth);
      ConvertTile(&host.state, buffer.data(), VRect{0, 0, 2, 4}, 48);
      EXPECT_NE(buffer[0], 0x3C) << Describe(s) << " at depth " << depth;
    }
  }
}

}  // namespace
