// Start passes as the editor drives them: the tiles asked for, progress and
// cancel, failures and what gets recorded; every pixel of the filter
// rectangle is the conversion of its original, everything else and every
// guard byte is left alone. Built into the native tests and into the
// Windows tests, which run the same scenarios through the built module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "plugin_cases.h"
#include "plugin_under_test.h"
#include "test_document.h"

namespace {

// Holds one session that OpenDocument opens afresh for each case, which lets a loop of cases
// expect exact call counts. The order matters: open the document, narrow the filter rectangle,
// take Expected, and only then call the plugin, because each step reads what the one before left
// in the session.
struct TilePassTest : PluginFixture {
  // Played as an action step, so no dialog waits for a user.
  void OpenDocument(int32_t width, int32_t height, int32_t depth, HostOptions options) {
    options.descriptors.offer = true;
    options.descriptors.playInfo = plugInDialogDontDisplay;
    // Open comes first because the pattern is written into the session's image, which has to have
    // its size and depth by then.
    Open(options, width, height, depth);
    FillWithPattern(&session.image);
  }
  // The leading :: is needed: inside the struct this member hides the free function of the same
  // name, so an unqualified call would find only the one-argument member.
  void SetFilterRect(VRect rect) { ::SetFilterRect(&session, rect); }
  // Converts the pixels the session holds at this moment, within its current filter rectangle.
  // Call it after SetFilterRect and before the pass; afterwards the image is already converted and
  // the answer would be a second conversion.
  std::vector<uint8_t> Expected(uint8_t logToLinear, uint16_t black, uint16_t white, float gamma) {
    InstanceState settings{};
    settings.logToLinear = logToLinear;
    settings.blackPoint = black;
    settings.whitePoint = white;
    settings.gamma = gamma;
    return ConvertedFilterRect(session, settings);
  }
};

// Gives the output rectangle in one form whichever way the host offers it: the 32-bit one when the
// record points at big-document data, otherwise the 16-bit one widened. Fields go in the order
// top, left, bottom, right.
VRect OutRequest(const HostSession& s) {
  if (s.record.bigDocumentData != nullptr) return s.big.outRect32;
  return VRect{s.record.outRect.top, s.record.outRect.left, s.record.outRect.bottom,
               s.record.outRect.right};
}

// What a pass is to set, filled first so that a field it leaves alone shows.
void PoisonOutputFields(HostSession* s) {
  // 0xaa in each byte is neither zero nor a valid plane number, so the later checks for planes 0
  // to 2 and for a zero rectangle pass only if the plugin wrote those fields. Both rectangles are
  // filled because OutRequest picks between them by the kind of host.
  std::memset(&s->record.outLoPlane, 0xaa, sizeof s->record.outLoPlane);
  std::memset(&s->record.outHiPlane, 0xaa, sizeof s->record.outHiPlane);
  std::memset(&s->record.outRect, 0xaa, sizeof s->record.outRect);
  std::memset(&s->big.outRect32, 0xaa, sizeof s->big.outRect32);
}

// The first area gives 3 rows (0, 256, 512) by 4 columns (0, 256, 512, 768), so 12 tiles. The two
// empty areas differ: with no height there are no rows and no progress, while 100 rows of no width
// at tile height 50 still report 2 rows although no tile is asked for.
TEST_F(TilePassTest, TileGridAndProgress) {
  struct Case {
    VRect area;
    int16_t tileHeight, tileWidth;
    std::vector<VRect> tiles;  // the first and last, or all when short
    size_t tileCount;
    // Pairs of rows finished and rows in total; progress moves once a row of tiles, not once a
    // tile.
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
    PoisonOutputFields(&session);
    ASSERT_EQ(CallPlugin(&session, filterSelectorStart), noErr);
    const TileLog& log = session.tiles.log;
    // An assertion that ends the test, since the code below indexes the log and takes its front
    // and back.
    ASSERT_EQ(log.requested.size(), c.tileCount);
    // Areas without tiles come this way too, 0 being equal to 0, so front() and back() below are
    // not called on empty vectors.
    if (c.tiles.size() == c.tileCount) {
      for (size_t i = 0; i < c.tiles.size(); ++i) {
        EXPECT_EQ(log.requested[i].top, c.tiles[i].top) << "tile " << i;
        EXPECT_EQ(log.requested[i].left, c.tiles[i].left) << "tile " << i;
        EXPECT_EQ(log.requested[i].bottom, c.tiles[i].bottom) << "tile " << i;
        EXPECT_EQ(log.requested[i].right, c.tiles[i].right) << "tile " << i;
      }
    } else {
      // The first tile shows the full size. The last shows the cut at both edges: 512 + 256 = 768
      // is held to 700, and 768 + 256 = 1024 to 1000.
      EXPECT_EQ(log.requested.front().bottom, c.tiles.front().bottom);
      EXPECT_EQ(log.requested.front().right, c.tiles.front().right);
      EXPECT_EQ(log.requested.back().top, c.tiles.back().top);
      EXPECT_EQ(log.requested.back().left, c.tiles.back().left);
      EXPECT_EQ(log.requested.back().bottom, c.tiles.back().bottom);
      EXPECT_EQ(log.requested.back().right, c.tiles.back().right);
    }
    EXPECT_EQ(log.progress, c.progress);
    // The host is asked about a cancel once for each progress report, so a cancel is noticed
    // between rows and not between tiles.
    EXPECT_EQ(log.abortCalls, static_cast<int32_t>(c.progress.size()));
    // The high plane is inclusive, so 0 to 2 means three planes. The areas without tiles expect it
    // as well, so the planes cannot depend on a first tile being requested.
    EXPECT_EQ(session.record.outLoPlane, 0);
    EXPECT_EQ(session.record.outHiPlane, 2);
    EXPECT_TRUE(IsZero(OutRequest(session)));
    EXPECT_EQ(log.guardViolations, 0);
  }
}

// A pass that fails or is cancelled stops where it is and records nothing;
// the settings are recorded only after a pass that converted everything.
TEST_F(TilePassTest, FailuresStopThePassAndRecordNothing) {
  struct Case {
    const char* name;
    int32_t width, height, depth;
    int16_t tileHeight, tileWidth;
    bool advanceState;
    // Counts from 0, with -1 for no failure: at 1 the second call fails, which is why advanceCalls
    // is then 2.
    int32_t failAdvanceAt;
    int16_t advanceError;
    // Counts from 0 as well, -1 for no cancel. At 2 the cancel arrives after the third and last
    // row, when the 12 tiles are done, and the run must still end as cancelled and record nothing.
    int32_t cancelAtAbortCall;
    bool dialogCancelled;  // the run asks for the dialog, and the user cancels it
    int16_t result;
    int32_t advanceCalls;
    // A row cut short by a failure still reports progress and asks about a cancel, so a failure on
    // the second tile expects 1 here. That is also how a cancel at call 0 gets to replace the -1
    // from advanceState.
    size_t progressCalls;
  } cases[] = {
      {"advanceState fails on the second tile", 1000, 700, 8, 256, 256, true, 1, -1, -1, false, -1, 2, 1},
      {"advanceState fails and the user cancels", 1000, 700, 8, 256, 256, true, 1, -1, 0, false, userCanceledErr,
       2, 1},
      {"cancel after the first row", 1000, 700, 8, 256, 256, true, -1, -1, 0, false, userCanceledErr, 4, 1},
      {"cancel after the last row", 1000, 700, 8, 256, 256, true, -1, -1, 2, false, userCanceledErr, 12, 3},
      {"tile height 0", 1000, 700, 8, 0, 256, true, -1, -1, -1, false, filterBadParameters, 0, 0},
      {"tile width 0", 1000, 700, 8, 256, 0, true, -1, -1, -1, false, filterBadParameters, 0, 0},
      {"negative tile height", 1000, 700, 8, -256, 256, true, -1, -1, -1, false, filterBadParameters, 0, 0},
      {"negative tile width", 1000, 700, 8, 256, -1, true, -1, -1, -1, false, filterBadParameters, 0, 0},
      {"no advanceState", 1000, 700, 8, 256, 256, false, -1, -1, -1, false, filterBadParameters, 0, 0},
      {"success", 40, 40, 16, 16, 16, true, -1, -1, -1, false, noErr, 9, 3},
      {"advanceState fails in the first row", 40, 40, 16, 16, 16, true, 2, -1, -1, false, -1, 3, 1},
      {"advanceState fails in the last row", 200, 200, 16, 64, 256, true, 3, -42, -1, false, -42, 4, 4},
      {"cancelled after the first row", 40, 40, 16, 16, 16, true, -1, -1, 0, false, userCanceledErr, 3, 1},
      {"cancelled after the second row", 200, 200, 16, 64, 256, true, -1, -1, 1, false, userCanceledErr, 2, 2},
      {"no tile size", 40, 40, 16, 0, 16, true, -1, -1, -1, false, filterBadParameters, 0, 0},
      {"negative tile height, 16-bit", 200, 200, 16, -64, 256, true, -1, -1, -1, false, filterBadParameters, 0, 0},
      {"dialog cancelled", 40, 40, 16, 16, 16, true, -1, -1, -1, true, userCanceledErr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions options;
    options.tileHeight = c.tileHeight;
    options.tileWidth = c.tileWidth;
    options.advanceState = c.advanceState;
    OpenDocument(c.width, c.height, c.depth, options);
    session.tiles.faults.failAdvanceAt = c.failAdvanceAt;
    session.tiles.faults.advanceError = c.advanceError;
    session.tiles.faults.cancelAtAbortCall = c.cancelAtAbortCall;
    DialogAnswer answer;
    answer.cancel = c.dialogCancelled;
    if (c.dialogCancelled) {
      // The state has to exist before the request can be set in it, so Prepare runs first. The
      // flag is set by hand because OpenDocument plays the step with dialogs turned off.
      ASSERT_EQ(CallPlugin(&session, filterSelectorPrepare), noErr);
      State()->dialogRequested = 1;
    }
    // Done after Prepare, so that what is checked below was written by Start.
    PoisonOutputFields(&session);
    EXPECT_EQ(CallAnswering(&session, filterSelectorStart, &answer), c.result);
    const TileLog& log = session.tiles.log;
    EXPECT_EQ(answer.shown, c.dialogCancelled ? 1 : 0);
    EXPECT_EQ(State()->dialogRequested, 0);
    EXPECT_EQ(log.advanceCalls, c.advanceCalls);
    EXPECT_EQ(log.progress.size(), c.progressCalls);
    EXPECT_EQ(log.abortCalls, static_cast<int32_t>(c.progressCalls));
    EXPECT_EQ(log.guardViolations, 0);
    EXPECT_EQ(session.descriptors.log.handedBack.size(), c.result == noErr ? 1u : 0u);
    EXPECT_EQ(session.descriptors.params.descriptor != nullptr, c.result == noErr);
    // Holds for failed runs too, including those refused before the first tile: the poison must be
    // replaced by an empty rectangle whatever the result.
    EXPECT_TRUE(IsZero(OutRequest(session)));
  }
}

TEST_F(TilePassTest, WholeRunsConvertExactlyInsideTheFilterRect) {
  struct Shape {
    int32_t width, height;
    VRect rect;
    int16_t tileHeight, tileWidth;
    // Rows times columns. The small rectangle is 38 high and 65 wide: rows of 16, 16 and 6,
    // columns of 24, 24 and 17. The wide one is 141 by 277: rows of 64, 64 and 13, then five
    // columns of 48 and one of 37.
    size_t tiles;
  };
  // Tiles cut at the rectangle's right and bottom edges, in both.
  const Shape small = {77, 45, {3, 5, 41, 70}, 16, 24, 3 * 3};
  const Shape wide = {301, 157, {9, 13, 150, 290}, 64, 48, 3 * 6};
  struct Case {
    const Shape& shape;
    int32_t depth;
    bool toLinear;
    bool bigDocument;
    double gamma;
  } cases[] = {
      {small, 8, true, true, 1.7},   {small, 8, false, false, 1.7}, {small, 16, true, false, 1.7},
      {small, 16, false, true, 1.7}, {small, 32, true, true, 1.7},  {small, 32, false, false, 1.7},
      {wide, 8, true, true, 1.0},    {wide, 8, false, false, 1.7},  {wide, 16, true, false, 1.0},
      {wide, 16, false, true, 2.2},  {wide, 32, true, false, 0.6},  {wide, 32, false, true, 1.0},
      {wide, 8, true, false, 1.7},   {wide, 16, true, true, 1.7},   {wide, 32, false, false, 1.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shape.width << "x" << c.shape.height << " " << c.depth << "-bit "
                                    << (c.toLinear ? "log2lin" : "lin2log") << " gamma " << c.gamma
                                    << (c.bigDocument ? " big" : " 16-bit"));
    HostOptions options;
    options.bigDocument = c.bigDocument;
    options.tileHeight = c.shape.tileHeight;
    options.tileWidth = c.shape.tileWidth;
    OpenDocument(c.shape.width, c.shape.height, c.depth, options);
    SetFilterRect(c.shape.rect);
    HandInDescriptor(&session, SettingsStep(c.toLinear, 95, 685, c.gamma));
    // The descriptor carries gamma as a double but the state keeps a float, so the expectation
    // narrows it the same way; 1.7 is not exact in either, and the pixels are compared exactly.
    std::vector<uint8_t> expected = Expected(c.toLinear, 95, 685, static_cast<float>(c.gamma));
    std::vector<PhaseReport> phases = RunFilter(&session, true);
    // Guards the back() below, which is undefined on an empty vector.
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back().selector, filterSelectorFinish);
    for (const PhaseReport& phase : phases) EXPECT_EQ(phase.result, noErr) << SelectorName(phase.selector);
    EXPECT_EQ(session.tiles.log.requested.size(), c.shape.tiles);
    EXPECT_EQ(session.tiles.log.guardViolations, 0);
    EXPECT_EQ(session.tiles.log.badRequests, 0);
    // Expected is as large as the image, so this also catches a change outside the filter
    // rectangle.
    EXPECT_TRUE(session.image.pixels == expected) << "a pixel is not the conversion of its original";
    EXPECT_EQ(session.descriptors.log.handedBack.size(), 1u);
  }
}

// One-pixel tiles in more rows than 16-bit indices count.
TEST_F(TilePassTest, MoreThan65535RowsOfTiles) {
  struct Case {
    // A 16-bit row index would wrap at 65536, leaving 4464 of the 70000 rows or 464 of the 66000.
    // The second case adds a second column, so the row and column steps are both exercised.
    int32_t width, height;
  } cases[] = {{1, 70000}, {2, 66000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    HostOptions options;
    options.tileHeight = 1;
    options.tileWidth = 1;
    OpenDocument(c.width, c.height, 8, options);
    // No descriptor is handed in, so these have to be the defaults of a newly created state.
    std::vector<uint8_t> expected = Expected(1, 95, 685, 1.0f);
    ASSERT_EQ(CallPlugin(&session, filterSelectorStart), noErr);
    EXPECT_EQ(session.tiles.log.requested.size(), size_t(c.width) * size_t(c.height));
    ASSERT_EQ(session.tiles.log.progress.size(), size_t(c.height));
    EXPECT_EQ(session.tiles.log.progress.back(), std::make_pair(c.height, c.height));
    EXPECT_TRUE(session.image.pixels == expected);
  }
}

// What one run records, played into a fresh run, gives the same pixels.
TEST_F(TilePassTest, RecordedSettingsReplayToTheSamePixels) {
  HostOptions options;
  options.tileHeight = 16;
  options.tileWidth = 16;
  OpenDocument(120, 90, 16, options);
  const std::vector<uint8_t> original = session.image.pixels;
  // All four settings differ from the defaults 1, 95, 685 and 1.0, so a replay that ignored the
  // descriptor would show in the checks below.
  HandInDescriptor(&session, SettingsStep(false, 60, 720, 0.6));
  ASSERT_EQ(RunFilter(&session, true).back().result, noErr);
  const std::vector<uint8_t> first = session.image.pixels;
  // Without this, a filter that changed nothing would pass the final comparison.
  ASSERT_NE(first, original);
  Descriptor recorded;
  // Must be taken before the document is opened again, as that starts the session over.
  ASSERT_TRUE(TakeRecordedDescriptor(&session, &recorded));

  OpenDocument(120, 90, 16, options);
  // The pattern has to come out the same each time, or comparing the two results would say nothing
  // about the settings.
  ASSERT_TRUE(session.image.pixels == original);
  HandInDescriptor(&session, recorded);
  ASSERT_EQ(RunFilter(&session, true).back().result, noErr);
  EXPECT_EQ(State()->logToLinear, 0);
  EXPECT_EQ(State()->blackPoint, 60);
  EXPECT_EQ(State()->whitePoint, 720);
  // Exact equality is right here: 0.6 narrowed to float, widened to double and narrowed again
  // gives the same float.
  EXPECT_EQ(State()->gamma, 0.6f);
  EXPECT_TRUE(session.image.pixels == first) << "the replay converts differently";
}

// The curve's reference values at the defaults, through the whole protocol:
// one row of samples for each depth and direction.
TEST_F(TilePassTest, ReferenceValuesAtTheDefaults) {
  for (int32_t depth : {8, 16, 32}) {
    for (uint8_t toLinear : {0, 1}) {
      SCOPED_TRACE(testing::Message() << depth << "-bit " << (toLinear ? "log2lin" : "lin2log"));
      std::vector<ReferenceValue> row;
      for (const ReferenceValue& c : kDefaultsReference)
        if (c.depth == depth && c.logToLinear == toLinear) row.push_back(c);
      // An empty row would make row.size() - 1 below wrap round to a huge index.
      ASSERT_FALSE(row.empty());
      // Three samples a pixel: the last pixel repeats the last input.
      const int32_t width = static_cast<int32_t>((row.size() + 2) / 3);
      OpenDocument(width, 1, depth, HostOptions());
      const int32_t bps = BytesPerSample(depth);
      // Seven reference values, for example, need (7 + 2) / 3 = 3 pixels, so 9 samples; the last
      // two repeat value 6, and the check after the run looks only at the first seven.
      for (size_t i = 0; i < size_t(width) * 3; ++i) {
        const float v = row[std::min(i, row.size() - 1)].input;
        uint8_t* at = &session.image.pixels[i * bps];
        if (depth == 8) {
          *at = static_cast<uint8_t>(v);
        } else if (depth == 16) {
          const uint16_t sample = static_cast<uint16_t>(v);
          // Copied as bytes because the image is a byte buffer, which should not be accessed
          // through a pointer to a wider type.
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
    }
  }
}

// A host that answers success but hands over no buffer, here for every
// second tile: nothing is written through a null pointer, nor through the
// last buffer seen, so those tiles stay as they were; the pass goes on and
// converts the others.
AdvanceStateProc DeliveringAdvance = nullptr;
// AdvanceStateProc takes no arguments, so the replacement can reach the session and the original
// callback only through globals.
HostSession* Withholding = nullptr;
int32_t Advances = 0;

// Lets the real callback deliver first and then takes the buffer away, so the request is still
// logged and the result is still success.
OSErr AdvanceWithoutEverySecondBuffer() {
  const OSErr result = DeliveringAdvance();
  // The counter is read before it is raised: calls 0, 2 and 4 keep their buffer, calls 1, 3 and 5
  // lose it.
  if (Advances++ % 2 == 1) Withholding->record.outData = nullptr;
  return result;
}

TEST_F(TilePassTest, SuccessWithoutABufferConvertsNothing) {
  HostOptions options;
  options.tileHeight = 16;
  options.tileWidth = 16;
  OpenDocument(40, 30, 8, options);
  const std::vector<uint8_t> original = session.image.pixels;
  const std::vector<uint8_t> converted = Expected(1, 95, 685, 1.0f);
  // Saved before the record is changed below; read afterwards, it would be the replacement itself,
  // calling itself without end.
  DeliveringAdvance = session.record.advanceState;
  Withholding = &session;
  Advances = 0;
  session.record.advanceState = AdvanceWithoutEverySecondBuffer;

  EXPECT_EQ(CallPlugin(&session, filterSelectorStart), noErr);
  const TileLog& log = session.tiles.log;
  // Three columns (16, 16 and 8 wide) by two rows (16 and 14 high).
  ASSERT_EQ(log.requested.size(), 3u * 2u) << "the pass went on";
  EXPECT_EQ(log.progress.size(), 2u);
  EXPECT_EQ(log.guardViolations, 0);
  std::vector<uint8_t> expected = original;
  // One request is logged per advance call, so the even entries are the tiles that kept their
  // buffer.
  for (size_t i = 0; i < log.requested.size(); i += 2) {
    const VRect& tile = log.requested[i];
    for (int32_t y = tile.top; y < tile.bottom; ++y) {
      // Byte offsets in an image 40 pixels wide with three one-byte samples a pixel. Tile 2 spans
      // columns 32 to 40, so its row 0 is bytes 96 to 120 and its row 1 bytes 216 to 240.
      const size_t from = (static_cast<size_t>(y) * 40 + tile.left) * 3;
      const size_t to = (static_cast<size_t>(y) * 40 + tile.right) * 3;
      std::copy(converted.begin() + from, converted.begin() + to, expected.begin() + from);
    }
  }
  EXPECT_TRUE(session.image.pixels == expected) << "a tile without a buffer changed, or one with it did not";
}

}  // namespace
