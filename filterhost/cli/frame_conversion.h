// One document through the plug-in as the image editor runs it, and one
// frame's files: what a single `apply` does and what each worker does for
// every frame or band it is handed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "command_flags.h"
#include "host_session.h"
#include "image_files.h"
#include "module_loading.h"

enum FrameOutcome { frameDone, frameFailed, frameCancelled };

// What the host checks before it offers the command for a document: the
// mode the module is enabled for, the size, the rectangle.
bool CheckDocument(const LoadedModule& module, const std::string& moduleName, const CommandOptions& options,
                   const std::string& name, const HostImage& image, std::string* error);

// A fresh filter run on `image` with the settings played as the recorded
// step; `rect` is the filter rectangle. `recorded` gets the step the
// plug-in recorded, as flags. The document is converted in place, without a
// copy: after a failed run it holds what the run had done.
FrameOutcome FilterDocument(const LoadedModule& module, const CommandOptions& options, const VRect& rect,
                            bool showProgress, HostImage* image, std::string* recorded, std::string* error);

// A frame's input as read, kept for writing its output: the file's own
// samples, the document's depth and the output's type.
struct FrameFile {
  ImageFile file;
  int32_t depth = 16;
  SampleType outType = sampleUint16;
};

// The frame's files: every read and write of an image file by `apply` goes
// through these three. ReadFrame chooses the depth and OUT's type from the
// flags and both files (a log2lin run to a format that holds floats runs in a
// 32-bit document); WriteFrame puts back the file's own samples where the
// filter changed nothing, carries its metadata, and says in one line on
// standard error how many samples were clipped, if any.
bool ReadFrame(const std::string& path, const std::string& out, const CommandOptions& options, FrameFile* frame,
               HostImage* image, std::string* error);
// ReadFrame without making the document, for a caller that stores it elsewhere.
bool ReadFrameFile(const std::string& path, const std::string& out, const CommandOptions& options, FrameFile* frame,
                   std::string* error);
bool WriteFrame(const std::string& path, const CommandOptions& options, const FrameFile& frame, const HostImage& image,
                const std::string& recorded, std::string* error);
bool WriteFrame(const std::string& path, const CommandOptions& options, const FrameFile& frame,
                const DocumentPixels& image, const std::string& recorded, std::string* error);
// WriteFrame for a document converted a band at a time, written as the
// bands are done: Begin answers false with `error` empty when OUT's format
// is not written in rows, so WriteFrame writes it whole once all is done.
// Each row is written once, from any thread, as the run that converted it
// recorded; Finish replaces OUT. Dropped before Finish, it leaves OUT as it
// was. Messages name OUT.
class FrameRowsWriter {
 public:
  bool Begin(const std::string& path, const CommandOptions& options, const FrameFile& frame,
             const DocumentPixels& image, std::string* error);
  // On up to `threads` threads (0: as many as pay).
  bool WriteRows(int32_t top, int32_t bottom, const std::string& recorded, unsigned threads, std::string* error);
  bool Finish(std::string* error);

 private:
  std::string path_;
  const CommandOptions* options_ = nullptr;
  const FrameFile* frame_ = nullptr;
  DocumentPixels image_;
  std::atomic<uint64_t> clipped_{0};
  ImageRowWriter writer_;
};

// With --settings-from-header, `options` with the black and white points
// that were not given as flags taken from the file's header, in its
// settings and its frame flags; a header without usable reference codes is
// said in one line on standard error and the settings stay as given.
CommandOptions WithHeaderSettings(const CommandOptions& options, const ImageFile& file);
FrameOutcome ConvertFrameFile(const LoadedModule& module, const std::string& moduleName, const CommandOptions& options,
                              const std::string& in, const std::string& out, bool showProgress,
                              std::string* recorded, std::string* error);

VRect FilterRectFor(const CommandOptions& options, const HostImage& image);
