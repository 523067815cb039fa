// The plug-in's transfer curve as the plug-in itself computes it: float
// samples go through its whole pass in a one-row 32-bit document.
#pragma once

#include <string>
#include <vector>

#include "host_descriptors.h"
#include "host/host_interface.h"

// The module to ask, and the data slot it keeps between runs, as an
// editor keeps it for each plug-in.
struct CurveProbe {
  PluginMainProc entry = nullptr;
  ModuleHandle module = nullptr;
  intptr_t dataSlot = 0;
};

// Converts float samples in place; `settings` without a direction, which
// `toLinear` gives. False, with the reason, when the pass fails.
bool ConvertFloatSamples(CurveProbe* probe, const Descriptor& settings, bool toLinear, std::vector<float>* samples,
                         std::string* error);

// The float sample that the plug-in reads as exactly this code value.
float SampleOfCode(int code);

struct CurveTable {
  std::vector<int> codes;        // 0, 95, 180, 470, 685, 1023
  std::vector<float> linear;     // log2lin of each
  double greyCode = 0;           // lin2log of linear 0.18, as a code value
};

bool ComputeCurveTable(CurveProbe* probe, const Descriptor& settings, CurveTable* table, std::string* error);
// "black 95, white 685, gamma 1": the settings the table was made at.
std::string DescribeCurveSettings(const Descriptor& settings);
std::string FormatCurveTable(const CurveTable& table, const Descriptor& settings);

// Enough points for a smooth picture: log2lin of every code 0..1023, and
// lin2log of linear 0..1.
struct CurveSamples {
  std::vector<float> codes, linearOfCodes;
  std::vector<float> linear, codesOfLinear;
};
bool ComputeCurveSamples(CurveProbe* probe, const Descriptor& settings, CurveSamples* samples, std::string* error);
