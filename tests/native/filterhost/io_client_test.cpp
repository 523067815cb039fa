// The client against the real filterhost-io: documents shared, rows read
// and written in bands, the program's end and restart, its thread limit.
#include "io_client.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "external_program.h"

#include "image_files.h"
#include "io_files.h"
#include "scratch_folder.h"
#include "test_checks.h"
#include "test_images.h"

namespace fs = std::filesystem;

namespace {

using IoClientTest = ScratchFolderTest;

// A process's /proc file NAME, whole ("" once it has gone).
std::string ProcFile(pid_t pid, const char* name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Whether `holds` comes true within seconds.
bool Soon(const std::function<bool()>& holds) {
  for (int waited = 0; waited < 500 && !holds(); ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return holds();
}

// The filterhost-io programs this process started.
std::set<pid_t> IoChildren() {
  std::set<pid_t> found;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid; children >> pid;)
      if (ProcFile(pid, "cmdline").find("filterhost-io") != std::string::npos) found.insert(pid);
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
    // An EXR holds alpha's colour premultiplied, and gives it back straight.
    if (HoldsPremultipliedColour(c.name) && c.planes == 4) {
      EXPECT_TRUE(StraightThroughPremultiplied(image, back));
    } else {
      EXPECT_TRUE(back.pixels == image.pixels);
    }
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
    OutputCounts counts;
    ASSERT_TRUE(FinishIoOutput(frame, &counts, &message)) << message;
    CloseIoFrame(&frame);

    ImageFile in, written;
    ASSERT_TRUE(ReadImageFile(Path(name), &in, &message)) << message;
    ASSERT_TRUE(ReadImageFile(out, &written, &message)) << message;
    EXPECT_TRUE(in.samples.integers == written.samples.integers);
    EXPECT_TRUE(in.samples.floats == written.samples.floats);
    fs::remove(out);
  }
}

// One picture with alpha as two formats hold it: 16-bit PNG codes with
// straight colour, and an EXR's floats with colour premultiplied, alpha 0
// under colour 0 in both. The document is the same straight colour from
// either, and each writes the other's samples.
TEST_F(IoClientTest, APremultipliedExrAndAStraightPngOfOneColourAreOneDocument) {
  const uint16_t codes[][4] = {{65535, 0, 12345, 65535}, {40000, 20000, 1, 32768}, {16384, 8192, 100, 16384},
                               {1, 65535, 7, 1},         {0, 0, 0, 0},            {30000, 65535, 50000, 50000}};
  const int pixels = static_cast<int>(std::size(codes));
  std::vector<uint16_t> straight;
  std::vector<float> premultiplied;
  for (const auto& pixel : codes) {
    const float alpha = static_cast<float>(pixel[3]) / 65535.0f;
    for (int c = 0; c < 4; ++c) {
      straight.push_back(pixel[c]);
      premultiplied.push_back(c == 3 ? alpha : static_cast<float>(pixel[c]) / 65535.0f * alpha);
    }
  }
  auto make = [&](const std::string& path, OIIO::TypeDesc type, const void* samples, bool unassociated) {
    OIIO::ImageSpec layout(pixels, 1, 4, type);
    layout.alpha_channel = 3;
    if (unassociated) layout.attribute("oiio:UnassociatedAlpha", 1);
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, layout) && out->write_image(type, samples) && out->close()) << path;
  };
  make(Path("straight.png"), OIIO::TypeUInt16, straight.data(), true);
  make(Path("premultiplied.exr"), OIIO::TypeFloat, premultiplied.data(), false);

  std::string message;
  HostImage fromPng, fromExr;
  ASSERT_TRUE(ReadThroughIo(Path("straight.png"), &fromPng, &message, 32)) << message;
  ASSERT_TRUE(ReadThroughIo(Path("premultiplied.exr"), &fromExr, &message, 32)) << message;
  EXPECT_TRUE(StraightThroughPremultiplied(fromPng, fromExr));

  // Written again with nothing changed, each to the other's format and its own.
  const struct {
    const char* in;
    const char* out;
  } copies[] = {{"straight.png", "to.exr"}, {"premultiplied.exr", "to.png"}, {"premultiplied.exr", "again.exr"}};
  for (const auto& copy : copies) {
    SCOPED_TRACE(std::string(copy.in) + " to " + copy.out);
    ASSERT_TRUE(CopyThroughIo(Path(copy.in), Path(copy.out), 32, &message)) << message;
    ImageFile written;
    ASSERT_TRUE(ReadImageFile(Path(copy.out), &written, &message)) << message;
    if (HoldsPremultipliedColour(copy.out)) {
      ASSERT_EQ(written.samples.floats.size(), premultiplied.size());
      EXPECT_EQ(0, std::memcmp(written.samples.floats.data(), premultiplied.data(), premultiplied.size() * 4));
    } else {
      EXPECT_TRUE(written.samples.integers == SampleVector<uint16_t>(straight.begin(), straight.end()));
    }
  }

  // --alpha: the PNG's codes taken as premultiplied, the EXR's floats as straight.
  HostImage taken;
  ASSERT_TRUE(ReadThroughIo(Path("straight.png"), &taken, &message, 32, alphaTakenPremultiplied)) << message;
  for (size_t i = 0; i < straight.size(); ++i) {
    const uint16_t alpha = straight[i - i % 4 + 3];
    const float want = static_cast<float>(straight[i]) / static_cast<float>(i % 4 == 3 || alpha == 0 ? 65535 : alpha);
    float got;
    std::memcpy(&got, &taken.pixels[i * 4], 4);
    EXPECT_EQ(got, want) << "sample " << i;
  }
  ASSERT_TRUE(ReadThroughIo(Path("premultiplied.exr"), &taken, &message, 32, alphaTakenStraight)) << message;
  EXPECT_EQ(0, std::memcmp(taken.pixels.data(), premultiplied.data(), premultiplied.size() * 4));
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

