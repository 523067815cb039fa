// What a plate holds besides its colour planes, through a read and a write
// as `apply` makes them: image windows, further channels, other parts. The
// fixtures are made and inspected with OpenImageIO itself.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "image_files.h"
#include "scratch_folder.h"

namespace {

using OIIO::ImageInput;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

using PlateContentsTest = ScratchFolderTest;

// One part: its header and its pixels as the file holds them.
struct Part {
  // The spec's per-channel formats decide how `pixels` is cut up, so the two must stay together: a
  // byte offset taken from one part's layout fits another part only if their channels match in
  // order and type.
  ImageSpec layout;
  std::vector<uint8_t> pixels;
};

// Samples that differ in every channel and pixel, written in each channel's own type.
Part MakePart(ImageSpec layout, float seed) {
  // One float for each channel of each pixel, interleaved, so sample c of pixel p is at p *
  // nchannels + c.
  std::vector<float> values(layout.image_pixels() * layout.nchannels);
  // The values climb in steps of 1/1024 and start over after 997 samples. As 997 is prime, the
  // restart falls on a different channel each time in the 3, 4 and 6 channel layouts, so a shifted
  // row or swapped channel does not match by chance.
  for (size_t i = 0; i < values.size(); ++i) values[i] = seed + static_cast<float>(i % 997) / 1024.0f;
  Part part{layout, std::vector<uint8_t>(layout.image_bytes(true))};
  OIIO::convert_image(layout.nchannels, layout.width, layout.height, 1, values.data(), OIIO::TypeFloat,
                      OIIO::AutoStride, OIIO::AutoStride, OIIO::AutoStride, part.pixels.data(), OIIO::TypeUnknown,
                      OIIO::AutoStride, OIIO::AutoStride, OIIO::AutoStride);
  // convert_image takes one type: write each channel's own where they differ.
  if (!layout.channelformats.empty()) {
    // Native size counts each channel at its own width: four halves, a float and a half give 8 + 4
    // + 2 = 14 bytes per pixel.
    const size_t pixelBytes = layout.pixel_bytes(true);
    for (int c = 0; c < layout.nchannels; ++c) {
      // The size of channels 0 to c - 1 is the offset of channel c. In that 14 byte pixel Z starts
      // at 8 and the layer after it at 12.
      const size_t at = layout.pixel_bytes(0, c, true);
      for (size_t p = 0; p < layout.image_pixels(); ++p)
        OIIO::convert_pixel_values(OIIO::TypeFloat, &values[p * layout.nchannels + c], layout.channelformat(c),
                                   &part.pixels[p * pixelBytes + at], 1);
    }
  }
  return part;
}

// Returns void because a failed ASSERT leaves by a plain return. It leaves only this helper, so
// the calling test runs on with the failure recorded.
void WriteParts(const std::string& path, const std::vector<Part>& parts) {
  std::vector<ImageSpec> layouts;
  for (const Part& p : parts) layouts.push_back(p.layout);
  std::unique_ptr<ImageOutput> out = ImageOutput::create(path);
  // Every layout is handed over at the first open, since a multi-part EXR has all its headers
  // ahead of any pixels. This open also makes part 0 current, so the loop below appends only from
  // part 1 on.
  ASSERT_TRUE(out && out->open(path, static_cast<int>(layouts.size()), layouts.data())) << OIIO::geterror();
  for (size_t n = 0; n < parts.size(); ++n) {
    if (n > 0) {
      ASSERT_TRUE(out->open(path, parts[n].layout, ImageOutput::AppendSubimage)) << out->geterror();
    }
    // UNKNOWN means the buffer is already in the file's native channel types, so mixed types are
    // passed on without a conversion.
    ASSERT_TRUE(out->write_image(TypeDesc::UNKNOWN, parts[n].pixels.data())) << out->geterror();
  }
  ASSERT_TRUE(out->close());
}

// Gives the parts in file order. A file that does not open records a failure and gives an empty
// vector, so callers check the size before they index.
std::vector<Part> ReadParts(const std::string& path) {
  std::vector<Part> parts;
  std::unique_ptr<ImageInput> in = ImageInput::open(path);
  if (!in) {
    ADD_FAILURE() << OIIO::geterror();
    return parts;
  }
  // One Part is reused for the whole loop: the seek replaces its layout, the resize fits its
  // buffer, and push_back stores a copy.
  Part part;
  // The count of parts is not asked for: seeking past the last one fails, and that ends the loop.
  for (int n = 0; in->seek_subimage(n, 0, part.layout); ++n) {
    part.pixels.resize(part.layout.image_bytes(true));
    // Native types again, so the bytes can be compared with those of a Part made in memory.
    EXPECT_TRUE(in->read_image(n, 0, 0, part.layout.nchannels, TypeDesc::UNKNOWN, part.pixels.data()));
    parts.push_back(part);
  }
  return parts;
}

// The channels of a part from `first` on, pixel by pixel, as bytes.
std::vector<uint8_t> ChannelBytes(const Part& part, int first) {
  // `at` skips the channels before `first`, and each pixel gives its bytes from there to its end.
  // For R, G, B, A, Z, diffuse.R with `first` 4, that is bytes 8 to 13 of every 14.
  const size_t pixelBytes = part.layout.pixel_bytes(true), at = part.layout.pixel_bytes(0, first, true);
  std::vector<uint8_t> bytes;
  for (size_t p = 0; p < part.layout.image_pixels(); ++p)
    bytes.insert(bytes.end(), &part.pixels[p * pixelBytes + at], &part.pixels[(p + 1) * pixelBytes]);
  return bytes;
}

std::vector<std::string> Names(const ImageSpec& layout) {
  return std::vector<std::string>(layout.channelnames.begin(), layout.channelnames.end());
}

// `formats` holds either one type for all the channels or one for each channel in the order of
// `names`; it must not be empty, as its front is the default type.
ImageSpec Layout(int width, int height, std::vector<std::string> names, std::vector<TypeDesc> formats,
                 const char* partName = nullptr) {
  ImageSpec layout(width, height, static_cast<int>(names.size()), formats.front());
  layout.channelnames = names;
  // OpenImageIO takes an empty channelformats to mean that all channels share one type, so the
  // list is set only when a type differs. Four times float leaves it empty.
  for (size_t c = 1; c < formats.size(); ++c)
    if (formats[c] != formats.front()) layout.channelformats = formats;
  for (size_t c = 0; c < names.size(); ++c)
    if (names[c] == "A") layout.alpha_channel = static_cast<int>(c);
  // OpenEXR needs a name on each part of a multi-part file, and the tests use it to tell which
  // part came out where.
  if (partName != nullptr) layout.attribute("name", partName);
  return layout;
}

// `ok` stays false until the write reports success, so a failed read or document also counts as a
// failed conversion, with the reason in `message`.
struct Converted {
  bool ok = false;
  std::string message;
};

// 5/8 is exact in half as well as in float, so a colour without alpha can be compared for equality
// after a trip through a half EXR. Some tests spell it out as 0.625f; change them together.
constexpr float kChanged = 0.625f;

// Reads the parts of IN as apply does, sets the colour of each one's first
// pixel, and writes OUT from them with IN as the source.
Converted ConvertParts(const std::string& in, const std::string& out, const std::vector<int>& parts,
                       bool rgbOnly = false) {
  // Both vectors get their full size here and never grow, because the write options below keep
  // pointers into them until WriteImageFile returns. `parts` needs at least one entry, as element
  // 0 is used without a check.
  std::vector<ImageFile> files(parts.size());
  std::vector<HostImage> documents(parts.size());
  Converted got;
  for (size_t i = 0; i < parts.size(); ++i) {
    // A new reader for each part, opened on that part's index in the file. All rows are read
    // before its ImageFile is moved out.
    ImageRowReader reader;
    if (!reader.Open(in, &got.message, parts[i]) || !reader.ReadRows(reader.File().samples.height, &got.message))
      return got;
    files[i] = std::move(reader.File());
    if (!MakeDocument(files[i], 32, &documents[i], &got.message)) return got;
    // The document's samples are 4 byte floats, so the first pixel's three colour values lie at
    // bytes 0, 4 and 8. An alpha after them keeps its value.
    for (int c = 0; c < 3; ++c) std::memcpy(&documents[i].pixels[c * 4], &kChanged, 4);
  }
  ImageWriteOptions options;
  // The source is the first chosen part, not always part 0 of the file: for {2} it is the file's
  // third part.
  options.source = &files[0];
  options.rgbOnly = rgbOnly;
  // Starts at 1 because document 0 is the one passed to WriteImageFile itself. For {0, 2} this
  // adds one entry, for the file's part 2.
  for (size_t i = 1; i < parts.size(); ++i)
    options.later.push_back(ImageWritePart{&files[i], PixelsOf(documents[i]), sampleHalf});
  got.ok = WriteImageFile(out, documents[0], &got.message, options);
  return got;
}

// The common case: only the file's first part becomes a document, and anything else in the file is
// left to the writer.
Converted Convert(const std::string& in, const std::string& out, bool rgbOnly = false) {
  return ConvertParts(in, out, {0}, rgbOnly);
}

TEST_F(PlateContentsTest, ImageWindowsGoThroughToEveryFormatThatHoldsThem) {
  // The data window is 48 x 40 at (16, 8) inside a 64 x 64 display window, so it ends at (64, 48).
  // Origin and sizes all differ from one another, so a mixed-up pair shows.
  ImageSpec layout = Layout(48, 40, {"R", "G", "B"}, {OIIO::TypeHalf});
  layout.x = 16;
  layout.y = 8;
  layout.full_width = layout.full_height = 64;
  WriteParts(Path("overscan.exr"), {MakePart(layout, 0.1f)});
  // PNG holds the origin only.
  for (const char* name : {"out.exr", "out.tif", "out.dpx", "out.png"}) {
    SCOPED_TRACE(name);
    Converted got = Convert(Path("overscan.exr"), Path(name));
    ASSERT_TRUE(got.ok) << got.message;
    std::vector<Part> parts = ReadParts(Path(name));
    ASSERT_EQ(parts.size(), 1u);
    const ImageSpec& w = parts[0].layout;
    // Compared as vectors so that a failure prints all four numbers at once.
    EXPECT_EQ(std::vector<int>({w.x, w.y, w.width, w.height}), std::vector<int>({16, 8, 48, 40}));
    if (std::string(name) != "out.png") {
      EXPECT_EQ(std::vector<int>({w.full_x, w.full_y, w.full_width, w.full_height}), std::vector<int>({0, 0, 64, 64}));
    }
  }
  // The first pixel of the data window is the one the document's first pixel came from.
  std::vector<Part> back = ReadParts(Path("out.exr"));
  float first = 0;
  // Only one sample is converted, the red of the first stored pixel. There is no alpha to multiply
  // by, so the equality below is exact.
  OIIO::convert_pixel_values(OIIO::TypeHalf, back[0].pixels.data(), OIIO::TypeFloat, &first, 1);
  EXPECT_EQ(first, 0.625f);
}

TEST_F(PlateContentsTest, FurtherChannelsAreCarriedAsTheyAreWhileTheColourIsConverted) {
  // Half colour, a float depth and a half layer: OpenImageIO puts R, G, B, A first.
  const Part in = MakePart(Layout(31, 17, {"R", "G", "B", "A", "Z", "diffuse.R"},
                                  {OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeFloat,
                                   OIIO::TypeHalf}),
                           0.2f);
  WriteParts(Path("aov.exr"), {in});
  Converted got = Convert(Path("aov.exr"), Path("out.exr"));
  ASSERT_TRUE(got.ok) << got.message;
  std::vector<Part> back = ReadParts(Path("out.exr"));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(Names(back[0].layout), Names(in.layout));
  EXPECT_EQ(back[0].layout.channelformat(4), OIIO::TypeFloat);
  EXPECT_EQ(back[0].layout.channelformat(5), OIIO::TypeHalf);
  // Compared as bytes, not as values: a trip through another type could round the float depth and
  // still look close.
  EXPECT_EQ(ChannelBytes(back[0], 4), ChannelBytes(in, 4)) << "Z and the layer bit for bit";
  // The document's colour, premultiplied again by the pixel's alpha as EXR holds it.
  float red = 0, alpha = 0, premultiplied = 0;
  OIIO::convert_pixel_values(OIIO::TypeHalf, back[0].pixels.data(), OIIO::TypeFloat, &red, 1);
  // Alpha is the fourth half, at byte 6, and is taken from the output because that is the alpha
  // stored next to the red being checked.
  OIIO::convert_pixel_values(OIIO::TypeHalf, &back[0].pixels[3 * 2], OIIO::TypeFloat, &alpha, 1);
  // The expected red takes the same rounding to half as the stored one, which allows an exact
  // comparison. Here alpha is about 0.2 + 3/1024 = 0.203, so the product is about 0.127 before
  // rounding.
  const float product = 0.625f * alpha;
  uint16_t half = 0;
  OIIO::convert_pixel_values(OIIO::TypeFloat, &product, OIIO::TypeHalf, &half, 1);
  OIIO::convert_pixel_values(OIIO::TypeHalf, &half, OIIO::TypeFloat, &premultiplied, 1);
  EXPECT_EQ(red, premultiplied) << "the colour is the document's";
  // Looks at the second pixel, the first one ConvertParts did not change: from byte 14, the 8
  // bytes of R, G, B and A.
  EXPECT_EQ(std::memcmp(&back[0].pixels[back[0].layout.pixel_bytes(true)], &in.pixels[in.layout.pixel_bytes(true)],
                        in.layout.pixel_bytes(0, 4, true)),
            0)
      << "untouched colour bit for bit";
}

TEST_F(PlateContentsTest, OtherPartsAreCopiedAsTheyAre) {
  const Part beauty = MakePart(Layout(20, 12, {"R", "G", "B"}, {OIIO::TypeHalf}, "beauty"), 0.3f);
  const Part depth = MakePart(Layout(20, 12, {"Z"}, {OIIO::TypeFloat}, "depth"), 5.0f);
  WriteParts(Path("two.exr"), {beauty, depth});
  // Only "beauty" is read as a document here, so the depth part can reach the output through the
  // writer alone.
  Converted got = Convert(Path("two.exr"), Path("out.exr"));
  ASSERT_TRUE(got.ok) << got.message;
  std::vector<Part> back = ReadParts(Path("out.exr"));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].layout.get_string_attribute("name"), "beauty");
  EXPECT_EQ(back[1].layout.get_string_attribute("name"), "depth");
  EXPECT_EQ(Names(back[1].layout), std::vector<std::string>({"Z"}));
  EXPECT_EQ(back[1].pixels, depth.pixels);
}

