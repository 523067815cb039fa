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
  // Channels after the colour planes (Z, AOVs, layers), by name, in order;
  // every part (subimage) of the file, and which of them was read.
  std::vector<std::string> extraChannels;
  std::vector<FilePart> parts;
  int part = 0;
};

// A file read a band of rows at a time, in order from the top, so that a
// large image is read, converted and written at once. Open answers the
// file's facts with `samples` sized but empty; ReadRows fills rows [top,
// bottom) of a caller's whole-image store (`integers` or `floats` by the
// type). `part` is the subimage read: an EXR part, a TIFF page.
struct OpenImageIOInput;
struct OpenImageIOInputCloser {
  void operator()(OpenImageIOInput* input) const;
};
using OpenImageIOReader = std::unique_ptr<OpenImageIOInput, OpenImageIOInputCloser>;
OpenImageIOReader OpenThroughOpenImageIO(const std::string& path, int part, ConverterRead* facts, std::string* message);
// Whether the file can be read a band at a time; else in one ReadRows of every row.
bool ReadsInBands(const OpenImageIOInput& input);
bool ReadRows(OpenImageIOInput* input, int32_t top, int32_t bottom, uint16_t* integers, float* floats,
              std::string* message);

struct OpenImageIOOutput;
struct OpenImageIOOutputCloser {
  void operator()(OpenImageIOOutput* output) const;
};
using OpenImageIOWriter = std::unique_ptr<OpenImageIOOutput, OpenImageIOOutputCloser>;
// A file written the same way, a part at a time.
// A part of the output written from rows, after the first.
struct ConvertedPart {
  int part = 0;  // of the source, and so of the output
  int32_t planes = 0;
  SampleType type = sampleUint16;
};
// What a file written through OpenImageIO holds.
struct ConverterOutput {
  std::string extension;  // the format, whatever `out`'s own name
  std::string out;
  int32_t width = 0, height = 0, planes = 0;
  SampleType type = sampleUint16;  // integers at its maxval, or floats
  std::string transfer;            // "log", "linear" or "kept"
  // A file whose metadata and image windows the output takes, or ""; the
  // rows are of its part `part`. With `carryBeside` its further channels
  // and every part go too: those in `later` from rows as well, in order,
  // the rest as they are.
  std::string metadataFrom;
  int part = 0;
  bool carryBeside = false;
  std::vector<ConvertedPart> later;
  // A name the writer knows, checked against what it wrote where the format
  // records it; "" keeps metadataFrom's own when it is of the same format,
  // else gives the format's DefaultCompression.
  std::string compression;
};
OpenImageIOWriter CreateThroughOpenImageIO(const ConverterOutput& plan, std::string* message);
// The next rows, [top, bottom), as `rows` holds them from its own first row.
bool WriteRows(OpenImageIOOutput* output, int32_t top, int32_t bottom, const uint16_t* integers, const float* floats,
               std::string* message);
// Moves on to the later part `part`, once every row of the one before is
// written; the parts between go as they are.
bool BeginOutputPart(OpenImageIOOutput* output, int part, std::string* message);
// Closes the file and checks the compression asked for.
bool FinishOutput(OpenImageIOOutput* output, std::string* message);
// Whether a few rows a call cost no more than many: an EXR's chunks are
// each compressed as soon as their rows are in (exr_chunks.h), where
// OpenEXR's own writer compresses only one call's chunks at once.
bool WritesRowsAsTheyCome(const OpenImageIOOutput& output);

// Whether a writer of OpenImageIO's takes files named with `extension`.
bool OpenImageIOWrites(const std::string& extension, std::string* message);

// The threads OpenImageIO and OpenEXR use from now on; 0 is every core.
// Never waits for a load in progress.
void SetOpenImageIOThreads(int threads);
// Loads the module now, ahead of the first file that needs it.
bool LoadOpenImageIO(std::string* message);
// Maps the module and its libraries, and no more: OpenImageIO starts no
// thread of its own until the first call, so a process forked after this
// has them loaded and starts its own.
bool MapOpenImageIO(std::string* message);
// What OpenImageIO holds: "threads" (0 given is every core, which it says
// as their count) and "exr_threads" (0 for every core).
bool OpenImageIOThreads(int* threads, int* exrThreads, std::string* message);

// What the module hands the program that opens it.
struct OpenImageIOCalls {
  OpenImageIOInput* (*open)(const std::string& path, int part, ConverterRead* facts, std::string* message);
  void (*closeInput)(OpenImageIOInput* input);
  bool (*readsInBands)(const OpenImageIOInput& input);
  bool (*readRows)(OpenImageIOInput* input, int32_t top, int32_t bottom, uint16_t* integers, float* floats,
                   std::string* message);
  OpenImageIOOutput* (*create)(const ConverterOutput& plan, std::string* message);
  void (*closeOutput)(OpenImageIOOutput* output);
  bool (*writeRows)(OpenImageIOOutput* output, int32_t top, int32_t bottom, const uint16_t* integers,
                    const float* floats, std::string* message);
  bool (*beginPart)(OpenImageIOOutput* output, int part, std::string* message);
  bool (*finish)(OpenImageIOOutput* output, std::string* message);
  bool (*writesRowsAsTheyCome)(const OpenImageIOOutput& output);
  bool (*writes)(const std::string& extension);
  void (*setThreads)(int threads);
  bool (*threads)(int* threads, int* exrThreads, std::string* message);
};
extern "C" const OpenImageIOCalls* FilterhostOpenImageIOCalls();
