// The chunk writer against OpenImageIO's own EXR writer: the same header and
// pixels must give a file that reads back the same, whatever pieces the rows
// arrive in and however many threads compress them.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "exr_chunks.h"
#include "scratch_folder.h"

namespace {

using OIIO::ImageInput;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

using ExrChunksTest = ScratchFolderTest;

// Gets the header bytes from OpenImageIO itself: it opens an EXR output on a memory proxy and
// closes it with no pixels written, so the bytes handed to the chunk writer describe exactly the
// layout given here.
std::vector<unsigned char> HeaderOf(const ImageSpec& layout) {
  std::vector<unsigned char> header;
  std::unique_ptr<ImageOutput> writer = ImageOutput::create("openexr");
  OIIO::Filesystem::IOVecOutput memory(header);
  // The proxy has to be set before open, and && keeps that order. It appends to `header` by
  // reference, so the vector is complete only after close.
  EXPECT_TRUE(writer->set_ioproxy(&memory) && writer->open("header.exr", layout)) << writer->geterror();
  writer->close();
  return header;
}

// Describes where each channel lies in an interleaved pixel of native types. The offset is the
// size of the channels before it: half, half, half, float, uint32, half start at bytes 0, 2, 4, 6,
// 10 and 14 of a 16-byte pixel. The last field is false only for uint32 channels.
std::vector<ExrRowChannel> ChannelsOf(const ImageSpec& layout) {
  std::vector<ExrRowChannel> channels;
  for (int c = 0; c < layout.nchannels; ++c) {
    const TypeDesc type = layout.channelformat(c);
    channels.push_back(ExrRowChannel{layout.channelnames[c], layout.pixel_bytes(0, c, true),
                                     static_cast<int>(type.size()), type != OIIO::TypeUInt32});
  }
  return channels;
}

// Every byte differs from its neighbours, and floats are finite; `noise`
// is random bytes, which no compressor makes smaller.
std::vector<uint8_t> PixelsOf(const ImageSpec& layout, bool noise = false) {
  std::vector<float> values(layout.image_pixels() * layout.nchannels);
  // The multiplier scatters neighbouring indices, and the remainder keeps values from 0 to about
  // 100.3, which half can hold too. Index 1 gives 56132 / 997, about 56.3.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>((i * 2654435761u) % 100003) / 997.0f;
  std::vector<uint8_t> pixels(layout.image_bytes(true));
  if (noise) {
    // A xorshift generator with a fixed seed, so the noise is the same on each run. The state must
    // not start at zero, since it would then stay zero.
    uint64_t state = 88172645463325252ull;
    for (uint8_t& b : pixels) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      b = static_cast<uint8_t>(state >> 32);
    }
    return pixels;
  }
  const size_t pixelBytes = layout.pixel_bytes(true);
  // Goes channel by channel because each may have its own type, converting one float at a time
  // into its place in the packed pixel.
  for (int c = 0; c < layout.nchannels; ++c)
    for (size_t p = 0; p < layout.image_pixels(); ++p)
      OIIO::convert_pixel_values(OIIO::TypeFloat, &values[p * layout.nchannels + c], layout.channelformat(c),
                                 &pixels[p * pixelBytes + layout.pixel_bytes(0, c, true)], 1);
  return pixels;
}

struct ReadBack {
  ImageSpec layout;
  std::vector<uint8_t> pixels;
};
// Reads a file back in its native channel types, so that two files can be compared byte for byte
// with no conversion between. A file that does not open gives an empty result: a function that
// returns a value cannot use ASSERT, so the caller has to check for empty pixels.
ReadBack Read(const std::string& path) {
  ReadBack r;
  std::unique_ptr<ImageInput> in = ImageInput::open(path);
  EXPECT_TRUE(in) << OIIO::geterror();
  if (!in) return r;
  EXPECT_TRUE(in->seek_subimage(0, 0, r.layout));
  r.pixels.resize(r.layout.image_bytes(true));
  EXPECT_TRUE(in->read_image(0, 0, 0, r.layout.nchannels, TypeDesc::UNKNOWN, r.pixels.data())) << in->geterror();
  return r;
}

