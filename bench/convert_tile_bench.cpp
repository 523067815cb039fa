// ConvertTile on 256 x 256 tiles beside its floor, the bare library calls
// over the same arguments; both in samples per second.
#include <benchmark/benchmark.h>

#include "convert_bench_cases.h"

namespace {

// Preparation stays outside the loop, so only the refill and the conversion are timed.
void ConvertTileCase(benchmark::State& run, const BenchCase* which) {
  BenchTile tile;
  PrepareBenchTile(*which, &tile);
  for (auto _ : run) {
    ConvertBenchTile(&tile);
    benchmark::DoNotOptimize(tile.work.data());
    benchmark::ClobberMemory();
  }
  run.SetItemsProcessed(run.iterations() * kBenchTileSamples);
}

void FloorCase(benchmark::State& run, const BenchCase* which) {
  BenchTile tile;
  PrepareBenchTile(*which, &tile);
  for (auto _ : run) benchmark::DoNotOptimize(RunBenchFloor(tile));
  run.SetItemsProcessed(run.iterations() * kBenchTileSamples);
}

int Register() {
  // The benchmarks keep a pointer to c, which stays good for the whole run because c refers into
  // the static table and is not a copy.
  for (const BenchCase& c : kBenchCases) {
    benchmark::RegisterBenchmark((std::string("ConvertTile/") + c.name).c_str(), ConvertTileCase, &c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Floor/") + c.name).c_str(), FloorCase, &c)
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}

// Runs Register before main, so that the cases are known when BENCHMARK_MAIN looks for them.
// kBenchCases is constant-initialised and so is ready by then.
const int registered = Register();

}  // namespace

BENCHMARK_MAIN();
