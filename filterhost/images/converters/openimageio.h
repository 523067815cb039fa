// OpenImageIO, the library the field's pipelines use, for every format our
// own codecs do not read, through its C++ API in this process (the native
// build: filterhost-io and the native tests). Samples come and go exactly as
// the file holds them: integer codes as 16-bit values at their type's
// maxval, floats as floats, channels interleaved, rows top to bottom.
//
// OpenImageIO and the libraries it needs take a good part of a second to
// load, which a file of our own formats should not wait for: the calls come
// from a module of their own, filterhost-io-oiio.so beside the program
// (FILTERHOST_IO_OIIO names another), opened at the first file that needs it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file_samples.h"

struct ConverterRead {
  FileSamples samples;  // the colour planes: grey or RGB, and alpha
  SampleType type = sampleUint8;
  std::string format;  // OpenImageIO's name for it: "dpx", "openexr", "tiff", ...
  HeaderFields header;
  // Channels after the colour planes (Z, AOVs, layers), by name, in order,
  // and the file's parts (subimages) beside the one read.
  std::vector<std::string> extraChannels;
  std::vector<std::string> otherParts;
};

// A file read a band of rows at a time, in order from the top, so that a
// large image is read, converted and written at once. Open answers the
// file's facts with `samples` sized but empty; ReadRows fills rows [top,
// bottom) of a caller's whole-image store (`integers` or `floats` by the
// type).
struct OpenImageIOInput;
struct OpenImageIOInputCloser {
  void operator()(OpenImageIOInput* input) const;
};
using OpenImageIOReader = std::unique_ptr<OpenImageIOInput, OpenImageIOInputCloser>;
OpenImageIOReader OpenThroughOpenImageIO(const std::string& path, ConverterRead* facts, std::string* message);
// Whether the file can be read a band at a time; else in one ReadRows of every row.
bool ReadsInBands(const OpenImageIOInput& input);
bool ReadRows(OpenImageIOInput* input, int32_t top, int32_t bottom, uint16_t* integers, float* floats,
              std::string* message);

struct OpenImageIOOutput;
struct OpenImageIOOutputCloser {
  void operator()(OpenImageIOOutput* output) const;
};
using OpenImageIOWriter = std::unique_ptr<OpenImageIOOutput, OpenImageIOOutputCloser>;
// A file written the same way: `out` as the format `extension` names
// (whatever `out`'s own name), holding integers at `type`'s maxval, or
// floats. `transfer` is "log", "linear" or "kept"; `metadataFrom` is a file
// whose metadata and image windows the output takes, or "", and with
// `carryBeside` its further channels and other parts too, as they are.
// `compression` is a name the
// writer knows, checked against what it wrote where the format records it;
// "" keeps metadataFrom's own when it is of the same format, else gives piz
// to OpenEXR files and the writer's default to others.
OpenImageIOWriter CreateThroughOpenImageIO(const std::string& extension, int32_t width, int32_t height,
                                           int32_t planes, SampleType type, const std::string& transfer,
                                           const std::string& metadataFrom, bool carryBeside,
                                           const std::string& compression, const std::string& out,
                                           std::string* message);
// The next rows, [top, bottom), as `rows` holds them from its own first row.
bool WriteRows(OpenImageIOOutput* output, int32_t top, int32_t bottom, const uint16_t* integers, const float* floats,
               std::string* message);
// Closes the file and checks the compression asked for.
bool FinishOutput(OpenImageIOOutput* output, std::string* message);

// Whether a writer of OpenImageIO's takes files named with `extension`.
bool OpenImageIOWrites(const std::string& extension, std::string* message);

// The threads OpenImageIO and OpenEXR use from now on; 0 is every core.
void SetOpenImageIOThreads(int threads);
// What OpenImageIO holds: "threads" (0 given is every core, which it says
// as their count) and "exr_threads" (0 for every core).
bool OpenImageIOThreads(int* threads, int* exrThreads, std::string* message);

// What the module hands the program that opens it.
struct OpenImageIOCalls {
  OpenImageIOInput* (*open)(const std::string& path, ConverterRead* facts, std::string* message);
  void (*closeInput)(OpenImageIOInput* input);
  bool (*readsInBands)(const OpenImageIOInput& input);
  bool (*readRows)(OpenImageIOInput* input, int32_t top, int32_t bottom, uint16_t* integers, float* floats,
                   std::string* message);
  OpenImageIOOutput* (*create)(const std::string& extension, int32_t width, int32_t height, int32_t planes,
                               SampleType type, const std::string& transfer, const std::string& metadataFrom,
                               bool carryBeside, const std::string& compression, const std::string& out,
                               std::string* message);
  void (*closeOutput)(OpenImageIOOutput* output);
  bool (*writeRows)(OpenImageIOOutput* output, int32_t top, int32_t bottom, const uint16_t* integers,
                    const float* floats, std::string* message);
  bool (*finish)(OpenImageIOOutput* output, std::string* message);
  bool (*writes)(const std::string& extension);
  void (*setThreads)(int threads);
  bool (*threads)(int* threads, int* exrThreads, std::string* message);
};
extern "C" const OpenImageIOCalls* FilterhostOpenImageIOCalls();
