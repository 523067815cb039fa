// Our own codecs: binary PGM/PPM, PAM and PFM files to and from the samples
// they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "file_samples.h"

// A whole PGM/PPM (binary P5/P6 or plain P2/P3), PAM (P7) or PFM (Pf/PF)
// file in memory, its samples as they are. The first image of a stream is read; trailing bytes
// are ignored, as netpbm tools do. Any maxval from 1 to 65535 is accepted;
// samples above it clamp to it. Sizes are limited by memory only.
bool DecodeSamples(const std::string& bytes, FileSamples* samples, std::string* message);

// The same for a binary file of 16-bit or float samples, read straight
// into the samples, with no copy of the file's bytes: `head` is its first
// bytes (the whole header at least), `fileSize` its size, and `readAt` reads
// a part of it, called from several threads at once. False, with `samples`
// left alone, for any other file or one that does not hold together, which
// DecodeSamples then reads and explains.
using FileRangeReader = std::function<bool(uint64_t offset, void* bytes, size_t size)>;
bool ReadWideSamples(const std::string& head, uint64_t fileSize, const FileRangeReader& readAt, FileSamples* samples);

enum ImageCodec { codecNetpbm, codecPAM, codecPFM };
// PGM or PPM by the planes (no alpha), PAM of any planes, each at the
// samples' maxval; PFM (little-endian, rows bottom to top) for float grey or
// RGB.
bool EncodeSamples(const FileSamples& samples, ImageCodec codec, std::string* bytes, std::string* message);
// The same in pieces, for samples made a row at a time: the header (false
// with the reason when the codec cannot hold such samples), the bytes of a
// row, the row of the file sample row y goes to (PFM's are bottom to top),
// and one row of integers (maxval above 0) or floats stored as the file
// holds them.
bool EncodedHeader(int32_t width, int32_t height, int32_t planes, uint32_t maxval, ImageCodec codec,
                   std::string* header, std::string* message);
size_t EncodedRowBytes(int32_t width, int32_t planes, uint32_t maxval);
size_t EncodedRowAt(int32_t height, ImageCodec codec, size_t y);
void EncodeRow(const uint16_t* integers, const float* floats, size_t rowSamples, uint32_t maxval, char* to);
