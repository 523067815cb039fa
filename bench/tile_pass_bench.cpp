// The whole Start pass through the host side against ConvertTile alone over
// the same pixels: what tiling, the host's buffers and the protocol add.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "convert/convert_tile.h"
#include "entry/plugin_main.h"
#include "host_session.h"

namespace {

constexpr int32_t kWidth = 4096;
constexpr int32_t kHeight = 2160;

// Fills the frame with repeating ramps: 0..250 at 8 bits, 0..32768 at 16, and 1024 steps from 0 to
// 1.0 at 32.
HostImage Frame(int32_t depth) {
  HostImage image = MakeImage(kWidth, kHeight, depth);
  size_t samples = static_cast<size_t>(kWidth) * kHeight * 3;
  for (size_t i = 0; i < samples; ++i) {
    if (depth == 8) {
      image.pixels[i] = static_cast<uint8_t>(i % 251);
    } else if (depth == 16) {
      uint16_t v = static_cast<uint16_t>(i % 32769);
      std::memcpy(&image.pixels[i * 2], &v, 2);
    } else {
      float v = static_cast<float>(i % 1024) / 1023.0f;
      std::memcpy(&image.pixels[i * 4], &v, 4);
    }
  }
  return image;
}

void StartPass(benchmark::State& state) {
  const int32_t depth = static_cast<int32_t>(state.range(0));
  HostOptions options;
  options.descriptors.offer = true;
  options.descriptors.playInfo = plugInDialogDontDisplay;
  auto owner = std::make_unique<HostSession>();
  HostSession* session = owner.get();
  const HostImage original = Frame(depth);
  OpenSession(session, original, options);
  session->entry = PluginMain;
  // Prepare is sent once, before the loop, so its cost is not part of the Start times.
  CallPlugin(session, filterSelectorPrepare);
  for (auto _ : state) {
    // The clock stands still while the pixels are restored, since copying a whole frame would
    // otherwise be counted as part of the pass.
    state.PauseTiming();
    session->image.pixels = original.pixels;  // the same input every time
    state.ResumeTiming();
    if (CallPlugin(session, filterSelectorStart) != noErr) state.SkipWithError("Start failed");
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight * 3);
  CloseSession(session);
}

// Converts the whole frame as a single tile in one call, with no host session around it.
void ConvertTileAlone(benchmark::State& state) {
  const int32_t depth = static_cast<int32_t>(state.range(0));
  const HostImage original = Frame(depth);
  std::vector<uint8_t> pixels;
  FilterRecord record{};
  record.depth = depth;
  InstanceState settings{};
  settings.hostRecord = &record;
  // These settings are written out here, while StartPass sets none itself. The gap between the two
  // benchmarks is overhead only as long as the plug-in's pass runs this same curve.
  settings.logToLinear = 1;
  settings.blackPoint = 95;
  settings.whitePoint = 685;
  settings.gamma = 1.0f;
  // Rows are packed without padding: 4096 x 3 x 2 = 24576 bytes at 16 bits.
  const int32_t rowBytes = kWidth * 3 * BytesPerSample(depth);
  for (auto _ : state) {
    state.PauseTiming();
    pixels = original.pixels;
    state.ResumeTiming();
    // The rectangle ends with the bottom and then the right edge, so height comes before width.
    ConvertTile(&settings, pixels.data(), VRect{0, 0, kHeight, kWidth}, rowBytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight * 3);
}

// Both benchmarks take the same depths and the same clock, so their rows pair up one to one.
BENCHMARK(StartPass)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConvertTileAlone)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
