// A scanline EXR written through OpenEXR's core library: each chunk of rows
// is compressed on a thread of its own as soon as its rows are in, and the
// chunks go to the file in order. OpenEXR's C++ writer compresses only the
// chunks of one call at once and waits for the slowest before the next
// call, which OpenImageIO makes 16 MB at a time: about a third of the
// threads stay idle. The header is the one OpenImageIO's writer made, so
// that what the file says is exactly what it would have written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A channel as the rows hold it: interleaved, `offset` bytes into a pixel.
struct ExrRowChannel {
  std::string name;
  size_t offset = 0;
  int bytes = 0;  // 2 for half, 4 for float and uint
  bool isFloat = false;
};

struct ExrChunks;
struct ExrChunksCloser {
  void operator()(ExrChunks* chunks) const;  // unfinished, the file is left incomplete
};
using ExrChunkWriter = std::unique_ptr<ExrChunks, ExrChunksCloser>;

// Whether `header` (an EXR file's first bytes, as a writer made them before
// any pixel) is one this writer takes: one scanline part in increasing Y, a
// lossless compression, every channel one of `channels` at full resolution.
// `why` says why not.
bool ExrChunksTake(const std::vector<unsigned char>& header, int32_t width, int32_t height,
                   const std::vector<ExrRowChannel>& channels, std::string* why);
// Writes `header` to `path` and starts `threads` threads. `zipLevel` is
// that of zip compression, or -1 for the library's own.
ExrChunkWriter StartExrChunks(const std::string& path, const std::vector<unsigned char>& header,
                              const std::vector<ExrRowChannel>& channels, size_t pixelBytes, int zipLevel,
                              int threads, std::string* message);
// Rows [top, bottom), in order from the first, of `pixelBytes` pixels each
// without padding. It returns once they are copied; a chunk still waiting
// for its turn fails a later call or the finish.
bool PutExrRows(ExrChunks* chunks, int32_t top, int32_t bottom, const void* rows, std::string* message);
// Waits for every chunk and closes the file.
bool FinishExrChunks(ExrChunks* chunks, std::string* message);
