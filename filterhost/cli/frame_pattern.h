// Image sequences on the command line: one file name standing for many
// frames, "shot.%04d.dpx" or "shot.####.dpx", and --frames lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int64_t kMaxFrameNumber = 999999999;
// Bounds a --frames list, so that a slip of the keyboard cannot ask for a
// billion frames.
constexpr size_t kMaxFrameCount = 1000000;

// A file name with a frame field in its last component: %d, %0Nd, or a run of
// N '#' (one per digit). Numbers pad with zeros to N digits and grow past
// them as printf's %0Nd does. Every other character is taken as it is, %
// included: the name never reaches a printf as a format.
struct FramePattern {
  std::string head;  // the folders, and the name before the field
  std::string tail;  // after the field
  int32_t digits = 0;
  bool isSequence = false;
};

// Answers false with a message when the last component holds more than one
// frame field; a name without one is a single file (isSequence false).
bool ParseFramePattern(const std::string& name, FramePattern* pattern, std::string* message);
std::string FrameFileName(const FramePattern& pattern, int64_t frame);
// The frame a file name (the last component) stands for, when it is one that
// FrameFileName makes.
bool MatchFrameFileName(const FramePattern& pattern, const std::string& leaf, int64_t* frame);

// "1001-1100", "1001-1010,1020,1030-1040": frames ascending, each once; a
// list of more than `limit` is refused.
bool ParseFrameList(const std::string& text, std::vector<int64_t>* frames, std::string* message,
                    size_t limit = kMaxFrameCount);

// The frames whose files exist in the pattern's folder, ascending.
bool FindFrames(const FramePattern& pattern, std::vector<int64_t>* frames, std::string* message);
