// Where the time of reading and writing an image goes, on 4096 x 2160 RGB
// documents: our own codecs in memory and through files, OpenImageIO (as
// filterhost-io runs it) for 10-bit DPX and float EXR, and ImageMagick's
// own program on the same files for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "external_program.h"
#include "image_files.h"
#include "safe_files.h"

namespace {

constexpr int32_t kWidth = 4096, kHeight = 2160;

// Made once, at the first call, and shared from then on: 26,542,080 samples, or 53,084,160 bytes.
const HostImage& Document() {
  static const HostImage image = [] {
    HostImage made = MakeImage(kWidth, kHeight, 16, 3);
    for (size_t i = 0; i < made.pixels.size() / 2; ++i) {
      // The step scatters neighbours over 0..32768: samples 4 and 5 are 31676 and 6826. The
      // product reaches about 2.1e11, so a 32-bit size_t would wrap and change the pattern.
      uint16_t v = static_cast<uint16_t>((i * 7919) % 32769);
      std::memcpy(&made.pixels[i * 2], &v, 2);
    }
    return made;
  }();
  return image;
}

// Float samples of a linear render, past 1.0 and below 0.
const HostImage& FloatDocument() {
  static const HostImage image = [] {
    HostImage made = MakeImage(kWidth, kHeight, 32, 3);
    for (size_t i = 0; i < made.pixels.size() / 4; ++i) {
      // Values run from -0.5 to 13.4999; sample 1 is 0.2919.
      float v = static_cast<float>((i * 7919) % 140000) / 10000.0f - 0.5f;
      std::memcpy(&made.pixels[i * 4], &v, 4);
    }
    return made;
  }();
  return image;
}

// One fixed name per extension, so two runs of this program at the same time would write over each
// other's files.
std::string Scratch(const std::string& extension) {
  return TemporaryFolder() + "filterhost-bench." + extension;
}

// Counts the bytes of the 16-bit document, so it fits only benchmarks that work on Document().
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
  // Encoded once before the loop, so that only decoding is timed.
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
void FileRoundTrip(benchmark::State& state, const char* extension, SampleType type, bool reading) {
  // The sample type picks the document, so float formats are given values past 1.0 and below 0.
  const HostImage& document = IsFloatType(type) ? FloatDocument() : Document();
  std::string path = Scratch(extension), message;
  ImageWriteOptions options;
  options.haveType = true;
  options.type = type;
  // This write is not timed. It leaves a file for the reading case and finds out before the loop
  // whether the format can be written at all.
  if (!WriteImageFile(path, document, &message, options)) {
    state.SkipWithError(message.c_str());
    return;
  }
  ImageFile file;
  for (auto _ : state) {
    bool ok = reading ? ReadImageFile(path, &file, &message) : WriteImageFile(path, document, &message, options);
    if (!ok) {
      state.SkipWithError(message.c_str());
      // SkipWithError only marks the run as failed; leaving the loop is up to the caller, and the
      // file is still removed below.
      break;
    }
  }
  std::remove(path.c_str());
  // Counts the pixels in memory, not the file's size, so rates for one document compare across
  // formats whatever their packing or compression.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(document.pixels.size()));
}

void BM_Write(benchmark::State& state, const char* extension, SampleType type) {
  FileRoundTrip(state, extension, type, false);
}
void BM_Read(benchmark::State& state, const char* extension, SampleType type) {
  FileRoundTrip(state, extension, type, true);
}

BENCHMARK_CAPTURE(BM_Write, pam_16bit, "pam", sampleUint16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, pam_16bit, "pam", sampleUint16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, pfm_float, "pfm", sampleFloat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, pfm_float, "pfm", sampleFloat)->Unit(benchmark::kMillisecond);
// Three passes are fixed here instead of letting the library pick a count. Real time is used
// because the default, this process's CPU time, leaves out work done by another process.
BENCHMARK_CAPTURE(BM_Write, oiio_dpx_10bit, "dpx", sampleUint10)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Read, oiio_dpx_10bit, "dpx", sampleUint10)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Write, oiio_exr_float, "exr", sampleFloat)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Read, oiio_exr_float, "exr", sampleFloat)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Write, oiio_tif_16bit, "tif", sampleUint16)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Read, oiio_tif_16bit, "tif", sampleUint16)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ImageMagick's program itself (never a `convert` a PATH finds first), file
// to file between our own format and the film format: the part of the work
// it would have done.
const ExternalProgram kMagick = {"ImageMagick", {"/usr/bin/convert"}, "magick.exe", "FILTERHOST_MAGICK"};

// Converts between own (.pam or .pfm) and film (.dpx or .exr). The first conversion to film is not
// timed: it shows whether ImageMagick can write the format and leaves the file that the reading
// case starts from.
void Magick(benchmark::State& state, const char* extension, const char* depth, bool reading) {
  const bool isFloat = std::string(extension) == "exr";
  const HostImage& document = isFloat ? FloatDocument() : Document();
  std::string own = Scratch(isFloat ? "pfm" : "pam"), film = Scratch(extension), message;
  ProgramRun run;
  bool ok = WriteImageFile(own, document, &message) && RunExternalProgram(kMagick, {own, "-depth", depth, film}, &run, &message);
  // Without a coder for the format, ImageMagick 6 writes its input's format
  // under the name and exits 0: the file's magic number tells.
  std::string head(4, '\0');
  if (std::FILE* f = std::fopen(film.c_str(), "rb")) {
    // A file shorter than four bytes shortens head, and a missing one leaves it all zeros; neither
    // matches a magic number below.
    head.resize(std::fread(&head[0], 1, 4, f));
    std::fclose(f);
  }
  // The length 4 is given for the EXR magic number so that exactly its four bytes are compared.
  // DPX has two forms, one for each byte order.
  const bool right = isFloat ? head == std::string("v/1\x01", 4) : head == "SDPX" || head == "XPDS";
  if (ok && (run.exitCode != 0 || !right))
    ok = (message = "ImageMagick cannot write ." + std::string(extension) + " files here", false);
  // ok carries over from the trial above and from pass to pass, so the first failure ends the loop
  // and its message is reported once, after it.
  for (auto _ : state) {
    if (!ok) break;
    // Reading turns film back into own, overwriting the file written at the start.
    ok = reading ? RunExternalProgram(kMagick, {film, "-depth", isFloat ? "32" : "16", own}, &run, &message)
                 : RunExternalProgram(kMagick, {own, "-depth", depth, film}, &run, &message);
    // RunExternalProgram's answer and the program's exit code are separate checks: a program that
    // ran may still have failed.
    if (ok && run.exitCode != 0) ok = (message = "ImageMagick failed", false);
  }
  if (!ok) state.SkipWithError(message.c_str());
  std::remove(own.c_str());
  std::remove(film.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(document.pixels.size()));
}

void BM_MagickWrite(benchmark::State& state, const char* extension, const char* depth) {
  Magick(state, extension, depth, false);
}
void BM_MagickRead(benchmark::State& state, const char* extension, const char* depth) {
  Magick(state, extension, depth, true);
}

// The last argument is handed to ImageMagick as its -depth when it writes the film file; reading
// asks for 16 or 32 bits instead.
BENCHMARK_CAPTURE(BM_MagickWrite, dpx_10bit, "dpx", "10")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_MagickRead, dpx_10bit, "dpx", "10")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_MagickWrite, exr_float, "exr", "32")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_MagickRead, exr_float, "exr", "32")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
