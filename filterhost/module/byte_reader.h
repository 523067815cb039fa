// Reading the little-endian fields of a property list or a terminology, laid
// end to end with no gaps. The first failure is kept, naming the field and
// its offset; every read after it answers zeros and empty text, so a decoder
// reads on and looks at the error once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ByteReader {
  const uint8_t* data;
  size_t size;
  size_t at;
  std::string error;  // the first failure
};

ByteReader ReaderOf(const uint8_t* data, size_t size);

// Whether `count` more bytes lie inside the reader; records the failure if not.
bool Take(ByteReader* r, size_t count, const char* field);

uint8_t Read8(ByteReader* r, const char* field);
uint16_t Read16(ByteReader* r, const char* field);
int16_t ReadInt16(ByteReader* r, const char* field);
uint32_t Read32(ByteReader* r, const char* field);
int32_t ReadInt32(ByteReader* r, const char* field);
// A length byte, then that many characters.
std::string ReadPascal(ByteReader* r, const char* field);
// Up to the terminating zero, which must lie inside the reader.
std::string ReadZeroTerminated(ByteReader* r, const char* field);
// A count that drives a loop: negative counts are corrupt, not empty.
bool ReadCount(ByteReader* r, const char* field, int16_t* count);
