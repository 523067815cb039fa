// One document through the plug-in as the image editor runs it, and one
// frame's files: what a single `apply` does and what each worker does for
// every frame or band it is handed.
#pragma once

#include <string>

#include "command_flags.h"
#include "host_session.h"
#include "module_loading.h"

enum FrameOutcome { frameDone, frameFailed, frameCancelled };

// What the host checks before it offers the command for a document: the
// mode the module is enabled for, the size, the rectangle.
bool CheckDocument(const LoadedModule& module, const std::string& moduleName, const CommandOptions& options,
                   const std::string& name, const HostImage& image, std::string* error);

// A fresh filter run on `image` with the settings played as the recorded
// step; `rect` is the filter rectangle. `recorded` gets the step the
// plug-in recorded, as flags.
FrameOutcome FilterDocument(const LoadedModule& module, const CommandOptions& options, const VRect& rect,
                            bool showProgress, HostImage* image, std::string* recorded, std::string* error);

// The frame's files: every read and write of an image file by `apply` goes
// through these three.
bool ReadFrame(const std::string& path, const CommandOptions& options, HostImage* image, std::string* error);
bool WriteFrame(const std::string& path, const CommandOptions& options, const HostImage& image, std::string* error);
FrameOutcome ConvertFrameFile(const LoadedModule& module, const std::string& moduleName, const CommandOptions& options,
                              const std::string& in, const std::string& out, bool showProgress,
                              std::string* recorded, std::string* error);

VRect FilterRectFor(const CommandOptions& options, const HostImage& image);
