// The same cases as convert_tile_bench, timed by a plain harness that builds
// for Windows too (Google Benchmark is packaged for the native build only),
// so both builds are measured the same way.
//   convert_tile_timing [SECONDS_PER_CASE]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "convert_bench_cases.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile double FloorSink;

// Seconds for `tiles` runs of body.
template <typename F>
double Time(int64_t tiles, F body) {
  const Clock::time_point start = Clock::now();
  for (int64_t t = 0; t < tiles; ++t) body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // The machine's speed drifts (other work, clock changes), so the
  // conversion and its floor are timed in alternating rounds and each keeps
  // its best: both then come from the machine's quietest moments.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int32_t rounds = 10;
  std::printf("| case | ConvertTile Msamples/s | floor Msamples/s | ConvertTile ns/sample | ConvertTile / floor |\n");
  std::printf("| --- | --- | --- | --- | --- |\n");
  for (const BenchCase& c : kBenchCases) {
    BenchTile tile;
    PrepareBenchTile(c, &tile);
    // Tiles per round: about seconds / (2 x rounds) each.
    const double once = Time(1, [&] { ConvertBenchTile(&tile); });
    int64_t tiles = int64_t(seconds / (2.0 * rounds) / (once > 1e-9 ? once : 1e-9));
    if (tiles < 1) tiles = 1;
    double convert = 1e30, floor = 1e30;
    for (int32_t r = 0; r < rounds; ++r) {
      const double a = Time(tiles, [&] { ConvertBenchTile(&tile); });
      const double b = Time(tiles, [&] { FloorSink = RunBenchFloor(tile); });
      if (a < convert) convert = a;
      if (b < floor) floor = b;
    }
    const double samples = double(tiles * kBenchTileSamples);
    std::printf("| %s | %.2f | %.2f | %.1f | %.3f |\n", c.name, samples / convert / 1e6,
                samples / floor / 1e6, convert * 1e9 / samples, convert / floor);
    std::fflush(stdout);
  }
  return 0;
}