// Flattens the metadata to one name=value line per attribute, in stored order, so that a mismatch
// prints readably and a change of order counts as a difference.
std::string Attributes(const ImageSpec& layout) {
  std::string text;
  for (const OIIO::ParamValue& p : layout.extra_attribs)
    text += p.name().string() + "=" + layout.metadata_val(p) + "\n";
  return text;
}

struct Case {
  const char* name;
  int width, height, x, y;
  std::vector<std::string> channels;
  std::vector<TypeDesc> types;
  const char* compression;
  // Sizes are taken in turn and the last is cut to the image: {7, 50} on 43 rows gives rows 0 to
  // 7, then 7 to 43.
  std::vector<int> pieces;  // rows a call, over and over; one for the whole image
  int threads;
  int pauseMs = 0;  // between calls, so that a chunk taken before its rows are in shows
  bool noise = false;
  const char* rowsFrom = nullptr;  // a fixture of the rows' bytes
};

TEST_F(ExrChunksTest, FilesReadBackAsOpenImageIOsOwnWriterMakesThem) {
  const TypeDesc f = OIIO::TypeFloat, h = OIIO::TypeHalf, u = OIIO::TypeUInt32;
  // An EXR chunk holds 1 row for none, rle and zips, 16 for zip and 32 for piz. The heights and
  // pieces are chosen against that: 217 piz rows are six whole chunks and one of 25, and bands of
  // 72 end inside a chunk. Noise matters because a chunk that does not shrink is stored raw.
  const Case cases[] = {
      {"piz float RGB, bands of 72", 640, 217, 0, 0, {"R", "G", "B"}, {f, f, f}, "piz", {72}, 15},
      {"zip, one chunk of 16 rows short, rows slow to come", 300, 16 * 3 - 5, 0, 0, {"R", "G", "B"}, {h, h, h},
       "zip", {7, 50}, 4, 20},
      {"zips half RGBA, uneven pieces", 257, 101, 0, 0, {"R", "G", "B", "A"}, {h, h, h, h}, "zips", {1, 13, 40}, 3},
      {"rle, an overscan window", 200, 90, -16, -8, {"R", "G", "B"}, {f, f, f}, "rle", {33}, 2},
      {"none, one row", 128, 1, 0, 0, {"R", "G", "B"}, {f, f, f}, "none", {1}, 2},
      {"zip float RGBA, fewer rows than a chunk", 20, 12, 0, 0, {"R", "G", "B", "A"}, {f, f, f, f}, "zip", {12}, 2},
      {"zip, noise it cannot compress", 20, 12, 0, 0, {"R", "G", "B", "A"}, {f, f, f, f}, "zip", {12}, 2, 0, true},
      {"piz, noise", 64, 40, 0, 0, {"R", "G", "B"}, {f, f, f}, "piz", {40}, 2, 0, true},
      {"rle, noise", 64, 40, 0, 0, {"R", "G", "B"}, {h, h, h}, "rle", {40}, 2, 0, true},
      {"zips, noise", 64, 40, 0, 0, {"R", "G", "B"}, {f, f, f}, "zips", {40}, 2, 0, true},
      // Rows a film test made, which zip makes exactly as large as they are.
      {"zip, no smaller than the rows", 20, 12, 0, 0, {"R", "G", "B", "A"}, {f, f, f, f}, "zip", {12}, 2, 0, false,
       "zip_as_large_as_raw.f32"},
      {"piz, further channels of their own types, one thread", 333, 200, 5, 7,
       {"R", "G", "B", "Z", "id", "gloss.R"}, {h, h, h, f, u, h}, "piz", {200}, 1},
      {"zip:9, a whole image in one call on one thread", 512, 400, 0, 0, {"R", "G", "B"}, {f, f, f}, "zip:9",
       {400}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSpec layout(c.width, c.height, static_cast<int>(c.channels.size()), c.types.front());
    layout.channelnames = c.channels;
    layout.channelformats = c.types;
    layout.x = layout.full_x = c.x;
    layout.y = layout.full_y = c.y;
    layout.attribute("compression", c.compression);
    // A fixed time, so that the clock cannot set the two headers apart.
    layout.attribute("DateTime", "2026:12:19 10:00:00");
    layout.attribute("Artist", "chunks");
    const int rate[2] = {24000, 1001};
    layout.attribute("FramesPerSecond", OIIO::TypeRational, rate);
    std::vector<uint8_t> pixels = PixelsOf(layout, c.noise);
    if (c.rowsFrom != nullptr) {
      std::ifstream in(std::string(EXR_FIXTURES) + "/" + c.rowsFrom, std::ios::binary);
      // The fixture has to fill the whole buffer, here 20 x 12 pixels of 16 bytes, 3840 in all; a
      // shorter one fails the test.
      ASSERT_TRUE(in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size())));
    }

    const std::string ours = Path("ours.exr"), theirs = Path("theirs.exr");
    std::unique_ptr<ImageOutput> out = ImageOutput::create(theirs);
    ASSERT_TRUE(out->open(theirs, layout) && out->write_image(TypeDesc::UNKNOWN, pixels.data())) << out->geterror();
    ASSERT_TRUE(out->close());

    // Made from the same layout as the reference file, so a difference found below comes from how
    // the chunks were written.
    const std::vector<unsigned char> header = HeaderOf(layout);
    const std::vector<ExrRowChannel> channels = ChannelsOf(layout);
    std::string why, message;
    ASSERT_TRUE(ExrChunksTake(header, c.width, c.height, channels, &why)) << why;
    const std::string compression = c.compression;
    // The level is passed apart from the header: "zip:9" gives 9, and every other case, plain zip
    // included, gives -1.
    const int zipLevel = compression == "zip:9" ? 9 : -1;
    ExrChunkWriter writer =
        StartExrChunks(ours, header, channels, layout.pixel_bytes(true), zipLevel, c.threads, &message);
    ASSERT_TRUE(writer) << message;
    const size_t rowBytes = layout.scanline_bytes(true);
    for (int top = 0, n = 0; top < c.height; ++n) {
      const int bottom = std::min(c.height, top + c.pieces[n % c.pieces.size()]);
      // Row numbers count from 0 at the top of the image, even when the window's y is negative,
      // and the pointer is to the first row of this piece, not of the image.
      ASSERT_TRUE(PutExrRows(writer.get(), top, bottom, pixels.data() + top * rowBytes, &message)) << message;
      top = bottom;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
    }
    ASSERT_TRUE(FinishExrChunks(writer.get(), &message)) << message;

    const ReadBack a = Read(ours), b = Read(theirs);
    EXPECT_EQ(Attributes(a.layout), Attributes(b.layout));
    EXPECT_EQ(a.layout.channelnames, b.layout.channelnames);
    EXPECT_EQ(a.layout.x, c.x);
    EXPECT_EQ(a.layout.y, c.y);
    EXPECT_EQ(a.layout.height, c.height);
    // Compared as bytes, since noise may hold NaN floats, which never equal themselves. Using ==
    // inside EXPECT_TRUE also keeps a failure from printing the pixel arrays.
    EXPECT_TRUE(a.pixels == b.pixels) << "the pixels differ";
    // Two failed reads would both be empty and so compare equal.
    EXPECT_FALSE(a.pixels.empty());
  }
}

