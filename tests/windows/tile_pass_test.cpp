// Whole filter runs through the built module, as the editor drives them:
// every pixel of the filter rectangle is the conversion of its original,
// everything else and every guard byte is left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "curve_reference.h"
#include "host_descriptors.h"
#include "module_under_test.h"
#include "test_document.h"

namespace {

// Runs the built module over a patterned document. OpenDocument comes first, then the filter
// rectangle and the descriptor if a test needs them, then Expected, and only then the run:
// Expected converts the session's current pixels, which the filter overwrites in place.
struct TilePass : ModuleFixture {
  // The options are taken by value because the descriptor settings are replaced here, so a
  // playInfo set by the caller has no effect.
  void OpenDocument(int32_t width, int32_t height, int32_t depth, HostOptions options) {
    // Played as an action step, so no dialog waits for a user.
    options.descriptors.offer = true;
    options.descriptors.playInfo = plugInDialogDontDisplay;
    Open(options, width, height, depth);
    FillWithPattern(&session.image);
  }
  // The leading :: is needed, as the member's own name hides the free function of the same name.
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

// Builds the action step that hands settings to the module. The gamma travels as a double, so a
// test comparing with Expected has to narrow the same number to float.
Descriptor Settings(bool toLinear, int32_t black, int32_t white, double gamma) {
  Descriptor d;
  d.items = {EnumeratedItem(FourCharCode("cinL"), FourCharCode("logT"),
                            toLinear ? FourCharCode("2lin") : FourCharCode("2log")),
             IntegerItem(FourCharCode("cinB"), black), IntegerItem(FourCharCode("cinW"), white),
             FloatItem(FourCharCode("cinG"), gamma)};
  return d;
}

TEST_F(TilePass, WholeRunsAtEveryDepthAndDirection) {
  // Each depth meets both directions and both kinds of document, though not every combination of
  // the two.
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
    HandInDescriptor(&session, Settings(c.toLinear, 95, 685, c.gamma));
    std::vector<uint8_t> expected = Expected(c.toLinear, 95, 685, static_cast<float>(c.gamma));
    std::vector<PhaseReport> phases = RunFilter(&session, true);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back().selector, filterSelectorFinish);
    for (const PhaseReport& phase : phases) EXPECT_EQ(phase.result, noErr) << SelectorName(phase.selector);
    // The rectangle is 150 - 9 = 141 rows by 290 - 13 = 277 columns. Tiles of 64 by 48 cover it in
    // 3 rows (141 / 64 rounded up) of 6 (277 / 48 rounded up).
    EXPECT_EQ(session.tiles.log.requested.size(), 3u * 6u);
    EXPECT_EQ(session.tiles.log.guardViolations, 0);
    EXPECT_EQ(session.tiles.log.badRequests, 0);
    // The whole image is compared, so a pixel changed outside the rectangle fails as well.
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
  // No descriptor is handed in, so the module has to convert with its defaults, which are spelled
  // out here.
  std::vector<uint8_t> expected = Expected(1, 95, 685, 1.0f);
  ASSERT_EQ(CallPlugin(&session, filterSelectorStart), noErr);
  EXPECT_EQ(session.tiles.log.requested.size(), 2u * 66000u);
  ASSERT_FALSE(session.tiles.log.progress.empty());
  // A row count cut to 16 bits would end at 66000 - 65536 = 464 instead.
  EXPECT_EQ(session.tiles.log.progress.back(), std::make_pair(66000, 66000));
  EXPECT_TRUE(session.image.pixels == expected);
}

TEST_F(TilePass, FailuresReachTheHostAndRecordNothing) {
  // In the two fault columns -1 leaves that fault out, so each row provokes a single failure. The
  // -42 is an arbitrary code that must come back from Start unchanged.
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
    // A failed Start also has to leave the output rectangle empty.
    EXPECT_EQ(session.big.outRect32.bottom, 0);
    EXPECT_EQ(session.big.outRect32.right, 0);
    EXPECT_EQ(session.tiles.log.guardViolations, 0);
    CloseSession(&session);
  }
}