TEST_F(PlateContentsTest, TheChosenPartsAreConvertedAndEveryOtherCopied) {
  // Parts of one frame share its display window; the last's data window is smaller.
  ImageSpec right = Layout(16, 10, {"R", "G", "B", "A"}, {OIIO::TypeHalf}, "right");
  // A 16 x 10 data window in the shared 20 x 12 display window, so a size taken from another part
  // would show in the pixel count.
  right.full_width = 20;
  right.full_height = 12;
  const std::vector<Part> in = {MakePart(Layout(20, 12, {"R", "G", "B"}, {OIIO::TypeHalf}, "left"), 0.3f),
                                MakePart(Layout(20, 12, {"Z"}, {OIIO::TypeFloat}, "depth"), 5.0f),
                                MakePart(right, 0.2f)};
  WriteParts(Path("stereo.exr"), in);
  // Both colour parts, then only the last, then only the first. With {2} the parts ahead of the
  // source must still be copied and keep their places.
  for (const std::vector<int>& chosen : {std::vector<int>{0, 2}, std::vector<int>{2}, std::vector<int>{0}}) {
    SCOPED_TRACE(::testing::PrintToString(chosen));
    Converted got = ConvertParts(Path("stereo.exr"), Path("out.exr"), chosen);
    ASSERT_TRUE(got.ok) << got.message;
    std::vector<Part> back = ReadParts(Path("out.exr"));
    ASSERT_EQ(back.size(), in.size());
    for (size_t n = 0; n < in.size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(back[n].layout.get_string_attribute("name"), in[n].layout.get_string_attribute("name"));
      EXPECT_EQ(Names(back[n].layout), Names(in[n].layout));
      // Stops here on a mismatch, because the comparisons below walk both buffers by the input's
      // size.
      ASSERT_EQ(back[n].pixels.size(), in[n].pixels.size());
      const bool converted = std::find(chosen.begin(), chosen.end(), static_cast<int>(n)) != chosen.end();
      // A converted part's first pixel is its document's; the rest of it is as the file held it.
      const size_t pixelBytes = in[n].layout.pixel_bytes(true);
      // Leaves out the first pixel of every part; that one is checked below, by value if converted
      // and by bytes if copied.
      EXPECT_TRUE(std::equal(back[n].pixels.begin() + pixelBytes, back[n].pixels.end(), in[n].pixels.begin() + pixelBytes));
      // Alpha stays 1 for parts without one, so one formula serves both: 0.625 for "left", 0.625
      // times the stored alpha for "right".
      float red = 0, alpha = 1;
      // The type comes from the layout because channel 0 is a half in the colour parts but a float
      // in the depth part.
      OIIO::convert_pixel_values(in[n].layout.channelformat(0), back[n].pixels.data(), OIIO::TypeFloat, &red, 1);
      // The only four channel part is all half, so its alpha is at byte 3 * 2 = 6.
      if (in[n].layout.nchannels == 4)
        OIIO::convert_pixel_values(OIIO::TypeHalf, &back[n].pixels[6], OIIO::TypeFloat, &alpha, 1);
      if (converted)
        EXPECT_NEAR(red, kChanged * alpha, 1e-3);
      else
        EXPECT_TRUE(std::equal(back[n].pixels.begin(), back[n].pixels.begin() + pixelBytes, in[n].pixels.begin()));
    }
  }
}

