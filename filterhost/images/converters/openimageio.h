// OpenImageIO, the library the field's pipelines use, for every format our
// own codecs do not read: through oiio_bridge.py, run by Debian's Python 3
// (FILTERHOST_PYTHON names another), found beside the executable
// (FILTERHOST_OIIO_BRIDGE names another). Samples cross as our own PAM and
// PFM files, exactly as the file holds them.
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

// The bytes of a file of the format `extension` names holding `samples`
// (integers at `type`'s maxval, or floats). `transfer` is "log", "linear" or
// "kept"; `metadataFrom` is a file whose metadata the output takes, or "".
bool WriteThroughOpenImageIO(const std::string& extension, const FileSamples& samples, SampleType type,
                             const std::string& transfer, const std::string& metadataFrom, std::string* bytes,
                             std::string* message);
