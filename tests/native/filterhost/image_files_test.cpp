/*
 * Checks the path of image samples from file to document and back, mostly against arithmetic done
 * here apart from the code under test. A file is decoded into its own samples, a document is made
 * from them at 8 or 16 bits or in floats, and writing turns the document into the type and format
 * that the output's name and the options call for. When the file read is passed as the source of a
 * write, samples the document did not change must return bit for bit. Further tests cover defaults
 * by format, header fields, and refusals, which must give a reason and leave old contents alone.
 */
#include "image_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "converters/openimageio.h"
#include "safe_files.h"
#include "scratch_folder.h"
#include "test_checks.h"
#include "test_images.h"

namespace fs = std::filesystem;

namespace {

// The index counts samples, not bytes. The value is copied out because the pixels are a plain byte
// buffer, which may not be read through a float pointer.
float SampleFloat(const HostImage& image, size_t index) {
  float v;
  std::memcpy(&v, &image.pixels[index * 4], 4);
  return v;
}

// The data are given as int so that bytes from 0x80 up can be listed: in a list of char they would
// not compile where char is signed. The header is usually a literal, which ends at its first zero
// byte, so zeros have to go in the data.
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
  // The sizes must agree before the loop, which indexes both buffers by the length of the first. A
  // failed ASSERT leaves this helper, not the test that called it.
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  size_t bytes = static_cast<size_t>(BytesPerSample(a.depth));
  for (size_t i = 0; i < a.pixels.size(); i += bytes) {
    // Samples are compared by their bits, so a NaN equals the same NaN and 0.0 differs from -0.0.
    // The first difference ends the search, as one wrong row could otherwise print thousands of
    // failures.
    if (std::memcmp(&a.pixels[i], &b.pixels[i], bytes) != 0) {
      ADD_FAILURE() << "first difference at sample " << i / bytes;
      return;
    }
  }
}

// ---- the 16-bit mapping ----------------------------------------------------

TEST(SampleMapping, FileToHostIsNearestWithHalvesUpForEveryValue) {
  for (uint32_t v = 0; v <= 65535; ++v) {
    // The two checks on s are the rounding rule multiplied out by 2 * 65535, so no floating-point
    // error can blur it. For v = 1 the middle term is 65536 + 65535 = 131071: s = 1 passes, as
    // 131070 is not above it and 262140 is, while s = 0 fails the second check. The terms are
    // 64-bit because at v = 65535 the upper bound is 4295032830, past 32 bits.
    uint64_t s = FileToHostSample(v, 65535);
    // s = floor(x + 1/2) with x = v * 32768 / 65535, in integers.
    ASSERT_LE(2 * s * 65535, 2 * uint64_t{v} * 32768 + 65535) << v;
    ASSERT_LT(2 * uint64_t{v} * 32768 + 65535, 2 * (s + 1) * 65535) << v;
  }
  EXPECT_EQ(FileToHostSample(65535, 65535), 32768);
  EXPECT_EQ(FileToHostSample(1, 65535), 1) << "0.50001 rounds up";
}

TEST(SampleMapping, HostToFileIsNearestWithHalvesUpAndHostRoundTripsExactly) {
  for (uint32_t s = 0; s <= 32768; ++s) {
    // s * 65535 / 32768 is exact in a double: a division by a power of two.
    double reference = std::floor(s * 65535.0 / 32768.0 + 0.5);
    // A host step is nearly two file steps wide, so rounding to the nearest file value moves a
    // sample by about a quarter of a host step at most, and rounding back finds the same s. The
    // trip from file to host and back has no such guarantee.
    ASSERT_EQ(HostToFileSample(s), reference) << s;
    ASSERT_EQ(FileToHostSample(HostToFileSample(s), 65535), s) << s;
  }
  EXPECT_EQ(HostToFileSample(16384), 32768) << "32767.5 rounds up";
  // Unclamped, 40000 would scale to 79999, which wraps to 14463 in 16 bits: a dark value where
  // white is due.
  EXPECT_EQ(HostToFileSample(40000), 65535) << "beyond 1.0 clamps";
}

TEST(SampleMapping, FileValuesThatSurviveTheHost) {
  uint32_t survivors = 0;
  for (uint32_t v = 0; v <= 65535; ++v) {
    uint16_t s = FileToHostSample(v, 65535);
    uint32_t back = HostToFileSample(s);
    // One host step is a hair under two file steps, so the values that host samples land on are
    // even up to the middle and odd above it. 0, 2, ... 32768 gives 16385 survivors and 32769,
    // 32771, ... 65535 another 16384, which makes the 32769 checked at the end.
    bool expected = v <= 32768 ? v % 2 == 0 : v % 2 == 1;
    ASSERT_EQ(back == v, expected) << v;
    if (back == v) {
      ++survivors;
    } else {
      // The smaller is taken from the larger because both are unsigned: 1 comes back as 2, and 1 -
      // 2 would wrap round to 4294967295.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "maxval " << c.maxval);
    // White is 255 for a maxval that fits in a byte and 32768 for a larger one, so the same
    // rounding rule is checked against two ranges.
    uint64_t top = c.eightBit ? 255 : 32768;
    for (uint32_t v = 0; v <= c.maxval; ++v) {
      uint64_t s = c.eightBit ? FileToHostByte(v, c.maxval) : FileToHostSample(v, c.maxval);
      // An exact half sits on the edge of the first check: 50 of maxval 100 is 127.5 in 8 bits,
      // and with s = 128 both sides are 25600. Rounding down to 127 would fail the second check,
      // where 25600 is not below 25600.
      ASSERT_LE(2 * s * c.maxval, 2 * v * top + c.maxval) << v;
      ASSERT_LT(2 * v * top + c.maxval, 2 * (s + 1) * c.maxval) << v;
    }
    EXPECT_EQ(c.eightBit ? FileToHostByte(c.maxval, c.maxval) : FileToHostSample(c.maxval, c.maxval), top);
  }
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
  // Worked from the file values: 1 gives 0.50001 and becomes 1, 32767 gives 16383.75 and 32768
  // gives 16384.25, so both become 16384, and 2 gives 1.00002 and becomes 1. Two pairs of file
  // values thus share a host value, which is why the encoded bytes differ from those read.
  const uint16_t expected[] = {32768, 1, 16384, 16384, 1, 0};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Sample16(image, i), expected[i]) << i;

  std::string bytes;
  ASSERT_TRUE(EncodeImage(image, codecNetpbm, &bytes, &message)) << message;
  EXPECT_EQ(bytes, Bytes("P6\n2 1\n65535\n", {0xFF, 0xFF, 0, 2, 0x80, 0, 0x80, 0, 0, 2, 0, 0}))
      << "1 and 32767 do not survive: they come back as 2 and 32768";

  // A 10-bit file of code values scales to the host range.
  ASSERT_TRUE(DecodeImage(Bytes("P6 1 1 1023 ", {0, 95, 0x01, 0xD6, 0x02, 0xAD}), &image, &message)) << message;
  // A maxval of 1023 does not fit in a byte, so samples take two bytes, high byte first: 0x01 0xD6
  // is 470 and 0x02 0xAD is 685. They must agree with CodeToHostSample, so that a code read from a
  // 10-bit file and the same code given as a number meet at one host value.
  EXPECT_EQ(image.depth, 16);
  EXPECT_EQ(Sample16(image, 0), CodeToHostSample(95));
  EXPECT_EQ(Sample16(image, 1), CodeToHostSample(470));
  EXPECT_EQ(Sample16(image, 2), CodeToHostSample(685));
  EXPECT_EQ(CodeToHostSample(1023), 32768);

  // Plain PPM, with a comment among the samples, as other tools write it.
  ASSERT_TRUE(DecodeImage("P3\n2 1\n65535\n65535 1 32767 # a comment\n32768 2 0\n", &image, &message)) << message;
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Sample16(image, i), expected[i]) << "plain " << i;

  // Samples above maxval clamp to it; they never wrap.
  ASSERT_TRUE(DecodeImage(Bytes("P6 1 1 1 ", {0xFF, 1, 0}), &image, &message)) << message;
  // With maxval 1 a byte of 0xFF is far out of range: scaled as it stands it would come to 255 *
  // 255, which no 8-bit sample holds.
  EXPECT_EQ(image.depth, 8);
  EXPECT_EQ(image.pixels, (std::vector<uint8_t>{255, 255, 0}));
  ASSERT_TRUE(DecodeImage(Bytes("P6 1 1 1023 ", {0xFF, 0xFF, 0x03, 0xFF, 0x04, 0x00}), &image, &message)) << message;
  // The third sample, 0x0400, is 1024, one above maxval, so the clamp is tested right at its edge
  // as well as at 0xFFFF.
  EXPECT_EQ(Sample16(image, 0), 32768);
  EXPECT_EQ(Sample16(image, 1), 32768);
  EXPECT_EQ(Sample16(image, 2), 32768);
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
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "codec " << c.codec << " depth " << c.depth << " planes " << c.planes);
    // Width and height differ, so a codec that swapped them could not give back the same document.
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
  // Builds the file by hand, with the rows in file order. Each float is copied to its 32 bits and
  // written a byte at a time by shifts, so the result does not depend on the machine's own byte
  // order: 0.25 has the bits 0x3E800000 and becomes 00 00 80 3E when little is true, 3E 80 00 00
  // otherwise.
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
  // The sign of the scale gives the byte order, negative for little-endian. Its size is not
  // applied to the samples: -0.003 and 255 must give the same floats as -1.0 and 1.0.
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
  // The last two bytes are the alpha, the fourth plane of the only pixel. Host 16385 goes back as
  // 32769.49997, which rounds to 32769, or 0x80 0x01.
  EXPECT_EQ(bytes.substr(bytes.size() - 2), Bytes("", {0x80, 0x01})) << "32769 survives";
}

