// OpenImageIO, the library the field's pipelines use, for every format our
// own codecs do not read: through oiio_bridge.py, run by Debian's Python 3
// (FILTERHOST_PYTHON names another), found beside the executable
// (FILTERHOST_OIIO_BRIDGE names another), one per process, kept for every
// file. Samples cross as raw files private to the two, exactly as the file
// holds them.
#pragma once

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

// The threads the bridge's OpenImageIO and OpenEXR use from its next
// request on; 0 is every core.
void SetOpenImageIOThreads(int threads);
// What the bridge's OpenImageIO holds, asked of it: its "threads" (0 given is every core,
// which it says as their count) and "exr_threads" (0 for every core).
bool OpenImageIOThreads(int* threads, int* exrThreads, std::string* message);
