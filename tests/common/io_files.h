// Whole documents through filterhost-io, as both builds' tests use them: a
// file read into a document of its own depth, and a document written.
#pragma once

#include <cstring>
#include <string>

#include "host_image.h"
#include "io_client.h"

inline bool ReadThroughIo(const std::string& path, HostImage* image, std::string* message) {
  IoFrame frame;
  int32_t rows = 0;
  bool ok = OpenIoFrame(path, &frame, message) &&
            MakeIoDocument(&frame, DocumentDepthFor(frame.file.type), message) &&
            AwaitRows(AskRows(frame, frame.file.samples.height), &rows, message);
  if (ok) {
    const DocumentPixels& d = frame.document;
    *image = MakeImage(d.width, d.height, d.depth, d.planes);
    std::memcpy(image->pixels.data(), d.pixels, d.Bytes());
  }
  CloseIoFrame(&frame);
  return ok;
}

inline bool WriteThroughIo(const std::string& path, const HostImage& image, std::string* message) {
  IoFrame frame;
  IoMessage ignored;
  uint64_t clipped = 0;
  bool ok = NewIoDocument(image.width, image.height, image.planes, image.depth, &frame, message);
  if (ok) std::memcpy(frame.mapping.bytes, image.pixels.data(), image.pixels.size());
  const SampleType type = DefaultOutputType(path, image.depth, nullptr);
  ok = ok && CreateIoOutput(frame, path, type, transferKept, "", false, VRect{0, 0, image.height, image.width}, message) &&
       AwaitIo(AskPut(frame, 0, image.height, false, 0, 0), &ignored, message) &&
       FinishIoOutput(frame, &clipped, message);
  CloseIoFrame(&frame);
  return ok;
}
