/*
 * Turns sampled curves into a gnuplot script with its points inline, has gnuplot draw it, and
 * stores the PNG that comes back on standard output. The script passes through a temporary file,
 * which exists only for the length of the run. The destination is touched last, after the exit
 * code and the picture's first bytes are checked, so a failed drawing leaves an earlier picture as
 * it was.
 */
#include "curve_plot.h"

#include <cmath>
#include <cstdio>

#include "external_program.h"
#include "safe_files.h"

namespace {

const ExternalProgram kGnuplot = {"gnuplot", {"gnuplot"}, "gnuplot.exe", "FILTERHOST_GNUPLOT"};

// gnuplot's own missing-value mark: a degenerate curve's NaN and infinity
// points leave gaps instead of ending the plot.
void AppendPoints(const std::vector<float>& x, const std::vector<float>& y, const char* name, std::string* script) {
  *script += std::string("$") + name + " << EOD\n";
  char line[64];
  // The shorter vector sets the count, so no x goes out without its y. Nine significant digits are
  // enough to read any float back exactly.
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (std::isfinite(y[i])) std::snprintf(line, sizeof line, "%.9g %.9g\n", x[i], y[i]);
    else std::snprintf(line, sizeof line, "%.9g ?\n", x[i]);
    *script += line;
  }
  *script += "EOD\n";
}

// A gnuplot string in single quotes, where only a doubled quote is special.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Output shorter than the eight signature bytes, or none at all, compares unequal and is refused.
bool IsPng(const std::string& bytes) { return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0; }

}  // namespace

std::string CurvePlotScript(const CurveSamples& samples, const std::string& title) {
  // The missing mark and both datablocks have to stand before the plot commands that use them. On
  // the log axis 1/0 is gnuplot's undefined value, which drops points at or below zero.
  std::string script = "set datafile missing '?'\n";
  AppendPoints(samples.codes, samples.linearOfCodes, "log2lin", &script);
  AppendPoints(samples.linear, samples.codesOfLinear, "lin2log", &script);
  // No `set output`: the picture goes to standard output.
  script +=
      "set terminal pngcairo size 1200,400 font 'sans,9'\n"
      "set multiplot layout 1,3 title " + Quoted(title) + "\n"
      "set grid\n"
      "set key off\n"
      "set title 'log2lin: code value to linear'\n"
      "set xlabel 'Cineon code value'\n"
      "set ylabel 'linear light'\n"
      "set xrange [0:1023]\n"
      "plot $log2lin using 1:2 with lines lw 2 lc rgb '#1f5fa8'\n"
      "set title 'log2lin, linear on a log axis'\n"
      "set logscale y\n"
      "set format y '%g'\n"
      "plot $log2lin using 1:($2 > 0 ? $2 : 1/0) with lines lw 2 lc rgb '#1f5fa8'\n"
      "unset logscale y\n"
      "set title 'lin2log: linear to code value'\n"
      "set xlabel 'linear light'\n"
      "set ylabel 'Cineon code value'\n"
      "set xrange [0:1]\n"
      "plot $lin2log using 1:2 with lines lw 2 lc rgb '#b8461b'\n"
      "unset multiplot\n";
  return script;
}

bool PlotCurve(const CurveSamples& samples, const std::string& title, const std::string& png, std::string* message) {
  std::string scriptPath, scriptName;
  if (!CreateUniqueFile(TemporaryFolder(), "filterhost-plot-", ".gp", &scriptPath, message)) return false;
  ProgramRun run;
  // The chain stops at the first step that fails, so the message is that step's.
  bool ran = WriteWholeFile(scriptPath, CurvePlotScript(samples, title), message) &&
             ExternalFileName(kGnuplot, scriptPath, &scriptName, message) &&
             RunExternalProgram(kGnuplot, {scriptName}, &run, message);
  // Removed before the outcome is looked at, so that no return below leaves it behind.
  std::remove(scriptPath.c_str());
  if (!ran) return false;
  // The exit code is not known for every run, so the signature is checked even when there is no
  // code to go by.
  if ((run.exitKnown && run.exitCode != 0) || !IsPng(run.output)) {
    *message = "gnuplot drew no picture" + (run.messages.empty() ? std::string() : ": " + run.messages);
    return false;
  }
  return ReplaceFileContents(png, run.output, message);
}
