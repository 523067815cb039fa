// The curve drawn by gnuplot (Debian's gnuplot-nox) into a PNG.
#pragma once

#include <string>

#include "curve_table.h"

// Three panels: log2lin, log2lin on a log axis, lin2log. `title` names the
// settings. OUT is replaced only by a complete picture.
bool PlotCurve(const CurveSamples& samples, const std::string& title, const std::string& png, std::string* message);

// The gnuplot script that draws them, the points inline.
std::string CurvePlotScript(const CurveSamples& samples, const std::string& title);