TEST_F(PlateContentsTest, TiledPartsComeOutInScanlinesAsOpenExrTakesNoMixOfBoth) {
  ImageSpec left = Layout(40, 24, {"R", "G", "B"}, {OIIO::TypeHalf}, "left");
  ImageSpec depth = Layout(40, 24, {"Z"}, {OIIO::TypeFloat}, "depth");
  // 40 x 24 is not a multiple of 16: tiles are 16, 16 and 8 wide and 16 and 8 high, so partly
  // filled tiles are covered too.
  for (ImageSpec* layout : {&left, &depth}) layout->tile_width = layout->tile_height = 16;
  const std::vector<Part> in = {MakePart(left, 0.3f), MakePart(depth, 4.0f)};
  WriteParts(Path("tiled.exr"), in);
  Converted got = ConvertParts(Path("tiled.exr"), Path("out.exr"), {0});
  ASSERT_TRUE(got.ok) << got.message;
  std::vector<Part> back = ReadParts(Path("out.exr"));
  ASSERT_EQ(back.size(), 2u);
  // A tile width of 0 is how OpenImageIO marks a scanline image. Reading gives whole rows either
  // way, so the pixels can be compared directly.
  EXPECT_EQ(back[1].layout.tile_width, 0);
  EXPECT_EQ(back[1].pixels, in[1].pixels) << "the copied part's samples as they were";
}

