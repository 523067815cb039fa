// One frame's files as `apply` takes them, around the run of the plug-in
// itself (frame_conversion.h): IN opened in a document of the depth the
// flags and both files call for, the parts to convert, the header's
// settings, what the host checks, and OUT written with the step the run
// recorded and the count of what it clipped. Portable, so that the native
// tests reach every number of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command_flags.h"
#include "host_descriptors.h"
#include "image_formats.h"
#include "io_client.h"
#include "module_loading.h"

// What the host checks before it offers the command for a document: the
// mode the module is enabled for, the size, the rectangle.
bool CheckDocument(const LoadedModule& module, const std::string& moduleName, const CommandOptions& options,
                   const std::string& name, const HostImage& image, std::string* error);

// The step the plug-in recorded, as flags that can be given again
// ("--direction log2lin --black 95 --white 685 --gamma 1"); an item of
// another key in words, in brackets.
std::string RecordedFlags(const Descriptor& step);

// A frame's input, open in filterhost-io, and what its output is to hold:
// the document's depth and the output's type.
struct FrameFile {
  IoFrame io;
  int32_t depth = 16;
  SampleType outType = sampleUint16;
};

// Every read and write of an image file by `apply` goes through these.
// OpenFrame reads IN's header and chooses the depth and OUT's type from the
// flags and both files (ChooseDepthAndOutType), and takes IN's colour as
// --alpha says, else as its format holds it. The frame must be closed,
// whatever happened.
bool OpenFrame(const std::string& path, const std::string& out, const CommandOptions& options, FrameFile* frame,
               std::string* error, int part = 0);
// From IN's facts in `frame`: a log2lin run to a format that holds floats
// runs in a 32-bit document, a lin2log run to DPX or Cineon writes 10-bit
// codes; --depth and --out-type win. False, with the reason, when OUT's
// format does not hold the type.
bool ChooseDepthAndOutType(const std::string& out, const CommandOptions& options, FrameFile* frame,
                           std::string* error);
// OUT's type once the run's direction is known: the dialog may turn it.
SampleType FrameOutputType(const std::string& out, const CommandOptions& options, const FrameFile& frame,
                           Transfer made);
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

VRect FilterRectFor(const CommandOptions& options, const HostImage& image);
