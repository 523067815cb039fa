// A sequence as a farm's work: chunks of frames, one `apply` command each,
// a Slurm job array that runs them, and what Slurm and the tasks' logs say
// afterwards. Portable text work only: farm_command.cpp runs the programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t kFarmChunk = 10;  // frames per task
constexpr int32_t kFarmJobs = 4;    // cores per task

// What every task runs, but for its frames. Paths are absolute Unix names,
// as a node sees them on the shared file system.
struct FarmJob {
  std::string nodeLauncher;  // scripts/filterhost-node
  std::string module, in, out;
  int32_t jobs = kFarmJobs;
  std::vector<std::string> applyFlags;  // apply's flags as given, for every frame
};

// The frames in order, `size` to a chunk, the last one shorter.
std::vector<std::vector<int64_t>> FrameChunks(const std::vector<int64_t>& frames, size_t size);

// Ascending frames as the shortest --frames list this side of steps:
// "1001-1005,1007,1009-1013x2". ParseFrameList reads it back as they were.
std::string FrameListText(const std::vector<int64_t>& frames);

// A word as sh reads it back, quoted where it needs to be.
std::string ShellQuoted(const std::string& word);
std::string ShellLine(const std::vector<std::string>& words);

// The command of one chunk, as words: `apply` on its frames, skipping
// frames already written, so that a retried task picks up where it stopped.
std::vector<std::string> TaskCommand(const FarmJob& job, const std::string& frames);

// The batch script of a job array whose task T runs chunk T's command.
std::string ArrayScript(const FarmJob& job, const std::vector<std::vector<int64_t>>& chunks);

// The job's id from `sbatch --parsable` ("123" or "123;cluster"); false when
// it printed none, having failed.
bool SubmittedJobId(const std::string& output, std::string* id);

// From `squeue --me -o %F`: whether the job still has tasks queued or
// running. False when the output is not squeue's table (it could not reach
// the controller).
bool JobInQueue(const std::string& output, const std::string& id, bool* queued);

// MaxArraySize from `scontrol show config`; 0 when it does not say.
int64_t MaxArraySize(const std::string& config);

// Why a task's log says the frame was not written: apply's line about it,
// else the log's last error (a time limit, a cancel), else its last line.
std::string FrameFailureReason(const std::string& log, int64_t frame);
