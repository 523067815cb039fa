/*
 * Builds the tiles for the conversion benchmarks and runs the two things they compare.
 * PrepareBenchTile comes first: it fills pristine with samples, works out the first library
 * argument for each one, and sets up the state that ConvertTile reads. ConvertBenchTile then
 * converts a fresh copy of those samples, while RunBenchFloor makes pow and log10 calls over the
 * stored arguments. Both sides are given the same black point, white point and gamma, so their
 * times can be set side by side.
 */
#include "convert_bench_cases.h"

#include <cmath>
#include <cstring>

#include "convert/curve_math.h"

const BenchCase kBenchCases[16] = {
    {"log2lin 8-bit gamma 1.0", 8, true, 1.0f},    {"log2lin 8-bit gamma 1.7", 8, true, 1.7f},
    {"log2lin 16-bit gamma 1.0", 16, true, 1.0f},  {"log2lin 16-bit gamma 1.7", 16, true, 1.7f},
    {"log2lin 32-bit gamma 1.0", 32, true, 1.0f},  {"log2lin 32-bit gamma 1.7", 32, true, 1.7f},
    {"lin2log 8-bit gamma 1.0", 8, false, 1.0f},   {"lin2log 8-bit gamma 1.7", 8, false, 1.7f},
    {"lin2log 16-bit gamma 1.0", 16, false, 1.0f}, {"lin2log 16-bit gamma 1.7", 16, false, 1.7f},
    {"lin2log 32-bit gamma 1.0", 32, false, 1.0f}, {"lin2log 32-bit gamma 1.7", 32, false, 1.7f},
    {"log2lin 16-bit gamma 1.0, 10-bit codes", 16, true, 1.0f, true},
    {"log2lin 16-bit gamma 1.7, 10-bit codes", 16, true, 1.7f, true},
    {"log2lin 32-bit gamma 1.0, 10-bit codes", 32, true, 1.0f, true},
    {"log2lin 32-bit gamma 1.7, 10-bit codes", 32, true, 1.7f, true},
};

namespace {

// Evenly spread over [0, 1) in a scrambled order, so that neighbouring
// samples differ as in an image with detail.
double Spread(int64_t i) {
  // With 1000003 prime, no two samples of a tile share a value: indices 0, 1, 2 and 3 give 0,
  // 0.428, 0.856 and 0.283.
  return double((uint64_t(i) * 2654435761u) % 1000003u) / 1000003.0;
}

}  // namespace

void PrepareBenchTile(const BenchCase& which, BenchTile* tile) {
  tile->which = which;
  const int32_t size = which.depth / 8;
  tile->pristine.assign(size_t(kBenchTileSamples * size), 0);
  tile->arguments.assign(size_t(kBenchTileSamples), 0.0);
  tile->curve = ComputeCurveConstants(95, 685, which.gamma);
  const CurveConstants& c = tile->curve;
  for (int64_t i = 0; i < kBenchTileSamples; ++i) {
    // Of a code, u is code / 1023 of the depth's full scale (32768 of 32769 at 16 bits).
    const double code = std::floor(Spread(i) * 1024.0);
    // Code 1023 ends up as exactly 32768 at 16 bits and as 1.0 at 32. An 8-bit case must not ask
    // for 10-bit codes: u = 1.0 would make 256 below, more than a uint8_t holds.
    const double u = !which.tenBitCodes ? Spread(i) : code / 1023.0 * (which.depth == 16 ? 32768.0 / 32769.0 : 1.0);
    unsigned char* p = &tile->pristine[size_t(i * size)];
    float value = 0.0f;  // the sample as the curve sees it: code value or linear
    if (which.depth == 8) {
      const uint8_t s = uint8_t(u * 256.0);
      *p = s;
      value = which.logToLinear ? float(s) * 4.01176453f : float(s) / 255.0f;
    } else if (which.depth == 16) {
      const uint16_t s = uint16_t(u * 32769.0);
      std::memcpy(p, &s, 2);
      value = which.logToLinear ? float(s) * 0.0312194824f : float(s) * 3.05175781e-05f;
    } else {
      const float s = which.logToLinear ? float(u) : float(4.0 * u);
      std::memcpy(p, &s, 4);
      value = which.logToLinear ? s * 1023.0f : s;
    }
    // The subtraction and scaling are done in float and widened afterwards. With white at 685,
    // code 385 gives -1, so the first pow answers 0.1.
    tile->arguments[size_t(i)] = which.logToLinear ? double((value - c.white) * 0.00333333341f)
                                                   : double((value + c.offset) / c.gain);
  }
  tile->work = tile->pristine;
  tile->record = FilterRecord{};
  tile->record.depth = which.depth;
  tile->state = InstanceState{};
  // The state points into this same tile, so a prepared tile must not be copied or moved: the
  // pointer would still lead to the old tile's record.
  tile->state.hostRecord = &tile->record;
  tile->state.logToLinear = which.logToLinear ? 1 : 0;
  tile->state.blackPoint = 95;
  tile->state.whitePoint = 685;
  tile->state.gamma = which.gamma;
}

void ConvertBenchTile(BenchTile* tile) {
  // ConvertTile overwrites work, so each run needs this copy, and its cost is part of the time
  // measured.
  std::memcpy(tile->work.data(), tile->pristine.data(), tile->work.size());
  const int32_t rowBytes = kBenchTileSide * 3 * (tile->which.depth / 8);
  ConvertTile(&tile->state, tile->work.data(), VRect{0, 0, kBenchTileSide, kBenchTileSide},
              rowBytes);
}

double RunBenchFloor(const BenchTile& tile) {
  // In blocks, one call after the other, as the conversion makes them: the
  // fastest order for these calls that we know of.
  const CurveConstants& c = tile.curve;
  const int64_t count = int64_t(tile.arguments.size());
  double v[64];
  double sum = 0.0;
  // 196608 arguments make 3072 full blocks; n shortens the last one should the count stop being a
  // multiple of 64.
  for (int64_t start = 0; start < count; start += 64) {
    const int32_t n = int32_t(count - start < 64 ? count - start : 64);
    const double* a = &tile.arguments[size_t(start)];
    if (tile.which.logToLinear) {
      for (int32_t i = 0; i < n; ++i) v[i] = CurvePow(10.0, a[i]);
      if (!c.skipInverseGammaPow)
        for (int32_t i = 0; i < n; ++i) v[i] = CurvePow(v[i], c.inverseGamma);
    } else {
      for (int32_t i = 0; i < n; ++i) v[i] = a[i];
      if (!c.skipGammaPow)
        for (int32_t i = 0; i < n; ++i) v[i] = CurvePow(v[i], c.gamma);
      for (int32_t i = 0; i < n; ++i) v[i] = CurveLog10(v[i]);
    }
    for (int32_t i = 0; i < n; ++i) sum += v[i];
  }
  return sum;
}
