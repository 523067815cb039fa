// A property every fuzz target asserts: said on standard error with what
// broke it, then an abort, which libFuzzer keeps as a crash with its input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define CHECK(condition, ...)                             \
  do {                                                    \
    if (!(condition)) {                                   \
      std::fprintf(stderr, "violated: %s: ", #condition); \
      std::fprintf(stderr, __VA_ARGS__);                  \
      std::fprintf(stderr, "\n");                         \
      std::abort();                                       \
    }                                                     \
  } while (0)
