// What `filterhost apply` is asked to do, as its flags give it; a worker is
// handed the same flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_descriptors.h"

struct ApplyOptions {
  Descriptor settings;  // only the settings the user gave
  bool dialog = false;
  int16_t tileWidth = 256, tileHeight = 256;
  bool haveRect = false;
  VRect rect{0, 0, 0, 0};
  bool bigDocument = true;

  // Sequences and workers.
  bool haveFrames = false;
  std::vector<int64_t> frames;
  int32_t jobs = 0;  // 0: the machine's cores
  bool haveJobs = false;
  bool skipExisting = false;
  int32_t bandRows = 0;  // 0: the image's rows shared out over the jobs

  // The flags that shape one frame's conversion, as given: what a worker is
  // started with.
  std::vector<std::string> frameFlags;
};

struct ApplyArgs {
  std::string module, in, out;
  ApplyOptions options;
};

// The flags from argv[first] on. False with a message naming the flag.
bool ParseApplyOptions(int argc, char** argv, int first, ApplyOptions* options, std::string* error);
