// Whole filter runs through the built module, as the editor drives them:
// every pixel of the filter rectangle is the conversion of its original,
// everything else and every guard byte is left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host_descriptors.h"
#include "module_under_test.h"
#include "plugin_cases.h"
#include "test_document.h"

namespace {

struct TilePass : ModuleFixture {
  void OpenDocument(int32_t width, int32_t height, int32_t depth, HostOptions options) {
    // Played as an action step, so no dialog waits for a user.
    options.descriptors.offer = true;
    options.descriptors.playInfo = plugInDialogDontDisplay;
    Open(options, width, height, depth);
    FillWithPattern(&session.image);
  }
  void SetFilterRect(VRect rect) { ::SetFilterRect(&session, rect); }
  std::vector<uint8_t> Expected(uint8_t logToLinear, uint16_t black, uint16_t white, float gamma) {
    InstanceState settings{};
    settings.logToLinear = logToLinear;
    settings.blackPoint = black;
    settings.whitePoint = white;
    settings.gamma = gamma;
    return ConvertedFilterRect(session, settings);
  }
};

TEST_F(TilePass, WholeRunsAtEveryDepthAndDirection) {
  struct Case {
    int32_t depth;
    bool toLinear;
    bool bigDocument;
    double gamma;
  } cases[] = {
      {8, true, true, 1.0},   {8, false, false, 1.7},  {16, true, false, 1.0},
      {16, false, true, 2.2}, {32, true, false, 0.6},  {32, false, true, 1.0},
      {8, true, false, 1.7},  {16, true, true, 1.7},   {32, false, false, 1.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << "-bit " << (c.toLinear ? "log2lin" : "lin2log")
                                    << " gamma " << c.gamma << (c.bigDocument ? " big" : " 16-bit"));
    HostOptions options;
    options.bigDocument = c.bigDocument;
    options.tileHeight = 64;
    options.tileWidth = 48;
    OpenDocument(301, 157, c.depth, options);
    SetFilterRect(VRect{9, 13, 150, 290});
    HandInDescriptor(&session, SettingsStep(c.toLinear, 95, 685, c.gamma));
    std::vector<uint8_t> expected = Expected(c.toLinear, 95, 685, static_cast<float>(c.gamma));
    std::vector<PhaseReport> phases = RunFilter(&session, true);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back().selector, filterSelectorFinish);
    for (const PhaseReport& phase : phases) EXPECT_EQ(phase.result, noErr) << SelectorName(phase.selector);
    EXPECT_EQ(session.tiles.log.requested.size(), 3u * 6u);
    EXPECT_EQ(session.tiles.log.guardViolations, 0);
    EXPECT_EQ(session.tiles.log.badRequests, 0);
    EXPECT_TRUE(session.image.pixels == expected) << "a pixel is not the conversion of its original";
    EXPECT_EQ(session.descriptors.log.handedBack.size(), 1u);
    CloseSession(&session);
  }
}

// More rows of tiles than 16-bit indices count, through the real protocol.
TEST_F(TilePass, TallDocumentWithOnePixelTiles) {
  HostOptions options;
  options.tileHeight = 1;
  options.tileWidth = 1;
  OpenDocument(2, 66000, 8, options);
  std::vector<uint8_t> expected = Expected(1, 95, 685, 1.0f);
  ASSERT_EQ(CallPlugin(&session, filterSelectorStart), noErr);
  EXPECT_EQ(session.tiles.log.requested.size(), 2u * 66000u);
  ASSERT_FALSE(session.tiles.log.progress.empty());
  EXPECT_EQ(session.tiles.log.progress.back(), std::make_pair(66000, 66000));
  EXPECT_TRUE(session.image.pixels == expected);
}

