// File samples to document samples and back, for every depth and type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "file_samples.h"
#include "host_session.h"

// 16-bit file samples against the host's 16-bit range (0..32768), as the
// image editor maps them, rounding to nearest with halves up:
//   host = round(v * 32768 / maxval),  file = round(s * 65535 / 32768).
// Host to file and back is the identity on 0..32768. File to host and back
// keeps 32769 of the 65536 values: the even ones up to 32768 and the odd ones
// above it; every other value comes back as its neighbour next to 32768.
uint16_t FileToHostSample(uint32_t value, uint32_t maxval);
uint16_t HostToFileSample(uint32_t sample);  // samples above 32768 clamp
// 8-bit documents: round(v * 255 / maxval), the identity for maxval 255.
uint8_t FileToHostByte(uint32_t value, uint32_t maxval);

// Both map each sample on its own, over row ranges on up to `threads`
// threads (0: as many as a large image pays for), with the same result
// however many.

// A document's samples where they lie: in a HostImage, or in memory shared
// with the workers that convert it, so that it needs no copy of its own.
struct DocumentPixels {
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 8;
  int32_t planes = 3;
  const uint8_t* pixels = nullptr;  // interleaved planes, rows packed
  size_t Bytes() const { return static_cast<size_t>(width) * height * planes * BytesPerSample(depth); }
};
DocumentPixels PixelsOf(const HostImage& image);

// The document of `depth` 8, 16 or 32 for these samples (may throw bad_alloc).
// Premultiplied colour is made straight, c / a, as the image editor holds
// it; where alpha is 0 (or less, or NaN) the colour is left as it is.
HostImage DocumentFromSamples(const FileSamples& samples, int32_t depth, unsigned threads = 0);
// The same samples stored at `pixels`, which holds the document's size for
// `depth` and may be fresh memory: every byte is written, each range's rows
// by the thread that maps them.
void StoreDocument(const FileSamples& samples, int32_t depth, uint8_t* pixels, unsigned threads = 0);
// Only rows top..bottom, at their places in the whole document.
void StoreDocumentRows(const FileSamples& samples, int32_t depth, uint8_t* pixels, size_t top, size_t bottom,
                       unsigned threads = 0);

// Sample by sample what DocumentFromSamples stores, for a caller that needs
// the document's samples of a few rows without making the document: a
// document sample of `depth` for every integer file value 0..maxval, and
// for a float file sample.
std::vector<uint32_t> DocumentSampleTable(uint32_t maxval, int32_t depth);
uint32_t DocumentSampleOfFloat(float f, int32_t depth);

// What became of the samples on their way to a file.
struct OutputCounts {
  uint64_t clipped = 0;    // float samples outside 0..1, or NaN, written as integers
  uint64_t nonFinite = 0;  // samples the filter made NaN or infinite (not those the file held so)
};

// The samples a file gets for this document: integers 0..maxval, or floats
// for maxval 0; with `premultiply`, colour multiplied by the alpha written
// beside it, as an OpenEXR file holds it. With `original` (of the same size and
// planes), a document sample equal to what the original sample mapped to is
// taken as untouched, and the original is written instead, exactly where its
// maxval and alpha convention are the output's. A non-finite sample the
// filter made counts as that, not as clipped.
FileSamples SamplesForOutput(const HostImage& document, const FileSamples* original, uint32_t maxval,
                             bool premultiply, OutputCounts* counts, unsigned threads = 0);
FileSamples SamplesForOutput(const DocumentPixels& document, const FileSamples* original, uint32_t maxval,
                             bool premultiply, OutputCounts* counts, unsigned threads = 0);

// The same samples a row at a time, for a caller that stores them its own
// way: `take(y, integers, floats)` gets row y (integers for a maxval, floats
// for 0), on the thread that mapped it, each row once.
using OutputRowTaker = std::function<void(size_t y, const uint16_t* integers, const float* floats)>;
void ForEachOutputRow(const DocumentPixels& document, const FileSamples* original, uint32_t maxval,
                      bool premultiply, OutputCounts* counts, unsigned threads, const OutputRowTaker& take);
// Only rows top..bottom.
void ForEachOutputRow(const DocumentPixels& document, const FileSamples* original, uint32_t maxval,
                      bool premultiply, OutputCounts* counts, unsigned threads, size_t top, size_t bottom,
                      const OutputRowTaker& take);

// Whether ForEachOutputRow gives other samples with `original` than
// without it: not for integer samples without alpha (so none to
// premultiply), in a 32-bit document, to a float output, where a sample the
// filter left alone is the document's float of it already. The file's samples may then go once in the document.
bool OutputNeedsOriginal(const FileSamples& original, int32_t depth, uint32_t maxval);

// Colour samples of an integer document that a log-to-linear run clipped
// within `rect`: full scale from a code above the white point (linear above
// 1.0), zero from one below the black point, with the plug-in's own code
// scales. What each sample was before the run is mapped again from the
// file's own sample `before`, made straight as the document was.
uint64_t ClippedToRange(const FileSamples& before, const DocumentPixels& after, VRect rect, long long black,
                        long long white);
