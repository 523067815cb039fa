// The answer of every operation here that can fail: true, or false with a
// one-line reason in `*message`.
#pragma once

#include <string>

inline bool Fail(std::string* message, const std::string& text) {
  *message = text;
  return false;
}
