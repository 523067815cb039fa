// Image files through filterhost-io, the native program that reads and
// writes them: one per process, started at the first request and kept
// (FILTERHOST_IO names another program than the one beside this one). A
// frame's document lies in memory both programs map, so samples cross once;
// a large image is read, converted and written a band at a time, all at
// once. Every call answers true, or false with a one-line reason; messages
// of a file name it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host_interface.h"
#include "image_formats.h"
#include "external_program.h"
#include "io_protocol.h"
#include "sample_maps.h"

// The document's memory, mapped here as filterhost-io mapped it; on
// Windows `section` is its mapping handle, for workers to map it too.
struct IoMapping {
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  intptr_t section = 0;
};
// Platform halves.
bool MapIoDocument(const std::string& unixPath, uint64_t size, IoMapping* mapping, std::string* message);
void UnmapIoDocument(IoMapping* mapping);
// The name filterhost-io knows a file of ours by.
bool IoFileName(const std::string& path, std::string* name, std::string* message);

// A file open in filterhost-io.
struct IoFrame {
  std::string id;
  ImageFile file;           // its facts: the samples' shape and type, not the samples
  DocumentPixels document;  // once made: in `mapping`
  IoMapping mapping;
};

// Starts filterhost-io ahead of the first request: loading OpenImageIO
// and its libraries takes a good part of a second, which the program's
// other preparations then overlap.
void PrepareIo();
// Whether the launcher has started a filterhost-io for this process, waiting
// for its first connection (FILTERHOST_IO_STANDBY=1, taken away from the
// environment so that workers do not see it): called first in the program.
void TakeIoStandby();
// Tells it this process needs no files of its own (its workers read them).
void DismissIoStandby();
// The launcher's filterhost-io, loading OpenImageIO since before Wine
// started, made to wait for `workers` workers instead of this process: one
// ticket in the run folder for each, taken by its first connection. False
// when there is none to take; it ends with the launcher.
bool HandIoStandbyToWorkers(size_t workers, std::vector<std::string>* tickets);
// Starts a filterhost-io ahead for `workers` workers as the launcher starts
// one, which loads OpenImageIO once while Wine starts them when
// `runArguments` name a file of its: tickets as above, those not taken
// ending when the connection answered is let go. Null without a run
// folder, or with FILTERHOST_IO set.
std::unique_ptr<ProgramConnection> StartIoStandby(size_t workers, const std::vector<std::string>& runArguments,
                                                  std::vector<std::string>* tickets, std::string* message);
// In a worker: its first connection is to the one behind `ticket`, if it can be.
void OfferIoStandby(const std::string& ticket);
// Ends filterhost-io and waits, within a bound, until it has: what it had
// not finished for us leaves no file behind once this returns.
void EndIo();
// The threads filterhost-io's OpenImageIO and its mapping use from the next
// request on; 0 is every core.
void SetIoThreads(int threads);
bool IoThreads(int* threads, int* exrThreads, std::string* message);

// The frame's file.samples.premultiplied says whether its colour is
// premultiplied, as its format holds it; a caller may say otherwise before
// the document is made. `part` is the part of a file of several read;
// file.parts lists them all.
bool OpenIoFrame(const std::string& path, IoFrame* frame, std::string* message, int part = 0);
// Makes the document of `depth` in shared memory, its colour straight; its
// rows are unset until read.
bool MakeIoDocument(IoFrame* frame, int32_t depth, std::string* message);
// A document of that shape with no file behind it, to be written; its
// samples are unset.
bool NewIoDocument(int32_t width, int32_t height, int32_t planes, int32_t depth, IoFrame* frame,
                   std::string* message);
// Requests answered in their turn; each call answers a ticket to wait on.
uint64_t AskRows(const IoFrame& frame, int32_t bottom);
uint64_t AskPut(const IoFrame& frame, int32_t top, int32_t bottom, bool countClipped, int64_t black, int64_t white);
// The answer to a ticket; for rows, how many rows are read now.
bool AwaitIo(uint64_t ticket, IoMessage* answer, std::string* message);
bool AwaitRows(uint64_t ticket, int32_t* rowsRead, std::string* message);
// A later part of the frame's file, read whole and converted, to be
// written into its output as `type`.
struct IoLaterPart {
  const IoFrame* frame = nullptr;
  SampleType type = sampleUint16;
};
// Begins OUT from the document; `rect` is the filter rectangle, for the
// count of clipped samples; `rgbOnly` leaves out what IN holds beside its
// colour.
bool CreateIoOutput(const IoFrame& frame, const std::string& out, SampleType type, Transfer transfer,
                    const std::string& compression, bool rgbOnly, VRect rect, std::string* message,
                    const std::vector<IoLaterPart>& later = {});
// Replaces OUT, once every row is put; `counts` gets the samples outside
// what an integer output holds, and those the filter made NaN or infinite.
bool FinishIoOutput(const IoFrame& frame, OutputCounts* counts, std::string* message);
// Drops the frame there and here; every ticket of it must be answered first.
void CloseIoFrame(IoFrame* frame);

// `filterhost sample OUT`.
bool WriteIoSample(const std::string& path, std::string* message);

// Whether filterhost-io writes files named with `extension` ("exr", "xyz").
bool IoWrites(const std::string& extension, std::string* message);