TEST_F(PlateContentsTest, WhatAnOutputCannotHoldIsRefusedUnlessOnlyTheColourIsAskedFor) {
  WriteParts(Path("rgbz.exr"),
             {MakePart(Layout(8, 6, {"R", "G", "B", "Z"}, {OIIO::TypeFloat, OIIO::TypeFloat, OIIO::TypeFloat,
                                                           OIIO::TypeFloat}),
                       0.1f)});
  WriteParts(Path("stereo.exr"), {MakePart(Layout(8, 6, {"R", "G", "B"}, {OIIO::TypeHalf}, "left"), 0.1f),
                                  MakePart(Layout(8, 6, {"R", "G", "B"}, {OIIO::TypeHalf}, "right"), 0.2f)});
  WriteParts(Path("two.exr"), {MakePart(Layout(8, 6, {"R", "G", "B"}, {OIIO::TypeHalf}, "beauty"), 0.1f),
                               MakePart(Layout(8, 6, {"Z"}, {OIIO::TypeFloat}, "depth"), 2.0f)});
  struct Case {
    const char* in;
    const char* out;
    // Matched as a part of the message, so the writer may put other text around it. It names only
    // what would be lost, not the part that is converted.
    const char* refusal;
    int channels;  // with --rgb-only
  };
  const Case cases[] = {
      {"rgbz.exr", "out.dpx", "a .dpx file cannot hold the input's channels Z: pass --rgb-only", 3},
      {"rgbz.exr", "out.tif", "a .tif file cannot hold the input's channels Z: pass --rgb-only", 3},
      {"rgbz.exr", "out.pfm", "a .pfm file cannot hold the input's channels Z: pass --rgb-only", 3},
      {"two.exr", "out.png", "a .png file cannot hold the input's parts depth: pass --rgb-only", 3},
      {"stereo.exr", "out.png", "a .png file cannot hold the input's parts right: pass --rgb-only", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " to " + c.out);
    // The temporary stream closes at the end of this statement, so "old" is on disk before the
    // conversion starts. It also replaces what an earlier case left under the same name, as with
    // out.png.
    std::ofstream(Path(c.out)) << "old";
    Converted got = Convert(Path(c.in), Path(c.out));
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.message.find(c.refusal), std::string::npos) << got.message;
    // A refused write must leave the file that was there as it was.
    EXPECT_EQ(Get(c.out), "old");
    got = Convert(Path(c.in), Path(c.out), true);
    ASSERT_TRUE(got.ok) << got.message;
    // For .pfm only the success of the write is checked.
    if (std::string(c.out) != "out.pfm") {
      std::vector<Part> back = ReadParts(Path(c.out));
      ASSERT_EQ(back.size(), 1u);
      EXPECT_EQ(back[0].layout.nchannels, c.channels);
    }
  }
  // The whole folder is compared, three inputs and four outputs, so one stray file left by a
  // refused or finished write fails the test.
  EXPECT_EQ(Entries(), std::set<std::string>({"rgbz.exr", "stereo.exr", "two.exr", "out.dpx", "out.tif", "out.pfm",
                                              "out.png"}))
      << "no temporary file";
}

