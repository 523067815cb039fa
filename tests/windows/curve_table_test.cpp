// `filterhost curve`'s numbers, computed by the built module through its
// whole pass, against the reference values and a separate computation.
#include <gtest/gtest.h>

#include <cmath>

#include "curve_reference.h"
#include "curve_table.h"
#include "module_under_test.h"
#include "settings/script_settings.h"

namespace {

struct CurveThroughModule : ModuleFixture {
  CurveProbe probe;
  void SetUp() override {
    ModuleFixture::SetUp();
    probe.entry = module.entry;
    probe.module = module.library;
  }
};

// The curve in double precision, from its definition: code B gives 0,
// code W gives 1, with the gamma on the linear side.
double LinearOfCode(double code, double black, double white, double gamma) {
  double low = std::pow(10.0, (black - white) / 300.0 / gamma);
  double gain = 1.0 / (1.0 - low);
  return std::pow(10.0, (code - white) / 300.0 / gamma) * gain - (gain - 1.0);
}
double CodeOfLinear(double linear, double black, double white, double gamma) {
  double low = std::pow(10.0, (black - white) / 300.0 / gamma);
  double gain = 1.0 / (1.0 - low);
  return std::log10(std::pow((linear + gain - 1.0) / gain, gamma)) * 300.0 + white;
}

double Reference(bool toLinear, double in) {
  for (const FloatReference& r : FloatReferencesAtTheDefaults())
    for (size_t i = 0; r.toLinear == toLinear && i < r.in.size(); ++i)
      if (r.in[i] == in) return r.out[i];
  ADD_FAILURE() << "no reference for " << in;
  return NAN;
}

TEST(CurveSamples, EveryCodeReadsBackExactly) {
  for (int code = 0; code <= 1023; ++code) EXPECT_EQ(SampleOfCode(code) * 1023.0f, static_cast<float>(code)) << code;
}

TEST_F(CurveThroughModule, TableAtTheDefaults) {
  CurveTable table;
  std::string error;
  ASSERT_TRUE(ComputeCurveTable(&probe, Descriptor(), &table, &error)) << error;
  ASSERT_EQ(table.codes, (std::vector<int>{0, 95, 180, 470, 685, 1023}));
  // Codes 0 and 1023 are the float samples 0.0 and 1.0, whose results are reference values.
  EXPECT_EQ(table.linear[0], static_cast<float>(Reference(true, 0.0)));
  EXPECT_EQ(table.linear[5], static_cast<float>(Reference(true, 1.0)));
  EXPECT_EQ(table.linear[4], 1.0f) << "the white point is linear 1.0 exactly";
  EXPECT_EQ(table.greyCode, static_cast<double>(static_cast<float>(Reference(false, 0.18))) * 1023.0);
  // The plug-in works in single precision with the density step rounded to
  // a float: a few units in the float's last place, about 1e-7 absolute near 0.
  for (size_t i = 1; i < 4; ++i)
    EXPECT_NEAR(table.linear[i], LinearOfCode(table.codes[i], 95, 685, 1.0), 1e-6 + 1e-6 * std::fabs(table.linear[i]))
        << "code " << table.codes[i];
}

TEST_F(CurveThroughModule, TableAtOtherSettings) {
  struct Case {
    int32_t black, white;
    double gamma;
  } cases[] = {{100, 700, 1.7}, {60, 720, 0.6}, {0, 1023, 2.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "black " << c.black << ", white " << c.white << ", gamma " << c.gamma);
    Descriptor settings;
    settings.items = {IntegerItem(kKeyBlackPoint, c.black), IntegerItem(kKeyWhitePoint, c.white),
                      FloatItem(kKeyGamma, c.gamma)};
    CurveTable table;
    std::string error;
    ASSERT_TRUE(ComputeCurveTable(&probe, settings, &table, &error)) << error;
    for (size_t i = 0; i < table.codes.size(); ++i)
      EXPECT_NEAR(table.linear[i], LinearOfCode(table.codes[i], c.black, c.white, c.gamma),
                  1e-6 + 1e-5 * std::fabs(table.linear[i]))
          << "code " << table.codes[i];
    // A code is 1023 float steps of the sample: a thousandth of a code is a few of them.
    EXPECT_NEAR(table.greyCode, CodeOfLinear(0.18, c.black, c.white, c.gamma), 1e-3);
  }
}

TEST_F(CurveThroughModule, SamplesForThePicture) {
  CurveSamples samples;
  std::string error;
  ASSERT_TRUE(ComputeCurveSamples(&probe, Descriptor(), &samples, &error)) << error;
  ASSERT_EQ(samples.codes.size(), 1024u);
  ASSERT_EQ(samples.linearOfCodes.size(), 1024u);
  EXPECT_EQ(samples.linearOfCodes[1023], static_cast<float>(Reference(true, 1.0)));
  EXPECT_EQ(samples.linearOfCodes[685], 1.0f);
  ASSERT_EQ(samples.linear.size(), samples.codesOfLinear.size());
  EXPECT_EQ(samples.linear[180], 0.18f);
  EXPECT_EQ(samples.codesOfLinear[180], static_cast<float>(Reference(false, 0.18)) * 1023.0f);
}

}  // namespace
