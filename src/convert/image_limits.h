// The largest document the pass converts, in pixels either way. The property
// list declares it as the maximum size ('ms32'): resources/registration.py
// reads the number from this line, so it stays a plain decimal literal.
#pragma once

#include <cstdint>

constexpr int64_t kMaxImageExtent = 2000000;
