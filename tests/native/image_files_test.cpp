/*
 * Tests the path of an image between a file and a host document: the mapping of sample values, the
 * codecs that work on bytes in memory, the reading and writing of files, and the formats handed to
 * ImageMagick. Most tests build a document with a known pattern, send it out and back, and compare
 * the two byte for byte; others feed fixed bytes or broken input and check the samples or the
 * reason given. File tests work inside the scratch folder of their fixture and list its entries to
 * catch stray files. A 16-bit host sample runs from 0 to 32768 while a file sample runs to its
 * maxval, and much of the arithmetic below follows from that difference. The last tests cover the
 * progress bar and the handling of Ctrl-C.
 */
#include "image_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "console_progress.h"
#include "scratch_folder.h"
#include "image_magick.h"
#include "safe_files.h"

namespace fs = std::filesystem;

namespace {

// The index counts samples, not pixels or bytes: plane c of pixel p is at p * planes + c. The
// pixels are a plain byte buffer in the machine's own byte order, and memcpy reads two of them
// without assuming alignment.
uint16_t Sample16(const HostImage& image, size_t index) {
  uint16_t v;
  std::memcpy(&v, &image.pixels[index * 2], 2);
  return v;
}
float SampleFloat(const HostImage& image, size_t index) {
  float v;
  std::memcpy(&v, &image.pixels[index * 4], 4);
  return v;
}

// A document whose samples cover the extremes and a spread between them,
// different in every plane so that a swapped or dropped plane shows.
HostImage Pattern(int32_t width, int32_t height, int32_t depth, int32_t planes) {
  HostImage image = MakeImage(width, height, depth, planes);
  size_t samples = static_cast<size_t>(width) * height * planes;
  // The seed is fixed, so a failure shows up at the same sample on the next run. The unsigned
  // multiplication below wraps around, which is well defined and part of how the generator works.
  uint32_t seed = 12345;
  for (size_t i = 0; i < samples; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after very few steps, so the lowest eight are
    // dropped before the value is used.
    uint32_t r = seed >> 8;
    if (depth == 8) {
      image.pixels[i] = static_cast<uint8_t>(i == 0 ? 0 : i == 1 ? 255 : r);
    } else if (depth == 16) {
      // The remainder by 32769 gives 0 to 32768, the whole host range including its top. A larger
      // value would be clamped on the way to a file and could not come back the same.
      uint16_t v = static_cast<uint16_t>(i == 0 ? 0 : i == 1 ? 32768 : r % 32769);
      std::memcpy(&image.pixels[i * 2], &v, 2);
    } else {
      // Float documents may go outside 0..1, so the first two samples are below 0 and well above
      // 1. The others reach 99999 / 65536, about 1.53, and are exact in a float because the
      // divisor is a power of two.
      float v = i == 0 ? -0.25f : i == 1 ? 7.5f : static_cast<float>(r % 100000) / 65536.0f;
      std::memcpy(&image.pixels[i * 4], &v, 4);
    }
  }
  return image;
}

// Float samples that a 16-bit ImageMagick keeps: within 0..1.
HostImage UnitFloatPattern(int32_t width, int32_t height) {
  // Pattern serves only for the size and layout here; each sample is overwritten below with a
  // multiple of 1/256, from 0 up to 1.
  HostImage image = Pattern(width, height, 32, 3);
  for (size_t i = 0; i < image.pixels.size() / 4; ++i) {
    float v = static_cast<float>(i % 257) / 256.0f;
    std::memcpy(&image.pixels[i * 4], &v, 4);
  }
  return image;
}

// Takes the data as ints so that values such as 0xFF can be written without a narrowing error, and
// so that zero bytes are kept; a string literal turned into a std::string would end at its first
// zero byte.
std::string Bytes(const std::string& header, std::initializer_list<int> data) {
  std::string b = header;
  for (int d : data) b += static_cast<char>(d);
  return b;
}

using ImageFilesTest = ScratchFolderTest;

void ExpectSameDocument(const HostImage& a, const HostImage& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.depth, b.depth);
  EXPECT_EQ(a.planes, b.planes);
  // The size check has to be an ASSERT, since the loop below indexes both buffers by the length of
  // the first. It leaves only this helper: the calling test goes on after a failure.
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  size_t bytes = static_cast<size_t>(BytesPerSample(a.depth));
  for (size_t i = 0; i < a.pixels.size(); i += bytes) {
    // Comparing bytes makes float samples match bit for bit, with no tolerance. Only the first
    // difference is reported, because one shifted row would otherwise print a message for nearly
    // each sample.
    if (std::memcmp(&a.pixels[i], &b.pixels[i], bytes) != 0) {
      ADD_FAILURE() << "first difference at sample " << i / bytes;
      return;
    }
  }
}

// ---- the 16-bit mapping ----------------------------------------------------

TEST(SampleMapping, FileToHostIsNearestWithHalvesUpForEveryValue) {
  for (uint32_t v = 0; v <= 65535; ++v) {
    uint64_t s = FileToHostSample(v, 65535);
    // s = floor(x + 1/2) with x = v * 32768 / 65535, in integers.
    ASSERT_LE(2 * s * 65535, 2 * uint64_t{v} * 32768 + 65535) << v;
    // Together the two checks say s <= x + 1/2 < s + 1, multiplied by 2 * 65535 to stay in
    // integers. For v = 1, s is 1: 131070 <= 65536 + 65535 = 131071 < 262140. The products need 64
    // bits: for s = 32768 the right side is 4295032830, just over 32 bits.
    ASSERT_LT(2 * uint64_t{v} * 32768 + 65535, 2 * (s + 1) * 65535) << v;
  }
  EXPECT_EQ(FileToHostSample(65535, 65535), 32768);
  EXPECT_EQ(FileToHostSample(1, 65535), 1) << "0.50001 rounds up";
}

