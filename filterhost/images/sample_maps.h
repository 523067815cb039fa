// File samples to document samples and back, for every depth and type.
#pragma once

#include <cstdint>
#include <vector>

#include "file_samples.h"
#include "host_session.h"

// Both map each sample on its own, over row ranges on up to `threads`
// threads (0: as many as a large image pays for), with the same result
// however many.

// The document of `depth` 8, 16 or 32 for these samples (may throw bad_alloc).
HostImage DocumentFromSamples(const FileSamples& samples, int32_t depth, unsigned threads = 0);

// Sample by sample what DocumentFromSamples stores, for a caller that needs
// the document's samples of a few rows without making the document: a
// document sample of `depth` for every integer file value 0..maxval, and
// for a float file sample.
std::vector<uint32_t> DocumentSampleTable(uint32_t maxval, int32_t depth);
uint32_t DocumentSampleOfFloat(float f, int32_t depth);

// The samples a file gets for this document: integers 0..maxval, or floats
// for maxval 0. With `original` (of the same size and planes), a document
// sample equal to what the original sample mapped to is taken as untouched,
// and the original is written instead, exactly where its maxval is the
// output's. `clipped` counts float samples outside 0..1, or NaN, written as
// integers.
FileSamples SamplesForOutput(const HostImage& document, const FileSamples* original, uint32_t maxval,
                             uint64_t* clipped, unsigned threads = 0);