// Each refusal changes one thing in a 64 x 64 half RGB layout, and the last check shows that the
// unchanged layout is taken, so it is the change that is refused.
TEST_F(ExrChunksTest, LayoutsItCannotWriteAsOpenImageIOWouldAreLeftToIt) {
  struct Refused {
    const char* name;
    const char* attribute;
    const char* value;
  } refused[] = {
      {"lossy b44", "compression", "b44"},
      {"lossy dwaa", "compression", "dwaa"},
      {"decreasing Y", "openexr:lineOrder", "decreasingY"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    ImageSpec layout(64, 64, 3, OIIO::TypeHalf);
    layout.attribute(r.attribute, r.value);
    std::string why;
    EXPECT_FALSE(ExrChunksTake(HeaderOf(layout), 64, 64, ChannelsOf(layout), &why));
    EXPECT_FALSE(why.empty());
  }
  ImageSpec tiled(64, 64, 3, OIIO::TypeHalf);
  tiled.tile_width = tiled.tile_height = 32;
  std::string why;
  EXPECT_FALSE(ExrChunksTake(HeaderOf(tiled), 64, 64, ChannelsOf(tiled), &why)) << "tiles";
  ImageSpec plain(64, 64, 3, OIIO::TypeHalf);
  std::vector<ExrRowChannel> wrongType = ChannelsOf(plain);
  // The header says half, which is 2 bytes, while the channel now claims 4.
  wrongType[1].bytes = 4;
  EXPECT_FALSE(ExrChunksTake(HeaderOf(plain), 64, 64, wrongType, &why)) << "a channel's type";
  EXPECT_FALSE(ExrChunksTake(HeaderOf(plain), 64, 63, ChannelsOf(plain), &why)) << "another height";
  EXPECT_TRUE(ExrChunksTake(HeaderOf(plain), 64, 64, ChannelsOf(plain), &why)) << why;
}

// Rows must come in order from 0 with no gap, repeat or overrun. A refused call leaves the writer
// usable, which the good call after the first refusal relies on.
TEST_F(ExrChunksTest, RowsOutOfOrderOrMissingAndUnwritablePathsFail) {
  ImageSpec layout(64, 100, 3, OIIO::TypeFloat);
  const std::vector<unsigned char> header = HeaderOf(layout);
  const std::vector<uint8_t> pixels = PixelsOf(layout);
  const size_t rowBytes = layout.scanline_bytes(true);
  std::string message;
  EXPECT_FALSE(StartExrChunks(Path("no/such/folder.exr"), header, ChannelsOf(layout), layout.pixel_bytes(true), -1,
                              2, &message));
  EXPECT_FALSE(message.empty());

  ExrChunkWriter writer =
      StartExrChunks(Path("short.exr"), header, ChannelsOf(layout), layout.pixel_bytes(true), -1, 2, &message);
  ASSERT_TRUE(writer) << message;
  EXPECT_FALSE(PutExrRows(writer.get(), 10, 20, pixels.data(), &message)) << "a gap before the rows";
  ASSERT_TRUE(PutExrRows(writer.get(), 0, 40, pixels.data(), &message)) << message;
  EXPECT_FALSE(PutExrRows(writer.get(), 0, 10, pixels.data(), &message)) << "rows again";
  // Starts at the right row, 40, so only the end is wrong: 101 in an image of 100 rows.
  EXPECT_FALSE(PutExrRows(writer.get(), 40, 101, pixels.data() + 40 * rowBytes, &message)) << "past the end";
  // Cleared so that the text checked next can only come from finishing, with 40 of 100 rows in.
  message.clear();
  EXPECT_FALSE(FinishExrChunks(writer.get(), &message));
  EXPECT_EQ(message, "not every row was written");
  // Dropped unfinished, its threads end and nothing waits.
  writer.reset();
  ExrChunkWriter dropped =
      StartExrChunks(Path("dropped.exr"), header, ChannelsOf(layout), layout.pixel_bytes(true), -1, 3, &message);
  ASSERT_TRUE(dropped) << message;
  // Hands over 70 rows at once, so that compression may still be under way when the writer is
  // dropped.
  ASSERT_TRUE(PutExrRows(dropped.get(), 0, 70, pixels.data(), &message)) << message;
  dropped.reset();
}

}  // namespace