TEST(SampleMapping, HostToFileIsNearestWithHalvesUpAndHostRoundTripsExactly) {
  for (uint32_t s = 0; s <= 32768; ++s) {
    // s * 65535 / 32768 is exact in a double: a division by a power of two.
    double reference = std::floor(s * 65535.0 / 32768.0 + 0.5);
    ASSERT_EQ(HostToFileSample(s), reference) << s;
    // File steps are about half as wide as host steps, so rounding to a file value moves a sample
    // by about a quarter of a host step at most, and the nearest host value is still the one it
    // started from. For example 1 becomes 2 in the file, and 2 maps to 1.00002 and so back to 1.
    ASSERT_EQ(FileToHostSample(HostToFileSample(s), 65535), s) << s;
  }
  EXPECT_EQ(HostToFileSample(16384), 32768) << "32767.5 rounds up";
  EXPECT_EQ(HostToFileSample(40000), 65535) << "beyond 1.0 clamps";
}

TEST(SampleMapping, FileValuesThatSurviveTheHost) {
  uint32_t survivors = 0;
  for (uint32_t v = 0; v <= 65535; ++v) {
    uint16_t s = FileToHostSample(v, 65535);
    uint32_t back = HostToFileSample(s);
    // A host value s goes out as 2s - s / 32768, rounded: that is 2s up to 16384 and 2s - 1 above
    // it. So the file values that can come back are the even ones up to 32768 and the odd ones
    // from there on, 16385 + 16384 = 32769 in all. The value 3 is not among them: it maps to
    // 1.50002, so to 2, and returns as 4.
    bool expected = v <= 32768 ? v % 2 == 0 : v % 2 == 1;
    ASSERT_EQ(back == v, expected) << v;
    if (back == v) {
      ++survivors;
    } else {
      ASSERT_EQ(back > v ? back - v : v - back, 1u) << v << " comes back as a neighbour";
      ASSERT_EQ(FileToHostSample(back, 65535), s) << v << ": a second trip changes nothing";
    }
  }
  EXPECT_EQ(survivors, 32769u) << "one file value for every host value";
}

TEST(SampleMapping, OtherMaxvalsScaleToTheNearest) {
  struct Case {
    uint32_t maxval;
    bool eightBit;
  } cases[] = {{1, true}, {3, true}, {100, true}, {255, true}, {256, false}, {1023, false}, {4095, false}, {65534, false}};
  // A maxval up to 255 maps to bytes with 255 on top, a larger one to host samples with 32768 on
  // top. The same pair of inequalities as for 65535 proves rounding to the nearest with halves up:
  // with maxval 100, the value 50 gives 127.5 and so 128.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "maxval " << c.maxval);
    uint64_t top = c.eightBit ? 255 : 32768;
    for (uint32_t v = 0; v <= c.maxval; ++v) {
      uint64_t s = c.eightBit ? FileToHostByte(v, c.maxval) : FileToHostSample(v, c.maxval);
      ASSERT_LE(2 * s * c.maxval, 2 * v * top + c.maxval) << v;
      ASSERT_LT(2 * v * top + c.maxval, 2 * (s + 1) * c.maxval) << v;
    }
    EXPECT_EQ(c.eightBit ? FileToHostByte(c.maxval, c.maxval) : FileToHostSample(c.maxval, c.maxval), top);
  }
  // With maxval 255 the mapping must change nothing, or plain 8-bit files would not survive being
  // opened and saved.
  for (uint32_t v = 0; v < 256; ++v) ASSERT_EQ(FileToHostByte(v, 255), v);
}

// ---- decoding and encoding ---------------------------------------------------

TEST(ImageCodecs, KnownFileBytesGiveKnownSamples) {
  HostImage image;
  std::string message;
  // 16-bit PPM, big-endian samples: 65535, 1, 32767 | 32768, 2, 0.
  ASSERT_TRUE(DecodeImage(Bytes("P6\n2 1\n65535\n", {0xFF, 0xFF, 0, 1, 0x7F, 0xFF, 0x80, 0, 0, 2, 0, 0}), &image,
                          &message))
      << message;
  EXPECT_EQ(image.depth, 16);
  EXPECT_EQ(image.planes, 3);
  // 32767 maps to 16383.75 and 32768 to 16384.25, so both become 16384. Likewise 1 and 2 both
  // become 1, which is why the encoded bytes further down differ from the ones read.
  const uint16_t expected[] = {32768, 1, 16384, 16384, 1, 0};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Sample16(image, i), expected[i]) << i;

  std::string bytes;
  ASSERT_TRUE(EncodeImage(image, codecNetpbm, &bytes, &message)) << message;
  EXPECT_EQ(bytes, Bytes("P6\n2 1\n65535\n", {0xFF, 0xFF, 0, 2, 0x80, 0, 0x80, 0, 0, 2, 0, 0}))
      << "1 and 32767 do not survive: they come back as 2 and 32768";

  // A 10-bit file of code values scales to the host range.
  ASSERT_TRUE(DecodeImage(Bytes("P6 1 1 1023 ", {0, 95, 0x01, 0xD6, 0x02, 0xAD}), &image, &message)) << message;
  EXPECT_EQ(image.depth, 16);
  EXPECT_EQ(Sample16(image, 0), CodeToHostSample(95));
  EXPECT_EQ(Sample16(image, 1), CodeToHostSample(470));
  EXPECT_EQ(Sample16(image, 2), CodeToHostSample(685));
  EXPECT_EQ(CodeToHostSample(1023), 32768);
}