// The depth follows from maxval, or from the PFM format, and the mode name from planes and depth;
// alpha does not alter the name, so grey with alpha is still GrayScaleMode. The lines of a PAM
// header may come in another order, as the case with DEPTH first shows. In the other formats a
// single whitespace character after the last header number ends the header, and the next byte is
// already a sample.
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
  const std::string pam = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  // The sizes in a header are mere claims. 2000000 x 2000000 pixels of 6 bytes are 24 terabytes,
  // to be refused as truncated by comparing with the data's length, not by trying to make room.
  // That comparison must also survive overflow: 2147483647 squared, times 3 samples of 2 bytes, is
  // about 2.8e19, more than 64 bits hold, and a wrapped product might look small enough for the
  // data present.
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "not a PGM"},
      {"bad magic", "P9\n1 1\n255\n...", "not a PGM"},
      {"not netpbm", "GIF89a", "not a PGM"},
      {"plain PPM short of samples", "P3\n2 1\n255\n1 2 3 4 5\n", "truncated"},
      {"plain PPM with a word for a sample", "P3\n1 1\n255\n1 two 3\n", "truncated"},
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
      {"side over 31 bits", "P6\n2147483648 1\n255\n", "larger than 2147483647"},
      {"side over 32 bits", "P6\n4294967297 1\n255\n", "larger than 2147483647"},
      {"sides whose product overflows", "P6\n2147483647 2147483647\n65535\n\x01", "truncated"},
      {"huge image, tiny file", "P6\n2000000 2000000\n65535\n\x01\x02", "truncated"},
      {"huge PFM, tiny file", "PF\n2000000 2000000\n-1\n\x01\x02", "truncated"},
      {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n", "no ENDHDR"},
      {"PAM without WIDTH", "P7\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n\x01\x02\x03", "all needed"},
      {"PAM unknown line", "P7\nWIDTH 1\nCOLOUR 3\nENDHDR\n", "unknown line"},
      {"control characters are escaped", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE \x1b[2J\x07\nENDHDR\n",
       "tuple type \\x1b[2J\\x07 is not"},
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
    // The document starts with contents of its own, so that a decoder which set the size or the
    // first samples before it met the error would be seen.
    HostImage image = MakeImage(3, 3, 8);
    image.pixels[0] = 77;
    std::string message;
    EXPECT_FALSE(DecodeImage(c.bytes, &image, &message));
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    // A message may quote text from the file, such as a tuple type. Control characters in it are
    // written out as escapes, so that a quoted line end cannot split the message and an escape
    // sequence cannot act on a terminal.
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line";
    EXPECT_EQ(image.width, 3) << "the document is left as it was";
    EXPECT_EQ(image.pixels[0], 77);
  }
}

// A format that lacks something the document has must refuse and not drop it: lost alpha or floats
// squeezed into integers would go unnoticed once the file is written. The output string is filled
// on success only, which the "untouched" text proves.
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
    std::string bytes = "untouched", message;
    EXPECT_FALSE(EncodeImage(Pattern(2, 2, c.depth, c.planes), c.codec, &bytes, &message));
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(bytes, "untouched");
  }
  HostImage broken = MakeImage(2, 2, 16);
  // The pixels are now one byte short of what the size and depth call for. The encoder has to
  // check this before it walks the rows, or it would read past the end of the buffer.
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
  // The format is chosen by the name's extension, in either case as e.PAM shows, and .pnm takes
  // both RGB and grey documents.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostImage original = Pattern(9, 4, c.depth, c.planes), back;
    std::string message;
    ASSERT_TRUE(WriteImageFile(Path(c.name), original, &message)) << message;
    ASSERT_TRUE(ReadImageFile(Path(c.name), &back, &message)) << message;
    ExpectSameDocument(original, back);
  }
}

