// Replacing a file in one step: what the user set on it stays.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "safe_files.h"
#include "scratch_folder.h"

namespace {

using SafeFiles = ScratchFolderTest;

// Replaces files in a scratch folder by one of three routes, namely contents in one piece, parts
// written at offsets and then committed, or another writer filling a temporary, and checks what is
// left. After each replacement the tests look at the contents and, where they matter, at
// permission bits, links and stray temporaries. The veto set by SetReplacementVeto outlasts the
// call it is meant for, so each test that sets it clears it again before it ends. The last test
// goes below these routes and fills a device that refuses writes.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  // stat follows links, so this is the mode of the target. The mask drops the file type, and 0 for
  // a failed stat differs from the modes the tests expect.
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(SafeFiles, PermissionBitsCarryOver) {
  // 0444 forbids ordinary users to write the file itself, yet replacing it must work. It stands
  // last, so no later round has to Put over a read-only file.
  for (mode_t mode : {0600, 0640, 0644, 0755, 0444}) {
    Put("out.ppm", "old");
    ASSERT_EQ(chmod(Path("out.ppm").c_str(), mode), 0);
    std::string message;
    ASSERT_TRUE(ReplaceFileContents(Path("out.ppm"), "new", &message)) << std::oct << mode << ": " << message;
    EXPECT_EQ(Get("out.ppm"), "new") << std::oct << mode;
    EXPECT_EQ(ModeOf(Path("out.ppm")), mode) << std::oct << mode;
    EXPECT_EQ(Entries(), std::set<std::string>{"out.ppm"}) << std::oct << mode;
  }
}

TEST_F(SafeFiles, LinksStayAndTheirTargetIsReplaced) {
  std::filesystem::create_directory(folder / "real");
  Put("real/target.ppm", "old");
  // Relative links, one leading to another, as `ln -s` makes them.
  std::filesystem::create_symlink("real/target.ppm", folder / "link.ppm");
  // Resolution takes two steps, link2.ppm to link.ppm to real/target.ppm, each relative to the
  // folder of the link. Replacing either link itself would leave the target old.
  std::filesystem::create_symlink("link.ppm", folder / "link2.ppm");
  std::string message;
  ASSERT_TRUE(ReplaceFileContents(Path("link2.ppm"), "new", &message)) << message;
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.ppm"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link2.ppm"));
  EXPECT_EQ(Get("real/target.ppm"), "new");
  EXPECT_EQ(Entries(), (std::set<std::string>{"link.ppm", "link2.ppm", "real"}));
  // One entry means that no temporary was left beside the target, where Entries() on the outer
  // folder would not show it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "real"), {}), 1);
}

// The target does not exist yet, so there is no old file to take a mode from; the link must still
// be followed and not overwritten.
TEST_F(SafeFiles, ALinkToNothingYetGetsItsFile) {
  std::filesystem::create_symlink("made.ppm", folder / "link.ppm");
  std::string message;
  ASSERT_TRUE(ReplaceFileContents(Path("link.ppm"), "new", &message)) << message;
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.ppm"));
  EXPECT_EQ(Get("made.ppm"), "new");
}

// Returning true forbids the replacement.
bool Refuse() { return true; }

TEST_F(SafeFiles, AVetoLeavesTheFileAsItWasAndNoTemporary) {
  Put("out.ppm", "old");
  SetReplacementVeto(Refuse);
  std::string message;
  EXPECT_FALSE(ReplaceFileContents(Path("out.ppm"), "new", &message));
  // Cleared before the checks, so the veto does not carry over into later tests.
  SetReplacementVeto(nullptr);
  EXPECT_EQ(message, "cancelled");
  EXPECT_EQ(Get("out.ppm"), "old");
  EXPECT_EQ(Entries(), std::set<std::string>{"out.ppm"});
}