TEST(ImageCodecs, EveryCodecRoundTripsEveryDepthItHolds) {
  struct Case {
    ImageCodec codec;
    int32_t depth;
    int32_t planes;
  } cases[] = {
      {codecNetpbm, 8, 3},  {codecNetpbm, 16, 3}, {codecNetpbm, 8, 1}, {codecNetpbm, 16, 1},
      {codecPAM, 8, 3},     {codecPAM, 16, 3},    {codecPAM, 8, 4},    {codecPAM, 16, 4},
      {codecPAM, 8, 1},     {codecPAM, 16, 2},    {codecPFM, 32, 3},   {codecPFM, 32, 1},
  };
  // A round trip alone would not notice a mistake made the same way in both directions; the test
  // with known bytes above pins the layout itself. The 16-bit cases can demand equality because
  // each host value survives the file, as shown for the mapping.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "codec " << c.codec << " depth " << c.depth << " planes " << c.planes);
    HostImage original = Pattern(7, 5, c.depth, c.planes), back;
    std::string bytes, message;
    ASSERT_TRUE(EncodeImage(original, c.codec, &bytes, &message)) << message;
    ASSERT_TRUE(DecodeImage(bytes, &back, &message)) << message;
    ExpectSameDocument(original, back);
  }
}

TEST(ImageCodecs, PfmRowsRunBottomToTopInEitherByteOrder) {
  // 1 x 2 RGB: the file's first row is the image's bottom row.
  const float bottom[3] = {0.25f, 0.5f, -1.0f}, top[3] = {2.0f, 0.0f, 1e-3f};
  // Builds the same picture in either byte order. The shift picks the byte to write next: 0, 8,
  // 16, 24 puts the lowest byte first, and 24, 16, 8, 0 the highest.
  auto file = [&](bool little, const char* scale) {
    std::string b = std::string("PF\n1 2\n") + scale + "\n";
    for (const float* row : {bottom, top}) {
      for (int c = 0; c < 3; ++c) {
        uint32_t bits;
        std::memcpy(&bits, &row[c], 4);
        for (int k = 0; k < 4; ++k) b += static_cast<char>(bits >> (little ? 8 * k : 24 - 8 * k));
      }
    }
    return b;
  };
  struct Case {
    bool little;
    const char* scale;
  } cases[] = {{true, "-1.0"}, {false, "1.0"}, {true, "-0.003"}, {false, "255"}};
  // Only the sign of the scale matters to the reader: negative means little-endian, positive
  // big-endian. Its size is not applied to the samples, so -0.003 and 255 must give the same
  // values as -1.0 and 1.0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    HostImage image;
    std::string message;
    ASSERT_TRUE(DecodeImage(file(c.little, c.scale), &image, &message)) << message;
    ASSERT_EQ(image.depth, 32);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(SampleFloat(image, ch), top[ch]) << "row 0 plane " << ch;
      EXPECT_EQ(SampleFloat(image, 3 + ch), bottom[ch]) << "row 1 plane " << ch;
    }
    std::string written;
    ASSERT_TRUE(EncodeImage(image, codecPFM, &written, &message)) << message;
    // The byte order and scale of the file that was read are not remembered; the four inputs lead
    // to the same output.
    EXPECT_EQ(written, file(true, "-1.0")) << "written little-endian, bottom row first";
  }
}

TEST(ImageCodecs, AlphaIsKeptAsAFourthPlane) {
  HostImage image;
  std::string message;
  ASSERT_TRUE(DecodeImage(Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                                {10, 20, 30, 40}),
                          &image, &message))
      << message;
  EXPECT_EQ(image.planes, 4);
  EXPECT_TRUE(IsRGBDocument(image));
  EXPECT_TRUE(HasAlphaPlane(image));
  EXPECT_STREQ(DocumentModeName(image), "RGBMode");
  EXPECT_EQ(image.pixels, (std::vector<uint8_t>{10, 20, 30, 40}));

  ASSERT_TRUE(DecodeImage(Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                                {0, 0, 0, 0, 0, 0, 0x80, 0x01}),
                          &image, &message))
      << message;
  EXPECT_EQ(Sample16(image, 3), 16385) << "alpha maps like the colour planes: 16384.5 rounds up";
  std::string bytes;
  ASSERT_TRUE(EncodeImage(image, codecPAM, &bytes, &message)) << message;
  // The alpha sample is the last of the pixel, so it is the last two bytes, high byte first. On
  // the way back 16385 * 65535 / 32768 is 32769.49997, which rounds to the 32769 that was read.
  EXPECT_EQ(bytes.substr(bytes.size() - 2), Bytes("", {0x80, 0x01})) << "32769 survives";
}

