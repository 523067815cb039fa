#pragma once

#include <cstdint>
#include <string>

// abcd, or 0x... when a character is not printable.
std::string CodeText(uint32_t code);
// 'abcd' as the interface writes codes, or 0x... likewise.
std::string QuotedCodeText(uint32_t code);
