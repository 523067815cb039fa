// Comparisons the tests of both builds make.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/host_interface.h"
#include "host_image.h"

// No area: what a pass leaves in an output request once it is done.
inline bool IsZero(const VRect& r) { return r.top == 0 && r.left == 0 && r.bottom == 0 && r.right == 0; }

// Bitwise, so -0.0 and 0.0 differ, but any NaN matches any NaN.
inline bool SameFloat(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A straight float document with alpha (4 planes) against the same after a
// file that holds premultiplied colour: alpha exact, each colour sample
// c * a / a within the two roundings of a float (a relative 2^-23).
inline ::testing::AssertionResult StraightThroughPremultiplied(const HostImage& before, const HostImage& after) {
  if (before.depth != 32 || before.planes != 4 || after.depth != 32 || after.pixels.size() != before.pixels.size())
    return ::testing::AssertionFailure() << "not two float documents of one size with alpha";
  for (size_t i = 0; i < before.pixels.size() / 4; ++i) {
    float a, b;
    std::memcpy(&a, &before.pixels[i * 4], 4);
    std::memcpy(&b, &after.pixels[i * 4], 4);
    const bool within = i % 4 == 3 ? SameFloat(a, b) : std::fabs(a - b) <= std::fabs(a) * 0x1p-23f;
    if (!within) return ::testing::AssertionFailure() << "sample " << i << ": " << a << " came back as " << b;
  }
  return ::testing::AssertionSuccess();
}
