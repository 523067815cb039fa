// One document through the plug-in as the image editor runs it, and one
// frame's files: what a single `apply` does and what each worker does for
// every frame or band it is handed. The run needs the host window, so it is
// the Windows program's; the files around it are frame_files'.
#pragma once

#include <functional>
#include <string>

#include "command_flags.h"
#include "frame_files.h"
#include "host_session.h"
#include "module_loading.h"

enum FrameOutcome { frameDone, frameFailed, frameCancelled };

// A fresh filter run on `image` with the settings played as the recorded
// step; `rect` is the filter rectangle. `recorded` gets the step the
// plug-in recorded, as flags, and `step` as the descriptor, to be played
// again. The document is converted in place, without a copy: after a failed
// run it holds what the run had done.
FrameOutcome FilterDocument(const LoadedModule& module, const CommandOptions& options, const VRect& rect,
                            bool showProgress, HostImage* image, std::string* recorded, std::string* error,
                            Descriptor* step = nullptr);

// Converts a frame's document, read, in place as FilterDocument does with
// the flags' settings, in whatever way it may.
using DocumentConversion = std::function<FrameOutcome(const FrameFile& frame, const VRect& rect, HostImage* image,
                                                      std::string* recorded, std::string* error)>;

// One file through the plug-in: read, converted, written; each part
// ChooseParts gives in a document of its own, the later ones with the step
// the first recorded. The choice of parts goes to `partsSaid`, else to
// standard error with IN's name. `convert`, when set, converts a file of
// one part whose settings are the flags' alone.
FrameOutcome ConvertFrameFile(const LoadedModule& module, const std::string& moduleName, const CommandOptions& options,
                              const std::string& in, const std::string& out, bool showProgress,
                              std::string* recorded, std::string* error, std::string* partsSaid = nullptr,
                              const std::function<void()>& beforeFileWork = nullptr,
                              const DocumentConversion& convert = nullptr);
