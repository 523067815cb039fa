// `apply` over many frames, or one large image in bands, on worker processes.
#pragma once

#include <string>
#include <vector>

#include "command_flags.h"
#include "frame_pattern.h"

struct ApplyArgs {
  std::string module, in, out;
  CommandOptions options;
};

enum BatchKind {
  batchNone,    // one file, converted here
  batchFrames,  // a sequence, frames spread over workers
  batchBands,   // one file, cut into bands when it is large enough
};

struct BatchPlan {
  BatchKind kind = batchNone;
  FramePattern in, out;
  std::vector<int64_t> frames;
  int32_t jobs = 1;
};

// 0 with a plan, or the exit status with a message: 2 for flags that do not
// go together, 1 when no frames are found.
int PlanBatch(const ApplyArgs& args, BatchPlan* plan, std::string* error);
int RunBatch(const ApplyArgs& args, const BatchPlan& plan);
// Names are UTF-8, whatever the code page the library would take.
bool FileExists(const std::string& path);
// An output of ours is never empty: an empty one was cut short, and is done again.
bool OutputDone(const std::string& path);
bool IsFolder(const std::string& path);
// The folder a name lies in, "" for the current one.
std::string FolderOf(const std::string& path);

// One file, converted in this process: the exit status.
int ApplyHere(const ApplyArgs& args);
