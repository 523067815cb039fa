// Image files as the Windows build has them: through filterhost-io, the
// native program started across the Wine boundary, with the document in
// memory both map.
#include "io_files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "safe_files.h"
#include "scratch_folder.h"
#include "test_checks.h"
#include "test_images.h"

namespace fs = std::filesystem;

namespace {

using WindowsImageFiles = ScratchFolderTest;

TEST(OpenImageIOUnderWine, ReadsFilesItMade) {
  // The plain PPM is the fixture's source; its numbers are the file values.
  std::ifstream text("pattern16.ppm");
  ASSERT_TRUE(text) << "pattern16.ppm beside the tests";
  std::string line, numbers;
  while (std::getline(text, line))
    if (line.empty() || line[0] != '#') numbers += line + " ";
  std::istringstream fields(numbers.substr(2));
  int width = 0, height = 0, maxval = 0;
  fields >> width >> height >> maxval;
  ASSERT_EQ(maxval, 65535);
  std::vector<uint32_t> values(static_cast<size_t>(width) * height * 3);
  for (uint32_t& v : values) fields >> v;

  // The PNG was made at build time; the plain PPM is read by our own codec.
  for (const char* name : {"pattern16.png", "pattern16.ppm"}) {
    SCOPED_TRACE(name);
    HostImage image;
    std::string message;
    ASSERT_TRUE(ReadThroughIo(name, &image, &message)) << message;
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    ASSERT_EQ(image.depth, 16);
    ASSERT_EQ(image.planes, 3);
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_EQ(Sample16(image, i), FileToHostSample(values[i], 65535)) << "sample " << i << " file value " << values[i];
  }
}

TEST_F(WindowsImageFiles, FormatsRoundTripUnderWine) {
  struct Case {
    const char* name;
    int32_t depth, planes;
    int32_t width = 5, height = 4;
  } cases[] = {
      {"rgb16.png", 16, 3},           {"rgba8.png", 8, 4},         {"with space, it's %d [1].tif", 16, 3},
      {"float.tif", 32, 3},           {"alpha.exr", 32, 4},        {"codes.dpx", 16, 3},
      {"own.ppm", 16, 3},          {"own alpha.pam", 16, 4},
      {"own.pfm", 32, 3},             {"\xc3\xa9t\xc3\xa9.png", 8, 3},
      // Megabytes each way, more than any pipe or socket holds at once.
      {"large.tif", 16, 4, 1600, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Floats below 0 and above 1 among them: nothing may clamp.
    HostImage image = Pattern(c.width, c.height, c.depth, c.planes), back;
    std::string message;
    ASSERT_TRUE(WriteThroughIo(Path(c.name), image, &message)) << message;
    ASSERT_TRUE(ReadThroughIo(Path(c.name), &back, &message)) << message;
    EXPECT_EQ(back.depth, c.depth);
    EXPECT_EQ(back.planes, c.planes);
    ASSERT_EQ(back.pixels.size(), image.pixels.size());
    // An EXR holds alpha's colour premultiplied, and gives it back straight.
    if (HoldsPremultipliedColour(c.name) && c.planes == 4) {
      EXPECT_TRUE(StraightThroughPremultiplied(image, back));
    } else {
      EXPECT_TRUE(image.pixels == back.pixels);
    }
  }
  EXPECT_EQ(Entries().size(), std::size(cases)) << "only the files written";
}

TEST_F(WindowsImageFiles, OutIsReplacedOnlyAfterSuccess) {
  std::string message;
  Put("out.png", "the old image");
  // Wine reports no exit status for a Unix program: a failed conversion
  // shows as no output, and must not reach the file.
  EXPECT_FALSE(WriteThroughIo(Path("out.nosuchformat"), Pattern(2, 2, 8, 3), &message));
  EXPECT_NE(message.find("OpenImageIO could not write it: "), std::string::npos) << message;
  Put("garbage.png", "not a PNG");
  HostImage image;
  EXPECT_FALSE(ReadThroughIo(Path("garbage.png"), &image, &message));
  EXPECT_NE(message.find("OpenImageIO could not read it: "), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
  EXPECT_EQ(Entries(), (std::set<std::string>{"out.png", "garbage.png"}));

  ASSERT_TRUE(WriteThroughIo(Path("out.png"), Pattern(2, 2, 8, 3), &message)) << message;
  EXPECT_NE(Get("out.png"), "the old image");
  ASSERT_TRUE(ReadThroughIo(Path("out.png"), &image, &message)) << message;
  EXPECT_EQ(Entries(), (std::set<std::string>{"out.png", "garbage.png"}));
}

}  // namespace
