/*
 * Checks how a pattern for numbered files and a list of frames are parsed, and what names and
 * frame numbers they give. A pattern is parsed first, and the result then serves three ways: to
 * make the name of a frame, to match a name back to its frame, and to find the matching files in a
 * folder. Making and matching are held to be inverses: a name matches when the pattern would make
 * that very name. Lists of frames are parsed on their own, without a pattern.
 */
#include "frame_pattern.h"

#include <gtest/gtest.h>

#include "scratch_folder.h"

namespace {

TEST(FramePattern, FieldsAndTheNamesTheyMake) {
  struct Case {
    const char* pattern;
    int64_t frame;
    const char* name;  // nullptr: one file, no field
  } cases[] = {
      {"shot.%04d.dpx", 1001, "shot.1001.dpx"},
      {"shot.%04d.dpx", 7, "shot.0007.dpx"},
      {"shot.%04d.dpx", 123456, "shot.123456.dpx"},  // grows past the width, as printf does
      {"shot.####.dpx", 42, "shot.0042.dpx"},
      {"shot.#.dpx", 42, "shot.42.dpx"},
      {"shot.%d.dpx", 5, "shot.5.dpx"},
      {"shot.%d.dpx", 0, "shot.0.dpx"},
      {"%03d", 9, "009"},
      {"a/b#c/%02d_x.ppm", 3, "a/b#c/03_x.ppm"},       // folders are taken as they are
      {"C:\\films\\r%02d\\f.####.exr", 3, "C:\\films\\r%02d\\f.0003.exr"},
      {"50%.ppm", 1, nullptr},                         // a % that is no field stays a %
      {"shot.%s.dpx", 1, nullptr},
      {"shot.%n%x%p.dpx", 1, nullptr},
      {"shot.%4d.dpx", 1, nullptr},                    // space padding is no frame number
      {"shot.%010d.dpx", 1, nullptr},
      {"shot.%%04d.dpx", 12, "shot.%0012.dpx"},        // %% is not printf's escape here
      {"plain.ppm", 1, nullptr},
      {"shot.@@@@.dpx", 42, "shot.0042.dpx"},          // oiiotool's digit each
      {"shot@2x.####.png", 7, "shot@2x.0007.png"},     // an '@' beside another field is the name's
      {"user@host/f.#.exr", 3, "user@host/f.3.exr"},
  };
  for (const Case& c : cases) {
    FramePattern pattern;
    std::string message;
    ASSERT_TRUE(ParseFramePattern(c.pattern, &pattern, &message)) << c.pattern << ": " << message;
    // A pattern without a field still parses. It stands for one plain file, and the name made for
    // a frame is then the pattern itself, as "50%.ppm" shows for frame 1.
    EXPECT_EQ(pattern.isSequence, c.name != nullptr) << c.pattern;
    EXPECT_EQ(FrameFileName(pattern, c.frame), c.name != nullptr ? c.name : c.pattern) << c.pattern;
  }
}

TEST(FramePattern, TwoFieldsAreRefused) {
  for (const char* name : {"shot.%04d.%04d.dpx", "a.##.b.##", "x%dy#"}) {
    FramePattern pattern;
    std::string message;
    EXPECT_FALSE(ParseFramePattern(name, &pattern, &message)) << name;
    EXPECT_NE(message.find("more than one frame number field"), std::string::npos) << name << ": " << message;
  }
}

TEST(FramePattern, OnlyTheNamesItMakesMatch) {
  FramePattern pattern;
  std::string message;
  ASSERT_TRUE(ParseFramePattern("dir/shot.####.dpx", &pattern, &message));
  struct Case {
    const char* leaf;
    int64_t frame;  // -1: no match
  } cases[] = {
      {"shot.1001.dpx", 1001}, {"shot.0000.dpx", 0},  {"shot.12345.dpx", 12345},
      {"shot.001.dpx", -1},    {"shot.01001.dpx", -1}, {"shot..dpx", -1},
      {"shot.10a1.dpx", -1},   {"shot.1001.dpx.tmp", -1}, {"shot.-001.dpx", -1},
      {"Shot.1001.dpx", -1},   {"shot.1234567890.dpx", -1},
  };
  // Frame 0 is a valid number, so -1 marks the names that must not match. At width four, frame
  // 1001 makes shot.1001.dpx, so shot.01001.dpx is refused although its digits read as the same
  // number; 12345 outgrows the width and matches with five digits.
  for (const Case& c : cases) {
    int64_t frame = -1;
    bool matched = MatchFrameFileName(pattern, c.leaf, &frame);
    EXPECT_EQ(matched, c.frame >= 0) << c.leaf;
    if (matched) {
      EXPECT_EQ(frame, c.frame) << c.leaf;
    }
  }
  // Padded beyond the nine digits of the largest frame, as a name it makes.
  ASSERT_TRUE(ParseFramePattern("shot.############.dpx", &pattern, &message));
  int64_t frame = -1;
  EXPECT_TRUE(MatchFrameFileName(pattern, "shot.000000001001.dpx", &frame) && frame == 1001);
  EXPECT_TRUE(MatchFrameFileName(pattern, "shot.000000000000.dpx", &frame) && frame == 0);
  EXPECT_FALSE(MatchFrameFileName(pattern, "shot.100000000000.dpx", &frame)) << "beyond the largest frame";
}

TEST(FrameList, RangesAndLists) {
  struct Case {
    const char* text;
    std::vector<int64_t> frames;
  } cases[] = {
      {"1001-1003", {1001, 1002, 1003}},
      {"7", {7}},
      {"0-0", {0}},
      {"1001-1002,1010,1020-1021", {1001, 1002, 1010, 1020, 1021}},
      {"5,3,4-5,1", {1, 3, 4, 5}},  // ascending, each once
      // oiiotool's steps: every Nth frame from the first.
      {"1001-1009x4", {1001, 1005, 1009}},
      {"1-10x3,2", {1, 2, 4, 7, 10}},
      {"5-6x100", {5}},
  };
  // Steps count from the range's own first frame: 1-10x3 gives 1, 4, 7 and 10, and the separate 2
  // is merged into its place. A step longer than the range leaves the first frame, as 5-6x100
  // gives 5.
  for (const Case& c : cases) {
    std::vector<int64_t> frames;
    std::string message;
    EXPECT_TRUE(ParseFrameList(c.text, &frames, &message)) << c.text << ": " << message;
    EXPECT_EQ(frames, c.frames) << c.text;
  }
}

TEST(FrameList, MalformedListsNameTheFlag) {
  for (const char* text : {"", ",", "1001-", "-5", "1-2-3", "10-1", "1,,2", "1001 -1005", "a-b", "1e3",
                           "0-999999999", "1234567890", "1;rm -rf /", "1-10x0", "1-10x", "1x2", "1-10x2x3"}) {
    // The list starts with a frame in it, so that a parser which left old contents behind on
    // failure would be caught.
    std::vector<int64_t> frames = {1};
    std::string message;
    EXPECT_FALSE(ParseFrameList(text, &frames, &message)) << "'" << text << "'";
    EXPECT_EQ(message.rfind("--frames ", 0), 0u) << message;
    EXPECT_TRUE(frames.empty()) << text;
  }
}

struct FindFramesTest : ScratchFolderTest {};

// Width four admits s.0002.ppm but neither s.3.ppm, which has too few digits, nor s.00011.ppm,
// since frame 11 would be s.0011.ppm.
TEST_F(FindFramesTest, TheFramesOnDiskAscending) {
  for (const char* name : {"s.0010.ppm", "s.0002.ppm", "s.0003.ppm", "s.3.ppm", "s.0004.ppm.tmp", "t.0005.ppm",
                           "s.00011.ppm"})
    Put(name, "x");
  std::filesystem::create_directory(folder / "s.0006.ppm");  // a folder is no frame
  FramePattern pattern;
  std::string message;
  ASSERT_TRUE(ParseFramePattern(Path("s.%04d.ppm"), &pattern, &message));
  std::vector<int64_t> frames;
  ASSERT_TRUE(FindFrames(pattern, &frames, &message)) << message;
  EXPECT_EQ(frames, (std::vector<int64_t>{2, 3, 10}));

  ASSERT_TRUE(ParseFramePattern(Path("missing/s.%04d.ppm"), &pattern, &message));
  // A folder that is not there fails with a reason; it is not reported as a search that went well
  // and found nothing.
  EXPECT_FALSE(FindFrames(pattern, &frames, &message));
  EXPECT_NE(message.find("cannot list the folder"), std::string::npos) << message;
}

}  // namespace