// A DPX made by another tool, with every film and TV field set.
void WriteFieldsDpx(const std::string& path, float frameRate) {
  ImageSpec layout = Layout(8, 6, {"R", "G", "B"}, {OIIO::TypeUInt16});
  // The samples are given as 16 bit, and this attribute has the writer pack them as 10 bit codes.
  layout.attribute("oiio:BitsPerSample", 10);
  const std::pair<const char*, unsigned> numbers[] = {{"dpx:FramePosition", 1001}, {"dpx:SequenceLength", 240},
                                                      {"dpx:HeldCount", 2}, {"dpx:LowData", 95}, {"dpx:HighData", 685}};
  for (const auto& n : numbers) layout.attribute(n.first, OIIO::TypeUInt, &n.second);
  const std::pair<const char*, const char*> texts[] = {
      {"dpx:InputDevice", "Arriscan"}, {"dpx:InputDeviceSerialNumber", "AS-0042"},
      {"dpx:FilmEdgeCode", "0119031234567890"}, {"dpx:Format", "Academy"},
      {"dpx:FrameId", "A001C003"}, {"dpx:SlateInfo", "sq010 take 2"}};
  for (const auto& t : texts) layout.attribute(t.first, t.second);
  layout.attribute("dpx:FrameRate", frameRate);
  layout.attribute("dpx:ShutterAngle", 172.8f);
  WriteParts(path, {MakePart(layout, 0.3f)});
  // OpenImageIO's writer leaves the edge code and format out; a scanner fills them.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  // The film section of a DPX header starts at byte 1664, after 768 bytes of file, 640 of image
  // and 256 of orientation data. Its first 16 characters are the edge code and the format follows,
  // so one write of 16 + 7 = 23 bytes fills both.
  file.seekp(1664);
  file.write("0119031234567890Academy", 23);
}

