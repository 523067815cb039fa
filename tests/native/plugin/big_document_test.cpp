// Documents beyond the 16-bit rectangles: through bigDocumentData they
// convert whole; offered through the 16-bit fields only, their coordinates
// wrap, and the pass must neither lie about success nor touch memory outside
// what the host delivers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convert/convert_tile.h"
#include "host_descriptors.h"
#include "host_fixture.h"

namespace {

struct BigDocumentTest : HostFixture {
  void OpenDocument(int32_t width, int32_t height, int32_t depth, bool bigDocument) {
    HostOptions options;
    options.bigDocument = bigDocument;
    options.tileHeight = 64;
    options.tileWidth = 4096;
    options.descriptors.offer = true;
    Open(options, width, height, depth);
    std::vector<uint8_t>& pixels = session.image.pixels;
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 3);
  }

  // The image with columns [0, columns) of every row converted in one piece.
  std::vector<uint8_t> Converted(int32_t columns) {
    std::vector<uint8_t> pixels = session.image.pixels;
    const HostImage& image = session.image;
    const int32_t rowBytes = image.width * 3 * BytesPerSample(image.depth);
    InstanceState state = *State();
    FilterRecord record = session.record;
    state.hostRecord = &record;
    ConvertTile(&state, pixels.data(), VRect{0, 0, image.height, columns}, rowBytes);
    return pixels;
  }
};

TEST_F(BigDocumentTest, WideDocuments) {
  struct Case {
    const char* name;
    int32_t width, height, depth;
    bool bigDocument;
    int16_t result;
    int32_t columnsConverted;  // from the left edge, every row
    bool recorded;
  } cases[] = {
      {"40,000 wide through bigDocumentData", 40000, 3, 8, true, noErr, 40000, true},
      {"70,000 wide, 16-bit samples, through bigDocumentData", 70000, 2, 16, true, noErr, 70000,
       true},
      // The right edge reads as -25,536: no tile can be asked for, and
      // reporting success would pass the unconverted document off as done.
      {"40,000 wide through the 16-bit fields", 40000, 3, 8, false, filterBadParameters, 0, false},
      // The right edge reads as 4,464: all the plug-in can see of the
      // document, and all it converts. Only the host can prevent this.
      {"70,000 wide through the 16-bit fields", 70000, 2, 8, false, noErr, 4464, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenDocument(c.width, c.height, c.depth, c.bigDocument);
    ASSERT_EQ(CallPlugin(&session, filterSelectorParameters), noErr);  // creates the state
    const std::vector<uint8_t> expected = Converted(c.columnsConverted);
    EXPECT_EQ(CallPlugin(&session, filterSelectorStart), c.result);
    EXPECT_TRUE(session.image.pixels == expected) << "the document is not as expected";
    EXPECT_EQ(session.tiles.log.guardViolations, 0);
    EXPECT_EQ(session.tiles.log.badRequests, 0);
    Descriptor recorded;
    EXPECT_EQ(TakeRecordedDescriptor(&session, &recorded), c.recorded);
    const Rect& out = session.record.outRect;
    EXPECT_TRUE(out.top == 0 && out.left == 0 && out.bottom == 0 && out.right == 0);
    EXPECT_EQ(session.big.outRect32.right, 0);
  }
}

// Areas no host can mean: refused before any tile or progress call.
TEST_F(BigDocumentTest, ImpossibleAreasAreRefused) {
  struct Case {
    const char* name;
    VRect area;
    int16_t result;
    size_t progressCalls;
  } cases[] = {
      {"bottom above top", {10, 0, 5, 8}, filterBadParameters, 0},
      {"right left of left", {0, 8, 4, 0}, filterBadParameters, 0},
      {"zero width, the full 32-bit height", {INT32_MIN, 0, INT32_MAX, 0}, filterBadParameters, 0},
      {"zero width, one row beyond the declared maximum", {0, 0, 2000001, 0}, filterBadParameters,
       0},
      {"zero width, the declared maximum", {0, 0, 2000000, 0}, noErr, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions options;
    options.tileHeight = 32767;
    Open(options, 8, 4, 8);
    session.filterRect = c.area;
    session.big.filterRect32 = c.area;
    const std::vector<uint8_t> before = session.image.pixels;
    EXPECT_EQ(CallPlugin(&session, filterSelectorStart), c.result);
    EXPECT_EQ(session.tiles.log.advanceCalls, 0);
    EXPECT_EQ(session.tiles.log.progress.size(), c.progressCalls);
    EXPECT_TRUE(session.image.pixels == before);
    EXPECT_EQ(session.big.outRect32.bottom, 0);
  }
}

}  // namespace
