#include "apply_command.h"

#include <cstdio>
#include <string>
#include <thread>

#include "batch_command.h"
#include "console_progress.h"
#include "io_client.h"
#include "row_ranges.h"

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
  // A sequence's files are its workers' to read: their run takes the launcher's filterhost-io.
  if (plan.kind != batchFrames) PrepareIo();
  if (plan.kind == batchNone) return ApplyHere(args);
  return RunBatch(args, plan);
}
