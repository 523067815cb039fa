// The tiles the conversion benchmarks time, and the floor each is held
// against: a loop making only the C library calls the curve needs, with the
// same arguments and the same dependence of one call on the other.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/convert_tile.h"

struct BenchCase {
  const char* name;
  int32_t depth;
  bool logToLinear;
  float gamma;
  // Samples as a 10-bit file's are read: 1024 values, repeated, as in a
  // scanned plate. Otherwise spread, every sample its own.
  bool tenBitCodes = false;
};

constexpr int32_t kBenchTileSide = 256;
constexpr int64_t kBenchTileSamples = int64_t(kBenchTileSide) * kBenchTileSide * 3;

extern const BenchCase kBenchCases[16];

struct BenchTile {
  BenchCase which;
  std::vector<uint8_t> pristine;  // the samples before conversion
  std::vector<uint8_t> work;      // converted in place, refilled each time
  std::vector<double> arguments;  // of the first library call, per sample
  CurveConstants curve;
  FilterRecord record;
  InstanceState state;
};

// Fills the tile with samples spread over the range the direction meets in
// practice (code values for log to linear, 0..4 linear for the other way).
void PrepareBenchTile(const BenchCase& which, BenchTile* tile);
// Refills the tile and converts it with ConvertTile, as the tiled pass does.
void ConvertBenchTile(BenchTile* tile);
// The library calls alone; answers their sum so none can be left out.
double RunBenchFloor(const BenchTile& tile);