// filterhost-io started ahead, as the launcher starts it: `standby` in a
// run folder, its input a pipe whose end says nobody is coming.
struct Standby {
  pid_t pid = -1;
  int pipe = -1;  // our end of its input
  std::string ticket;
};

bool StartStandby(const std::string& runFolder, Standby* standby, std::vector<std::string> runArguments = {}) {
  int ends[2];
  if (::pipe(ends) != 0) return false;
  const std::string program = std::getenv("FILTERHOST_IO");
  std::vector<std::string> words = {program, "standby", runFolder};
  if (!runArguments.empty()) words.push_back("--");
  words.insert(words.end(), runArguments.begin(), runArguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  posix_spawn_file_actions_addclose(&actions, ends[1]);
  const int spawned = posix_spawn(&standby->pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  standby->pipe = ends[1];
  standby->ticket = runFolder + "/io-standby";
  for (int waited = 0; spawned == 0 && waited < 500 && !fs::exists(standby->ticket); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return spawned == 0 && fs::exists(standby->ticket);
}

// Its exit status, or -1 when it has not ended within seconds.
int StandbyEnd(Standby* standby) {
  for (int waited = 0; waited < 500; ++waited) {
    int status = 0;
    if (waitpid(standby->pid, &status, WNOHANG) == standby->pid) {
      standby->pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void StopStandby(Standby* standby) {
  if (standby->pipe >= 0) close(standby->pipe);
  standby->pipe = -1;
  if (standby->pid > 0 && StandbyEnd(standby) < 0) {
    kill(standby->pid, SIGKILL);
    waitpid(standby->pid, nullptr, 0);
  }
}

// The variables the launcher sets, for one test.
struct LauncherVariables {
  explicit LauncherVariables(const std::string& runFolder) {
    setenv("FILTERHOST_RUN_FOLDER", runFolder.c_str(), 1);
    setenv("FILTERHOST_IO_STANDBY", "1", 1);
  }
  ~LauncherVariables() {
    unsetenv("FILTERHOST_RUN_FOLDER");
    unsetenv("FILTERHOST_IO_STANDBY");
  }
};

TEST_F(IoClientTest, AStandbyServesTheFirstConnectionThatKnowsItsSecretAndEndsWithIt) {
  EndIo();  // the next request connects afresh
  Standby standby;
  ASSERT_TRUE(StartStandby(folder.string(), &standby, {"apply", "a.dpx", "b.dpx"}));
  struct stat info;
  ASSERT_EQ(stat(standby.ticket.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the secret is the user's alone";

  // A ticket with another secret is refused, and the standby still waits.
  std::string bytes = Get("io-standby");
  ASSERT_EQ(bytes.size(), kWaitingTicketBytes);
  bytes[6] = bytes[6] == '0' ? '1' : '0';
  Put("forged", bytes);
  std::string message;
  EXPECT_EQ(ConnectToWaitingProgram(Path("forged"), &message), nullptr);
  EXPECT_NE(message.find("did not take us"), std::string::npos) << message;
  for (const char* garbled : {"", "12345 short\n", "abcde 0000000000000000000000000000000000000000000000000000000000000000\n"}) {
    Put("garbled", garbled);
    EXPECT_EQ(ConnectToWaitingProgram(Path("garbled"), &message), nullptr) << garbled;
    EXPECT_NE(message.find("is no ticket"), std::string::npos) << message;
  }
  ASSERT_TRUE(fs::exists(standby.ticket));

  {
    LauncherVariables launcher(folder.string());
    TakeIoStandby();
    EXPECT_EQ(std::getenv("FILTERHOST_IO_STANDBY"), nullptr) << "workers would see it";
    HostImage image = Pattern(6, 4, 16, 3), back;
    ASSERT_TRUE(WriteThroughIo(Path("a.dpx"), image, &message)) << message;
    ASSERT_TRUE(ReadThroughIo(Path("a.dpx"), &back, &message)) << message;
    EXPECT_TRUE(back.pixels == image.pixels);
    EXPECT_EQ(IoChildren(), std::set<pid_t>{standby.pid}) << "served by the standby, no program started";
    EXPECT_FALSE(fs::exists(standby.ticket)) << "taken once";
  }
  EndIo();
  EXPECT_EQ(StandbyEnd(&standby), 0);
  StopStandby(&standby);
  // Offered once: the next connection is a program of its own.
  HostImage back;
  ASSERT_TRUE(ReadThroughIo(Path("a.dpx"), &back, &message)) << message;
  EXPECT_EQ(IoChildren().size(), 1u);
  EXPECT_EQ(Entries(), (std::set<std::string>{"a.dpx", "forged", "garbled"}));
}

// Whether the process has OpenImageIO's module loaded, or loading.
bool HasOpenImageIO(pid_t pid) { return ProcFile(pid, "maps").find("filterhost-io-oiio.so") != std::string::npos; }

// It loads OpenImageIO before anyone comes for a run that names a file of
// its, and never for a run of our own formats, which would wait for it.
TEST_F(IoClientTest, AStandbyLoadsOpenImageIOAheadForARunOfItsFilesOnly) {
  const struct {
    std::vector<std::string> arguments;
    bool ahead;
  } cases[] = {
      {{"apply", "in.####.dpx", "out.####.exr", "--gamma", "2.2"}, true},
      {{"apply", "Pellandre.8bf", "scan.cin", "out.ppm"}, true},
      {{"apply", "in.ppm", "out.pfm", "--gamma", "2.2", "--rect", "0,0,2,2"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1] + " " + c.arguments[2]);
    EndIo();
    Standby standby;
    ASSERT_TRUE(StartStandby(folder.string(), &standby, c.arguments));
    if (c.ahead) {
      bool loading = false;
      for (int waited = 0; waited < 500 && !(loading = HasOpenImageIO(standby.pid)); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(loading) << "nobody has come yet";
    } else {
      LauncherVariables launcher(folder.string());
      TakeIoStandby();
      HostImage image = Pattern(6, 4, 16, 3), back;
      std::string message;
      ASSERT_TRUE(WriteThroughIo(Path("a.ppm"), image, &message)) << message;
      ASSERT_TRUE(ReadThroughIo(Path("a.ppm"), &back, &message)) << message;
      EXPECT_TRUE(back.pixels == image.pixels);
      EXPECT_EQ(IoChildren(), std::set<pid_t>{standby.pid});
      EXPECT_FALSE(HasOpenImageIO(standby.pid));
      EndIo();
    }
    StopStandby(&standby);
    std::filesystem::remove(Path("a.ppm"));
  }
}

TEST_F(IoClientTest, AStandbyNobodyNeedsEnds) {
  for (const bool dismissed : {false, true}) {
    SCOPED_TRACE(dismissed ? "dismissed by a process whose workers read the files" : "its launcher ended");
    Standby standby;
    // Loading OpenImageIO, for a sequence its workers are to read.
    ASSERT_TRUE(StartStandby(folder.string(), &standby, {"apply", "in.####.dpx", "out.####.exr"}));
    if (dismissed) {
      LauncherVariables launcher(folder.string());
      TakeIoStandby();
      DismissIoStandby();
    } else {
      close(standby.pipe);
      standby.pipe = -1;
    }
    EXPECT_EQ(StandbyEnd(&standby), 0);
    StopStandby(&standby);
    EXPECT_TRUE(Entries().empty()) << "no ticket left";
  }
}

// The standbys of `runFolder` running, and the processes forked from them.
std::set<pid_t> StandbysOf(const std::string& runFolder) {
  std::set<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = ProcFile(std::stoi(name), "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find("filterhost-io standby " + runFolder + " ") != std::string::npos) found.insert(std::stoi(name));
  }
  return found;
}

// Whether it has ended: a zombie not yet waited for has.
bool Ended(pid_t pid) {
  const std::string stat = ProcFile(pid, "stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

// Whether it ends within seconds.
bool Gone(pid_t pid) {
  return Soon([pid] { return Ended(pid); });
}

// StartIoStandby as a run's main process calls it, with the launcher's run
// folder. It starts none of a program the user named (FILTERHOST_IO): the
// program here is the one the build chose, once, at the first start.
std::unique_ptr<ProgramConnection> StartWorkersStandby(const std::string& runFolder, size_t workers,
                                                       std::vector<std::string>* tickets, std::string* message) {
  PrepareIo();
  EndIo();
  const std::string chosen = std::getenv("FILTERHOST_IO");
  unsetenv("FILTERHOST_IO");
  setenv("FILTERHOST_RUN_FOLDER", runFolder.c_str(), 1);
  std::unique_ptr<ProgramConnection> standby =
      StartIoStandby(workers, {"apply", "in.####.dpx", "out.####.exr"}, tickets, message);
  unsetenv("FILTERHOST_RUN_FOLDER");
  setenv("FILTERHOST_IO", chosen.c_str(), 1);
  return standby;
}

// A sequence's workers: one standby with a ticket for each, which loads
// OpenImageIO once and serves each connection in a process forked for it.
// It is the launcher's, handed over by the run's main process, or else one
// that process starts.
TEST_F(IoClientTest, AStandbyForWorkersServesEachTicketInAProcessForkedForIt) {
  for (const bool handed : {true, false}) {
    SCOPED_TRACE(handed ? "the launcher's, handed to the workers" : "started for the workers");
    std::vector<std::string> tickets;
    std::string message;
    Standby launcherStandby;
    std::unique_ptr<ProgramConnection> started;
    if (handed) {
      EndIo();
      ASSERT_TRUE(StartStandby(folder.string(), &launcherStandby, {"apply", "in.####.dpx", "out.####.exr"}));
      LauncherVariables launcher(folder.string());
      TakeIoStandby();
      ASSERT_TRUE(HandIoStandbyToWorkers(3, &tickets));
      EXPECT_FALSE(fs::exists(launcherStandby.ticket)) << "its own ticket is gone";
    } else {
      started = StartWorkersStandby(folder.string(), 3, &tickets, &message);
      ASSERT_NE(started, nullptr) << message;
    }
    ASSERT_EQ(tickets.size(), 3u);
    std::set<std::string> secrets;
    for (const std::string& ticket : tickets) {
      Soon([&] { return fs::exists(ticket); });
      struct stat info;
      ASSERT_EQ(stat(ticket.c_str(), &info), 0) << ticket;
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      secrets.insert(Get(fs::path(ticket).filename().string()));
    }
    EXPECT_EQ(secrets.size(), 3u) << "a port and a secret for each";
    ASSERT_EQ(StandbysOf(folder.string()).size(), 1u);
    const pid_t parent = *StandbysOf(folder.string()).begin();
    EXPECT_EQ(IoChildren(), std::set<pid_t>{parent});
    EXPECT_TRUE(Soon([parent] { return HasOpenImageIO(parent); })) << "loaded once, ahead of the workers";

    // The second worker's ticket is dismissed; the others are served, each
    // by a process of its own that ends with its connection.
    DismissWaitingProgram(tickets[1]);
    EXPECT_TRUE(Soon([&] { return !fs::exists(tickets[1]); }));
    std::set<pid_t> served;
    for (size_t i : {0, 2}) {
      SCOPED_TRACE(tickets[i]);
      OfferIoStandby(tickets[i]);
      // OpenImageIO's threads are the server's own, however many it is given.
      SetIoThreads(i == 0 ? 2 : 0);
      HostImage image = Pattern(6, 4, 16, 3), back;
      ASSERT_TRUE(WriteThroughIo(Path("a.dpx"), image, &message)) << message;
      ASSERT_TRUE(ReadThroughIo(Path("a.dpx"), &back, &message)) << message;
      EXPECT_TRUE(back.pixels == image.pixels);
      const HostImage floats = Pattern(64, 48, 32, 3);
      ASSERT_TRUE(WriteThroughIo(Path("a.exr"), floats, &message)) << message;
      ASSERT_TRUE(ReadThroughIo(Path("a.exr"), &back, &message)) << message;
      EXPECT_TRUE(back.pixels == floats.pixels);
      EXPECT_FALSE(fs::exists(tickets[i])) << "taken once";
      std::set<pid_t> servers = StandbysOf(folder.string());
      servers.erase(parent);
      ASSERT_EQ(servers.size(), 1u);
      const pid_t server = *servers.begin();
      EXPECT_TRUE(IoChildren().count(server) == 0) << "forked there, not started here";
      EXPECT_TRUE(HasOpenImageIO(server));
      served.insert(server);
      // The last ticket taken, it has nothing left to wait for.
      if (i == 2)
        EXPECT_TRUE(Gone(parent));
      else
        EXPECT_FALSE(Ended(parent));
      EndIo();
      EXPECT_TRUE(Gone(server));
    }
    EXPECT_EQ(served.size(), 2u);
    started.reset();
    if (handed) {
      EXPECT_EQ(StandbyEnd(&launcherStandby), 0);
      StopStandby(&launcherStandby);
    }
    EXPECT_EQ(Entries(), (std::set<std::string>{"a.dpx", "a.exr"})) << "no ticket left";
    fs::remove(Path("a.dpx"));
    fs::remove(Path("a.exr"));
  }
}

// Those not taken end when the process that started it lets it go.
TEST_F(IoClientTest, AStandbyForWorkersEndsWithItsStarter) {
  std::vector<std::string> tickets;
  std::string message;
  std::unique_ptr<ProgramConnection> standby =
      StartWorkersStandby(folder.string(), 2, &tickets, &message);
  ASSERT_NE(standby, nullptr) << message;
  Soon([&] { return fs::exists(tickets[1]); });
  ASSERT_EQ(StandbysOf(folder.string()).size(), 1u);
  const pid_t parent = *StandbysOf(folder.string()).begin();
  // One worker is being served when the run ends: it is served to its end.
  OfferIoStandby(tickets[0]);
  HostImage image = Pattern(6, 4, 16, 3), back;
  ASSERT_TRUE(WriteThroughIo(Path("a.dpx"), image, &message)) << message;
  std::set<pid_t> servers = StandbysOf(folder.string());
  servers.erase(parent);
  ASSERT_EQ(servers.size(), 1u);
  standby.reset();
  EXPECT_TRUE(Gone(parent));
  EXPECT_EQ(Entries(), std::set<std::string>{"a.dpx"}) << "no ticket left";
  ASSERT_TRUE(ReadThroughIo(Path("a.dpx"), &back, &message)) << message;
  EXPECT_TRUE(back.pixels == image.pixels);
  EndIo();
  EXPECT_TRUE(Gone(*servers.begin()));
}

}  // namespace
