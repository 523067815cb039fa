#include "apply_command.h"

#include <cstdio>
#include <string>
#include <thread>

#include "batch_command.h"
#include "console_progress.h"
#include "frame_conversion.h"
#include "io_client.h"
#include "module_loading.h"
#include "row_ranges.h"
#include "run_outcome.h"

namespace {

int Fail(const std::string& message) {
  EndProgress();
  std::fprintf(stderr, "filterhost: %s\n", Shown(message).c_str());
  return 1;
}

// One file, converted in this process.
int Apply(const ApplyArgs& a) {
  LoadedModule module;
  std::string error = LoadPluginModule(a.module, &module);
  if (!error.empty()) return Fail(error);
  std::string recorded;
  FrameOutcome outcome = ConvertFrameFile(module, a.module, a.options, a.in, a.out, true, &recorded, &error);
  UnloadPluginModule(&module);
  // A Ctrl-C, or Cancel in the plug-in's dialog. One after OUT is in place
  // comes too late: the run is done.
  if (outcome == frameCancelled) return Cancelled();
  if (outcome != frameDone) return Fail(error);
  std::printf("wrote %s\n", Shown(a.out).c_str());
  if (!recorded.empty()) std::printf("recorded: %s\n", recorded.c_str());
  return 0;
}

}  // namespace

int ApplyCommand(const std::string& module, const std::string& in, const std::string& out,
                 const CommandOptions& options) {
  ApplyArgs args{module, in, out, options};
  BatchPlan plan;
  std::string error;
  int status = PlanBatch(args, &plan, &error);
  if (status < 0) return 0;  // nothing left to do
  if (status != 0) {
    std::fprintf(stderr, "filterhost: %s\n", Shown(error).c_str());
    return status;
  }
  // --jobs N keeps the run to N cores: this process's own threads (one
  // image read and written while the workers wait) number N.
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores > 0 && static_cast<unsigned>(plan.jobs) < cores) {
    SetIoThreads(plan.jobs);
    LimitRowThreads(static_cast<unsigned>(plan.jobs));
  }
  // A sequence's files are its workers' to read.
  if (plan.kind != batchFrames) PrepareIo();
  if (plan.kind == batchNone) return Apply(args);
  return RunBatch(args, plan);
}
