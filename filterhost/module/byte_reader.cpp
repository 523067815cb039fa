/*
 * Walks a byte buffer with one offset and one error that all the reads share. Numbers and Pascal
 * text ask Take for room before touching the data, and the offset moves only past bytes that were
 * there. It therefore never exceeds the size, which the subtractions here rely on.
 */
#include "byte_reader.h"

#include <cstring>

namespace {

uint32_t ReadUnsigned(ByteReader* r, size_t width, const char* field) {
  if (!Take(r, width, field)) return 0;
  uint32_t value = 0;
  // The first byte is the lowest: 34 12 gives 0x1234.
  for (size_t i = 0; i < width; ++i) value |= uint32_t(r->data[r->at + i]) << (8 * i);
  r->at += width;
  return value;
}

}  // namespace

ByteReader ReaderOf(const uint8_t* data, size_t size) { return ByteReader{data, size, 0, {}}; }

bool Take(ByteReader* r, size_t count, const char* field) {
  if (!r->error.empty()) return false;
  // Comparing with what is left avoids at + count, which could wrap for a large count.
  if (count > r->size - r->at) {
    r->error = std::string(field) + " at offset " + std::to_string(r->at) + " runs past the end (" +
               std::to_string(r->size) + " bytes)";
    return false;
  }
  return true;
}

uint8_t Read8(ByteReader* r, const char* field) { return uint8_t(ReadUnsigned(r, 1, field)); }
uint16_t Read16(ByteReader* r, const char* field) { return uint16_t(ReadUnsigned(r, 2, field)); }
int16_t ReadInt16(ByteReader* r, const char* field) { return int16_t(Read16(r, field)); }
uint32_t Read32(ByteReader* r, const char* field) { return ReadUnsigned(r, 4, field); }
int32_t ReadInt32(ByteReader* r, const char* field) { return int32_t(Read32(r, field)); }

std::string ReadPascal(ByteReader* r, const char* field) {
  uint8_t length = Read8(r, field);
  // If the length byte was missing, length is 0, but Take still refuses because the error is set.
  if (!Take(r, length, field)) return std::string();
  std::string text(reinterpret_cast<const char*>(r->data + r->at), length);
  r->at += length;
  return text;
}

std::string ReadZeroTerminated(ByteReader* r, const char* field) {
  if (!r->error.empty()) return std::string();
  const void* end = std::memchr(r->data + r->at, 0, r->size - r->at);
  if (end == nullptr) {
    r->error = std::string(field) + " at offset " + std::to_string(r->at) + " has no terminating zero";
    return std::string();
  }
  size_t length = static_cast<const uint8_t*>(end) - (r->data + r->at);
  std::string text(reinterpret_cast<const char*>(r->data + r->at), length);
  // Steps over the zero too, so the next field starts right after it.
  r->at += length + 1;
  return text;
}

bool ReadCount(ByteReader* r, const char* field, int16_t* count) {
  // Kept from before the read, so the message points at the count itself and not past it.
  size_t at = r->at;
  *count = ReadInt16(r, field);
  if (!r->error.empty()) return false;
  if (*count < 0) {
    r->error = std::string(field) + " at offset " + std::to_string(at) + " is negative (" +
               std::to_string(*count) + ")";
    return false;
  }
  return true;
}
