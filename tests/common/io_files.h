// Whole documents through filterhost-io, as both builds' tests use them: a
// file read into a document of its own depth, a document written, and a
// file read and written again as `apply` does when the filter changes
// nothing.
#pragma once

#include <cstring>
#include <string>

#include "host_image.h"
#include "io_client.h"

// How the file's colour is taken, as --alpha says it.
enum TakenAlpha { alphaAsItsFormat, alphaTakenStraight, alphaTakenPremultiplied };

inline bool OpenWhole(const std::string& path, int32_t depth, TakenAlpha alpha, IoFrame* frame, std::string* message) {
  int32_t rows = 0;
  if (!OpenIoFrame(path, frame, message)) return false;
  if (alpha != alphaAsItsFormat) frame->file.samples.premultiplied = alpha == alphaTakenPremultiplied;
  return MakeIoDocument(frame, depth != 0 ? depth : DocumentDepthFor(frame->file.type), message) &&
         AwaitRows(AskRows(*frame, frame->file.samples.height), &rows, message);
}

// `depth` 0 is the file's own.
inline bool ReadThroughIo(const std::string& path, HostImage* image, std::string* message, int32_t depth = 0,
                          TakenAlpha alpha = alphaAsItsFormat) {
  IoFrame frame;
  bool ok = OpenWhole(path, depth, alpha, &frame, message);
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
  OutputCounts counts;
  bool ok = NewIoDocument(image.width, image.height, image.planes, image.depth, &frame, message);
  if (ok) std::memcpy(frame.mapping.bytes, image.pixels.data(), image.pixels.size());
  const SampleType type = DefaultOutputType(path, image.depth, nullptr);
  ok = ok && CreateIoOutput(frame, path, type, transferKept, "", false, VRect{0, 0, image.height, image.width}, message) &&
       AwaitIo(AskPut(frame, 0, image.height, false, 0, 0), &ignored, message) &&
       FinishIoOutput(frame, &counts, message);
  CloseIoFrame(&frame);
  return ok;
}

inline bool CopyThroughIo(const std::string& in, const std::string& out, int32_t depth, std::string* message) {
  IoFrame frame;
  IoMessage ignored;
  OutputCounts counts;
  bool ok = OpenWhole(in, depth, alphaAsItsFormat, &frame, message);
  const int32_t height = frame.file.samples.height, width = frame.file.samples.width;
  const SampleType type = DefaultOutputType(out, depth, &frame.file);
  ok = ok && CreateIoOutput(frame, out, type, transferKept, "", false, VRect{0, 0, height, width}, message) &&
       AwaitIo(AskPut(frame, 0, height, false, 0, 0), &ignored, message) && FinishIoOutput(frame, &counts, message);
  CloseIoFrame(&frame);
  return ok;
}
