/*
 * Turns a four-character code into text, most significant byte first, falling back to eight hex
 * digits when Printable rejects a byte.
 */
#include "four_char_code.h"

#include <cstdio>

namespace {

bool Printable(uint32_t code, char quote) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned char c = static_cast<unsigned char>(code >> shift);
    if (c < 0x20 || c > 0x7E || c == quote) return false;
  }
  return true;
}

std::string Hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

std::string Characters(uint32_t code) {
  return std::string{char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

}  // namespace

// A quote of 0 rules out nothing extra, as Printable already turns down bytes below 0x20.
std::string CodeText(uint32_t code) { return Printable(code, 0) ? Characters(code) : Hex(code); }

std::string QuotedCodeText(uint32_t code) {
  return Printable(code, '\'') ? "'" + Characters(code) + "'" : Hex(code);
}