TEST_F(ImageFilesTest, AFileReadStraightIntoItsSamplesReadsAsItsBytesDecode) {
  // 16-bit and float files are read from the file into their samples, not
  // through its bytes: the samples must be those the bytes decode to, with
  // samples above maxval clamped, PFM rows in place in either byte order
  // and at odd and even heights, over row ranges split between threads,
  // and every other file (short, long header, trailing bytes) as before.
  auto raster = [](const std::string& header, size_t bytes, uint32_t seed) {
    // A linear congruential generator in 32 bits, where wrapping round is part of the method. The
    // byte comes from bits 16 to 23, as the lowest bits repeat in short cycles. A fixed seed gives
    // the same raster in each run.
    std::string b = header;
    for (size_t i = 0; i < bytes; ++i) {
      seed = seed * 1103515245u + 12345u;
      b += static_cast<char>(seed >> 16);
    }
    return b;
  };
  // 1200 x 701 is 841200 pixels. The odd height leaves a middle row with no partner when a PFM's
  // rows are turned over in place; big.pfm, at 700 rows, has none.
  const size_t big = 1200 * 701;  // pixels enough for more than one row range
  const std::string longComment = "# " + std::string(70000, 'c') + "\n";
  struct Case {
    const char* name;
    std::string bytes;
  } const cases[] = {
      {"wide.ppm", raster("P6\n1200 701\n65535\n", big * 6, 1)},
      {"clamped.pam", raster("P7\nWIDTH 1200\nHEIGHT 701\nDEPTH 4\nMAXVAL 1000\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                             big * 8, 2)},
      {"little.pfm", raster("PF\n1200 701\n-1.0\n", big * 12, 3)},
      {"big.pfm", raster("Pf\n1200 700\n1.0\n", 1200 * 700 * 4, 4)},
      {"tiny.pfm", raster("PF\n1 1\n-1\n", 12, 5)},
      {"trailing.ppm", raster("P6\n3 5\n300\n", 3 * 5 * 6 + 17, 6)},
      {"long header.ppm", raster("P6\n" + longComment + "3 5\n65535\n", 3 * 5 * 6, 7)},
      {"short.ppm", raster("P6\n3 5\n65535\n", 3 * 5 * 6 - 1, 8)},
      {"short.pfm", raster("PF\n3 5\n-1\n", 3 * 5 * 12 - 4, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.name, c.bytes);
    FileSamples decoded;
    std::string decodeMessage, readMessage;
    // Decoding the bytes in memory is the reference: reading the file must succeed or fail just as
    // that does, with the same message after the file's name. Neither short.ppm, with 89 of 90
    // raster bytes, nor short.pfm, with 176 of 180, may pass.
    const bool decodes = DecodeSamples(c.bytes, &decoded, &decodeMessage);
    ImageFile file;
    ASSERT_EQ(ReadImageFile(Path(c.name), &file, &readMessage), decodes) << readMessage;
    if (!decodes) {
      EXPECT_EQ(readMessage, Path(c.name) + ": " + decodeMessage);
      continue;
    }
    EXPECT_EQ(file.samples.width, decoded.width);
    EXPECT_EQ(file.samples.height, decoded.height);
    EXPECT_EQ(file.samples.planes, decoded.planes);
    EXPECT_EQ(file.samples.maxval, decoded.maxval);
    EXPECT_TRUE(file.samples.integers == decoded.integers);
    ASSERT_EQ(file.samples.floats.size(), decoded.floats.size());
    if (!decoded.floats.empty()) {
      // Random bytes can make NaNs, and a NaN is not equal to itself, so the floats are compared
      // as bits.
      EXPECT_EQ(0, std::memcmp(file.samples.floats.data(), decoded.floats.data(), decoded.floats.size() * 4))
          << "float samples differ in their bits";
    }
  }
}

TEST_F(ImageFilesTest, TheSampleIsARampAndThreePatchesOfCodeValues) {
  HostImage sample = MakeCineonSample();
  ASSERT_EQ(sample.width, 1024);
  ASSERT_EQ(sample.height, 256);
  ASSERT_EQ(sample.depth, 16);
  ASSERT_EQ(sample.planes, 3);
  auto at = [&](int32_t x, int32_t y, int32_t c) { return Sample16(sample, (static_cast<size_t>(y) * 1024 + x) * 3 + c); };
  for (int32_t y : {0, 127}) {
    // The ramp holds one code per column, the column's own number. Adding 1023, half the divisor,
    // before the integer division rounds to the nearest: code 95 gives (95 * 65536 + 1023) / 2046
    // = 3043.47, cut to 3043. The largest product, 1023 * 65536 = 67043328, fits an int.
    for (int32_t x = 0; x < 1024; ++x) {
      // round(code * 32768 / 1023), halves up, computed apart from the code.
      uint16_t expected = static_cast<uint16_t>((x * 65536 + 1023) / 2046);
      ASSERT_EQ(at(x, y, 0), expected) << "ramp column " << x << " row " << y;
    }
  }
  struct Patch {
    int32_t first, last;
    uint16_t code;
  } patches[] = {{0, 341, 95}, {342, 682, 470}, {683, 1023, 685}};
  for (const Patch& p : patches) {
    SCOPED_TRACE(testing::Message() << "code " << p.code);
    // The first, middle and last columns of a patch are read, so an edge out of place by one
    // column shows. 1024 columns do not divide by three: the first patch has 342, the others 341.
    for (int32_t y : {128, 200, 255})
      for (int32_t x : {p.first, (p.first + p.last) / 2, p.last}) EXPECT_EQ(at(x, y, 1), CodeToHostSample(p.code)) << x;
  }
  EXPECT_EQ(CodeToHostSample(95), 3043);
  EXPECT_EQ(CodeToHostSample(470), 15055);
  EXPECT_EQ(CodeToHostSample(685), 21941);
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
  // The raster begins 7 bytes after the start of ENDHDR, past its line end, and column 1023 of the
  // first row lies 1023 * 6 bytes on. The bytes go through uint8_t first, since a signed char of
  // 0xFF would spread its sign over the upper bits when widened.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostImage image;
    std::string message;
    EXPECT_FALSE(ReadImageFile(Path(c.name), &image, &message));
    // A search backwards from position 0 can match only at the very start, so the message has to
    // begin with the path.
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
      {"old.cin", 16, 4, "a Cineon file holds no alpha"},
      {"old.cin", 16, 1, "RGB images only"},
      {"old.ppm", 8, 4, "alpha"},
      {"old.pgm", 8, 3, "greyscale document only"},
      {"old.ppm", 8, 1, "RGB document only"},
      {"old", 8, 3, "no extension"},
      {"old.nosuchformat", 8, 3, "OpenImageIO could not write it: OpenImageIO could not find a format writer"},
      {"old.p@m", 8, 3, "OpenImageIO could not write it"},
      {"taken.ppm", 8, 3, "cannot replace"},
      {"missing/folder.ppm", 8, 3, "cannot create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two cases have no old file to keep: taken.ppm is a folder, and missing/folder.ppm lies in a
    // folder that is not there.
    bool existing = std::string(c.name) != "taken.ppm" && std::string(c.name).find('/') == std::string::npos;
    if (existing) Put(c.name, "the old image");
    std::set<std::string> before = Entries();
    std::string message;
    EXPECT_FALSE(WriteImageFile(Path(c.name), Pattern(3, 2, c.depth, c.planes), &message));
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(message.rfind(Path(c.name) + ": ", 0), 0u) << message;
    // Comparing the whole listing catches a leftover under any name, so the test need not know how
    // a temporary file would be called.
    EXPECT_EQ(Entries(), before) << "no temporary file is left";
    if (existing) {
      EXPECT_EQ(Get(c.name), "the old image");
      fs::remove(folder / c.name);
    }
  }
}

TEST_F(ImageFilesTest, ASuccessfulWriteReplacesTheOldFile) {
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

// ---- OpenImageIO -------------------------------------------------------------

TEST_F(ImageFilesTest, OtherFormatsRoundTripThroughOpenImageIOExactly) {
  struct Case {
    const char* name;
    int32_t depth, planes;
  } cases[] = {
      {"rgb8.png", 8, 3},     {"rgb16.png", 16, 3},   {"rgba8.png", 8, 4},     {"rgba16.png", 16, 4},
      {"grey16.png", 16, 1},  {"greya8.png", 8, 2},   {"rgb16.tif", 16, 3},    {"rgba16.tif", 16, 4},
      {"float.tif", 32, 3},   {"float.exr", 32, 3},   {"alpha.exr", 32, 4},    {"grey.exr", 32, 1},
      {"rgb16.dpx", 16, 3},   {"float.dpx", 32, 3},   {"rgb8.dpx", 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Floats below 0 and above 1 among them: nothing may clamp.
    HostImage image = Pattern(6, 5, c.depth, c.planes), back;
    std::string message;
    ASSERT_TRUE(WriteImageFile(Path(c.name), image, &message)) << message;
    ASSERT_TRUE(ReadImageFile(Path(c.name), &back, &message)) << message;
    // EXR stores colour already multiplied by alpha, so the document's colour is multiplied on
    // writing and divided on reading. The floats then come back close but not always bit for bit,
    // and the strict comparison of the other branch could fail.
    if (HoldsPremultipliedColour(c.name) && HasAlphaPlane(image)) {
      // Through premultiplied colour and back: c * a / a, two roundings.
      EXPECT_TRUE(StraightThroughPremultiplied(image, back));
      ImageFile file;
      ASSERT_TRUE(ReadImageFile(Path(c.name), &file, &message)) << message;
      EXPECT_TRUE(file.samples.premultiplied);
      for (size_t i = 0; i < file.samples.Count(); ++i) {
        // i - i % 4 + 3 is the alpha of the pixel that sample i belongs to: samples 4, 5 and 6 use
        // 7. Alpha itself is stored as it is, so it is compared without a factor.
        const float straight = SampleFloat(image, i), alpha = SampleFloat(image, i - i % 4 + 3);
        ASSERT_TRUE(SameFloat(file.samples.floats[i], i % 4 == 3 ? straight : straight * alpha)) << "sample " << i;
      }
    } else {
      ExpectSameDocument(image, back);
    }
  }
}

TEST(OutputTypes, WhatEachFormatHoldsAndWhatItGetsByDefault) {
  ImageFile uint10File, halfFile, uint8File, floatFile, uint12Dpx, uint16Tif;
  uint10File.type = sampleUint10;
  halfFile.type = sampleHalf;
  uint8File.type = sampleUint8;
  floatFile.type = sampleFloat;
  floatFile.format = "openexr";
  uint12Dpx.type = sampleUint12;
  uint12Dpx.format = "dpx";
  uint16Tif.type = sampleUint16;
  uint16Tif.format = "tiff";
  struct Case {
    const char* path;
    int32_t depth;
    const ImageFile* source;
    SampleType expected;
    Transfer transfer = transferKept;
  } cases[] = {
      // Log codes to DPX and Cineon are Cineon's 10-bit ones; a DPX of codes keeps its own.
      {"a.dpx", 32, &floatFile, sampleUint10, transferLog}, {"a.dpx", 32, &floatFile, sampleFloat, transferLinear},
      {"a.dpx", 16, &uint16Tif, sampleUint10, transferLog}, {"a.dpx", 16, &uint12Dpx, sampleUint12, transferLog},
      {"a.cin", 32, &floatFile, sampleUint10, transferLog}, {"a.exr", 32, &floatFile, sampleFloat, transferLog},
      {"a.tif", 32, &floatFile, sampleFloat, transferLog},  {"a.dpx", 8, nullptr, sampleUint10, transferLog},
      {"a.dpx", 16, &uint10File, sampleUint10}, {"a.dpx", 32, &uint10File, sampleFloat},
      {"a.exr", 32, &uint10File, sampleFloat},  {"a.exr", 32, &halfFile, sampleHalf},
      {"a.exr", 16, nullptr, sampleFloat},      {"a.tif", 32, &uint10File, sampleFloat},
      {"a.tif", 16, &uint10File, sampleUint16}, {"a.png", 32, &halfFile, sampleUint16},
      {"a.png", 8, &uint8File, sampleUint8},    {"a.ppm", 16, &uint10File, sampleUint10},
      {"a.pfm", 8, &uint8File, sampleFloat},    {"a.jpg", 16, nullptr, sampleUint8},
      {"a.PNG", 16, nullptr, sampleUint16},     {"a.dpx", 8, nullptr, sampleUint8},
      {"a.cin", 32, &halfFile, sampleUint10},
  };
  // Name, depth, source and transfer decide together. A 32-bit document from a float file goes to
  // a.dpx as uint10 when its values are log codes and as float when they are linear, while a.png
  // can hold no halves and gets uint16. A null source means there is no file whose type could be
  // kept, and must be accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " depth " << c.depth);
    EXPECT_STREQ(SampleTypeName(DefaultOutputType(c.path, c.depth, c.source, c.transfer)), SampleTypeName(c.expected))
        << "transfer " << c.transfer;
  }
  struct Refusal {
    const char* path;
    SampleType type;
    const char* reason;
  } refusals[] = {
      {"a.png", sampleHalf, ".png files hold uint8, uint16 samples, not half"},
      {"a.exr", sampleUint10, ".exr files hold float, half samples, not uint10"},
      {"a.pfm", sampleUint16, "not uint16"},
      {"a.cin", sampleUint16, ".cin files hold uint10 samples, not uint16"},
      {"noextension", sampleUint8, "no extension"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.path);
    std::string message;
    // The message lists what the format does hold, so that a fitting type can be picked from it. A
    // name without an extension is refused because it tells no format.
    EXPECT_FALSE(OutputHoldsType(r.path, r.type, &message));
    EXPECT_NE(message.find(r.reason), std::string::npos) << message;
  }
  EXPECT_TRUE(OutputHoldsFloats("shot.EXR"));
  EXPECT_TRUE(OutputHoldsFloats("shot.dpx"));
  EXPECT_FALSE(OutputHoldsFloats("shot.png"));
  EXPECT_FALSE(OutputHoldsFloats("shot.ppm"));
}

// What a file's header and format say of its samples, as the flags' defaults take it.
TEST(FileFacts, AlphaAndTransferAsEachFormatHoldsThem) {
  struct Case {
    const char* format;
    int32_t planes;
    HeaderFields header;
    bool premultiplied;
    Transfer transfer;
    const char* said;
  } cases[] = {
      {"openexr", 4, {}, true, transferKept, ""},
      {"openexr", 3, {}, false, transferKept, ""},
      // OpenImageIO's EXR reader says linear of every file: no header says so.
      {"openexr", 4, {{"oiio:ColorSpace", "Linear"}}, true, transferKept, ""},
      {"tiff", 4, {{"oiio:UnassociatedAlpha", "1"}}, false, transferKept, ""},
      {"tiff", 4, {}, true, transferKept, ""},
      {"png", 4, {{"oiio:ColorSpace", "sRGB"}}, false, transferKept, ""},
      {"png", 4, {{"oiio:ColorSpace", "KodakLog"}}, false, transferLog, "oiio:ColorSpace \"KodakLog\""},
      {"dpx", 4, {{"dpx:Transfer", "Linear"}, {"oiio:ColorSpace", "Linear"}}, false, transferLinear,
       "dpx:Transfer \"Linear\""},
      {"dpx", 3, {{"dpx:Transfer", "Printing density"}}, false, transferLog, "dpx:Transfer \"Printing density\""},
      {"dpx", 3, {{"dpx:Transfer", "Logarithmic"}}, false, transferLog, "dpx:Transfer \"Logarithmic\""},
      {"dpx", 3, {{"dpx:Transfer", "Undefined"}}, false, transferKept, ""},
      {"cineon", 3, {{"oiio:ColorSpace", "KodakLog"}}, false, transferLog, "oiio:ColorSpace \"KodakLog\""},
      {"tiff", 3, {{"oiio:ColorSpace", "scene_linear"}}, false, transferLinear, "oiio:ColorSpace \"scene_linear\""},
      {"pam", 4, {}, false, transferKept, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.planes << " planes, " << c.header.size() << " fields");
    ImageFile file;
    file.format = c.format;
    file.samples.planes = c.planes;
    file.header = c.header;
    // Alpha is judged by format, planes and header. A 4-plane TIFF counts as premultiplied unless
    // its header says the alpha is unassociated, while the PNG, DPX and PAM cases do not. An EXR
    // with three planes has no alpha, so there is nothing to have multiplied by.
    EXPECT_EQ(StoresPremultipliedColour(file), c.premultiplied);
    std::string said;
    // The text in said is the field and value that the answer was taken from, empty where the
    // header decides nothing. The DPX case with two fields shows that dpx:Transfer is taken ahead
    // of oiio:ColorSpace.
    EXPECT_EQ(HeaderTransfer(file, &said), c.transfer);
    EXPECT_EQ(said, c.said);
  }
  // This judges an output by its name alone, so .tif is false here although a TIFF that was read
  // may count as premultiplied.
  EXPECT_TRUE(HoldsPremultipliedColour("shot.EXR"));
  for (const char* name : {"shot.tif", "shot.png", "shot.dpx", "shot.pam", "shot.cin"})
    EXPECT_FALSE(HoldsPremultipliedColour(name)) << name;
}

TEST_F(ImageFilesTest, ADocumentCanBeWrittenAtAnotherType) {
  // Every host value, as an 8-bit preview and as 10-bit codes.
  HostImage image = MakeImage(257, 128, 16, 3);
  // Pixel n holds host value n in all three samples, so host value s is found again at integers[s
  // * 3]. 257 x 128 is 32896 pixels, enough for the 32769 values from 0 to 32768; the last 127
  // repeat 32768.
  for (size_t i = 0; i < image.pixels.size() / 2; ++i) {
    uint16_t s = static_cast<uint16_t>(std::min<size_t>(i / 3, 32768));
    std::memcpy(&image.pixels[i * 2], &s, 2);
  }
  struct Case {
    const char* name;
    SampleType type;
    uint32_t maxval;
  } cases[] = {{"preview.png", sampleUint8, 255}, {"preview.ppm", sampleUint8, 255}, {"codes.dpx", sampleUint10, 1023},
               {"codes.pam", sampleUint10, 1023}, {"codes12.dpx", sampleUint12, 4095}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageWriteOptions options;
    options.haveType = true;
    options.type = c.type;
    std::string message;
    ASSERT_TRUE(WriteImageFile(Path(c.name), image, &message, options)) << message;
    ImageFile back;
    ASSERT_TRUE(ReadImageFile(Path(c.name), &back, &message)) << message;
    EXPECT_STREQ(SampleTypeName(back.type), SampleTypeName(c.type));
    ASSERT_EQ(back.samples.maxval, c.maxval);
    for (uint32_t s = 0; s <= 32768; ++s) {
      // The nearest code, halves up: s * maxval / 32768 is exact in a double.
      uint32_t expected = static_cast<uint32_t>(std::floor(s * double(c.maxval) / 32768.0 + 0.5));
      // At the halfway value 16384 the exact results are 127.5 of 255 and 511.5 of 1023, so 128
      // and 512 are due. The check reads the file's own samples, since a document made from them
      // would be rounded a second time.
      ASSERT_EQ(back.samples.integers[s * 3], expected) << "host " << s;
    }
  }
}

// The filter's stand-in: changes the colour samples of every other pixel.
void ChangeEveryOtherPixel(HostImage* image) {
  // Even-numbered pixels are changed and odd ones left, and alpha is not touched at any depth. A
  // change may still leave a sample as it was, as v * 0.5 + 0.125 does with 0.25, so a caller has
  // to find the changed samples by comparing documents and not by their position.
  size_t bytes = static_cast<size_t>(BytesPerSample(image->depth));
  size_t colour = IsRGBDocument(*image) ? 3 : 1;
  for (size_t p = 0; p < static_cast<size_t>(image->width) * image->height; p += 2) {
    for (size_t c = 0; c < colour; ++c) {
      uint8_t* at = &image->pixels[(p * image->planes + c) * bytes];
      if (image->depth == 32) {
        float v;
        std::memcpy(&v, at, 4);
        v = v * 0.5f + 0.125f;
        std::memcpy(at, &v, 4);
      } else if (image->depth == 16) {
        uint16_t v;
        std::memcpy(&v, at, 2);
        v = static_cast<uint16_t>(32768 - v);
        std::memcpy(at, &v, 2);
      } else {
        *at = static_cast<uint8_t>(255 - *at);
      }
    }
  }
}

// A file with known samples is made and read, its document is partly changed, and that document is
// written twice: with the file as its source and with none. The first result must equal the
// original where the document did not change, and the second result where it did. Without a source
// the trip would lose data: in a 16-bit file the value 1 becomes host 1 and is written as 2.
TEST_F(ImageFilesTest, UntouchedSamplesComeBackBitIdentical) {
  // Every 16-bit value, every 10-bit code, halves and floats, with alpha;
  // the document at its own depth and at others.
  struct Case {
    const char* name;
    uint32_t maxval;  // 0: floats
    SampleType type;
    int32_t planes, depth;
  } cases[] = {
      {"all16.pam", 65535, sampleUint16, 4, 16}, {"all16.png", 65535, sampleUint16, 3, 16},
      {"all16 at 8.png", 65535, sampleUint16, 4, 8}, {"codes.dpx", 1023, sampleUint10, 3, 16},
      {"codes at 32.dpx", 1023, sampleUint10, 3, 32}, {"codes12.dpx", 4095, sampleUint12, 3, 16},
      // Our own Cineon writer, read back by OpenImageIO's reader.
      {"codes.cin", 1023, sampleUint10, 3, 16}, {"codes at 32.cin", 1023, sampleUint10, 3, 32},
      {"floats at 16.exr", 0, sampleFloat, 4, 16},
      {"halves.exr", 0, sampleHalf, 4, 32},
      {"codes at 8.ppm", 1023, sampleUint10, 3, 8}, {"floats.pfm", 0, sampleFloat, 3, 32},
      {"floats at 16.pfm", 0, sampleFloat, 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool premultiplied = HoldsPremultipliedColour(c.name) && c.planes == 4;
    FileSamples original;
    original.width = 256;
    original.height = 256;
    original.planes = c.planes;
    original.maxval = c.maxval;
    uint32_t seed = 99;
    for (size_t i = 0; i < original.Count(); ++i) {
      seed = seed * 1103515245u + 12345u;
      // Dividing i by the planes gives the samples of one pixel the same value, so the 65536
      // pixels run through the 16-bit values once and through the 1024 codes 64 times. The floats
      // take their values from the generator instead.
      if (c.maxval != 0) original.integers.push_back(static_cast<uint16_t>((i / c.planes) % (c.maxval + 1)));
      // A premultiplied file's alpha on the 16-bit document's grid (k /
      // 256), so that changed colour is premultiplied by the same alpha
      // however it is written.
      else if (premultiplied && i % c.planes == 3) original.floats.push_back(static_cast<float>(seed >> 24) / 256.0f);
      // Halves: floats a half holds exactly; else any float, beyond 0..1 too.
      else if (c.type == sampleHalf) original.floats.push_back(static_cast<float>(seed >> 21) / 256.0f - 4.0f);
      else original.floats.push_back(static_cast<float>(seed >> 8) / 1e6f - 3.0f);
    }
    // The file made by our writer from these samples, then read as a user's.
    ImageFile made;
    made.samples = original;
    made.samples.premultiplied = premultiplied;  // as the file is to hold them
    made.type = c.type;
    HostImage asIs;
    std::string message;
    // This first file is written by the code under test, with the samples themselves as its source
    // and nothing changed since, so that they go out unrounded. The ASSERTs after reading it back
    // make sure of that before it serves as input.
    ASSERT_TRUE(MakeDocument(made, DocumentDepthFor(c.type), &asIs, &message));
    ImageWriteOptions exact;
    exact.haveType = true;
    exact.type = c.type;
    exact.source = &made;
    ASSERT_TRUE(WriteImageFile(Path(c.name), asIs, &message, exact)) << message;
    ImageFile file;
    ASSERT_TRUE(ReadImageFile(Path(c.name), &file, &message)) << message;
    ASSERT_EQ(file.samples.integers, original.integers) << "the file holds the samples exactly";
    ASSERT_EQ(file.samples.floats, original.floats);

    HostImage document;
    ASSERT_TRUE(MakeDocument(file, c.depth, &document, &message));
    HostImage changed = document;
    ChangeEveryOtherPixel(&changed);
    ImageWriteOptions options = exact;
    options.source = &file;
    ASSERT_TRUE(WriteImageFile(Path(c.name), changed, &message, options)) << message;
    ImageFile back;
    ASSERT_TRUE(ReadImageFile(Path(c.name), &back, &message)) << message;
    // What the changed samples must be: the document written with no file behind it.
    ImageWriteOptions plain = exact;
    // With no source the writer has only the document to go on, which gives the value a changed
    // sample must have, rounding included.
    plain.source = nullptr;
    const std::string plainName = "plain" + std::string(std::strrchr(c.name, '.'));
    ASSERT_TRUE(WriteImageFile(Path(plainName), changed, &message, plain)) << message;
    ImageFile expected;
    ASSERT_TRUE(ReadImageFile(Path(plainName), &expected, &message)) << message;
    size_t differences = 0;
    const size_t bytes = static_cast<size_t>(BytesPerSample(c.depth));
    for (size_t i = 0; i < original.Count(); ++i) {
      // Changed where the stand-in changed it: 32768 - 16384 is 16384 again.
      bool touched = std::memcmp(&changed.pixels[i * bytes], &document.pixels[i * bytes], bytes) != 0;
      // Untouched samples are held to the original even where the document rounds them: at 8 bits,
      // 65536 file values fall on 256 levels, and the document alone could not tell them apart.
      const FileSamples& want = touched ? expected.samples : original;
      bool same = c.maxval != 0 ? back.samples.integers[i] == want.integers[i]
                                : std::memcmp(&back.samples.floats[i], &want.floats[i], 4) == 0;
      // The count goes up at each mismatch, but only the first four are printed.
      if (!same && ++differences < 5) ADD_FAILURE() << "sample " << i << (touched ? " (changed)" : " (untouched)");
    }
    EXPECT_EQ(differences, 0u);
    fs::remove(folder / plainName);
  }
}

TEST_F(ImageFilesTest, OurFormatsAreWrittenAsTheirSamplesEncodedWhole) {
  // Our own formats are encoded a row at a time straight from the document;
  // the file must be what the whole image of output samples encodes to,
  // over rows split between threads (large enough to be split), with the
  // file's own samples restored and the same clipped count.
  struct Case {
    const char* name;
    ImageCodec codec;
    uint32_t maxval;  // of the file read; 0 floats
    int32_t planes, depth;
    SampleType type;
  } const cases[] = {
      {"a.ppm", codecNetpbm, 65535, 3, 16, sampleUint16}, {"b.ppm", codecNetpbm, 1000, 3, 16, sampleUint16},
      {"c.pgm", codecNetpbm, 255, 1, 8, sampleUint8},     {"d.pam", codecPAM, 1023, 4, 32, sampleUint10},
      {"e.pfm", codecPFM, 0, 3, 32, sampleFloat},         {"f.pfm", codecPFM, 0, 1, 16, sampleFloat},
      {"g.ppm", codecNetpbm, 0, 3, 32, sampleUint16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile file;
    // 1031 x 613 is 632003 pixels. 613 is prime, so several threads cannot share the rows out
    // evenly, and ranges of unequal length are tested too.
    file.samples.width = 1031;
    file.samples.height = 613;
    file.samples.planes = c.planes;
    file.samples.maxval = c.maxval;
    uint32_t seed = 7;
    for (size_t i = 0; i < file.samples.Count(); ++i) {
      seed = seed * 1103515245u + 12345u;
      // The floats run from -0.3 to about 1.38, so writing them as integers leaves samples to clip
      // at both ends.
      if (c.maxval != 0) file.samples.integers.push_back(static_cast<uint16_t>((seed >> 8) % (c.maxval + 1)));
      else file.samples.floats.push_back(static_cast<float>(seed >> 8) / 1e7f - 0.3f);
    }
    file.type = c.maxval == 0 ? sampleFloat : c.maxval == 1023 ? sampleUint10 : c.maxval <= 255 ? sampleUint8
                                                                                                 : sampleUint16;
    HostImage document;
    std::string message;
    ASSERT_TRUE(MakeDocument(file, c.depth, &document, &message)) << message;
    ChangeEveryOtherPixel(&document);
    ImageWriteOptions options;
    options.haveType = true;
    options.type = c.type;
    options.source = &file;
    ImageWriteReport report;
    ASSERT_TRUE(WriteImageFile(Path(c.name), document, &message, options, &report)) << message;
    // The file's maxval is kept where the type is the file's.
    const uint32_t maxval = c.type == file.type && c.maxval != 0 ? c.maxval : SampleTypeMaxval(c.type);
    // b.ppm keeps its maxval of 1000, since the type asked for is the file's, while g.ppm turns
    // floats into uint16 and gets 65535. The reference is made in one piece from the same document
    // and the same source samples, and its clipped count is the one the writer's report must show.
    OutputCounts counts;
    std::string expected;
    ASSERT_TRUE(EncodeSamples(SamplesForOutput(document, &file.samples, maxval, false, &counts, 1), c.codec, &expected,
                              &message))
        << message;
    EXPECT_TRUE(Get(c.name) == expected) << "the file differs from the samples encoded whole";
    EXPECT_EQ(report.clipped, counts.clipped);
  }
}

TEST_F(ImageFilesTest, AnUnchangedFileOfAnyMaxvalIsWrittenByteForByte) {
  for (uint32_t maxval : {1u, 100u, 255u, 1000u, 65535u}) {
    SCOPED_TRACE(testing::Message() << "maxval " << maxval);
    std::string bytes = "P6\n7 5\n" + std::to_string(maxval) + "\n";
    // The multiplier scatters the values over 0..maxval out of order. Above 255 a sample takes two
    // bytes, high byte first; the second append keeps the low eight bits in either case.
    for (uint32_t i = 0; i < 7 * 5 * 3; ++i) {
      uint32_t v = i * 40503u % (maxval + 1);
      if (maxval > 255) bytes += static_cast<char>(v >> 8);
      bytes += static_cast<char>(v);
    }
    Put("in.ppm", bytes);
    ImageFile file;
    HostImage document;
    std::string message;
    ASSERT_TRUE(ReadImageFile(Path("in.ppm"), &file, &message)) << message;
    ASSERT_TRUE(MakeDocument(file, DocumentDepthFor(file.type), &document, &message));
    // No type is set, so the writer has to take type and maxval from the source. At maxval 1000, a
    // header that came out with 65535 would fail here even if the picture looked the same.
    ImageWriteOptions options;
    options.source = &file;
    ASSERT_TRUE(WriteImageFile(Path("out.ppm"), document, &message, options)) << message;
    EXPECT_EQ(Get("out.ppm"), bytes);
  }
}

// The fields are given under dpx: names and must come back under cineon: names, so what is known
// of a scan outlives the change of format. LowData and HighData are not in the input; the written
// file has 0 and 1023 for them.
TEST_F(ImageFilesTest, ACineonFileCarriesTheInputsOriginationAndFilmInformation) {
  ImageFile source;
  source.path = "/plates/reel4/scan.0001.dpx";
  source.samples.width = 3;
  source.samples.height = 2;
  source.samples.planes = 3;
  source.samples.maxval = 1023;
  source.samples.integers = {0, 1, 2, 1021, 1022, 1023, 95, 470, 685, 512, 0, 1023, 7, 8, 9, 10, 11, 12};
  source.type = sampleUint10;
  source.header = {{"dpx:InputDevice", "Arriscan"}, {"dpx:InputDeviceSerialNumber", "AS-0042"},
                   {"dpx:FilmEdgeCode", "0119031234567890"}, {"dpx:FramePosition", "1001"},
                   {"dpx:FrameRate", "23.976"}, {"dpx:SlateInfo", "sq010 take 2"}, {"dpx:Format", "Academy"}};
  HostImage document;
  std::string message;
  ASSERT_TRUE(MakeDocument(source, 16, &document, &message));
  ImageWriteOptions options;
  options.source = &source;
  ASSERT_TRUE(WriteImageFile(Path("scan.cin"), document, &message, options)) << message;
  ImageFile back;
  ASSERT_TRUE(ReadImageFile(Path("scan.cin"), &back, &message)) << message;
  EXPECT_EQ(back.format, "cineon");
  EXPECT_EQ(back.samples.integers, source.samples.integers);
  // As OpenImageIO's reader reports them.
  const std::pair<const char*, const char*> expected[] = {
      {"cineon:InputDevice", "Arriscan"}, {"cineon:InputDeviceSerialNumber", "AS-0042"},
      {"cineon:FilmEdgeCode", "0119031234567890"}, {"cineon:FramePosition", "1001"},
      {"cineon:SlateInfo", "sq010 take 2"}, {"cineon:Format", "Academy"},
      {"cineon:LowData", "0"}, {"cineon:HighData", "1023"},
  };
  for (const auto& field : expected) {
    const std::string* got = FindHeaderField(back.header, {field.first});
    EXPECT_TRUE(got != nullptr && *got == field.second) << field.first << ": " << (got ? *got : "missing");
  }
  const std::string* rate = FindHeaderField(back.header, {"cineon:FrameRate"});
  // Compared as a number, because a rate stored in binary need not print with the digits it was
  // given in.
  EXPECT_TRUE(rate != nullptr && std::fabs(std::strtod(rate->c_str(), nullptr) - 23.976) < 1e-4);
  // The generic header as written: magic, image offset, file size, names.
  const std::string bytes = Get("scan.cin");
  // The header is 2048 bytes, and each of the 3 x 2 pixels takes one 32-bit word for its three
  // 10-bit codes: 2072 bytes in all.
  ASSERT_EQ(bytes.size(), 2048u + 6 * 4);
  // The length 8 is given because the bytes contain zeros, at which a plain literal would end. The
  // last four, 00 00 08 00, are 2048 in big-endian order, where the pixels start.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x80\x2a\x5f\xd7\x00\x00\x08\x00", 8));
  // Both names are read up to a zero byte, so the fields have to be terminated as well as right.
  // The first is the file's own name, the second the input's, with its folders left out.
  EXPECT_STREQ(bytes.c_str() + 32, "scan.cin");
  EXPECT_STREQ(bytes.c_str() + 720, "scan.0001.dpx");
  // Pixel 1 (1021, 1022, 1023) as one big-endian word, the codes left-justified.
  const uint32_t word = 1021u << 22 | 1022u << 12 | 1023u << 2;
  // Pixel 1 lies four bytes past the header, at 2052. Its codes sit in bits 31 to 22, 21 to 12 and
  // 11 to 2, and the lowest two bits are zero.
  EXPECT_EQ(bytes.substr(2052, 4), std::string({char(word >> 24), char(word >> 16), char(word >> 8), char(word)}));
}

TEST(HeaderReference, CodesComeFromDpxElseCineonAndOnlyWhenUsable) {
  struct Case {
    const char* name;
    HeaderFields header;
    int32_t black, white;  // 0: refused
    const char* reason;
  } cases[] = {
      {"dpx", {{"dpx:LowData", "64"}, {"dpx:HighData", "940"}}, 64, 940, nullptr},
      {"cineon", {{"cineon:LowData", "95.0"}, {"cineon:HighData", "685"}}, 95, 685, nullptr},
      {"dpx first", {{"cineon:LowData", "1"}, {"cineon:HighData", "2"}, {"dpx:LowData", "64"}, {"dpx:HighData", "940"}},
       64, 940, nullptr},
      {"none", {{"dpx:FrameRate", "24"}}, 0, 0, "gives no reference black and white codes"},
      {"one of two", {{"dpx:LowData", "64"}}, 0, 0, "gives no reference"},
      {"inverted", {{"dpx:LowData", "940"}, {"dpx:HighData", "64"}}, 0, 0, "reference codes 940 and 64 are not"},
      {"equal", {{"dpx:LowData", "500"}, {"dpx:HighData", "500"}}, 0, 0, "are not a black and a white point"},
      {"cineon's full range", {{"cineon:LowData", "0"}, {"cineon:HighData", "1023"}}, 0, 0, "within 1..1023"},
      {"above 1023", {{"dpx:LowData", "64"}, {"dpx:HighData", "4000"}}, 0, 0, "within 1..1023"},
      {"fraction", {{"dpx:LowData", "64.5"}, {"dpx:HighData", "940"}}, 0, 0, "not whole numbers"},
      {"text", {{"dpx:LowData", "low"}, {"dpx:HighData", "940"}}, 0, 0, "not whole numbers"},
      {"infinite", {{"dpx:LowData", "64"}, {"dpx:HighData", "inf"}}, 0, 0, "within 1..1023"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile file;
    file.header = c.header;
    int32_t black = -1, white = -1;
    std::string why;
    // Codes are usable when they are whole numbers with 1 <= black < white <= 1023. 95.0 counts as
    // whole, and equal codes are refused, as they leave no range between black and white. Infinity
    // reads as a number, so it fails the range and not the test for whole numbers.
    EXPECT_EQ(HeaderReferenceCodes(file, &black, &white, &why), c.reason == nullptr) << why;
    if (c.reason == nullptr) {
      EXPECT_EQ(black, c.black);
      EXPECT_EQ(white, c.white);
    } else {
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }
}

TEST_F(ImageFilesTest, SizesAreLimitedByMemoryNotByTheConverter) {
  // Wider than ImageMagick's policy allowed (16,000 pixels).
  for (const char* name : {"wide.png", "wide.exr", "wide.dpx"}) {
    SCOPED_TRACE(name);
    HostImage image = Pattern(40000, 2, std::string(name) == "wide.exr" ? 32 : 16, 3), back;
    std::string message;
    ASSERT_TRUE(WriteImageFile(Path(name), image, &message)) << message;
    ASSERT_TRUE(ReadImageFile(Path(name), &back, &message)) << message;
    ExpectSameDocument(image, back);
  }
}

TEST_F(ImageFilesTest, OpenImageIORefusalsAreOneLineWithTheReason) {
  Put("garbage.png", "this is not a PNG file at all");
  // The first four bytes are OpenEXR's real signature, so this file passes for an EXR at first
  // glance and must be refused for what follows. The escape sequence in it must not reach the
  // message as it is.
  Put("garbage.exr", "v/1\x01\x1b[31m not an EXR");
  for (const char* name : {"garbage.png", "garbage.exr"}) {
    SCOPED_TRACE(name);
    HostImage image = MakeImage(1, 1, 8);
    std::string message;
    EXPECT_FALSE(ReadImageFile(Path(name), &image, &message));
    EXPECT_EQ(message.rfind(Path(name) + ": ", 0), 0u) << message;
    EXPECT_NE(message.find("OpenImageIO could not read it: "), std::string::npos) << message;
    // The fixed words after the path take 33 characters, so more than 40 leaves at least eight for
    // the library's own reason.
    EXPECT_GT(message.size(), Path(name).size() + 40) << "with a reason: " << message;
    // Control characters are counted, line ends among them. Bytes from 0x80 up are negative where
    // char is signed, and ch >= 0 keeps those of UTF-8 text from being counted.
    EXPECT_EQ(std::count_if(message.begin(), message.end(), [](char ch) { return ch >= 0 && ch < 0x20; }), 0)
        << message;
    EXPECT_EQ(image.width, 1);
  }
}

// Readers that would hand back garbage for these with no error: DPX and
// Cineon read past the end or from inside the header, TIFF and JPEG answer a
// broken strip with success.
TEST_F(ImageFilesTest, DamagedFilesAreRefusedBeforeAnyPixelIsUsed) {
  struct Made {
    const char* name;
    SampleType type;
    const char* compression;
  };
  const Made made[] = {{"scan.dpx", sampleUint10, ""},  {"deep.dpx", sampleUint16, ""},
                       {"scan.cin", sampleUint10, ""},  {"lzw.tif", sampleUint16, "lzw"},
                       {"flat.tif", sampleUint8, "none"}, {"photo.jpg", sampleUint8, ""}};
  std::map<std::string, std::string> good;
  for (const Made& m : made) {
    ImageWriteOptions options;
    options.haveType = true;
    options.type = m.type;
    options.compression = m.compression;
    std::string message;
    ASSERT_TRUE(WriteImageFile(Path(m.name), Pattern(61, 37, 16, 3), &message, options)) << m.name << ": " << message;
    // The good bytes are kept so that each damaged copy starts from a whole file. Reading that
    // file once first proves that a later refusal comes from the damage.
    good[m.name] = Get(m.name);
    ImageFile back;
    ASSERT_TRUE(ReadImageFile(Path(m.name), &back, &message)) << "whole, it reads: " << message;
  }
  auto refused = [&](const std::string& name, const std::string& bytes, const char* reason) {
    SCOPED_TRACE(name + " of " + std::to_string(bytes.size()) + " bytes");
    Put("damaged", bytes);
    ImageFile file;
    std::string message;
    EXPECT_FALSE(ReadImageFile(Path("damaged"), &file, &message));
    // The reason has to follow the path at once. That tells a refusal by the checks on size and
    // header from an error of OpenImageIO, whose messages carry its name in that place.
    EXPECT_EQ(message.rfind(Path("damaged") + ": " + reason, 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  };
  for (const auto& file : good) {
    // Cut at ten points through the header and the pixels.
    for (int cut = 0; cut < 10; ++cut) {
      // Nine cuts keep 5, 15, ... 85 percent of the file, and the tenth takes off just the last
      // byte. Of 2000 bytes, 100, 300 and so on up to 1700 are kept, then 1999.
      const size_t size = cut == 9 ? file.second.size() - 1 : file.second.size() * (2 * cut + 1) / 20;
      // For DPX and Cineon a cut must be reported as truncated at any of the ten sizes, even one
      // inside the header. TIFF and JPEG may fail in the library first, and either message will
      // do.
      const bool film = file.first.find(".tif") == std::string::npos && file.first.find(".jpg") == std::string::npos;
      // A cut file no reader can even open says so its own way.
      ImageFile ignored;
      std::string message;
      Put("damaged", file.second.substr(0, size));
      EXPECT_FALSE(ReadImageFile(Path("damaged"), &ignored, &message)) << file.first << " cut to " << size;
      if (film) refused(file.first + " cut", file.second.substr(0, size), "truncated: ");
      else EXPECT_TRUE(message.find(": truncated: ") != std::string::npos ||
                       message.find(": OpenImageIO could not read it: ") != std::string::npos) << message;
    }
  }
  // Header fields, in the byte order the file's magic number gives.
  struct Field {
    size_t at, size;
    uint32_t value;
  };
  auto patched = [&](const char* name, std::initializer_list<Field> fields) {
    std::string b = good[name];
    // A big-endian DPX file starts with S and a little-endian one with X, and 0x80 starts a
    // big-endian Cineon file. A patch in the wrong order would set quite another value: 12000 is
    // 0x2EE0, written as 00 00 2E E0 when big and E0 2E 00 00 otherwise.
    const bool big = b[0] == 'S' || b[0] == '\x80';
    for (const Field& f : fields)
      for (size_t i = 0; i < f.size; ++i)
        b[f.at + i] = static_cast<char>(f.value >> 8 * (big ? f.size - 1 - i : i));
    return b;
  };
  // All ones mark a DPX header field as undefined. With the first element's own offset undefined,
  // the generic header's offset counts instead, which is how the patch of 4 and 808 together leads
  // to the refusal for byte 1.
  const uint32_t dpxEnd = static_cast<uint32_t>(good["scan.dpx"].size()), undefined = 0xffffffffu;
  // Patches change header fields and leave the file's length alone. In the DPX case of 12000 x
  // 12000 the pixels need 12000 * 12000 * 4 = 576000000 bytes after the 8192 where they start,
  // hence the 576008192 in the message. The 61 and 37 in other messages are the sides of the
  // pattern the good files were made from.
  struct Patch {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  // 4: the generic header's data offset; 770, 772, 776: elements, width,
  // height; 780 + 23, 28: the first element's bit size and data offset.
  const Patch patches[] = {
      {"DPX data offset 0", patched("scan.dpx", {{808, 4, 0}}), "not a valid DPX file: its pixels start at byte 0"},
      {"DPX data offset 1", patched("scan.dpx", {{808, 4, 1}}), "not a valid DPX file: its pixels start at byte 1"},
      {"DPX generic offset 1", patched("scan.dpx", {{4, 4, 1}, {808, 4, undefined}}),
       "not a valid DPX file: its pixels start at byte 1"},
      {"DPX data offset past the end", patched("scan.dpx", {{808, 4, dpxEnd}}), "truncated: its pixels run to byte "},
      {"DPX bit size 0", patched("scan.dpx", {{803, 1, 0}}), "not a valid DPX file: its bit size 0"},
      {"DPX bit size 7", patched("scan.dpx", {{803, 1, 7}}), "not a valid DPX file: its bit size 7"},
      {"DPX bit size 9", patched("scan.dpx", {{803, 1, 9}}), "not a valid DPX file: its bit size 9"},
      {"DPX no elements", patched("scan.dpx", {{770, 2, 0}}), "not a valid DPX file: its header gives 0 image elements"},
      {"DPX 65535 elements", patched("scan.dpx", {{770, 2, 65535}}), "not a valid DPX file: its header gives 65535"},
      {"DPX 12000 x 12000 in a small file", patched("scan.dpx", {{772, 4, 12000}, {776, 4, 12000}}),
       "truncated: its pixels run to byte 576008192 and the file ends at byte "},
      {"DPX 0 pixels wide", patched("scan.dpx", {{772, 4, 0}}), "not a valid DPX file: its header says 0 x 37"},
      {"DPX 2^32-1 pixels high", patched("scan.dpx", {{776, 4, undefined}}), "not a valid DPX file: its header says 61 x "},
      {"Cineon data offset 0", patched("scan.cin", {{4, 4, 0}}), "not a valid Cineon file: its pixels start at byte 0"},
      {"Cineon no channels", patched("scan.cin", {{193, 1, 0}}), "not a valid Cineon file: its header gives 0 channels"},
      {"Cineon bit size 9", patched("scan.cin", {{198, 1, 9}}), "not a valid Cineon file: its bit size 9"},
      {"Cineon 12000 x 12000", patched("scan.cin", {{200, 4, 12000}, {204, 4, 12000}}), "truncated: "},
  };
  for (const Patch& p : patches) refused(p.what, p.bytes, p.reason);
}

TEST_F(ImageFilesTest, FileNamesReachOpenImageIOAsTheyAre) {
  // Spaces, quotes, a shell's special characters, patterns a sequence tool
  // would expand, and a name that looks like an option.
  for (const char* name : {"with space.png", "it's \"quoted\" $HOME `x`;|.png", "scene %04d #.exr", "-o.dpx",
                           "frames 1-10#.tif", "\xc3\xbc" "n\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9.png"}) {
    SCOPED_TRACE(name);
    HostImage image = Pattern(3, 2, std::strstr(name, ".exr") != nullptr ? 32 : 16, 3), back;
    std::string message;
    ASSERT_TRUE(WriteImageFile(Path(name), image, &message)) << message;
    // The name is looked up on disk because a writer and a reader that altered it in the same way
    // would still agree with each other.
    ASSERT_TRUE(fs::exists(folder / name));
    ASSERT_TRUE(ReadImageFile(Path(name), &back, &message)) << message;
    ExpectSameDocument(image, back);
    fs::remove(folder / name);
    // With the file removed the folder must be empty: a %04d or 1-10# that had been expanded would
    // leave a file under another name.
    EXPECT_TRUE(Entries().empty()) << "nothing else was written";
  }
}

}  // namespace
