// What `apply` decides around the plug-in's run: the document's depth and
// OUT's type, the recorded step as flags, the points a header gives, and the
// count of clipped samples said once OUT is written, which is counted here
// again from the curve's own definition.
#include "frame_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "convert/convert_tile.h"
#include "scratch_folder.h"
#include "settings/script_settings.h"

namespace {

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

CommandOptions Given(const std::string& flags) {
  std::vector<std::string> args = Words(flags);
  std::vector<char*> argv = {const_cast<char*>("filterhost"), const_cast<char*>("apply")};
  for (std::string& a : args) argv.push_back(&a[0]);
  CommandOptions options;
  std::string error;
  EXPECT_TRUE(ParseCommandLine(kApply, static_cast<int>(argv.size()), argv.data(), 2, &options, &error))
      << flags << ": " << error;
  return options;
}

bool AskedToLinear(const Descriptor& settings) {
  for (const DescriptorItem& item : settings.items)
    if (item.key == kKeyConversion) return item.word == kToLinear;
  return true;
}

TEST(FrameFiles, DepthAndOutTypeComeFromTheDirectionTheFlagsAndBothFiles) {
  struct Case {
    const char* flags;
    const char* format;  // IN's, as OpenImageIO names it
    SampleType in;
    const char* out;
    int32_t depth;
    SampleType outType;
    const char* error;  // "" where OUT holds the type
  } cases[] = {
      // log2lin runs in floats where OUT holds them, so highlights above 1.0 stay.
      {"", "dpx", sampleUint10, "out.exr", 32, sampleFloat, ""},
      {"", "dpx", sampleUint10, "out.dpx", 32, sampleFloat, ""},
      {"--direction log2lin", "png", sampleUint8, "out.tif", 32, sampleFloat, ""},
      {"--out-type float", "png", sampleUint16, "out.tif", 32, sampleFloat, ""},
      // Else at IN's own depth, in OUT's nearest type.
      {"", "dpx", sampleUint10, "out.png", 16, sampleUint16, ""},
      {"", "png", sampleUint8, "out.png", 8, sampleUint8, ""},
      {"--depth 8", "dpx", sampleUint10, "out.png", 8, sampleUint8, ""},
      {"--depth 16 --out-type uint16", "openexr", sampleFloat, "out.tif", 16, sampleUint16, ""},
      // lin2log keeps IN's depth; log codes go to DPX and Cineon files as
      // 10-bit codes, but a DPX of codes keeps its own.
      {"--direction lin2log", "dpx", sampleUint10, "out.dpx", 16, sampleUint10, ""},
      {"--direction lin2log", "dpx", sampleUint12, "out.dpx", 16, sampleUint12, ""},
      {"--direction lin2log", "openexr", sampleFloat, "out.dpx", 32, sampleUint10, ""},
      {"--direction lin2log", "png", sampleUint8, "out.cin", 8, sampleUint10, ""},
      {"--direction lin2log --depth 16", "png", sampleUint8, "out.dpx", 16, sampleUint10, ""},
      {"--direction lin2log --out-type float", "openexr", sampleFloat, "out.dpx", 32, sampleFloat, ""},
      {"--direction lin2log", "openexr", sampleHalf, "out.exr", 32, sampleHalf, ""},
      {"--direction lin2log", "tiff", sampleUint16, "out.exr", 16, sampleFloat, ""},
      // OUT that cannot hold what it would be given.
      {"--out-type half", "dpx", sampleUint10, "out.png", 32, sampleHalf,
       "out.png: .png files hold uint8, uint16 samples, not half"},
      {"", "dpx", sampleUint10, "out", 16, sampleUint16, "out: cannot tell the file format: the name has no extension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + SampleTypeName(c.in) + " to " + c.out + " " + c.flags);
    FrameFile frame;
    frame.io.file.format = c.format;
    frame.io.file.type = c.in;
    std::string error;
    EXPECT_EQ(ChooseDepthAndOutType(c.out, Given(c.flags), &frame, &error), *c.error == '\0');
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(frame.depth, c.depth);
    EXPECT_STREQ(SampleTypeName(frame.outType), SampleTypeName(c.outType));
  }
}

// The dialog may turn the direction the output was first chosen for.
TEST(FrameFiles, OutTypeFollowsTheDirectionTheRunTook) {
  FrameFile frame;
  frame.io.file.format = "openexr";
  frame.io.file.type = sampleFloat;
  frame.depth = 32;
  const CommandOptions asked = Given("");
  EXPECT_EQ(FrameOutputType("out.dpx", asked, frame, transferLinear), sampleFloat);
  EXPECT_EQ(FrameOutputType("out.dpx", asked, frame, transferLog), sampleUint10);
  EXPECT_EQ(FrameOutputType("out.dpx", Given("--out-type uint16"), frame, transferLog), sampleUint16);
  EXPECT_EQ(FrameTransfer(Given("--direction lin2log"), ""), transferLog);
  EXPECT_EQ(FrameTransfer(asked, ""), transferLinear);
  EXPECT_EQ(FrameTransfer(asked, "--direction lin2log --black 95 --white 685 --gamma 1"), transferLog);
  EXPECT_EQ(FrameTransfer(Given("--direction lin2log"), "--direction log2lin --black 95 --white 685 --gamma 1"),
            transferLinear);
}

TEST(FrameFiles, RecordedStepIsFlagsThatGiveItAgain) {
  const DescriptorItem toLinear = EnumeratedItem(kKeyConversion, kConversionType, kToLinear);
  const DescriptorItem toLog = EnumeratedItem(kKeyConversion, kConversionType, kToLog);
  struct Case {
    std::vector<DescriptorItem> items;
    const char* flags;
  } cases[] = {
      {{toLinear, IntegerItem(kKeyBlackPoint, 95), IntegerItem(kKeyWhitePoint, 685), FloatItem(kKeyGamma, 1.0f)},
       "--direction log2lin --black 95 --white 685 --gamma 1"},
      {{toLog, IntegerItem(kKeyBlackPoint, 0), IntegerItem(kKeyWhitePoint, 1023), FloatItem(kKeyGamma, 2.2f)},
       "--direction lin2log --black 0 --white 1023 --gamma 2.2"},
      // The gamma is the plug-in's float: its shortest text that reads back as that float.
      {{FloatItem(kKeyGamma, 1.0f / 3.0f)}, "--gamma 0.33333334"},
      {{FloatItem(kKeyGamma, 0.6f)}, "--gamma 0.6"},
      {{FloatItem(kKeyGamma, 1e-7f)}, "--gamma 1e-07"},
      {{IntegerItem(kKeyWhitePoint, 65535), toLinear}, "--white 65535 --direction log2lin"},
      // A key that is none of the settings, in words.
      {{IntegerItem(kKeyBlackPoint, 64), BooleanItem(FourCharCode("cinX"), true)}, "--black 64 (cinX bool true)"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Descriptor step;
    step.items = c.items;
    const std::string flags = RecordedFlags(step);
    EXPECT_EQ(flags, c.flags);
    if (flags.find('(') != std::string::npos) continue;
    // Given again, the flags are the step.
    const CommandOptions again = Given(flags);
    const CurveSettings got = EffectiveSettings(again.settings), want = EffectiveSettings(step);
    EXPECT_EQ(got.black, want.black);
    EXPECT_EQ(got.white, want.white);
    EXPECT_EQ(static_cast<float>(got.gamma), static_cast<float>(want.gamma));
    EXPECT_EQ(AskedToLinear(again.settings), AskedToLinear(step));
    EXPECT_EQ(again.settings.items.size(), step.items.size());
  }
}

TEST(FrameFiles, HeaderGivesThePointsTheFlagsLeaveOpen) {
  const HeaderFields reference = {{"dpx:LowData", "64"}, {"dpx:HighData", "940"}};
  struct Case {
    const char* flags;
    HeaderFields header;
    long long black, white;
    const char* frameFlags;  // what the workers are started with
    const char* said;        // on standard error
  } cases[] = {
      {"--settings-from-header", reference, 64, 940, "--settings-from-header --black 64 --white 940", ""},
      {"--settings-from-header --black 100", reference, 100, 940, "--settings-from-header --black 100 --white 940", ""},
      {"--white 700 --settings-from-header", reference, 64, 700, "--white 700 --settings-from-header --black 64", ""},
      {"--settings-from-header --black 90 --white 700", reference, 90, 700,
       "--settings-from-header --black 90 --white 700", ""},
      // Without the flag the header is not asked.
      {"--gamma 1.5", reference, 95, 685, "--gamma 1.5", ""},
      {"--settings-from-header", {{"cineon:LowData", "180"}, {"cineon:HighData", "685"}}, 180, 685,
       "--settings-from-header --black 180 --white 685", ""},
      {"--settings-from-header", {}, 95, 685, "--settings-from-header",
       "filterhost: in.dpx: its header gives no reference black and white codes; black 95 and white 685 kept\n"},
      {"--settings-from-header --black 100", {{"dpx:LowData", "940"}, {"dpx:HighData", "64"}}, 100, 685,
       "--settings-from-header --black 100",
       "filterhost: in.dpx: its reference codes 940 and 64 are not a black and a white point within 1..1023; "
       "black 100 and white 685 kept\n"},
      {"--settings-from-header", {{"dpx:LowData", "64.5"}, {"dpx:HighData", "940"}}, 95, 685,
       "--settings-from-header",
       "filterhost: in.dpx: its reference codes 64.5 and 940 are not whole numbers; black 95 and white 685 kept\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ImageFile file;
    file.path = "in.dpx";
    file.format = "dpx";
    file.header = c.header;
    const CommandOptions given = Given(c.flags);
    testing::internal::CaptureStderr();
    const CommandOptions taken = WithHeaderSettings(given, file);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    const CurveSettings s = EffectiveSettings(taken.settings);
    EXPECT_EQ(s.black, c.black);
    EXPECT_EQ(s.white, c.white);
    EXPECT_EQ(Joined(taken.frameFlags), c.frameFlags);
    // A worker started with the frame flags runs with the same points.
    const CurveSettings played = EffectiveSettings(Given(Joined(taken.frameFlags)).settings);
    EXPECT_EQ(played.black, c.black);
    EXPECT_EQ(played.white, c.white);
  }
}

// The clipped-sample count, end to end through filterhost-io: IN is a
// 10-bit file of every code but the points below, each three times over
// (alpha, where there is, of codes of its own); the document is converted
// here as the plug-in converts it; OUT is written in two puts, as bands are.
using FrameFilesIoTest = ScratchFolderTest;

constexpr int kWidth = 32, kHeight = 32;
constexpr int kPoints[] = {64, 95, 100, 685, 940};

std::string CodesFile(int32_t planes) {
  std::string bytes = planes == 3 ? "P6\n32 32\n1023\n"
                                  : "P7\nWIDTH 32\nHEIGHT 32\nDEPTH 4\nMAXVAL 1023\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (int i = 0; i < kWidth * kHeight * planes; ++i) {
    int v = i % planes == 3 ? (i / planes * 13) % 1024 : (i * 37) % 1024;
    for (int point : kPoints) v += v == point ? 1 : 0;
    bytes += static_cast<char>(v >> 8);
    bytes += static_cast<char>(v & 0xff);
  }
  return bytes;
}

// A document sample as the code value it stands for: full scale is 1023.
double CodeOf(const uint8_t* pixels, int32_t depth, size_t i) {
  if (depth == 8) return pixels[i] * 1023.0 / 255.0;
  if (depth == 16) {
    uint16_t v;
    std::memcpy(&v, pixels + 2 * i, 2);
    return v * 1023.0 / 32768.0;
  }
  float f;
  std::memcpy(&f, pixels + 4 * i, 4);
  return f * 1023.0;
}

// Log to linear as the curve is defined, in double:
//   Y = (10^((D - W) k))^(1/gamma) * G - O,  k = 0.002 / 0.6,
//   G = 1 / (1 - (10^((B - W) k))^(1/gamma)),  O = G - 1.
double Linear(double code, double black, double white, double gamma) {
  const double k = 0.002 / 0.6;
  const double gain = 1.0 / (1.0 - std::pow(std::pow(10.0, (black - white) * k), 1.0 / gamma));
  return std::pow(std::pow(10.0, (code - white) * k), 1.0 / gamma) * gain - (gain - 1.0);
}

TEST_F(FrameFilesIoTest, ClippedSamplesAreThoseTheRunTookOutsideZeroToOne) {
  Put("codes.ppm", CodesFile(3));
  Put("codes.pam", CodesFile(4));
  struct Case {
    const char* name;
    const char* in;
    const char* flags;  // as given
    bool turned;        // the run's step is not the flags': the dialog changed it
    // What the run did.
    bool toLinear;
    int black, white;
    float gamma;
    int32_t depth;
  } cases[] = {
      {"16-bit", "codes.ppm", "", false, true, 95, 685, 1.0f, 16},
      {"8-bit", "codes.ppm", "--depth 8", false, true, 95, 685, 1.0f, 8},
      {"32-bit to integers", "codes.ppm", "--depth 32", false, true, 95, 685, 1.0f, 32},
      {"points and gamma given", "codes.ppm", "--black 64 --white 940 --gamma 1.7", false, true, 64, 940, 1.7f, 16},
      {"8-bit, points given", "codes.ppm", "--depth 8 --black 100 --white 940", false, true, 100, 940, 1.0f, 8},
      {"points changed in the dialog", "codes.ppm", "--black 100 --white 940", true, true, 64, 685, 1.0f, 16},
      {"8-bit, points changed in the dialog", "codes.ppm", "--depth 8", true, true, 100, 940, 0.6f, 8},
      {"turned to log2lin in the dialog", "codes.ppm", "--direction lin2log", true, true, 95, 685, 1.0f, 16},
      {"turned to lin2log in the dialog", "codes.ppm", "", true, false, 95, 685, 1.0f, 16},
      {"lin2log", "codes.ppm", "--direction lin2log --black 64 --white 940", false, false, 64, 940, 1.0f, 16},
      {"rectangle", "codes.ppm", "--rect 5,7,20,25", false, true, 95, 685, 1.0f, 16},
      {"rectangle, 32-bit", "codes.ppm", "--rect 3,0,31,17 --depth 32", false, true, 95, 685, 1.0f, 32},
      {"alpha", "codes.pam", "", false, true, 95, 685, 1.0f, 16},
      {"alpha, 8-bit", "codes.pam", "--depth 8", false, true, 95, 685, 1.0f, 8},
      {"alpha, 32-bit", "codes.pam", "--depth 32 --gamma 2.2", false, true, 95, 685, 2.2f, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandOptions options = Given(c.flags);
    const std::string in = Path(c.in), out = Path(std::strstr(c.in, ".pam") != nullptr ? "out.pam" : "out.ppm");
    FrameFile frame;
    std::string error;
    int32_t rows = 0;
    const bool opened = OpenFrame(in, out, options, &frame, &error) && MakeFrameDocument(&frame, &error) &&
                        AwaitRows(AskRows(frame.io, frame.io.file.samples.height), &rows, &error);
    if (!opened) CloseFrame(&frame);
    ASSERT_TRUE(opened) << error;
    ASSERT_EQ(frame.depth, c.depth);
    const HostImage image = FrameDocument(frame);
    const size_t pixelBytes = static_cast<size_t>(image.planes) * (image.depth / 8);
    const std::vector<uint8_t> before(image.outside, image.outside + pixelBytes * image.width * image.height);

    // The run, as the plug-in makes it: the colour planes of the rectangle.
    const VRect rect = FilterRectFor(options, image);
    FilterRecord record{};
    record.depth = image.depth;
    InstanceState state{};
    state.hostRecord = &record;
    state.logToLinear = c.toLinear ? 1 : 0;
    state.blackPoint = static_cast<uint16_t>(c.black);
    state.whitePoint = static_cast<uint16_t>(c.white);
    state.gamma = c.gamma;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
      for (int32_t x = rect.left; x < rect.right; ++x)
        ConvertTile(&state, image.outside + (static_cast<size_t>(y) * image.width + x) * pixelBytes, VRect{0, 0, 1, 1},
                    0);
    std::string recorded;
    if (c.turned) {
      Descriptor step;
      step.items = {EnumeratedItem(kKeyConversion, kConversionType, c.toLinear ? kToLinear : kToLog),
                    IntegerItem(kKeyBlackPoint, c.black), IntegerItem(kKeyWhitePoint, c.white),
                    FloatItem(kKeyGamma, c.gamma)};
      recorded = RecordedFlags(step);
    } else {
      const CurveSettings asked = EffectiveSettings(options.settings);
      ASSERT_TRUE(AskedToLinear(options.settings) == c.toLinear && asked.black == c.black &&
                  asked.white == c.white && static_cast<float>(asked.gamma) == c.gamma)
          << "the case's run is the one its flags ask for";
    }

    // Counted again: a sample of the rectangle's colour whose linear value
    // lies outside 0..1. No code lies so near a point that rounding decides.
    // lin2log of 0..1 gives codes between the points: nothing to clip.
    uint64_t above = 0, below = 0;
    for (int32_t y = rect.top; c.toLinear && y < rect.bottom; ++y) {
      for (int32_t x = rect.left; x < rect.right; ++x) {
        for (int32_t p = 0; p < 3; ++p) {
          const size_t i = (static_cast<size_t>(y) * image.width + x) * image.planes + p;
          const double code = CodeOf(before.data(), image.depth, i);
          ASSERT_GT(std::fabs(code - c.black), 1e-3) << code;
          ASSERT_GT(std::fabs(code - c.white), 1e-3) << code;
          const double linear = Linear(code, c.black, c.white, c.gamma);
          above += linear > 1.0 ? 1 : 0;
          below += linear < 0.0 ? 1 : 0;
        }
      }
    }
    ASSERT_TRUE(!c.toLinear || (above > 0 && below > 0)) << "the fixture clips both ways";
    const uint64_t clipped = above + below;

    const Transfer made = FrameTransfer(options, recorded);
    frame.outType = FrameOutputType(out, options, frame, made);
    IoMessage ignored;
    bool written = BeginFrameOutput(out, options, frame, made, &error) &&
                   AwaitIo(AskFrameRows(options, frame, 0, kHeight / 2, recorded), &ignored, &error) &&
                   AwaitIo(AskFrameRows(options, frame, kHeight / 2, kHeight, recorded), &ignored, &error);
    testing::internal::CaptureStderr();
    written = written && FinishFrameOutput(out, frame, made, &error);
    const std::string said = testing::internal::GetCapturedStderr();
    CloseFrame(&frame);
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(said, clipped == 0 ? std::string()
                                 : "filterhost: " + std::to_string(clipped) + " samples outside 0..1 were clipped in " +
                                       out + "; to keep them, use --depth 32 and a float output (.exr, .pfm, or "
                                       "--out-type float)\n")
        << above << " above white, " << below << " below black";
  }
}

}  // namespace
