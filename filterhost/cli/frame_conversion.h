// One document through the plug-in as the image editor runs it, and one
// frame's files: what a single `apply` does and what each worker does for
// every frame or band it is handed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command_flags.h"
#include "host_session.h"
#include "image_formats.h"
#include "io_client.h"
#include "module_loading.h"

enum FrameOutcome { frameDone, frameFailed, frameCancelled };

// What the host checks before it offers the command for a document: the
// mode the module is enabled for, the size, the rectangle.
bool CheckDocument(const LoadedModule& module, const std::string& moduleName, const CommandOptions& options,
                   const std::string& name, const HostImage& image, std::string* error);

// A fresh filter run on `image` with the settings played as the recorded
// step; `rect` is the filter rectangle. `recorded` gets the step the
// plug-in recorded, as flags, and `step` as the descriptor, to be played
// again. The document is converted in place, without a copy: after a failed
// run it holds what the run had done.
FrameOutcome FilterDocument(const LoadedModule& module, const CommandOptions& options, const VRect& rect,
                            bool showProgress, HostImage* image, std::string* recorded, std::string* error,
                            Descriptor* step = nullptr);

// A frame's input, open in filterhost-io, and what its output is to hold:
// the document's depth and the output's type.
struct FrameFile {
  IoFrame io;
  int32_t depth = 16;
  SampleType outType = sampleUint16;
};

// Every read and write of an image file by `apply` goes through these.
// OpenFrame reads IN's header and chooses the depth and OUT's type from the
// flags and both files (a log2lin run to a format that holds floats runs in
// a 32-bit document, a lin2log run to DPX or Cineon writes 10-bit codes),
// and takes IN's colour as --alpha says, else as its format holds it. The
// frame must be closed, whatever happened.
bool OpenFrame(const std::string& path, const std::string& out, const CommandOptions& options, FrameFile* frame,
               std::string* error, int part = 0);
void CloseFrame(FrameFile* frame);
// The document's shape, without samples, for what the host checks.
HostImage FrameShape(const FrameFile& frame);
// The document in memory shared with filterhost-io, its rows read later;
// and the document as the host holds it, converted where it lies.
bool MakeFrameDocument(FrameFile* frame, std::string* error);
HostImage FrameDocument(const FrameFile& frame);
// What the run did, as the plug-in recorded it; else as it was asked.
Transfer FrameTransfer(const CommandOptions& options, const std::string& recorded);
// OUT begun, to be written as the document's rows are done: what the
// filter did not change goes back as the file held it, and its metadata is
// carried. Then the rows, in order from the top, with the step the run
// that converted them recorded; then OUT replaced, with one line on standard
// error of how many samples were clipped, if any, and one of how many the
// run `made` NaN or infinite.
bool BeginFrameOutput(const std::string& out, const CommandOptions& options, const FrameFile& frame,
                      Transfer transfer, std::string* error, const std::vector<const FrameFile*>& later = {});
// The parts of IN to convert, in the file's order: those --parts names,
// else every part of a file of several that holds R, G and B (the first
// when none does). False with the reason when --parts names a part the file
// does not have or one without colour. `said` gets the choice as words
// ("converting parts left, right; ...") for a file of several parts, else "".
bool ChooseParts(const CommandOptions& options, const ImageFile& file, std::vector<int>* parts, std::string* said,
                 std::string* error);
uint64_t AskFrameRows(const CommandOptions& options, const FrameFile& frame, int32_t top, int32_t bottom,
                      const std::string& recorded);
bool FinishFrameOutput(const std::string& out, const FrameFile& frame, Transfer made, std::string* error);
// One line on standard error when IN's header says its colour encodes what
// the run makes of it already: the run converts all the same, as asked.
void SayHeaderTransfer(const ImageFile& file, Transfer made);

// With --settings-from-header, `options` with the black and white points
// that were not given as flags taken from the file's header, in its
// settings and its frame flags; a header without usable reference codes is
// said in one line on standard error and the settings stay as given.
CommandOptions WithHeaderSettings(const CommandOptions& options, const ImageFile& file);
// One file through the plug-in: read, converted, written; each part
// ChooseParts gives in a document of its own, the later ones with the step
// the first recorded. The choice of parts goes to `partsSaid`, else to
// standard error with IN's name.
FrameOutcome ConvertFrameFile(const LoadedModule& module, const std::string& moduleName, const CommandOptions& options,
                              const std::string& in, const std::string& out, bool showProgress,
                              std::string* recorded, std::string* error, std::string* partsSaid = nullptr);

VRect FilterRectFor(const CommandOptions& options, const HostImage& image);
