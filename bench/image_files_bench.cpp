// Where the time of reading and writing an image goes: the codecs in
// memory, the disk, and ImageMagick, on a 4096 x 2160 16-bit RGB document.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "image_files.h"
#include "safe_files.h"

namespace {

constexpr int32_t kWidth = 4096, kHeight = 2160;

const HostImage& Document() {
  static const HostImage image = [] {
    HostImage made = MakeImage(kWidth, kHeight, 16, 3);
    for (size_t i = 0; i < made.pixels.size() / 2; ++i) {
      uint16_t v = static_cast<uint16_t>((i * 7919) % 32769);
      std::memcpy(&made.pixels[i * 2], &v, 2);
    }
    return made;
  }();
  return image;
}

std::string Scratch(const std::string& extension) {
  return TemporaryFolder() + "filterhost-bench." + extension;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Document().pixels.size()));
}

void BM_EncodePam(benchmark::State& state) {
  std::string bytes, message;
  for (auto _ : state) {
    EncodeImage(Document(), codecPAM, &bytes, &message);
    benchmark::DoNotOptimize(bytes.data());
  }
  SetBytes(state);
}
BENCHMARK(BM_EncodePam)->Unit(benchmark::kMillisecond);

void BM_DecodePam(benchmark::State& state) {
  std::string bytes, message;
  EncodeImage(Document(), codecPAM, &bytes, &message);
  HostImage image;
  for (auto _ : state) {
    DecodeImage(bytes, &image, &message);
    benchmark::DoNotOptimize(image.pixels.data());
  }
  SetBytes(state);
}
BENCHMARK(BM_DecodePam)->Unit(benchmark::kMillisecond);

// Writes the file, then reads it back; reported apart.
void FileRoundTrip(benchmark::State& state, const char* extension, bool reading) {
  std::string path = Scratch(extension), message;
  if (!WriteImageFile(path, Document(), &message)) {
    state.SkipWithError(message.c_str());
    return;
  }
  HostImage image;
  for (auto _ : state) {
    bool ok = reading ? ReadImageFile(path, &image, &message) : WriteImageFile(path, Document(), &message);
    if (!ok) {
      state.SkipWithError(message.c_str());
      break;
    }
  }
  std::remove(path.c_str());
  SetBytes(state);
}

void BM_Write(benchmark::State& state, const char* extension) { FileRoundTrip(state, extension, false); }
void BM_Read(benchmark::State& state, const char* extension) { FileRoundTrip(state, extension, true); }

BENCHMARK_CAPTURE(BM_Write, pam, "pam")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, pam, "pam")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, png, "png")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, png, "png")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Write, tif, "tif")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, tif, "tif")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Write, dpx, "dpx")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, dpx, "dpx")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
