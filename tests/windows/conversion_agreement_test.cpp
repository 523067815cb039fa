// This build's conversion results against the native build's, read from the
// file the native test run writes: every 8-bit and 16-bit input and a
// million floats, both directions, at the defaults and three other settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "conversion_cases.h"

namespace {

TEST(ConversionAgreementTest, StoredSamplesEqualTheNativeBuilds) {
  std::vector<ResultSection> native;
  std::string error;
  ASSERT_TRUE(ReadResultFile(PELLANDRE_NATIVE_RESULTS, &native, &error))
      << error << "\nThe native test run writes it: run ctest --preset native first (scripts/test does).";
  const std::vector<SectionComparison> rows = CompareResults(ComputeAgreementResults(true), native, &error);
  EXPECT_TRUE(error.empty()) << error;
  int64_t storedSamples = 0;
  for (const SectionComparison& c : rows) {
    if (c.stored) {
      storedSamples += c.elements;
      EXPECT_EQ(c.differing, 0) << c.name << ": of " << c.elements << ", first " << c.firstDifference;
      EXPECT_EQ(c.nanBitsOnly, 0) << c.name << ": NaNs stored with other bits";
    } else {
      // The bare library results may differ in the last place; the
      // narrowing to single absorbs it. Shown, not held to anything.
      std::printf("  %-28s %7lld of %lld bare results differ from the native library's\n",
                  c.name.c_str(), static_cast<long long>(c.differing + c.nanBitsOnly),
                  static_cast<long long>(c.elements));
    }
  }
  std::printf("  %lld stored samples compared\n", static_cast<long long>(storedSamples));
  EXPECT_GT(storedSamples, 8000000);
}

}  // namespace