TEST_F(TilePass, RecordedStepReplaysToIdenticalPixels) {
  OpenDocument(120, 90, 16, HostOptions());
  std::vector<uint8_t> original = session.image.pixels;
  // A gamma of 0.6 has no exact binary form, so the replay matches only if recording and reading
  // back lose nothing that changes a pixel.
  HandInDescriptor(&session, Settings(false, 60, 720, 0.6));
  ASSERT_EQ(RunFilter(&session, true).back().result, noErr);
  std::vector<uint8_t> first = session.image.pixels;
  Descriptor recorded;
  // Taken before the session is closed, as the recorded descriptor comes from it.
  ASSERT_TRUE(TakeRecordedDescriptor(&session, &recorded));
  CloseSession(&session);

  OpenDocument(120, 90, 16, HostOptions());
  // Both runs must start from the same pixels, or equal results would say nothing about the
  // recorded step.
  ASSERT_TRUE(session.image.pixels == original);
  HandInDescriptor(&session, recorded);
  ASSERT_EQ(RunFilter(&session, true).back().result, noErr);
  EXPECT_TRUE(session.image.pixels == first);
}

}  // namespace

namespace {

// The curve's reference values at the defaults, through the real protocol:
// one row of samples per case, converted by the built module.
TEST_F(TilePass, ReferenceValuesAtTheDefaults) {
  struct Case {
    int32_t depth;
    bool toLinear;
    std::vector<double> in, out;
  };
  // In 16 bits log2lin gives 32768 for both 32768 and 65535, while lin2log still tells these
  // inputs apart, as 21941 and 24811.
  std::vector<Case> cases = {
      {8, true, {0, 95, 128, 170, 171, 255}, {0, 22, 66, 249, 255, 255}},
      {8, false, {0, 1, 128, 255}, {24, 34, 149, 171}},
      {16, true, {0, 16384, 21927, 32768, 65535}, {0, 8389, 32654, 32768, 32768}},
      {16, false, {0, 16384, 32768, 65535}, {3043, 19094, 21941, 24811}},
  };
  for (const FloatReference& r : FloatReferencesAtTheDefaults()) cases.push_back({32, r.toLinear, r.in, r.out});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << "-bit " << (c.toLinear ? "log2lin" : "lin2log"));
    // Three samples a pixel: the last pixel repeats the last input.
    int32_t width = static_cast<int32_t>((c.in.size() + 2) / 3);
    OpenDocument(width, 1, c.depth, HostOptions());
    for (size_t i = 0; i < size_t(width) * 3; ++i) {
      // Five inputs need two pixels, or six samples, so sample 5 takes the last input again. The
      // document is a single row, so sample i simply lies at byte i, i * 2 or i * 4 for the three
      // depths.
      double v = c.in[std::min(i, c.in.size() - 1)];
      if (c.depth == 8) {
        session.image.pixels[i] = static_cast<uint8_t>(v);
      } else if (c.depth == 16) {
        uint16_t s = static_cast<uint16_t>(v);
        std::memcpy(&session.image.pixels[i * 2], &s, 2);
      } else {
        float f = static_cast<float>(v);
        std::memcpy(&session.image.pixels[i * 4], &f, 4);
      }
    }
    HandInDescriptor(&session, Settings(c.toLinear, 95, 685, 1.0));
    ASSERT_EQ(RunFilter(&session, true).back().result, noErr);
    // Runs over the inputs only; the repeated samples that fill up the last pixel are not checked.
    for (size_t i = 0; i < c.in.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "input " << c.in[i]);
      if (c.depth == 8) {
        EXPECT_EQ(session.image.pixels[i], c.out[i]);
      } else if (c.depth == 16) {
        uint16_t s;
        std::memcpy(&s, &session.image.pixels[i * 2], 2);
        EXPECT_EQ(s, c.out[i]);
      } else {
        float f;
        std::memcpy(&f, &session.image.pixels[i * 4], 4);
        // NaN is unequal even to itself, so an expected NaN needs its own check.
        if (std::isnan(c.out[i]))
          EXPECT_TRUE(std::isnan(f)) << f;
        else
          EXPECT_EQ(f, static_cast<float>(c.out[i]));  // nine digits name one float
      }
    }
    CloseSession(&session);
  }
}

}  // namespace