// Gives the value as text, so fields that two formats store in different types can still be
// compared. Only the first part is looked at, and an unreadable file gives "(missing)" too,
// besides the failure from ReadParts.
std::string Field(const std::string& path, const char* name) {
  std::vector<Part> parts = ReadParts(path);
  const OIIO::ParamValue* value = parts.empty() ? nullptr : parts[0].layout.find_attribute(name);
  return value != nullptr ? parts[0].layout.metadata_val(*value) : std::string("(missing)");
}

TEST_F(PlateContentsTest, EveryFilmFieldGoesThroughExrAndTiffAndComesBackUnderItsOwnName) {
  WriteFieldsDpx(Path("scan.dpx"), 23.976f);
  // The order matters, as each step reads what an earlier one wrote: scan to EXR, EXR to DPX and
  // Cineon, and that Cineon file to DPX again.
  ASSERT_TRUE(Convert(Path("scan.dpx"), Path("lin.exr")).ok);
  ASSERT_TRUE(Convert(Path("lin.exr"), Path("back.dpx")).ok);
  ASSERT_TRUE(Convert(Path("lin.exr"), Path("back.cin")).ok);
  ASSERT_TRUE(Convert(Path("back.cin"), Path("cin.dpx")).ok);
  // TIFF, also after a TIFF of its own and an EXR made from it.
  Converted tiff = Convert(Path("scan.dpx"), Path("lin.tif"));
  ASSERT_TRUE(tiff.ok) << tiff.message;
  ASSERT_TRUE(Convert(Path("lin.tif"), Path("again.tif")).ok);
  ASSERT_TRUE(Convert(Path("again.tif"), Path("tif.exr")).ok);
  ASSERT_TRUE(Convert(Path("tif.exr"), Path("tif.dpx")).ok);
  ASSERT_TRUE(Convert(Path("again.tif"), Path("tif_direct.dpx")).ok);
  for (const FilmField& f : FilmFields()) {
    SCOPED_TRACE(f.key);
    // An entry without a DPX name cannot have come from the scan, so there is nothing to follow.
    if (*f.dpx != '\0') {
      // Two absent fields would both read "(missing)" and compare equal, so presence is checked by
      // itself first.
      EXPECT_NE(Field(Path("lin.exr"), f.exr), "(missing)") << "in the EXR as " << f.exr;
      EXPECT_NE(Field(Path("again.tif"), f.tiff), "(missing)") << "in the TIFF as " << f.tiff;
      EXPECT_EQ(Field(Path("back.dpx"), f.dpx), Field(Path("scan.dpx"), f.dpx));
      EXPECT_EQ(Field(Path("tif.dpx"), f.dpx), Field(Path("scan.dpx"), f.dpx)) << "through TIFF and EXR";
      EXPECT_EQ(Field(Path("tif_direct.dpx"), f.dpx), Field(Path("scan.dpx"), f.dpx)) << "through TIFF";
      // The frame rate's EXR value is checked after the loop, against the exact fraction.
      if (f.id != filmFrameRate) {
        EXPECT_EQ(Field(Path("tif.exr"), f.exr), Field(Path("lin.exr"), f.exr)) << "an EXR's types from a TIFF's text";
      }
    }
    // Cineon has fewer fields; its channels' low and high data are its code
    // range, not reference points; its frame rate is checked below.
    if (*f.cineon != '\0' && *f.dpx != '\0' && f.id != filmFrameRate && f.id != filmLowData && f.id != filmHighData) {
      EXPECT_EQ(Field(Path("back.cin"), f.cineon), Field(Path("scan.dpx"), f.dpx)) << f.cineon;
      EXPECT_EQ(Field(Path("cin.dpx"), f.dpx), Field(Path("scan.dpx"), f.dpx)) << "from the Cineon file";
    }
  }
  // 24000/1001 is 23.97602, so the decimal 23.976 has to be recognised as that rate and not turned
  // into 23976/1000.
  EXPECT_EQ(Field(Path("lin.exr"), "FramesPerSecond"), "24000/1001");
  EXPECT_EQ(Field(Path("tif.exr"), "FramesPerSecond"), "24000/1001");
}

