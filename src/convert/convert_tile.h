// The Cineon log/linear transfer over one rectangle of interleaved RGB
// samples, converted in place.
#pragma once

#include <cstdint>

#include "entry/instance_state.h"

// Converts bottom - top rows of 3 x (right - left) samples each, the first
// at `samples`, consecutive rows `rowBytes` apart (the rectangle's position
// is not used). Direction and curve come from the state's settings, the
// sample format from its host record's depth; any depth but 8, 16 and 32
// leaves the samples as they are. Bytes between rows are never touched.
// `pass`, when given, keeps the results of a pass's 16-bit samples from one
// call to the next: a pass's tiles share most of their values.
struct PassResults;
void ConvertTile(const InstanceState* state, void* samples, VRect area, int32_t rowBytes,
                 PassResults* pass = nullptr);
// Null when there is no memory for it: the tiles then convert without.
PassResults* NewPassResults();
void FreePassResults(PassResults* results);

// A sample's code value is the sample times its depth's scale: full scale
// is code 1023. filterhost counts clipped samples with these same scales.
constexpr float kCodeScale8 = 4.01176453f;     // 1023 / 255, rounded
constexpr float kCodeScale16 = 0.0312194824f;  // 1023 / 32768, exact
constexpr float kCodeScale32 = 1023.0f;

// The pieces ConvertTile is made of, for the tests and benchmarks.

// What the curve needs of the settings, worked out once per call.
struct CurveConstants {
  float white;          // W
  float gain;           // G
  float offset;         // O
  double inverseGamma;  // r = 1 / gamma, divided in single precision
  double gamma;
  // pow(v, 1.0) is v for every v, so these calls may be left out.
  bool skipInverseGammaPow;
  bool skipGammaPow;
};

CurveConstants ComputeCurveConstants(uint16_t blackPoint, uint16_t whitePoint, float gamma);

// Converts `count` consecutive samples of one depth (8, 16 or 32) in place.
void ConvertSamples(const CurveConstants* curve, int32_t depth, bool logToLinear, void* samples,
                    int64_t count);