TEST_F(TilePass, FailuresReachTheHostAndRecordNothing) {
  struct Case {
    const char* name;
    int32_t failAdvanceAt;
    int32_t cancelAtAbortCall;
    int16_t tileHeight;
    int16_t result;
  } cases[] = {
      {"advanceState fails", 3, -1, 64, -42},
      {"user cancels", -1, 1, 64, userCanceledErr},
      {"negative tile height", -1, -1, -64, filterBadParameters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions options;
    options.tileHeight = c.tileHeight;
    OpenDocument(200, 200, 16, options);
    session.tiles.faults.failAdvanceAt = c.failAdvanceAt;
    session.tiles.faults.advanceError = -42;
    session.tiles.faults.cancelAtAbortCall = c.cancelAtAbortCall;
    EXPECT_EQ(CallPlugin(&session, filterSelectorStart), c.result);
    EXPECT_TRUE(session.descriptors.log.handedBack.empty());
    EXPECT_EQ(session.big.outRect32.bottom, 0);
    EXPECT_EQ(session.big.outRect32.right, 0);
    EXPECT_EQ(session.tiles.log.guardViolations, 0);
    CloseSession(&session);
  }
}

TEST_F(TilePass, RecordedStepReplaysToIdenticalPixels) {
  OpenDocument(120, 90, 16, HostOptions());
  std::vector<uint8_t> original = session.image.pixels;
  HandInDescriptor(&session, SettingsStep(false, 60, 720, 0.6));
  ASSERT_EQ(RunFilter(&session, true).back().result, noErr);
  std::vector<uint8_t> first = session.image.pixels;
  Descriptor recorded;
  ASSERT_TRUE(TakeRecordedDescriptor(&session, &recorded));
  CloseSession(&session);

  OpenDocument(120, 90, 16, HostOptions());
  ASSERT_TRUE(session.image.pixels == original);
  HandInDescriptor(&session, recorded);
  ASSERT_EQ(RunFilter(&session, true).back().result, noErr);
  EXPECT_TRUE(session.image.pixels == first);
}

}  // namespace

namespace {

// The curve's reference values at the defaults, through the real protocol:
// one row of samples for each depth and direction, converted by the built
// module.
TEST_F(TilePass, ReferenceValuesAtTheDefaults) {
  for (int32_t depth : {8, 16, 32}) {
    for (uint8_t toLinear : {0, 1}) {
      SCOPED_TRACE(testing::Message() << depth << "-bit " << (toLinear ? "log2lin" : "lin2log"));
      std::vector<ReferenceValue> row;
      for (const ReferenceValue& c : kDefaultsReference)
        if (c.depth == depth && c.logToLinear == toLinear) row.push_back(c);
      ASSERT_FALSE(row.empty());
      // Three samples a pixel: the last pixel repeats the last input.
      const int32_t width = static_cast<int32_t>((row.size() + 2) / 3);
      OpenDocument(width, 1, depth, HostOptions());
      const int32_t bps = BytesPerSample(depth);
      for (size_t i = 0; i < size_t(width) * 3; ++i) {
        const float v = row[std::min(i, row.size() - 1)].input;
        uint8_t* at = &session.image.pixels[i * bps];
        if (depth == 8) {
          *at = static_cast<uint8_t>(v);
        } else if (depth == 16) {
          const uint16_t sample = static_cast<uint16_t>(v);
          std::memcpy(at, &sample, 2);
        } else {
          std::memcpy(at, &v, 4);
        }
      }
      HandInDescriptor(&session, SettingsStep(toLinear, 95, 685, 1.0));
      ASSERT_EQ(RunFilter(&session, true).back().result, noErr);
      for (size_t i = 0; i < row.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "input " << row[i].input);
        const uint8_t* at = &session.image.pixels[i * bps];
        if (depth == 8) {
          EXPECT_EQ(*at, row[i].expected);
        } else if (depth == 16) {
          uint16_t sample;
          std::memcpy(&sample, at, 2);
          EXPECT_EQ(sample, row[i].expected);
        } else {
          float f;
          std::memcpy(&f, at, 4);
          EXPECT_TRUE(SameFloat(f, row[i].expected)) << f;
        }
      }
      CloseSession(&session);
    }
  }
}

}  // namespace
