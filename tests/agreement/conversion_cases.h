// The conversions that both builds must agree on, to the bit: every 8-bit
// and 16-bit input and a fixed million floats, both directions, at a few
// settings; kept as named sections of stored samples, written to and read
// from a plain binary file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/convert_tile.h"

struct CurveSettings {
  const char* name;
  uint16_t blackPoint;
  uint16_t whitePoint;
  float gamma;
};

// The defaults first.
extern const CurveSettings kAgreementSettings[4];

// Every sample value of the depth (for 16 bits, 0..65535, beyond the 32768
// full scale too), as raw bytes; for 32 bits the float set below.
std::vector<uint8_t> AllSampleInputs(int32_t depth);
// Infinities, NaN, zeros, subnormals and the neighbours of 0 and 1, then a
// million values spread over [-1, 16] by a fixed generator.
std::vector<float> FloatInputs();

struct ResultSection {
  std::string name;
  int32_t elementSize;  // bytes: 1, 2, 4 (float) or 8 (double)
  bool stored;          // samples as ConvertSamples stores them; else raw library results
  std::vector<uint8_t> bytes;
};

// Converts `inputs` (raw sample bytes of `depth`) with `curve`.
std::vector<uint8_t> ConvertAll(const CurveConstants& curve, int32_t depth, bool logToLinear,
                                std::vector<uint8_t> inputs);

// Stored samples for every depth, direction and setting above; with `raw`,
// also the bare pow and log10 results over typical arguments of the curve,
// to show how far the libraries differ before narrowing.
std::vector<ResultSection> ComputeAgreementResults(bool raw);

bool WriteResultFile(const std::string& path, const std::vector<ResultSection>& sections);
bool ReadResultFile(const std::string& path, std::vector<ResultSection>* sections,
                    std::string* error);

struct SectionComparison {
  std::string name;
  bool stored;
  int64_t elements;
  int64_t differing;      // bits differ, NaNs aside
  int64_t nanBitsOnly;    // both NaN, with different sign or payload
  std::string firstDifference;  // index and both values, when any differ
};

// Matches sections by name; a section missing on either side is reported
// through `error`.
std::vector<SectionComparison> CompareResults(const std::vector<ResultSection>& ours,
                                              const std::vector<ResultSection>& theirs,
                                              std::string* error);
