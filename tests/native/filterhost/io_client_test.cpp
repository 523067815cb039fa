// The client against the real filterhost-io: documents shared, rows read
// and written in bands, the program's end and restart, its thread limit.
#include "io_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "image_files.h"
#include "io_files.h"
#include "scratch_folder.h"
#include "test_images.h"

namespace fs = std::filesystem;

namespace {

using IoClientTest = ScratchFolderTest;

// The filterhost-io programs this process started.
std::set<pid_t> IoChildren() {
  std::set<pid_t> found;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid; children >> pid;) {
      std::ifstream command("/proc/" + std::to_string(pid) + "/cmdline");
      std::string line((std::istreambuf_iterator<char>(command)), std::istreambuf_iterator<char>());
      if (line.find("filterhost-io") != std::string::npos) found.insert(pid);
    }
  }
  return found;
}

// Documents that filterhost-io made and has not yet let go of.
size_t SharedDocuments() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(MemoryFolder()))
    if (e.path().filename().string().rfind("filterhost-io-", 0) == 0 &&
        e.path().filename().string().find(std::to_string(*IoChildren().begin())) != std::string::npos)
      ++n;
  return n;
}

TEST_F(IoClientTest, FormatsRoundTripThroughTheProgram) {
  const struct {
    const char* name;
    int32_t depth, planes;
  } cases[] = {{"rgb16.png", 16, 3}, {"rgba8.tif", 8, 4}, {"float.exr", 32, 3}, {"alpha.exr", 32, 4},
               {"codes.dpx", 16, 3}, {"own.ppm", 16, 3}, {"own.pfm", 32, 3},  {"own alpha.pam", 16, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostImage image = Pattern(7, 5, c.depth, c.planes), back;
    std::string message;
    ASSERT_TRUE(WriteThroughIo(Path(c.name), image, &message)) << message;
    ASSERT_TRUE(ReadThroughIo(Path(c.name), &back, &message)) << message;
    EXPECT_EQ(back.depth, c.depth);
    EXPECT_EQ(back.planes, c.planes);
    EXPECT_TRUE(back.pixels == image.pixels);
  }
  EXPECT_EQ(Entries().size(), std::size(cases)) << "only the files written";
}

// A file read a band at a time and written a band at a time gives the bytes
// one read and one write give, and samples left alone keep the file's own.
TEST_F(IoClientTest, BandsInAndOutGiveTheWholeFile) {
  for (const char* name : {"scan.dpx", "scan.exr", "scan.tif", "scan.ppm"}) {
    SCOPED_TRACE(name);
    const bool exr = std::strstr(name, ".exr") != nullptr;
    HostImage image = Pattern(9, 23, exr ? 32 : 16, 3);
    std::string message;
    ASSERT_TRUE(WriteThroughIo(Path(name), image, &message)) << message;

    IoFrame frame;
    ASSERT_TRUE(OpenIoFrame(Path(name), &frame, &message)) << message;
    ASSERT_TRUE(MakeIoDocument(&frame, exr ? 32 : 16, &message)) << message;
    EXPECT_EQ(SharedDocuments(), 0u) << "mapped by both, its file is gone";
    // Odd bands, asked before any is answered, as a banded run asks them.
    const int32_t bottoms[] = {1, 8, 15, 22, 23};
    uint64_t tickets[5];
    for (int i = 0; i < 5; ++i) tickets[i] = AskRows(frame, bottoms[i]);
    const std::string out = Path(std::string("out.") + (exr ? "exr" : "dpx"));
    ASSERT_TRUE(CreateIoOutput(frame, out, exr ? sampleFloat : sampleUint16, transferKept, "", false,
                               VRect{0, 0, 23, 9}, &message))
        << message;
    int32_t top = 0;
    std::vector<uint64_t> puts;
    for (int i = 0; i < 5; ++i) {
      int32_t rows = 0;
      ASSERT_TRUE(AwaitRows(tickets[i], &rows, &message)) << message;
      EXPECT_GE(rows, bottoms[i]);
      puts.push_back(AskPut(frame, top, bottoms[i], false, 0, 0));
      top = bottoms[i];
    }
    IoMessage ignored;
    for (uint64_t t : puts) ASSERT_TRUE(AwaitIo(t, &ignored, &message)) << message;
    uint64_t clipped = 0;
    ASSERT_TRUE(FinishIoOutput(frame, &clipped, &message)) << message;
    CloseIoFrame(&frame);

    ImageFile in, written;
    ASSERT_TRUE(ReadImageFile(Path(name), &in, &message)) << message;
    ASSERT_TRUE(ReadImageFile(out, &written, &message)) << message;
    EXPECT_TRUE(in.samples.integers == written.samples.integers);
    EXPECT_TRUE(in.samples.floats == written.samples.floats);
    fs::remove(out);
  }
}

TEST_F(IoClientTest, AnOutputLeftUnfinishedLeavesTheOldFileAndNoTemporary) {
  HostImage image = Pattern(4, 6, 16, 3);
  std::string message;
  ASSERT_TRUE(WriteThroughIo(Path("in.dpx"), image, &message)) << message;
  Put("out.exr", "the old image");
  IoFrame frame;
  int32_t rows = 0;
  ASSERT_TRUE(OpenIoFrame(Path("in.dpx"), &frame, &message)) << message;
  ASSERT_TRUE(MakeIoDocument(&frame, 16, &message)) << message;
  ASSERT_TRUE(AwaitRows(AskRows(frame, 6), &rows, &message)) << message;
  ASSERT_TRUE(CreateIoOutput(frame, Path("out.exr"), sampleHalf, transferLinear, "", false, VRect{0, 0, 6, 4}, &message));
  IoMessage answer;
  ASSERT_TRUE(AwaitIo(AskPut(frame, 0, 3, false, 0, 0), &answer, &message)) << message;
  // Rows out of order are refused, as the encoder would write them in the wrong place.
  EXPECT_FALSE(AwaitIo(AskPut(frame, 4, 6, false, 0, 0), &answer, &message));
  EXPECT_NE(message.find("out of order"), std::string::npos) << message;
  CloseIoFrame(&frame);
  EXPECT_EQ(Get("out.exr"), "the old image");
  EXPECT_EQ(Entries(), (std::set<std::string>{"in.dpx", "out.exr"}));
}

TEST_F(IoClientTest, OneProgramServesEveryFileAndOneThatEndedIsReplaced) {
  HostImage image = Pattern(5, 3, 16, 3), back;
  std::string message;
  ASSERT_TRUE(WriteThroughIo(Path("a.tif"), image, &message)) << message;
  ASSERT_TRUE(ReadThroughIo(Path("a.tif"), &back, &message)) << message;
  const std::set<pid_t> first = IoChildren();
  ASSERT_EQ(first.size(), 1u) << "one program for both files";
  ASSERT_TRUE(ReadThroughIo(Path("a.tif"), &back, &message)) << message;
  EXPECT_EQ(IoChildren(), first) << "the same program again";

  // As if killed: the file it was asked for fails with a reason, and the
  // next one gets a fresh program.
  kill(*first.begin(), SIGKILL);
  if (!ReadThroughIo(Path("a.tif"), &back, &message)) {
    EXPECT_NE(message.find("filterhost-io ended without an answer"), std::string::npos) << message;
  }
  ASSERT_TRUE(ReadThroughIo(Path("a.tif"), &back, &message)) << message;
  EXPECT_TRUE(back.pixels == image.pixels);
  const std::set<pid_t> now = IoChildren();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(*now.begin(), *first.begin());
}

TEST_F(IoClientTest, TheThreadLimitReachesTheProgramAndOneStartedAfresh) {
  // OpenImageIO says "every core" as the count of them; OpenEXR keeps 0.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const struct {
    int limit, threads, exrThreads;
  } cases[] = {{1, 1, 1}, {3, 3, 3}, {0, cores, 0}, {2, 2, 2}};
  std::string message;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    SetIoThreads(c.limit);
    int threads = -1, exrThreads = -1;
    ASSERT_TRUE(IoThreads(&threads, &exrThreads, &message)) << message;
    EXPECT_EQ(threads, c.threads);
    EXPECT_EQ(exrThreads, c.exrThreads);
  }
  const std::set<pid_t> running = IoChildren();
  ASSERT_EQ(running.size(), 1u);
  kill(*running.begin(), SIGKILL);
  HostImage back;
  // The request it was killed under fails; the next starts a fresh one with the limit.
  ReadThroughIo(Path("none.tif"), &back, &message);
  int threads = -1, exrThreads = -1;
  ASSERT_TRUE(IoThreads(&threads, &exrThreads, &message)) << message;
  EXPECT_EQ(threads, 2);
  EXPECT_EQ(exrThreads, 2);
  SetIoThreads(0);
}

TEST_F(IoClientTest, AMissingProgramIsReported) {
  const char* old = std::getenv("FILTERHOST_IO");
  const std::string saved = old != nullptr ? old : "";
  // A program that ended first, so that the next request starts the missing one.
  const std::set<pid_t> running = IoChildren();
  for (pid_t pid : running) kill(pid, SIGKILL);
  setenv("FILTERHOST_IO", Path("no-such-program").c_str(), 1);
  HostImage image;
  std::string message;
  ReadThroughIo(Path("x.png"), &image, &message);  // meets the one killed, if any
  EXPECT_FALSE(ReadThroughIo(Path("x.png"), &image, &message));
  EXPECT_NE(message.find("no-such-program"), std::string::npos) << message;
  EXPECT_TRUE(Entries().empty());
  if (old != nullptr) {
    setenv("FILTERHOST_IO", saved.c_str(), 1);
  } else {
    unsetenv("FILTERHOST_IO");
  }
}

}  // namespace