TEST_F(PlateContentsTest, FrameRatesAreRationalInExrAndDecimalInDpxCineonAndTiff) {
  const struct {
    float dpx;
    const char* exr;
  } rates[] = {{24.0f, "24/1"}, {23.976f, "24000/1001"}, {25.0f, "25/1"}, {29.97f, "30000/1001"}};
  for (const auto& rate : rates) {
    SCOPED_TRACE(rate.exr);
    // The same file names are used for every rate, so each round overwrites the last one's files.
    WriteFieldsDpx(Path("scan.dpx"), rate.dpx);
    ASSERT_TRUE(Convert(Path("scan.dpx"), Path("lin.exr")).ok);
    EXPECT_EQ(Field(Path("lin.exr"), "FramesPerSecond"), rate.exr);
    ASSERT_TRUE(Convert(Path("lin.exr"), Path("back.dpx")).ok);
    ASSERT_TRUE(Convert(Path("lin.exr"), Path("back.cin")).ok);
    ASSERT_TRUE(Convert(Path("back.cin"), Path("again.exr")).ok);
    ASSERT_TRUE(Convert(Path("lin.exr"), Path("back.tif")).ok);
    ASSERT_TRUE(Convert(Path("back.tif"), Path("tif.exr")).ok);
    const std::pair<const char*, const char*> decimals[] = {
        {"back.dpx", "dpx:FrameRate"}, {"back.cin", "cineon:FrameRate"}, {"back.tif", "film:FrameRate"}};
    for (const auto& d : decimals) {
      const std::string got = Field(Path(d.first), d.second);
      // The decimal need only be close: 30000/1001 is 29.97003 against 29.97. A missing field
      // parses as 0 and fails here.
      EXPECT_NEAR(std::strtod(got.c_str(), nullptr), rate.dpx, 1e-3) << d.first << ": " << got;
    }
    // The way back starts from a decimal, yet it must give the same fraction again, not one near
    // it.
    EXPECT_EQ(Field(Path("again.exr"), "FramesPerSecond"), rate.exr) << "from a Cineon file";
    EXPECT_EQ(Field(Path("tif.exr"), "FramesPerSecond"), rate.exr) << "from a TIFF";
  }
}