TEST(ImageCodecs, HeadersAreReadAsNetpbmWritesThem) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t width, height, depth, planes;
    const char* mode;
  } cases[] = {
      {"comments and odd spacing", Bytes("P6 #c\n# more\n 1\t1 #x\n255\n", {1, 2, 3}), 1, 1, 8, 3, "RGBMode"},
      {"CR LF line ends", Bytes("P6\r\n1 1\r\n255\n", {1, 2, 3}), 1, 1, 8, 3, "RGBMode"},
      {"trailing data ignored", Bytes("P6\n1 1\n255\n", {1, 2, 3, 4, 5, 6, 7}), 1, 1, 8, 3, "RGBMode"},
      {"greyscale PGM", Bytes("P5\n2 1\n255\n", {1, 2}), 2, 1, 8, 1, "GrayScaleMode"},
      {"16-bit PGM", Bytes("P5\n1 1\n65535\n", {0, 9}), 1, 1, 16, 1, "Gray16Mode"},
      {"greyscale PFM", Bytes("Pf\n1 1\n-1\n", {0, 0, 0x80, 0x3F}), 1, 1, 32, 1, "Gray32Mode"},
      {"RGB PFM", Bytes("PF\n1 1\n-1\n", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1, 1, 32, 3, "RGB96Mode"},
      {"PAM grey", Bytes("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", {1, 2}), 2, 1, 8, 1,
       "GrayScaleMode"},
      {"PAM grey and alpha", Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", {1, 2}),
       1, 1, 8, 2, "GrayScaleMode"},
      {"PAM without tuple type", Bytes("P7\nDEPTH 3\nWIDTH 1\nHEIGHT 1\nMAXVAL 65535\nENDHDR\n", {0, 0, 0, 0, 0, 0}), 1, 1,
       16, 3, "RGB48Mode"},
      {"PAM with comments", Bytes("P7\n#x\nWIDTH 1\n# y\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", {1, 2, 3}),
       1, 1, 8, 3, "RGBMode"},
      {"largest side", Bytes("P5\n2000000 1\n255\n", {}) + std::string(2000000, '\0'), 2000000, 1, 8, 1, "GrayScaleMode"},
  };
  // The expected mode follows from the colour planes and the depth alone: an alpha plane does not
  // change it, so grey with alpha is still GrayScaleMode. A document counts as RGB from three
  // planes on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostImage image;
    std::string message;
    ASSERT_TRUE(DecodeImage(c.bytes, &image, &message)) << message;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.depth, c.depth);
    EXPECT_EQ(image.planes, c.planes);
    EXPECT_STREQ(DocumentModeName(image), c.mode);
    EXPECT_EQ(IsRGBDocument(image), c.planes >= 3);
  }
}

