// A farm's chunks, the commands and job array that run them, and what is
// read back from Slurm and the tasks' logs. Commands are run by a real sh.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "farm_jobs.h"
#include "frame_pattern.h"
#include "scratch_folder.h"

namespace {

// A step of one makes a range from two frames on, but a wider step needs three: 1,3 stays a list
// while 1,3,5,7 becomes 1-7x2. A frame belongs to one run only, so after 1001-1003 the next run
// starts at 1005.
TEST(FarmJobs, FrameListsReadBackAsTheFramesTheyWere) {
  struct Case {
    std::vector<int64_t> frames;
    std::string text;
  } cases[] = {
      {{1001}, "1001"},
      {{1001, 1002}, "1001-1002"},
      {{1001, 1002, 1003, 1004, 1005}, "1001-1005"},
      {{1, 3}, "1,3"},
      {{1, 3, 5, 7}, "1-7x2"},
      {{1001, 1002, 1003, 1005, 1007, 1009}, "1001-1003,1005-1009x2"},
      {{10, 20, 21, 22, 40}, "10,20-22,40"},
      {{0, 999999999}, "0,999999999"},
      {{5, 6, 8, 10, 13}, "5-6,8,10,13"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameListText(c.frames), c.text);
    std::vector<int64_t> back;
    std::string message;
    ASSERT_TRUE(ParseFrameList(FrameListText(c.frames), &back, &message)) << c.text << ": " << message;
    EXPECT_EQ(back, c.frames) << c.text;
  }
}

// Only the last chunk may be short: 24 frames by 5 give four chunks of 5 and one of 4. Joining the
// chunks again shows that no frame is lost, repeated or moved.
TEST(FarmJobs, ChunksKeepEveryFrameInOrder) {
  std::vector<int64_t> frames;
  for (int64_t f = 1001; f <= 1024; ++f) frames.push_back(f);
  struct Case {
    size_t size;
    std::vector<size_t> lengths;
  } cases[] = {{5, {5, 5, 5, 5, 4}}, {24, {24}}, {100, {24}}, {1, std::vector<size_t>(24, 1)}, {12, {12, 12}}};
  for (const Case& c : cases) {
    const auto chunks = FrameChunks(frames, c.size);
    std::vector<size_t> lengths;
    std::vector<int64_t> joined;
    for (const auto& chunk : chunks) {
      lengths.push_back(chunk.size());
      joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(lengths, c.lengths) << c.size;
    EXPECT_EQ(joined, frames) << c.size;
  }
  // No frames give no chunks, rather than one empty chunk that would become a task.
  EXPECT_TRUE(FrameChunks({}, 5).empty());
}

// What sh makes of a line or script: each argument the program got, one a line.
struct FarmShellTest : ScratchFolderTest {
  std::string printer;
  void SetUp() override {
    ScratchFolderTest::SetUp();
    // The space in the name means the program's own path needs quoting as well.
    printer = Path("print args");
    // The brackets make an empty argument show as [] and keep a newline inside an argument apart
    // from the one that ends it.
    Put("print args", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
    std::system(("chmod +x '" + printer + "'").c_str());
  }
  // Collects standard output only; a caller that wants errors adds 2>&1. The status is what pclose
  // returns, a wait status rather than a plain exit code, so callers only compare it with 0. It is
  // left unset if the pipe cannot be opened.
  std::string Run(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    *status = pclose(pipe);
    return output;
  }
  // Skips the first word, the program itself, which "$@" does not include: {printer, "a", ""}
  // gives [a] and [] on two lines.
  static std::string Expected(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 1; i < words.size(); ++i) text += "[" + words[i] + "]\n";
    return text;
  }
};

// Words that sh would expand, split, glob or drop if they were left bare, with the empty word and
// a newline among them.
const std::vector<std::string> kHostileWords = {
    "plain", "two words", "it's", "\"quoted\"", "$HOME", "`id`", "$(id)", "back\\slash", "a;b", "a|b&c", "new\nline",
    "shot.####.dpx", "shot.%04d.dpx", "*", "~", "-x", "", "é ü 日本", "tab\there", "!bang", "{a,b}", "#hash"};

TEST_F(FarmShellTest, QuotedWordsReachTheProgramAsTheyWere) {
  std::vector<std::string> words = {printer};
  words.insert(words.end(), kHostileWords.begin(), kHostileWords.end());
  int status = -1;
  const std::string output = Run(ShellLine(words), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, Expected(words));
  for (const char* plain : {"1001-1005", "/abs/path/file.exr", "--jobs", "a=b", "x@y:z"})
    EXPECT_EQ(ShellQuoted(plain), plain) << "left bare where sh would read it so";
}

// The printer stands in as the launcher, so a task prints the arguments it would have run with.
// The script, TaskCommand and ShellLine must all agree on them.
TEST_F(FarmShellTest, EachTaskOfTheArrayRunsItsChunksCommand) {
  FarmJob job;
  job.nodeLauncher = printer;
  job.module = Path("it's a module.8bf");
  job.in = Path("plate $1/shot.####.dpx");
  job.out = Path("lin `x`/shot.%04d.exr");
  job.jobs = 3;
  job.applyFlags = {"--gamma", "1.3", "--rect", "0,0,4,4"};
  const std::vector<std::vector<int64_t>> chunks = {{1001, 1002, 1003}, {1004, 1006}, {1007}};
  Put("array.sh", ArrayScript(job, chunks));
  for (size_t t = 0; t < chunks.size(); ++t) {
    int status = -1;
    // Sets the variable Slurm gives each array task; tasks count from 0, as the chunks do.
    const std::string output =
        Run("SLURM_ARRAY_TASK_ID=" + std::to_string(t) + " sh " + ShellQuoted(Path("array.sh")), &status);
    const std::vector<std::string> words = TaskCommand(job, FrameListText(chunks[t]));
    EXPECT_EQ(status, 0) << t;
    EXPECT_EQ(output, Expected(words)) << "task " << t;
    int lineStatus = -1;
    EXPECT_EQ(Run(ShellLine(words), &lineStatus), output) << "its --commands line, task " << t;
  }
  const std::vector<std::string> first = TaskCommand(job, "1001-1003");
  EXPECT_EQ(first, (std::vector<std::string>{printer, "apply", "--gamma", "1.3", "--rect", "0,0,4,4", "--frames",
                                             "1001-1003", "--jobs", "3", "--skip-existing", "--", job.module, job.in,
                                             job.out}));
  // Three chunks make tasks 0 to 2, so 3 is the first number with no command. It has to fail aloud
  // rather than end as if its frames were done.
  int status = 0;
  EXPECT_EQ(Run("SLURM_ARRAY_TASK_ID=3 sh " + ShellQuoted(Path("array.sh")) + " 2>&1", &status),
            "filterhost farm: this job array has no task 3\n");
  EXPECT_NE(status, 0);
}

TEST(FarmJobs, WhatSlurmSays) {
  std::string id;
  // The id is the text before the newline or the semicolon that precedes a cluster name. It must
  // be all digits, so 12a is refused rather than read as 12.
  EXPECT_TRUE(SubmittedJobId("4242\n", &id));
  EXPECT_EQ(id, "4242");
  EXPECT_TRUE(SubmittedJobId("77;render-cluster\n", &id));
  EXPECT_EQ(id, "77");
  for (const char* failed : {"", "\n", "sbatch: error: Batch job submission failed\n", "12a\n", "-1\n"})
    EXPECT_FALSE(SubmittedJobId(failed, &id)) << failed;

  // The heading is what shows that Slurm answered: a heading without the id means the job has left
  // the queue, while no heading says nothing about the job. Ids match whole, so 170 is not 17.
  struct Queue {
    const char* output;
    bool answered, queued;
  } queues[] = {
      {"ARRAY_JOB_ID\n   17\n   17\n    9\n", true, true},
      {"ARRAY_JOB_ID\n    9\n  170\n", true, false},
      {"ARRAY_JOB_ID\n", true, false},
      {"", false, false},
      {"slurm_load_jobs error: Unable to contact slurm controller\n", false, false},
  };
  for (const Queue& q : queues) {
    // Starts as the wrong answer, so a call that never sets it fails.
    bool queued = !q.queued;
    EXPECT_EQ(JobInQueue(q.output, "17", &queued), q.answered) << q.output;
    if (q.answered) {
      EXPECT_EQ(queued, q.queued) << q.output;
    }
  }

  EXPECT_EQ(MaxArraySize("KillWait                = 30 sec\nMaxArraySize            = 1001\nMaxJobCount = 10000\n"), 1001);
  EXPECT_EQ(MaxArraySize("KillWait = 30 sec\n"), 0);
}

TEST(FarmJobs, AMissingFramesReasonComesFromItsTasksLog) {
  const std::string log =
      "filterhost: frame 1012: /plate/shot.1012.dpx: OpenImageIO could not read it: Could not read header\n"
      "wrote 3 frames of /lin/shot.####.exr\r\n"
      "filterhost: 1 of 4 frames failed\n";
  EXPECT_EQ(FrameFailureReason(log, 1012), "/plate/shot.1012.dpx: OpenImageIO could not read it: Could not read header");
  // 101 is the start of 1012, so matching on a prefix would give another frame's reason.
  EXPECT_EQ(FrameFailureReason(log, 101), "filterhost: 1 of 4 frames failed") << "no frame 101 line: the last word";
  const std::string killed =
      "wrote 2 frames of /lin/shot.####.exr\n"
      "slurmstepd-node7: error: *** JOB 88 ON node7 CANCELLED AT 2026-12-19T10:00:00 DUE TO TIME LIMIT ***\n"
      "\n";
  // With no line for the frame, the last line that is not blank is the reason, here the one above
  // the empty line.
  EXPECT_EQ(FrameFailureReason(killed, 1003),
            "slurmstepd-node7: error: *** JOB 88 ON node7 CANCELLED AT 2026-12-19T10:00:00 DUE TO TIME LIMIT ***");
  EXPECT_EQ(FrameFailureReason("", 1), "its task's log says nothing");
  EXPECT_EQ(FrameFailureReason("still starting\n", 1), "still starting");
}

}  // namespace
