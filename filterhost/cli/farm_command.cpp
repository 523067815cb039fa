#include "farm_command.h"

#include <chrono>
#include <map>
#include <unordered_map>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "batch_command.h"
#include "console_progress.h"
#include "external_program.h"
#include "frame_pattern.h"
#include "run_outcome.h"
#include "safe_files.h"

namespace {

// Slurm's tools as the user's PATH has them: the launcher names them in
// these variables, since a Windows program sees no Unix PATH.
const ExternalProgram kSbatch = {"sbatch", {"sbatch"}, "sbatch.exe", "FILTERHOST_SBATCH"};
const ExternalProgram kSqueue = {"squeue", {"squeue"}, "squeue.exe", "FILTERHOST_SQUEUE"};
const ExternalProgram kScancel = {"scancel", {"scancel"}, "scancel.exe", "FILTERHOST_SCANCEL"};
const ExternalProgram kScontrol = {"scontrol", {"scontrol"}, "scontrol.exe", "FILTERHOST_SCONTROL"};
// Any Unix program gives the Unix names a node sees: the shell is on every one.
const ExternalProgram kShell = {"sh", {"sh"}, "sh.exe", "FILTERHOST_SH"};

constexpr auto kPollEvery = std::chrono::seconds(2);
// squeue failing this many polls in a row: the controller is gone.
constexpr int kUnanswered = 30;
// After scancel, how long the tasks have to end and clear up: Slurm's own
// KillWait is 30 s by default.
constexpr auto kCancelGrace = std::chrono::seconds(90);

int Usage(const std::string& message) {
  std::fprintf(stderr, "filterhost: %s\n'filterhost help farm' lists the flags.\n", Shown(message).c_str());
  return 2;
}

std::string ReadText(const std::string& path) {
  std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Slurm reads % in a file name as a field of its own.
std::string SlurmLiteral(const std::string& name) {
  std::string literal;
  for (char c : name) literal += c == '%' ? std::string("%%") : std::string(1, c);
  return literal;
}

// Sleeps for one poll; false as soon as the run is cancelled.
bool PollPause() {
  const auto until = std::chrono::steady_clock::now() + kPollEvery;
  while (std::chrono::steady_clock::now() < until) {
    if (RunCancelled()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return !RunCancelled();
}

// Whether job `id` still has tasks: 1 queued or running, 0 ended, -1 no answer.
int Queued(const std::string& id) {
  ProgramRun run;
  std::string message;
  bool queued = false;
  if (!RunExternalProgram(kSqueue, {"--me", "--noconvert", "-o", "%F"}, &run, &message)) return -1;
  return JobInQueue(run.output, id, &queued) ? (queued ? 1 : 0) : -1;
}

// The wait for a job array, cut short by Ctrl-C: then the array is
// cancelled and its tasks are given the time to clear up their files.
int AwaitJob(const std::string& id) {
  int unanswered = 0;
  while (PollPause()) {
    const int state = Queued(id);
    if (state == 0) return 0;
    unanswered = state < 0 ? unanswered + 1 : 0;
    if (unanswered >= kUnanswered)
      return Fail("squeue gives no answer about job " + id + ": it may still run; see squeue --jobs " + id);
  }
  std::fprintf(stderr, "filterhost: cancelling job %s\n", id.c_str());
  ProgramRun run;
  std::string message;
  if (!RunExternalProgram(kScancel, {id}, &run, &message)) Fail(message);
  const auto until = std::chrono::steady_clock::now() + kCancelGrace;
  while (std::chrono::steady_clock::now() < until && Queued(id) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return Cancelled();
}

struct Farm {
  FramePattern in, out;           // as given, for this machine's checks
  FarmJob job;                    // as the nodes run it
  std::string launcher;           // scripts/filterhost, for the command to resubmit
  std::vector<int64_t> frames;    // all the frames asked for
  std::string logs, unixLogs;     // the tasks' log folder
};

// The command that submits `frames` again, with everything else as given.
std::string ResubmitLine(const Farm& farm, const CommandOptions& options, const std::vector<int64_t>& frames) {
  std::vector<std::string> words = {farm.launcher, "farm"};
  words.insert(words.end(), farm.job.applyFlags.begin(), farm.job.applyFlags.end());
  words.insert(words.end(), {"--frames", FrameListText(frames), "--chunk", std::to_string(options.chunk), "--jobs",
                             std::to_string(farm.job.jobs)});
  for (const std::string& option : options.sbatch) words.push_back("--sbatch=" + option);
  words.insert(words.end(), {"--wait", "--", farm.job.module, farm.job.in, farm.job.out});
  return ShellLine(words);
}

// After the job: 0 when every frame asked for is written, else 1 with each
// missing frame's reason from its task's log.
int CheckFrames(const Farm& farm, const CommandOptions& options, const std::string& id,
                const std::vector<std::vector<int64_t>>& chunks) {
  std::unordered_map<int64_t, size_t> taskOf;
  for (size_t t = 0; t < chunks.size(); ++t)
    for (int64_t frame : chunks[t]) taskOf[frame] = t;
  std::vector<int64_t> missing;
  std::map<size_t, std::string> logs;
  for (int64_t frame : farm.frames) {
    if (OutputDone(FrameFileName(farm.out, frame))) continue;
    missing.push_back(frame);
    const auto task = taskOf.find(frame);
    std::string reason = "it was written before this job, and is gone";
    if (task != taskOf.end()) {
      if (logs.count(task->second) == 0)
        logs[task->second] = ReadText(farm.logs + id + "_" + std::to_string(task->second) + ".log");
      reason = FrameFailureReason(logs[task->second], frame);
    }
    std::fprintf(stderr, "filterhost: frame %lld: %s\n", static_cast<long long>(frame), Shown(reason).c_str());
  }
  if (missing.empty()) {
    std::printf("job %s: all %zu frames written\n", id.c_str(), farm.frames.size());
    return 0;
  }
  std::fprintf(stderr, "filterhost: %zu of %zu frames are not written; logs in %s; to submit just those:\n",
               missing.size(), farm.frames.size(), Shown(farm.unixLogs).c_str());
  std::printf("%s\n", ResubmitLine(farm, options, missing).c_str());
  return 1;
}

int Submit(const Farm& farm, const CommandOptions& options, const std::vector<std::vector<int64_t>>& chunks,
           size_t frameCount) {
  std::string message;
  ProgramRun config;
  // A cluster's own limit, said before sbatch refuses it less helpfully.
  if (RunExternalProgram(kScontrol, {"show", "config"}, &config, &message)) {
    const int64_t limit = MaxArraySize(config.output);
    if (limit > 0 && static_cast<int64_t>(chunks.size()) > limit)
      return Fail(std::to_string(chunks.size()) + " tasks are more than this cluster's MaxArraySize of " +
                  std::to_string(limit) + ": give --chunk " +
                  std::to_string((static_cast<int64_t>(frameCount) + limit - 1) / limit) + " or more");
  }
  std::string script;
  if (!CreateUniqueFile(farm.logs, "array-", ".sh", &script, &message) ||
      !WriteWholeFile(script, ArrayScript(farm.job, chunks), &message))
    return Fail(message);
  std::string unixScript;
  if (!ExternalFileName(kShell, script, &unixScript, &message)) {
    RemoveFile(script);
    return Fail(message);
  }
  // The tasks start where farm was started, not in the folder of its own
  // that each program started from here runs in.
  std::string here;
  if (!ExternalFileName(kShell, ".", &here, &message)) {
    RemoveFile(script);
    return Fail(message);
  }
  std::vector<std::string> arguments = {
      "--parsable",
      "--chdir=" + here,
      "--array=0-" + std::to_string(chunks.size() - 1),
      "--cpus-per-task=" + std::to_string(farm.job.jobs),
      "--job-name=" + farm.job.out.substr(farm.job.out.find_last_of('/') + 1),
      "--output=" + SlurmLiteral(farm.unixLogs) + "%A_%a.log",
  };
  arguments.insert(arguments.end(), options.sbatch.begin(), options.sbatch.end());
  arguments.push_back(unixScript);
  if (RunCancelled()) {
    RemoveFile(script);
    return Cancelled();
  }
  ProgramRun run;
  std::string id;
  const bool started = RunExternalProgram(kSbatch, arguments, &run, &message);
  if (!started || !SubmittedJobId(run.output, &id)) {
    RemoveFile(script);
    return Fail(started ? "sbatch submitted nothing" : message);
  }
  // Kept under the job's name: what its tasks ran.
  if (!MoveFileOver(script, farm.logs + id + ".sh", &message)) RemoveFile(script);
  std::printf("submitted job %s: %zu tasks, %zu frames\n", id.c_str(), chunks.size(), frameCount);
  std::fflush(stdout);
  if (RunCancelled() || options.wait) {
    const int status = AwaitJob(id);
    if (status != 0) return status;
    return CheckFrames(farm, options, id, chunks);
  }
  return 0;
}

}  // namespace

int FarmCommand(const std::string& module, const std::string& in, const std::string& out, const CommandOptions& options) {
  Farm farm;
  std::string message;
  if (!ParseFramePattern(in, &farm.in, &message) || !ParseFramePattern(out, &farm.out, &message)) return Usage(message);
  if (!farm.in.isSequence || !farm.out.isSequence)
    return Usage("farm takes sequences: IN and OUT with a frame field, shot.####.dpx or shot.%04d.dpx");
  if (options.wait && options.listCommands) return Usage("--commands submits nothing to --wait for");
  if (options.haveFrames) {
    farm.frames = options.frames;
  } else if (!FindFrames(farm.in, &farm.frames, &message)) {
    return Fail(message);
  }
  if (farm.frames.empty()) return Fail("no frames of " + in + " on disk; give --frames LIST");

  const std::string outFolder = FolderOf(out);
  if (!outFolder.empty() && !IsFolder(outFolder))
    return Fail("the folder " + outFolder + " of " + out + " does not exist");
  const char* launcher = std::getenv("FILTERHOST_LAUNCHER");
  if (launcher == nullptr || *launcher != '/')
    return Fail("farm runs through scripts/filterhost, whose filterhost-node its tasks run on the nodes");
  farm.launcher = launcher;
  farm.job.nodeLauncher = FolderOf(farm.launcher) + "filterhost-node";
  farm.job.jobs = options.haveJobs ? options.jobs : kFarmJobs;
  farm.job.applyFlags = options.frameFlags;
  if (options.bandRows > 0) farm.job.applyFlags.insert(farm.job.applyFlags.end(), {"--band-rows", std::to_string(options.bandRows)});
  // Absolute, as every node finds them on the shared file system.
  if (!ExternalFileName(kShell, module, &farm.job.module, &message) ||
      !ExternalFileName(kShell, in, &farm.job.in, &message) || !ExternalFileName(kShell, out, &farm.job.out, &message))
    return Fail(message);

  std::vector<int64_t> unwritten;
  for (int64_t frame : farm.frames)
    if (!OutputDone(FrameFileName(farm.out, frame))) unwritten.push_back(frame);
  if (unwritten.size() < farm.frames.size())
    std::fprintf(stderr, "filterhost: %zu of %zu frames are written already and left alone\n",
                 farm.frames.size() - unwritten.size(), farm.frames.size());
  const std::vector<std::vector<int64_t>> chunks = FrameChunks(unwritten, static_cast<size_t>(options.chunk));
  if (options.listCommands) {
    for (const auto& chunk : chunks) std::printf("%s\n", ShellLine(TaskCommand(farm.job, FrameListText(chunk))).c_str());
    return 0;
  }
  if (chunks.empty()) {
    std::printf("all %zu frames are written: nothing to submit\n", farm.frames.size());
    return 0;
  }

  farm.logs = outFolder + "farm-logs/";
  const auto logs = std::filesystem::u8path(farm.logs);
  std::error_code error;
  const bool made = std::filesystem::create_directory(logs, error);
  if (error) return Fail("cannot make the tasks' log folder " + farm.logs + ": " + error.message());
  int status = 1;
  if (ExternalFileName(kShell, farm.logs + "x", &farm.unixLogs, &message)) {
    farm.unixLogs.pop_back();
    status = Submit(farm, options, chunks, unwritten.size());
  } else {
    Fail(message);
  }
  // A submission that never happened leaves no empty folder behind.
  if (made && std::filesystem::is_empty(logs, error)) std::filesystem::remove(logs, error);
  return status;
}
