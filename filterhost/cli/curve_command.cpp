#include "curve_command.h"
#include "console_progress.h"

#include <cstdio>

#include "curve_plot.h"
#include "curve_table.h"
#include "module_loading.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "filterhost: %s\n", Shown(message).c_str());
  return 1;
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
  bool ok = ComputeCurveTable(&probe, options.settings, &table, &error) &&
            (options.plot.empty() || ComputeCurveSamples(&probe, options.settings, &samples, &error));
  UnloadPluginModule(&module);
  if (!ok) return Fail(error);
  std::fputs(FormatCurveTable(table, options.settings).c_str(), stdout);
  if (options.plot.empty()) return 0;
  if (!PlotCurve(samples, "Pellandre: " + DescribeCurveSettings(options.settings), options.plot, &error))
    return Fail(options.plot + ": " + error);
  std::printf("wrote %s\n", Shown(options.plot).c_str());
  return 0;
}
