/*
 * Carries out two commands that ask a loaded plug-in module for its own curve and write out what
 * it answers: one prints a table and can add a plot and a LUT, the other fills a folder with two
 * LUTs and a config that names them. Both load the module, compute everything into memory, unload
 * it and only then write, so a failed computation leaves no output. Errors travel up as text and
 * end in Fail, whose result the command returns.
 */
#include "curve_command.h"
#include "console_progress.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "curve_lut.h"
#include "curve_plot.h"
#include "curve_table.h"
#include "module_loading.h"
#include "run_outcome.h"
#include "safe_files.h"

namespace {

// Made under a temporary name and moved over `path` once whole.
bool WriteTextFile(const std::string& path, const std::string& text, std::string* message) {
  // Stops at the first step that fails, so Commit is reached only after the whole text went in.
  FileReplacement file;
  return file.Begin(path, message) && file.WriteAt(0, text.data(), text.size(), message) && file.Commit(message);
}

// What the files say of themselves: the settings, and the module that made them.
std::string LutDescription(const std::string& module, const Descriptor& settings) {
  const std::string version = ModuleVersion(module);
  // Either separator ends the folder part, so plugins/a.8bf and plugins\a.8bf both give a.8bf, and
  // a bare name is used whole.
  const size_t slash = module.find_last_of("\\/");
  return "Pellandre log2lin at " + DescribeCurveSettings(settings) + ", computed by " +
         (slash == std::string::npos ? module : module.substr(slash + 1)) +
         (version.empty() ? std::string() : " " + version);
}

// log2lin of every code, and lin2log of every half.
bool ComputeLuts(const std::string& path, const Descriptor& settings, std::vector<float>* linear,
                 std::vector<float>* inverse, std::string* error) {
  LoadedModule module;
  *error = LoadPluginModule(path, &module);
  if (!error->empty()) return false;
  CurveProbe probe;
  probe.entry = module.entry;
  probe.module = module.library;
  // Kept in ok rather than returned at once, so that the module is unloaded after a failure too.
  const bool ok = ComputeLutValues(&probe, settings, linear, error) &&
                  ComputeInverseHalfValues(&probe, settings, inverse, error);
  UnloadPluginModule(&module);
  return ok;
}

}  // namespace

int CurveCommand(const std::string& path, const CommandOptions& options) {
  LoadedModule module;
  std::string error = LoadPluginModule(path, &module);
  if (!error.empty()) return Fail(error);
  CurveProbe probe;
  probe.entry = module.entry;
  probe.module = module.library;
  CurveTable table;
  CurveSamples samples;
  std::vector<float> linear;
  // Plot samples and LUT values are computed only when their file was asked for, and all of it
  // before the unload, since probe calls through the module's entry.
  bool ok = ComputeCurveTable(&probe, options.settings, &table, &error) &&
            (options.plot.empty() || ComputeCurveSamples(&probe, options.settings, &samples, &error)) &&
            (options.lut.empty() || ComputeLutValues(&probe, options.settings, &linear, &error));
  UnloadPluginModule(&module);
  if (!ok) return Fail(error);
  std::fputs(FormatCurveTable(table, options.settings).c_str(), stdout);
  if (!options.plot.empty()) {
    if (!PlotCurve(samples, "Pellandre: " + DescribeCurveSettings(options.settings), options.plot, &error))
      return Fail(options.plot + ": " + error);
    std::printf("wrote %s\n", Shown(options.plot).c_str());
  }
  if (options.lut.empty()) return 0;
  LutFormat format = lutSpi1d;
  // linear is filled by now, because it was computed under the same test of options.lut.
  if (!LutFormatOf(options.lut, &format) ||
      !WriteTextFile(options.lut, FormatLut(format, linear, LutDescription(path, options.settings)), &error))
    return Fail(options.lut + ": " + error);
  std::printf("wrote %s\n", Shown(options.lut).c_str());
  return 0;
}

int OcioCommand(const std::string& path, const std::string& folder, const CommandOptions& options) {
  std::string error;
  std::vector<float> linear, inverse;
  if (!ComputeLuts(path, options.settings, &linear, &inverse, &error)) return Fail(error);
  // "out" becomes "out/", "out/" stays, and an empty folder stays empty, so the files land in the
  // current one.
  const std::string base = folder.empty() || folder.back() == '/' || folder.back() == '\\' ? folder : folder + "/";
  const std::string lut = "cineon_log_to_linear.spi1d", back = "linear_to_cineon_log.clf";
  // A config's folder of its own, made when it is not there yet.
  std::error_code made;
  std::filesystem::create_directories(std::filesystem::u8path(folder.empty() ? std::string(".") : folder), made);
  if (made) return Fail(folder + ": cannot make the folder: " + made.message());
  const std::string description = LutDescription(path, options.settings);
  // The LUTs first: a config is never there without what it names.
  if (!WriteTextFile(base + lut, FormatLut(lutSpi1d, linear, description), &error))
    return Fail(base + lut + ": " + error);
  if (!WriteTextFile(base + back, FormatHalfDomainClf(inverse, description), &error))
    return Fail(base + back + ": " + error);
  // The LUTs are named without their folder, which the config's search path of "." resolves, so
  // the three files can be moved together.
  if (!WriteTextFile(base + "config.ocio", FormatOcioConfig(lut, back, description), &error))
    return Fail(base + "config.ocio: " + error);
  std::printf("wrote %s, with %s and %s\n", Shown(base + "config.ocio").c_str(), lut.c_str(), back.c_str());
  std::printf("use it with OCIO=%s, or copy the colorspace cineon_log into a config of your own with both LUTs "
              "beside it\n", Shown(base + "config.ocio").c_str());
  return 0;
}
