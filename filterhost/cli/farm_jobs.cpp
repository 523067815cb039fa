/*
 * Builds the shell text of a farm run and reads back what Slurm's tools and the task logs say,
 * keeping no state between calls. A chunk's index ties the parts together: it is the array task's
 * number and the label in the script's case, whose branches only set the frames for one shared
 * command line. The readers of Slurm's output return false or 0 for text they do not recognise, so
 * a caller can tell that from an answer.
 */
#include "farm_jobs.h"

#include <algorithm>
#include <sstream>

// The size must be above zero, or the loop would not advance. With 25 frames and size 10 the
// chunks hold 10, 10 and 5; no frames give no chunks.
std::vector<std::vector<int64_t>> FrameChunks(const std::vector<int64_t>& frames, size_t size) {
  std::vector<std::vector<int64_t>> chunks;
  for (size_t at = 0; at < frames.size(); at += size)
    chunks.emplace_back(frames.begin() + at, frames.begin() + std::min(frames.size(), at + size));
  return chunks;
}

std::string FrameListText(const std::vector<int64_t>& frames) {
  std::string text;
  // Each pass takes the longest run whose gaps equal its first gap. From 1001, 1002, 1003, 1005,
  // 1007, 1009 the first run stops at 1003, as the next gap is 2, and the text becomes
  // 1001-1003,1005-1009x2.
  for (size_t i = 0; i < frames.size();) {
    size_t end = i + 1;
    const int64_t step = end < frames.size() ? frames[end] - frames[i] : 1;
    while (end < frames.size() && frames[end] - frames[end - 1] == step) ++end;
    // Two frames a step apart read better as two numbers.
    if (step > 1 && end - i < 3) end = i + 1;
    if (!text.empty()) text += ',';
    text += std::to_string(frames[i]);
    if (end - i > 1) {
      text += '-' + std::to_string(frames[end - 1]);
      if (step > 1) text += 'x' + std::to_string(step);
    }
    i = end;
  }
  return text;
}

// Only characters on the plain list go unquoted. An empty word becomes a pair of quotes, since it
// would otherwise vanish from the command.
std::string ShellQuoted(const std::string& word) {
  bool plain = !word.empty();
  for (char c : word)
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string("_-./,:=+@%").find(c) != std::string::npos);
  if (plain) return word;
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
  // quote added, and the quoting opened again.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ShellLine(const std::vector<std::string>& words) {
  std::string line;
  // A quoted word is never empty, so the line is empty only before the first word.
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + ShellQuoted(word);
  return line;
}

namespace {

// Where the frames stand among TaskCommand's words.
size_t FramesWord(const FarmJob& job) { return 3 + job.applyFlags.size(); }

}  // namespace

std::vector<std::string> TaskCommand(const FarmJob& job, const std::string& frames) {
  std::vector<std::string> words = {job.nodeLauncher, "apply"};
  // FramesWord counts on this order: launcher, apply, the flags, --frames, then the list. With two
  // flag words the list is word 5. Change both together.
  words.insert(words.end(), job.applyFlags.begin(), job.applyFlags.end());
  words.insert(words.end(), {"--frames", frames, "--jobs", std::to_string(job.jobs), "--skip-existing", "--",
                             job.module, job.in, job.out});
  return words;
}

std::string ArrayScript(const FarmJob& job, const std::vector<std::vector<int64_t>>& chunks) {
  std::string script =
      "#!/bin/sh\n"
      "# Written by filterhost farm: task T of this job array converts chunk T.\n"
      "case \"$SLURM_ARRAY_TASK_ID\" in\n";
  // The list holds only digits, commas, minus signs and x, so it needs no quoting here.
  for (size_t t = 0; t < chunks.size(); ++t)
    script += "  " + std::to_string(t) + ") frames=" + FrameListText(chunks[t]) + " ;;\n";
  // Stops a task that has no chunk before the command could run with an empty frame list.
  script += "  *) echo \"filterhost farm: this job array has no task $SLURM_ARRAY_TASK_ID\" >&2; exit 2 ;;\nesac\n";
  std::vector<std::string> words = TaskCommand(job, "");
  // With exec the command takes the shell's place, so Slurm's signals and the exit status are its
  // own.
  std::string line = "exec";
  // The frames word stays out of ShellQuoted, whose single quotes would keep the shell from
  // expanding the variable.
  for (size_t i = 0; i < words.size(); ++i) line += " " + (i == FramesWord(job) ? "\"$frames\"" : ShellQuoted(words[i]));
  return script + line + "\n";
}

bool SubmittedJobId(const std::string& output, std::string* id) {
  const size_t end = output.find_first_of(";\r\n");
  const std::string first = output.substr(0, end);
  // Anything but digits in the first field, such as an error text, is refused, and id is left
  // untouched.
  if (first.empty() || first.size() > 18 || first.find_first_not_of("0123456789") != std::string::npos) return false;
  *id = first;
  return true;
}

bool JobInQueue(const std::string& output, const std::string& id, bool* queued) {
  std::istringstream lines(output);
  std::string line;
  // The heading tells an empty queue, where the job has ended, from a squeue that gave no table.
  if (!std::getline(lines, line) || line.rfind("ARRAY_JOB_ID", 0) != 0) return false;
  *queued = false;
  while (std::getline(lines, line)) {
    line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    // Whole lines are compared, once padding is stripped, so job 123 is not found in 1234.
    if (line == id) *queued = true;
  }
  return true;
}

int64_t MaxArraySize(const std::string& config) {
  std::istringstream lines(config);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("MaxArraySize", 0) != 0) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return 0;
    const size_t digits = line.find_first_of("0123456789", equals);
    // At most 18 characters are converted, which always fits 64 bits; stoll stops at the first
    // that is not a digit.
    return digits == std::string::npos ? 0 : std::stoll(line.substr(digits, 18));
  }
  return 0;
}

std::string FrameFailureReason(const std::string& log, int64_t frame) {
  // The closing colon keeps frame 100 from matching a line about frame 1001.
  const std::string named = "filterhost: frame " + std::to_string(frame) + ": ";
  std::istringstream lines(log);
  std::string line, lastError, last;
  while (std::getline(lines, line)) {
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (line.rfind(named, 0) == 0) return line.substr(named.size());
    if (line.empty()) continue;
    // Overwritten line by line, like lastError, so the latest one stands at the end, while a line
    // naming the frame returns at once.
    last = line;
    if (line.find("error") != std::string::npos || line.find("CANCELLED") != std::string::npos ||
        line.rfind("filterhost: ", 0) == 0)
      lastError = line;
  }
  if (!lastError.empty()) return lastError;
  return last.empty() ? "its task's log says nothing" : last;
}