TEST(ImageCodecs, MalformedFilesAreRefusedWithAReason) {
  // This header calls for 2 * 1 * 3 = 6 bytes of pixels; the case that uses it supplies five.
  const std::string pam = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  // Several cases aim at arithmetic that could wrap. A width of 4294967297 is 2^32 + 1 and would
  // look like 1 in 32 bits. The huge 16-bit PPM asks for 2000000 * 2000000 * 6 = 24000000000000
  // bytes from a file that holds two, so the size has to be worked out in 64 bits and compared
  // with the data at hand before any buffer of that size is made.
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "not a binary"},
      {"bad magic", "P9\n1 1\n255\n...", "not a binary"},
      {"not netpbm", "GIF89a", "not a binary"},
      {"plain (ASCII) PPM", "P3\n1 1\n255\n1 2 3\n", "not a binary"},
      {"truncated pixels", Bytes("P6\n2 2\n255\n", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), "truncated"},
      {"truncated 16-bit pixels", Bytes("P6\n1 1\n65535\n", {1, 2, 3, 4, 5}), "truncated"},
      {"truncated header", "P6\n2 2\n", "no maxval"},
      {"no whitespace after maxval", "P6\n1 1\n255", "no whitespace after maxval"},
      {"maxval 0", Bytes("P6\n1 1\n0\n", {0, 0, 0}), "maxval 0"},
      {"maxval 65536", Bytes("P6\n1 1\n65536\n", {0, 0, 0}), "maxval 65536"},
      {"maxval overflowing 32 bits", "P6\n1 1\n99999999999999999999\n", "maxval"},
      {"maxval not a number", "P6\n1 1\nabc\n", "no maxval"},
      {"zero width", "P6\n0 1\n255\n", "empty"},
      {"zero height", "P5\n1 0\n255\n", "empty"},
      {"negative width", "P6\n-2 1\n255\n", "positive numbers"},
      {"side over the limit", "P6\n2000001 1\n255\n", "larger than 2000000"},
      {"side over 32 bits", "P6\n4294967297 1\n255\n", "larger than 2000000"},
      {"huge image, tiny file", "P6\n2000000 2000000\n65535\n\x01\x02", "truncated"},
      {"huge PFM, tiny file", "PF\n2000000 2000000\n-1\n\x01\x02", "truncated"},
      {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n", "no ENDHDR"},
      {"PAM without WIDTH", "P7\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n\x01\x02\x03", "all needed"},
      {"PAM unknown line", "P7\nWIDTH 1\nCOLOUR 3\nENDHDR\n", "unknown line"},
      {"PAM depth against tuple type", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\1\2\3\4",
       "does not fit"},
      {"PAM CMYK", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n\1\2\3\4", "CMYK is not supported"},
      {"PAM five planes", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n\1\2\3\4\5", "not 1 to 4 planes"},
      {"PAM huge", "P7\nWIDTH 2000000\nHEIGHT 2000000\nDEPTH 4\nMAXVAL 65535\nENDHDR\n", "truncated"},
      {"PAM truncated", pam + "\1\2\3\4\5", "truncated"},
      {"PFM scale 0", Bytes("PF\n1 1\n0\n", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "non-zero number"},
      {"PFM scale not a number", "PF\n1 1\nabc\n", "non-zero number"},
      {"PFM scale NaN", "PF\n1 1\nnan\n", "non-zero number"},
      {"PFM truncated", Bytes("PF\n1 1\n-1\n", {0, 0, 0, 0, 0, 0, 0, 0}), "truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target starts as a valid document with a marked first sample. A decoder that filled in
    // the size or pixels before finding the error would be caught by the checks at the end of the
    // loop.
    HostImage image = MakeImage(3, 3, 8);
    image.pixels[0] = 77;
    std::string message;
    EXPECT_FALSE(DecodeImage(c.bytes, &image, &message));
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line";
    EXPECT_EQ(image.width, 3) << "the document is left as it was";
    EXPECT_EQ(image.pixels[0], 77);
  }
}

TEST(ImageCodecs, EncodingRefusesWhatAFormatCannotHold) {
  struct Case {
    const char* name;
    ImageCodec codec;
    int32_t depth, planes;
    const char* reason;
  } cases[] = {
      {"float to PPM", codecNetpbm, 32, 3, "float format"},
      {"float to PAM", codecPAM, 32, 3, "float format"},
      {"16-bit to PFM", codecPFM, 16, 3, "32-bit float"},
      {"alpha to PPM", codecNetpbm, 8, 4, "alpha"},
      {"alpha to PFM", codecPFM, 32, 4, "alpha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The output string is given a content beforehand to show that a refused encoding does not
    // clear it or leave half a header in it.
    std::string bytes = "untouched", message;
    EXPECT_FALSE(EncodeImage(Pattern(2, 2, c.depth, c.planes), c.codec, &bytes, &message));
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(bytes, "untouched");
  }
  HostImage broken = MakeImage(2, 2, 16);
  // With one byte missing, the buffer no longer matches width, height, planes and depth. The
  // encoder must notice before it reads up to the size those fields promise.
  broken.pixels.pop_back();
  std::string bytes, message;
  EXPECT_FALSE(EncodeImage(broken, codecPAM, &bytes, &message));
  EXPECT_NE(message.find("malformed"), std::string::npos) << message;
}

// ---- files -------------------------------------------------------------------

TEST_F(ImageFilesTest, OwnFormatsRoundTripThroughFiles) {
  struct Case {
    const char* name;
    int32_t depth, planes;
  } cases[] = {{"a.ppm", 8, 3},  {"b.ppm", 16, 3}, {"c.pnm", 16, 3}, {"d.pgm", 8, 1},  {"grey.pnm", 16, 1}, {"e.PAM", 16, 4},
               {"f.pam", 8, 2},  {"g.pfm", 32, 3}, {"h.pfm", 32, 1}, {"i.pam", 16, 3}};
  // The extension picks the format, in either letter case as e.PAM shows, and .pnm takes both grey
  // and RGB documents.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostImage original = Pattern(9, 4, c.depth, c.planes), back;
    std::string message;
    ASSERT_TRUE(WriteImageFile(Path(c.name), original, &message)) << message;
    ASSERT_TRUE(ReadImageFile(Path(c.name), &back, &message)) << message;
    ExpectSameDocument(original, back);
  }
}

TEST_F(ImageFilesTest, TheSampleIsARampAndThreePatchesOfCodeValues) {
  HostImage sample = MakeCineonSample();
  ASSERT_EQ(sample.width, 1024);
  ASSERT_EQ(sample.height, 256);
  ASSERT_EQ(sample.depth, 16);
  ASSERT_EQ(sample.planes, 3);
  // The document is interleaved, three samples to a pixel and 1024 pixels to a row. The cast comes
  // first so that the index is computed as a size_t.
  auto at = [&](int32_t x, int32_t y, int32_t c) { return Sample16(sample, (static_cast<size_t>(y) * 1024 + x) * 3 + c); };
  for (int32_t y : {0, 127}) {
    for (int32_t x = 0; x < 1024; ++x) {
      // round(code * 32768 / 1023), halves up, computed apart from the code.
      uint16_t expected = static_cast<uint16_t>((x * 65536 + 1023) / 2046);
      // The integer form doubles both sides of the division to add the half: for column 95 it is
      // (95 * 65536 + 1023) / 2046 = 3043. The rows 0 and 127 are the first and last of the ramp.
      ASSERT_EQ(at(x, y, 0), expected) << "ramp column " << x << " row " << y;
    }
  }
  struct Patch {
    int32_t first, last;
    uint16_t code;
  } patches[] = {{0, 341, 95}, {342, 682, 470}, {683, 1023, 685}};
  // The patches fill the lower half, rows 128 to 255. Columns are inclusive at both ends, 342 +
  // 341 + 341 = 1024, and checking the first and last column of each patch fixes the borders to
  // the pixel.
  for (const Patch& p : patches) {
    SCOPED_TRACE(testing::Message() << "code " << p.code);
    for (int32_t y : {128, 200, 255})
      for (int32_t x : {p.first, (p.first + p.last) / 2, p.last}) EXPECT_EQ(at(x, y, 1), CodeToHostSample(p.code)) << x;
  }
  EXPECT_EQ(CodeToHostSample(95), 3043);
  EXPECT_EQ(CodeToHostSample(470), 15055);
  EXPECT_EQ(CodeToHostSample(685), 21941);
  // A pixel is three samples of two bytes, hence the division by 6.
  for (size_t i = 0; i < sample.pixels.size() / 6; ++i)
    ASSERT_TRUE(Sample16(sample, 3 * i) == Sample16(sample, 3 * i + 1) && Sample16(sample, 3 * i) == Sample16(sample, 3 * i + 2))
        << "grey at pixel " << i;

  // Written as PAM, the file holds round(s * 65535 / 32768) and opens as the same document.
  std::string message;
  ASSERT_TRUE(WriteCineonSample(Path("sample.pam"), &message)) << message;
  HostImage back;
  ASSERT_TRUE(ReadImageFile(Path("sample.pam"), &back, &message)) << message;
  ExpectSameDocument(sample, back);
  std::string file = Get("sample.pam");
  size_t data = file.find("ENDHDR\n") + 7;
  // Column 1023 of the first row is code 1023, the top of the ramp. The pixels begin right after
  // the 7 characters of ENDHDR and its line end, at 6 bytes each with the high byte first. The
  // casts to uint8_t keep a byte of 0xFF from being widened to a negative number.
  uint32_t whiteInFile = static_cast<uint8_t>(file[data + 1023 * 6]) << 8 | static_cast<uint8_t>(file[data + 1023 * 6 + 1]);
  EXPECT_EQ(whiteInFile, 65535u);
}

TEST_F(ImageFilesTest, ReadingAFileThatIsNotThereOrEmpty) {
  Put("empty.ppm", "");
  fs::create_directory(folder / "dir.ppm");
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {{"missing.ppm", "cannot open"}, {"empty.ppm", "empty"}, {"dir.ppm", "cannot"}};
  // A folder may fail on opening or only on reading, depending on the system, so its expected
  // reason is just the word both would share.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostImage image;
    std::string message;
    EXPECT_FALSE(ReadImageFile(Path(c.name), &image, &message));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(message.rfind(Path(c.name) + ": ", 0), 0u) << "names the file: " << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
  HostImage image;
  std::string message;
  Put("short.ppm", "P6\n4 4\n255\nabc");
  EXPECT_FALSE(ReadImageFile(Path("short.ppm"), &image, &message));
  EXPECT_NE(message.find("truncated"), std::string::npos) << message;
}

TEST_F(ImageFilesTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  fs::create_directory(folder / "taken.ppm");  // a folder where the file would go
  struct Case {
    const char* name;
    int32_t depth, planes;
    const char* reason;
  } cases[] = {
      {"old.ppm", 32, 3, "float format"},
      {"old.pfm", 16, 3, "32-bit float"},
      {"old.ppm", 8, 4, "alpha"},
      {"old.pgm", 8, 3, "greyscale document only"},
      {"old.ppm", 8, 1, "RGB document only"},
      {"old", 8, 3, "no extension"},
      {"old.nosuchformat", 8, 3, "ImageMagick could not write nosuchformat files: it does not know the format"},
      {"old.p@m", 8, 3, "cannot tell the file format"},
      {"taken.ppm", 8, 3, "cannot replace"},
      {"missing/folder.ppm", 8, 3, "cannot create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An old file can be put in place except where the name is already a folder or lies in a
    // folder that does not exist.
    bool existing = std::string(c.name) != "taken.ppm" && std::string(c.name).find('/') == std::string::npos;
    if (existing) Put(c.name, "the old image");
    // Taken after the old file is in place, so that comparing the listings afterwards shows
    // exactly what the failed write added or removed.
    std::set<std::string> before = Entries();
    std::string message;
    EXPECT_FALSE(WriteImageFile(Path(c.name), Pattern(3, 2, c.depth, c.planes), &message));
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(message.rfind(Path(c.name) + ": ", 0), 0u) << message;
    EXPECT_EQ(Entries(), before) << "no temporary file is left";
    // This path is relative and so looks in the working directory, which the listing of the
    // scratch folder does not cover. ImageMagick can take an output with an unknown format prefix
    // for a plain file name.
    EXPECT_FALSE(fs::exists("nosuchformat:-")) << "nor a stray one where the program was started";
    if (existing) {
      EXPECT_EQ(Get(c.name), "the old image");
      // Several cases share the name old.ppm, so the file is removed to let the next one start
      // from a known folder.
      fs::remove(folder / c.name);
    }
  }
}

TEST_F(ImageFilesTest, ASuccessfulWriteReplacesTheOldFile) {
  // One name goes through the codecs of the program itself and the other through ImageMagick, so
  // both ways of writing are checked for replacing the file.
  for (const char* name : {"out.ppm", "out.png"}) {
    SCOPED_TRACE(name);
    Put(name, "the old image");
    HostImage image = Pattern(4, 3, 16, 3), back;
    std::string message;
    ASSERT_TRUE(WriteImageFile(Path(name), image, &message)) << message;
    EXPECT_NE(Get(name), "the old image");
    ASSERT_TRUE(ReadImageFile(Path(name), &back, &message)) << message;
    ExpectSameDocument(image, back);
  }
  EXPECT_EQ(Entries(), (std::set<std::string>{"out.ppm", "out.png"}));
}

// ---- ImageMagick ---------------------------------------------------------------

TEST_F(ImageFilesTest, OtherFormatsRoundTripThroughImageMagick) {
  struct Case {
    const char* name;
    int32_t depth, planes;
    bool grey;  // every pixel grey, which writers like to turn into a grey file
  } cases[] = {
      {"rgb8.png", 8, 3, false},   {"rgb16.png", 16, 3, false}, {"rgba8.png", 8, 4, false},
      {"rgba16.png", 16, 4, false}, {"grey16.png", 16, 3, true}, {"rgb16.tif", 16, 3, false},
      {"rgba16.tif", 16, 4, false}, {"grey8.tif", 8, 3, true},   {"rgb16.dpx", 16, 3, false},
      {"grey.pgm.png", 16, 1, false}, {"greya.png", 8, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostImage image = Pattern(6, 5, c.depth, c.planes), back;
    // Copies the first plane of each pixel over the second and third. The document still has three
    // planes and must come back with three, even if the file was stored as grey.
    if (c.grey) {
      size_t bytes = static_cast<size_t>(BytesPerSample(c.depth));
      for (size_t p = 0; p < image.pixels.size() / (3 * bytes); ++p)
        for (size_t k = 1; k < 3; ++k) std::memcpy(&image.pixels[(3 * p + k) * bytes], &image.pixels[3 * p * bytes], bytes);
    }
    std::string message;
    ASSERT_TRUE(WriteImageFile(Path(c.name), image, &message)) << message;
    ASSERT_TRUE(ReadImageFile(Path(c.name), &back, &message)) << message;
    ExpectSameDocument(image, back);
  }
}

TEST_F(ImageFilesTest, ADocumentCanBeWrittenAtAnotherDepth) {
  // Every host value, written as an 8-bit PNG, as a preview is. (Debian's
  // ImageMagick policy refuses sides over 16384 pixels, so not one row.)
  HostImage image = MakeImage(257, 128, 16, 3), back;
  // The index i / 3 is the pixel number, so pixel s is grey with the host value s. The image has
  // 257 * 128 = 32896 pixels for 32769 values, and the 127 left over repeat 32768.
  for (size_t i = 0; i < image.pixels.size() / 2; ++i) {
    uint16_t s = static_cast<uint16_t>(std::min<size_t>(i / 3, 32768));
    std::memcpy(&image.pixels[i * 2], &s, 2);
  }
  ImageWriteOptions options;
  options.fileDepth = 8;
  std::string message;
  ASSERT_TRUE(WriteImageFile(Path("preview.png"), image, &message, options)) << message;
  ASSERT_TRUE(ReadImageFile(Path("preview.png"), &back, &message)) << message;
  ASSERT_EQ(back.depth, 8);
  ASSERT_EQ(back.planes, 3);
  HostImage fromPpm;
  ASSERT_TRUE(WriteImageFile(Path("preview.ppm"), image, &message, options)) << message;
  ASSERT_TRUE(ReadImageFile(Path("preview.ppm"), &fromPpm, &message)) << message;
  // Pixel s was given the value s, so the sample at s * 3 is the conversion of s. At 16384 the
  // exact result is 127.5 and both ways of writing must give 128. Comparing them with one formula
  // also keeps a PNG preview and a PPM one identical.
  for (uint32_t s = 0; s <= 32768; ++s) {
    // The nearest 8-bit value, halves up: s * 255 / 32768 is exact in a double.
    uint8_t expected = static_cast<uint8_t>(std::floor(s * 255.0 / 32768.0 + 0.5));
    ASSERT_EQ(back.pixels[s * 3], expected) << "PNG, host " << s;
    ASSERT_EQ(fromPpm.pixels[s * 3], expected) << "PPM, host " << s;
  }
  // The option does not widen: an 8-bit document asked for as a 16-bit PPM is refused, and the
  // listing below shows that no wide.ppm was started.
  options.fileDepth = 16;
  EXPECT_FALSE(WriteImageFile(Path("wide.ppm"), Pattern(2, 2, 8, 3), &message, options));
  EXPECT_NE(message.find("written at the document's depth"), std::string::npos) << message;
  EXPECT_EQ(Entries(), (std::set<std::string>{"preview.png", "preview.ppm"}));
}

TEST_F(ImageFilesTest, FloatFilesThroughImageMagickGiveFloatDocuments) {
  HostImage image = UnitFloatPattern(5, 3), back;
  std::string message;
  ASSERT_TRUE(WriteImageFile(Path("float.tif"), image, &message)) << message;
  ASSERT_TRUE(ReadImageFile(Path("float.tif"), &back, &message)) << message;
  ASSERT_EQ(back.depth, 32);
  ASSERT_EQ(back.planes, 3);
  // The tolerance is half a step of 1 / 65535, the most that rounding to a 16-bit quantum can add,
  // plus a little for the float arithmetic.
  for (size_t i = 0; i < image.pixels.size() / 4; ++i) {
    // A 16-bit (Q16) ImageMagick holds a float sample as a 16-bit quantum.
    EXPECT_NEAR(SampleFloat(back, i), SampleFloat(image, i), 0.5 / 65535 + 1e-7) << i;
  }
}

TEST_F(ImageFilesTest, CineonFilesKeepTheirCodeValues) {
  HostImage image = MakeImage(1024, 1, 16, 3), back;
  // Pixel n is grey with code value n, so the single row holds the whole 10-bit range once.
  for (size_t i = 0; i < 1024 * 3; ++i) {
    uint16_t s = CodeToHostSample(static_cast<uint32_t>(i / 3));
    std::memcpy(&image.pixels[i * 2], &s, 2);
  }
  std::string message;
  ASSERT_TRUE(WriteImageFile(Path("codes.cin"), image, &message)) << message;
  ASSERT_TRUE(ReadImageFile(Path("codes.cin"), &back, &message)) << message;
  ASSERT_EQ(back.depth, 16);
  ASSERT_EQ(back.planes, 3);
  for (uint32_t code = 0; code < 1024; ++code) {
    // Turns a host sample back into the nearest code; 16384 is half the divisor and does the
    // rounding. For code 95 the sample is 3043, and (3043 * 1023 + 16384) / 32768 gives 95 again.
    // The largest product, 32768 * 1023, still fits in 32 bits.
    int32_t read = (Sample16(back, code * 3) * 1023 + 16384) / 32768;
    // ImageMagick's 10-bit packing rounds down and can lose up to two codes;
    // a conversion from display colours to log would move mid-grey by hundreds.
    ASSERT_LE(std::abs(read - static_cast<int32_t>(code)), 2) << "code " << code;
  }
}

TEST_F(ImageFilesTest, ImageMagickRefusalsAreReported) {
  Put("garbage.png", "this is not a PNG file at all");
  MagickRun cmyk;
  std::string message;
  // The CMYK and float-with-alpha files are made by ImageMagick itself, written to its standard
  // output as TIFF and stored from there, since the writer under test offers no way to produce
  // them.
  ASSERT_TRUE(RunImageMagick({"-size", "2x2", "xc:red", "-colorspace", "CMYK", "tif:-"}, &cmyk, &message)) << message;
  ASSERT_FALSE(cmyk.output.empty());
  Put("cmyk.tif", cmyk.output);
  MagickRun floatAlpha;
  ASSERT_TRUE(RunImageMagick({"-size", "2x2", "xc:rgba(255,0,0,0.5)", "-depth", "32", "-define",
                              "quantum:format=floating-point", "-compress", "zip", "tif:-"},
                             &floatAlpha, &message))
      << message;
  ASSERT_FALSE(floatAlpha.output.empty());
  Put("float-alpha.tif", floatAlpha.output);
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {{"garbage.png", "ImageMagick could not read it"}, {"cmyk.tif", "CMYK"},
               {"float-alpha.tif", "alpha cannot be kept"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both TIFF files are 2 x 2, so a width that is still 1 afterwards shows that the refused file
    // did not replace the document.
    HostImage image = MakeImage(1, 1, 8);
    EXPECT_FALSE(ReadImageFile(Path(c.name), &image, &message));
    EXPECT_EQ(message.rfind(Path(c.name) + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(image.width, 1);
  }
}

TEST_F(ImageFilesTest, FileNamesReachImageMagickAsTheyAre) {
  // Spaces, quotes, a shell's and ImageMagick's own special characters, and
  // a name that looks like an option or a "format:" prefix.
  for (const char* name : {"with space.png", "it's \"quoted\" $HOME `x`;|.png", "scene %d [1].png", "-page.png",
                           "png:name.png", "@list.png", "ünïcødé.png"}) {
    SCOPED_TRACE(name);
    HostImage image = Pattern(3, 2, 8, 3), back;
    std::string message;
    ASSERT_TRUE(WriteImageFile(Path(name), image, &message)) << message;
    // Checks the name on disk, not just the round trip: if %d were expanded or [1] taken as a
    // frame number in the same way for writing and reading, the document could still come back
    // while the file had another name.
    ASSERT_TRUE(fs::exists(folder / name));
    ASSERT_TRUE(ReadImageFile(Path(name), &back, &message)) << message;
    ExpectSameDocument(image, back);
    fs::remove(folder / name);
    EXPECT_TRUE(Entries().empty()) << "nothing else was written";
  }
}

TEST_F(ImageFilesTest, AMissingImageMagickIsReported) {
  const char* old = std::getenv("FILTERHOST_MAGICK");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  std::string saved = old != nullptr ? old : "";
  setenv("FILTERHOST_MAGICK", Path("no-such-program").c_str(), 1);
  // The file has to exist, so that the reading fails at starting the program and not at a missing
  // input.
  Put("in.png", "not read");
  HostImage image;
  std::string message;
  EXPECT_FALSE(ReadImageFile(Path("in.png"), &image, &message));
  EXPECT_NE(message.find("cannot run"), std::string::npos) << message;
  EXPECT_FALSE(WriteImageFile(Path("out.png"), Pattern(2, 2, 8, 3), &message));
  EXPECT_NE(message.find("cannot run"), std::string::npos) << message;
  EXPECT_EQ(Entries(), std::set<std::string>{"in.png"});
  // The environment belongs to the whole process, so later tests would fail without this. The
  // checks above are EXPECTs for the same reason: an ASSERT would return before the variable is
  // put back.
  if (old != nullptr) {
    setenv("FILTERHOST_MAGICK", saved.c_str(), 1);
  } else {
    unsetenv("FILTERHOST_MAGICK");
  }
}

// ---- console -------------------------------------------------------------------

TEST(Console, ProgressBarCells) {
  // Cells and percentage are rounded down, so 99 of 100 shows nine cells and the bar looks full
  // only when the work is done. Values outside the range are clamped to 0 or 100 percent, a total
  // of 0 counts as 0 percent instead of dividing by it, and the last case has counts that do not
  // fit in 32 signed bits.
  struct Case {
    int64_t done, total;
    const char* bar;
  } cases[] = {
      {0, 100, "[..........]   0%"},  {5, 100, "[..........]   5%"},  {50, 100, "[#####.....]  50%"},
      {1, 3, "[###.......]  33%"},    {99, 100, "[#########.]  99%"}, {100, 100, "[##########] 100%"},
      {150, 100, "[##########] 100%"}, {-3, 100, "[..........]   0%"}, {0, 0, "[..........]   0%"},
      {3000000000LL, 4000000000LL, "[#######...]  75%"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressBar(c.done, c.total, 10), c.bar) << c.done << "/" << c.total;
}

TEST(Console, EveryCtrlCOnlyAsksToCancel) {
  InstallCancelHandler();
  EXPECT_FALSE(CancelRequested());
  // In a single thread raise returns only after the handler has run, so the request can be checked
  // at once. Were the default action still in place, the signal would end the test program here.
  std::raise(SIGINT);
  EXPECT_TRUE(CancelRequested());
  // A second one, as when the launcher forwards the terminal's: still only a request.
  std::raise(SIGINT);
  EXPECT_TRUE(CancelRequested());
  struct sigaction now;
  // With a null new action, sigaction only reports the current one. The handler must still be
  // installed after two signals, or a third would end the process.
  sigaction(SIGINT, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_DFL);
}

}  // namespace
