// OpenImageIO, the library the field's pipelines use, for every format our
// own codecs do not read, through its C++ API in this process (the native
// build: filterhost-io and the native tests). Samples come and go exactly as
// the file holds them: integer codes as 16-bit values at their type's
// maxval, floats as floats, channels interleaved, rows top to bottom.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "file_samples.h"

struct ConverterRead {
  FileSamples samples;
  SampleType type = sampleUint8;
  std::string format;  // OpenImageIO's name for it: "dpx", "openexr", "tiff", ...
  HeaderFields header;
};

bool ReadThroughOpenImageIO(const std::string& path, ConverterRead* read, std::string* message);

// Writes the file `out` as the format `extension` names (whatever `out`'s
// own name), holding `samples` (integers at `type`'s maxval, or floats).
// `transfer` is "log", "linear" or "kept"; `metadataFrom` is a file whose
// metadata the output takes, or "". `compression` is a name the writer
// knows, checked against what it wrote where the format records it; ""
// keeps metadataFrom's own when it is of the same format, else gives piz to
// OpenEXR files and the writer's default to others.
bool WriteThroughOpenImageIO(const std::string& extension, const FileSamples& samples, SampleType type,
                             const std::string& transfer, const std::string& metadataFrom,
                             const std::string& compression, const std::string& out, std::string* message);

// The same a band of rows at a time, in order from the top, so that a large
// image is read, converted and written at once. Open answers the file's
// facts with `samples` sized but empty; ReadRows fills rows [top, bottom)
// of a caller's whole-image store (`integers` or `floats` by the type).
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
OpenImageIOWriter CreateThroughOpenImageIO(const std::string& extension, int32_t width, int32_t height,
                                           int32_t planes, SampleType type, const std::string& transfer,
                                           const std::string& metadataFrom, const std::string& compression,
                                           const std::string& out, std::string* message);
// The next rows, [top, bottom), as `rows` holds them from its own first row.
bool WriteRows(OpenImageIOOutput* output, int32_t top, int32_t bottom, const uint16_t* integers, const float* floats,
               std::string* message);
// Closes the file and checks the compression asked for.
bool FinishOutput(OpenImageIOOutput* output, std::string* message);

// The threads OpenImageIO and OpenEXR use from now on; 0 is every core.
void SetOpenImageIOThreads(int threads);
// What OpenImageIO holds: "threads" (0 given is every core, which it says
// as their count) and "exr_threads" (0 for every core).
bool OpenImageIOThreads(int* threads, int* exrThreads, std::string* message);
