// Comparisons the tests of both builds make.
#pragma once

#include <cmath>
#include <cstring>

#include "host/host_interface.h"

// No area: what a pass leaves in an output request once it is done.
inline bool IsZero(const VRect& r) { return r.top == 0 && r.left == 0 && r.bottom == 0 && r.right == 0; }

// Bitwise, so -0.0 and 0.0 differ, but any NaN matches any NaN.
inline bool SameFloat(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}