TEST_F(PlateContentsTest, TenBitRgbaDpxGivesEveryColumnsAlpha) {
  // A row of 4 x width codes ends in a word of one, two or three of them.
  for (int width : {1, 2, 3, 4, 7, 13}) {
    SCOPED_TRACE(width);
    ImageSpec layout = Layout(width, 3, {"R", "G", "B", "A"}, {OIIO::TypeUInt16});
    layout.attribute("oiio:BitsPerSample", 10);
    std::vector<uint16_t> codes(static_cast<size_t>(width) * 3 * 4), wide(codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
      // 37 is odd, so the codes repeat only after 1024 samples. The widest image has 13 * 3 * 4 =
      // 156, all different, so a misplaced code cannot pass for the right one.
      codes[i] = static_cast<uint16_t>((i * 37 + 11) % 1024);
      // Scales 0..1023 to 0..65535, rounded to nearest. Code 11 becomes 721396 / 1023 = 705, and
      // 705 * 1023 / 65535 is 11.005, which leads back to 11.
      wide[i] = static_cast<uint16_t>((codes[i] * 65535u + 511) / 1023);
    }
    Part part{layout, std::vector<uint8_t>(wide.size() * 2)};
    std::memcpy(part.pixels.data(), wide.data(), part.pixels.size());
    WriteParts(Path("rgba.dpx"), {part});
    ImageFile file;
    std::string message;
    ASSERT_TRUE(ReadImageFile(Path("rgba.dpx"), &file, &message)) << message;
    // The reader must give the file's own 10 bit codes, interleaved with alpha in its place, and
    // not the 16 bit values passed to the writer.
    EXPECT_EQ(std::vector<uint16_t>(file.samples.integers.begin(), file.samples.integers.end()), codes);
  }
}

TEST_F(PlateContentsTest, GreyWithAlphaIsRefusedByDpxNotTakenDownWithItsWriter) {
  std::string message;
  // The image is made in memory with two channels, so the folder is empty before the call, and the
  // last check shows that the refusal left neither an output nor a temporary file.
  EXPECT_FALSE(WriteImageFile(Path("out.dpx"), MakeImage(4, 3, 16, 2), &message));
  EXPECT_NE(message.find("a .dpx file holds grey, RGB or RGBA, not grey with alpha"), std::string::npos) << message;
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
