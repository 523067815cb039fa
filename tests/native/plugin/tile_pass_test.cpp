#include "convert/tile_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host_fixture.h"
#include "plugin_cases.h"
#include "test_document.h"

namespace {

struct TilePassTest : HostFixture {
  void OpenDocument(int32_t width, int32_t height, int32_t depth, const HostOptions& options) {
    Open(options, width, height, depth);
    FillWithPattern(&session.image);
  }
  void SetFilterRect(VRect rect) { ::SetFilterRect(&session, rect); }
  std::vector<uint8_t> Expected(const InstanceState& settings) {
    return ConvertedFilterRect(session, settings);
  }
};

VRect OutRequest(const HostSession& s) {
  if (s.record.bigDocumentData != nullptr) return s.big.outRect32;
  return VRect{s.record.outRect.top, s.record.outRect.left, s.record.outRect.bottom,
               s.record.outRect.right};
}

TEST_F(TilePassTest, TileGridAndProgress) {
  struct Case {
    VRect area;
    int16_t tileHeight, tileWidth;
    std::vector<VRect> tiles;  // the first and last, or all when short
    size_t tileCount;
    std::vector<std::pair<int32_t, int32_t>> progress;
  } cases[] = {
      {{0, 0, 700, 1000}, 256, 256, {{0, 0, 256, 256}, {512, 768, 700, 1000}}, 12,
       {{1, 3}, {2, 3}, {3, 3}}},
      {{10, 20, 30, 50}, 16, 16, {{10, 20, 26, 36}, {10, 36, 26, 50}, {26, 20, 30, 36}, {26, 36, 30, 50}}, 4,
       {{1, 2}, {2, 2}}},
      {{5, 5, 5, 40}, 16, 16, {}, 0, {}},
      {{0, 7, 100, 7}, 50, 50, {}, 0, {{1, 2}, {2, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "area " << c.area.top << "," << c.area.left << ","
                                    << c.area.bottom << "," << c.area.right);
    HostOptions options;
    options.tileHeight = c.tileHeight;
    options.tileWidth = c.tileWidth;
    OpenDocument(1000, 700, 8, options);
    SetFilterRect(c.area);
    ASSERT_EQ(CallPlugin(&session, filterSelectorStart), noErr);
    const TileLog& log = session.tiles.log;
    ASSERT_EQ(log.requested.size(), c.tileCount);
    if (c.tiles.size() == c.tileCount) {
      for (size_t i = 0; i < c.tiles.size(); ++i) {
        EXPECT_EQ(log.requested[i].top, c.tiles[i].top) << "tile " << i;
        EXPECT_EQ(log.requested[i].left, c.tiles[i].left) << "tile " << i;
        EXPECT_EQ(log.requested[i].bottom, c.tiles[i].bottom) << "tile " << i;
        EXPECT_EQ(log.requested[i].right, c.tiles[i].right) << "tile " << i;
      }
    } else {
      EXPECT_EQ(log.requested.front().bottom, c.tiles.front().bottom);
      EXPECT_EQ(log.requested.front().right, c.tiles.front().right);
      EXPECT_EQ(log.requested.back().top, c.tiles.back().top);
      EXPECT_EQ(log.requested.back().left, c.tiles.back().left);
      EXPECT_EQ(log.requested.back().bottom, c.tiles.back().bottom);
      EXPECT_EQ(log.requested.back().right, c.tiles.back().right);
    }
    EXPECT_EQ(log.progress, c.progress);
    EXPECT_EQ(log.abortCalls, static_cast<int32_t>(c.progress.size()));
    EXPECT_EQ(session.record.outLoPlane, 0);
    EXPECT_EQ(session.record.outHiPlane, 2);
    EXPECT_TRUE(IsZero(OutRequest(session)));
    EXPECT_EQ(log.guardViolations, 0);
  }
}

TEST_F(TilePassTest, FailuresStopThePass) {
  struct Case {
    const char* name;
    int32_t failAdvanceAt;
    int32_t cancelAtAbortCall;
    int16_t tileHeight, tileWidth;
    bool advanceState;
    int16_t result;
    size_t tiles;
    size_t progressCalls;
  } cases[] = {
      {"advanceState fails on the second tile", 1, -1, 256, 256, true, -1, 2, 1},
      {"advanceState fails and the user cancels", 1, 0, 256, 256, true, userCanceledErr, 2, 1},
      {"cancel after the first row", -1, 0, 256, 256, true, userCanceledErr, 4, 1},
      {"cancel after the last row", -1, 2, 256, 256, true, userCanceledErr, 12, 3},
      {"tile height 0", -1, -1, 0, 256, true, filterBadParameters, 0, 0},
      {"tile width 0", -1, -1, 256, 0, true, filterBadParameters, 0, 0},
      {"negative tile height", -1, -1, -256, 256, true, filterBadParameters, 0, 0},
      {"negative tile width", -1, -1, 256, -1, true, filterBadParameters, 0, 0},
      {"no advanceState", -1, -1, 256, 256, false, filterBadParameters, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions options;
    options.tileHeight = c.tileHeight;
    options.tileWidth = c.tileWidth;
    options.advanceState = c.advanceState;
    OpenDocument(1000, 700, 8, options);
    session.tiles.faults.failAdvanceAt = c.failAdvanceAt;
    session.tiles.faults.advanceError = -1;
    session.tiles.faults.cancelAtAbortCall = c.cancelAtAbortCall;
    EXPECT_EQ(CallPlugin(&session, filterSelectorStart), c.result);
    const TileLog& log = session.tiles.log;
    EXPECT_EQ(log.advanceCalls, static_cast<int32_t>(c.tiles));
    EXPECT_EQ(log.progress.size(), c.progressCalls);
    EXPECT_EQ(log.abortCalls, static_cast<int32_t>(c.progressCalls));
    EXPECT_TRUE(IsZero(OutRequest(session)));
  }
}

TEST_F(TilePassTest, WholeDocumentsConvertExactlyInsideTheFilterRect) {
  struct Case {
    int32_t depth;
    uint8_t logToLinear;
    bool bigDocument;
  } cases[] = {
      {8, 1, true},  {8, 0, false}, {16, 1, false}, {16, 0, true},
      {32, 1, true}, {32, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << "-bit, logToLinear " << int(c.logToLinear)
                                    << ", big " << c.bigDocument);
    HostOptions options;
    options.bigDocument = c.bigDocument;
    options.tileHeight = 16;
    options.tileWidth = 24;
    OpenDocument(77, 45, c.depth, options);
    SetFilterRect(VRect{3, 5, 41, 70});
    ASSERT_EQ(CallPlugin(&session, filterSelectorPrepare), noErr);
    State()->logToLinear = c.logToLinear;
    State()->gamma = 1.7f;
    std::vector<uint8_t> expected = Expected(*State());
    ASSERT_EQ(CallPlugin(&session, filterSelectorStart), noErr);
    EXPECT_EQ(session.tiles.log.requested.size(), 3u * 3u);
    EXPECT_EQ(session.tiles.log.guardViolations, 0);
    EXPECT_TRUE(session.image.pixels == expected) << "a pixel differs from its conversion";
  }
}

// 70,000 rows of one-pixel tiles: more than 16-bit indices can count.
TEST_F(TilePassTest, MoreThan65535RowsOfTiles) {
  HostOptions options;
  options.tileHeight = 1;
  options.tileWidth = 1;
  OpenDocument(1, 70000, 8, options);
  ASSERT_EQ(CallPlugin(&session, filterSelectorPrepare), noErr);
  std::vector<uint8_t> expected = Expected(*State());
  ASSERT_EQ(CallPlugin(&session, filterSelectorStart), noErr);
  EXPECT_EQ(session.tiles.log.requested.size(), 70000u);
  ASSERT_EQ(session.tiles.log.progress.size(), 70000u);
  EXPECT_EQ(session.tiles.log.progress.back(), std::make_pair(70000, 70000));
  EXPECT_TRUE(session.image.pixels == expected);
}

}  // namespace

namespace {

HostOptions Scripted() {
  HostOptions options;
  options.descriptors.offer = true;
  options.descriptors.playInfo = plugInDialogDontDisplay;
  options.tileHeight = 16;
  options.tileWidth = 16;
  return options;
}

// The settings are recorded only after a pass that converted everything.
TEST_F(TilePassTest, RecordsOnlyAfterSuccess) {
  struct Case {
    const char* name;
    int32_t failAdvanceAt;
    int32_t cancelAtAbortCall;
    int16_t tileHeight;
    bool dialogCancelled;  // the run asks for the dialog, and the user cancels it
    int16_t result;
  } cases[] = {
      {"success", -1, -1, 16, false, noErr},
      {"advanceState fails", 2, -1, 16, false, -1},
      {"cancelled", -1, 0, 16, false, userCanceledErr},
      {"no tile size", -1, -1, 0, false, filterBadParameters},
      {"dialog cancelled", -1, -1, 16, true, userCanceledErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions options = Scripted();
    options.tileHeight = c.tileHeight;
    OpenDocument(40, 40, 16, options);
    session.tiles.faults.failAdvanceAt = c.failAdvanceAt;
    session.tiles.faults.cancelAtAbortCall = c.cancelAtAbortCall;
    const bool dialog = c.dialogCancelled;
    if (dialog) {
      CallPlugin(&session, filterSelectorPrepare);
      State()->dialogRequested = 1;
      StandIns.dialog.cancel = true;
    }
    EXPECT_EQ(CallPlugin(&session, filterSelectorStart), c.result);
    EXPECT_EQ(StandIns.dialogs, dialog ? 1 : 0);
    EXPECT_EQ(State()->dialogRequested, 0);
    if (dialog) {
      EXPECT_TRUE(session.tiles.log.requested.empty());
      EXPECT_TRUE(session.tiles.log.progress.empty());
    }
    EXPECT_EQ(session.descriptors.log.handedBack.size(), c.result == noErr ? 1u : 0u);
    EXPECT_EQ(session.descriptors.params.descriptor != nullptr, c.result == noErr);
    EXPECT_TRUE(IsZero(OutRequest(session)));
  }
}

// What one run records, played into a fresh run, gives the same pixels.
TEST_F(TilePassTest, RecordedSettingsReplayToTheSamePixels) {
  OpenDocument(50, 30, 16, Scripted());
  HandInDescriptor(&session, SettingsStep(false, 60, 720, 0.6));
  std::vector<uint8_t> original = session.image.pixels;
  ASSERT_EQ(RunFilter(&session, true).back().result, noErr);
  std::vector<uint8_t> first = session.image.pixels;
  ASSERT_NE(first, original);
  Descriptor recorded;
  ASSERT_TRUE(TakeRecordedDescriptor(&session, &recorded));

  OpenDocument(50, 30, 16, Scripted());
  ASSERT_EQ(session.image.pixels, original);
  HandInDescriptor(&session, recorded);
  ASSERT_EQ(RunFilter(&session, true).back().result, noErr);
  EXPECT_EQ(State()->logToLinear, 0);
  EXPECT_EQ(State()->blackPoint, 60);
  EXPECT_EQ(State()->whitePoint, 720);
  EXPECT_EQ(State()->gamma, 0.6f);
  EXPECT_TRUE(session.image.pixels == first) << "the replay converts differently";
}

}  // namespace

namespace {

// A host that answers success but hands over no buffer, here for every
// second tile: nothing is written through a null pointer, nor through the
// last buffer seen, so those tiles stay as they were; the pass goes on and
// converts the others.
AdvanceStateProc DeliveringAdvance = nullptr;
HostSession* Withholding = nullptr;
int32_t Advances = 0;

OSErr AdvanceWithoutEverySecondBuffer() {
  const OSErr result = DeliveringAdvance();
  if (Advances++ % 2 == 1) Withholding->record.outData = nullptr;
  return result;
}

TEST_F(TilePassTest, SuccessWithoutABufferConvertsNothing) {
  HostOptions options;
  options.tileHeight = 16;
  options.tileWidth = 16;
  OpenDocument(40, 30, 8, options);
  ASSERT_EQ(CallPlugin(&session, filterSelectorPrepare), noErr);
  const std::vector<uint8_t> original = session.image.pixels;
  const std::vector<uint8_t> converted = Expected(*State());
  DeliveringAdvance = session.record.advanceState;
  Withholding = &session;
  Advances = 0;
  session.record.advanceState = AdvanceWithoutEverySecondBuffer;

  EXPECT_EQ(CallPlugin(&session, filterSelectorStart), noErr);
  const TileLog& log = session.tiles.log;
  ASSERT_EQ(log.requested.size(), 3u * 2u) << "the pass went on";
  EXPECT_EQ(log.progress.size(), 2u);
  EXPECT_EQ(log.guardViolations, 0);
  std::vector<uint8_t> expected = original;
  for (size_t i = 0; i < log.requested.size(); i += 2) {
    const VRect& tile = log.requested[i];
    for (int32_t y = tile.top; y < tile.bottom; ++y) {
      const size_t from = (static_cast<size_t>(y) * 40 + tile.left) * 3;
      const size_t to = (static_cast<size_t>(y) * 40 + tile.right) * 3;
      std::copy(converted.begin() + from, converted.begin() + to, expected.begin() + from);
    }
  }
  EXPECT_TRUE(session.image.pixels == expected) << "a tile without a buffer changed, or one with it did not";
}

}  // namespace
