// The plug-in's log2lin as 1D LUT files and an OpenColorIO config, so that
// other applications show and convert the same numbers.
#pragma once

#include <string>
#include <vector>

#include "curve_table.h"

constexpr int kLutEntries = 1024;  // one per 10-bit code, on a domain of 0..1 (code/1023)

enum LutFormat { lutSpi1d, lutCube, lutClf };
// By OUT's extension: .spi1d, .cube or .clf; false for any other.
bool LutFormatOf(const std::string& path, LutFormat* format);

// log2lin of every code as the module computes it.
bool ComputeLutValues(CurveProbe* probe, const Descriptor& settings, std::vector<float>* linear, std::string* error);
// The file's text: each value at full float precision, `description` in
// the format's comment or description.
std::string FormatLut(LutFormat format, const std::vector<float>& linear, const std::string& description);

// lin2log as a LUT on the half-float domain: an entry for each of the 65536
// halves, in the order of their bits, as code/1023. OpenColorIO's own
// inverse of the log2lin LUT is an approximation, off by up to 0.02 code;
// the halves lie as densely as a log curve needs, and linear interpolation
// between them stays within 0.0001 code. Where the plug-in's lin2log has no
// finite answer (below its black level, NaN) an entry takes its nearest
// finite neighbour's.
bool ComputeInverseHalfValues(CurveProbe* probe, const Descriptor& settings, std::vector<float>* codes,
                              std::string* error);
// A Common LUT Format file of that LUT.
std::string FormatHalfDomainClf(const std::vector<float>& codes, const std::string& description);

// DIR/config.ocio: colorspaces linear (the scene_linear and default roles)
// and cineon_log, log to linear through `lutFile` and linear to log
// through `inverseFile` (both beside it), and a display with a raw view.
std::string FormatOcioConfig(const std::string& lutFile, const std::string& inverseFile, const std::string& description);