TEST_F(SafeFiles, AFileFilledInPartsReplacesTheFileOnlyWhenCommitted) {
  // Parts written from several threads at once, out of order; the file is
  // replaced at Commit only, and a replacement dropped or vetoed before it
  // leaves the old file and no temporary.
  std::string whole;
  // 23 does not divide the part size of 1000, so neighbouring parts differ: part 0 starts with
  // 'a', part 1 with 'l' (1000 % 23 = 11). A part written at its neighbour's offset would show.
  for (int i = 0; i < 64 * 1000; ++i) whole += static_cast<char>('a' + i % 23);
  enum Ending { committed, dropped, vetoed };
  for (Ending ending : {committed, dropped, vetoed}) {
    SCOPED_TRACE(ending);
    Put("out.ppm", "old");
    ASSERT_EQ(chmod(Path("out.ppm").c_str(), 0640), 0);
    std::string message;
    {
      // Lives only in this block: in the dropped case its destructor alone has to clean up, and
      // the checks after the block see the result.
      FileReplacement file;
      ASSERT_TRUE(file.Begin(Path("out.ppm"), &message)) << message;
      std::vector<std::thread> threads;
      // Shared by the 64 threads, hence atomic; each thread keeps its own message string.
      std::atomic<bool> allWritten{true};
      for (int part = 63; part >= 0; --part)
        threads.emplace_back([&, part] {
          std::string why;
          if (!file.WriteAt(part * 1000, whole.data() + part * 1000, 1000, &why)) allWritten.store(false);
        });
      // Each part has to be written before Commit, and the threads use file and whole by
      // reference.
      for (std::thread& thread : threads) thread.join();
      ASSERT_TRUE(allWritten.load());
      EXPECT_EQ(Get("out.ppm"), "old") << "replaced before Commit";
      // Set only after the writing, so it is Commit that meets the veto.
      if (ending == vetoed) SetReplacementVeto(Refuse);
      if (ending != dropped) {
        EXPECT_EQ(file.Commit(&message), ending == committed);
      }
      SetReplacementVeto(nullptr);
    }
    EXPECT_EQ(Get("out.ppm"), ending == committed ? whole : "old");
    EXPECT_EQ(ModeOf(Path("out.ppm")), 0640u);
    if (ending == vetoed) {
      EXPECT_EQ(message, "cancelled");
    }
    EXPECT_EQ(Entries(), std::set<std::string>{"out.ppm"});
  }
}

// Another program fills the temporary: here one that makes a fresh file of
// its own, as some writers do, and may fail halfway.
TEST_F(SafeFiles, ContentsAnotherProgramWritesKeepTheSameGuarantees) {
  const struct {
    const char* name;
    bool fillSucceeds, vetoed;
  } cases[] = {{"written", true, false}, {"the writer failed", false, false}, {"cancelled", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder / "real");
    std::filesystem::remove(folder / "link.exr");
    std::filesystem::create_directory(folder / "real");
    Put("real/shot.exr", "old");
    ASSERT_EQ(chmod(Path("real/shot.exr").c_str(), 0640), 0);
    std::filesystem::create_symlink("real/shot.exr", folder / "link.exr");
    std::string handed;
    auto fill = [&](const std::string& temporary, std::string* why) {
      handed = temporary;
      // Removing the temporary and making a new one loses whatever mode it was given, so the
      // target's mode has to be applied after the fill.
      std::filesystem::remove(temporary);
      std::FILE* f = std::fopen(temporary.c_str(), "wb");
      std::fputs(c.fillSucceeds ? "new" : "ne", f);
      std::fclose(f);
      // Differs from the target's 0640, so a mode simply left as the writer set it would fail the
      // check below.
      chmod(temporary.c_str(), 0600);
      if (!c.fillSucceeds) *why = "the writer stopped";
      return c.fillSucceeds;
    };
    if (c.vetoed) SetReplacementVeto(Refuse);
    std::string message;
    const bool ok = ReplaceFileBy(Path("link.exr"), fill, &message);
    SetReplacementVeto(nullptr);
    EXPECT_EQ(ok, c.fillSucceeds && !c.vetoed) << message;
    if (!ok) {
      EXPECT_EQ(message, c.vetoed ? "cancelled" : "the writer stopped");
    }
    // A rename works only within one file system, so the temporary belongs in the target's folder,
    // not the link's.
    EXPECT_EQ(FolderPart(handed), Path("real/")) << "beside the file the link leads to";
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.exr"));
    EXPECT_EQ(Get("real/shot.exr"), ok ? "new" : "old");
    EXPECT_EQ(ModeOf(Path("real/shot.exr")), 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "real"), {}), 1) << "no temporary left";
  }
}

TEST_F(SafeFiles, AFullDeviceSaysSoAndNamesNoTemporary) {
  // /dev/full fails every write with ENOSPC; every temporary is filled through these.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::string message;
  const std::string bytes(1 << 16, 'x');
  const int64_t handle = OpenForFilling("/dev/full", "/nonexistent", &message);
  // A negative handle means the open failed, and it must not reach the calls below.
  ASSERT_GE(handle, 0) << message;
  EXPECT_FALSE(FillFileAt(handle, 0, bytes.data(), bytes.size(), &message));
  // The whole text is compared, so a path slipping into the message would fail.
  EXPECT_EQ(message, "cannot write it: no space left on device");
  // Closing gets its own string, because only the failed write is under test; the handle must be
  // closed either way.
  std::string ignored;
  CloseFilledFile(handle, &ignored);
}

}  // namespace
