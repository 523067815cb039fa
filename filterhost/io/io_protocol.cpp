/*
 * Packs a list of strings into bytes and reads it back through a caller's function, then picks
 * facts and bounded numbers out of an answer. Part count and part lengths share one number format,
 * so PutNumber and ReadNumber must change together. A failed read leaves the stream partway
 * through a message, with no way here to find the next one.
 */
#include "io_protocol.h"

#include <cstdlib>

namespace {

void PutNumber(uint64_t n, std::string* bytes) {
  // Shifting gives the same bytes on any machine: 258 goes out as 02 01 and six zeros.
  for (int i = 0; i < 8; ++i) bytes->push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

bool ReadNumber(const std::function<bool(void*, size_t)>& read, uint64_t* n) {
  unsigned char bytes[8];
  if (!read(bytes, sizeof bytes)) return false;
  *n = 0;
  for (int i = 7; i >= 0; --i) *n = *n << 8 | bytes[i];
  return true;
}

}  // namespace

std::string EncodeIoMessage(const IoMessage& parts) {
  std::string bytes;
  PutNumber(parts.size(), &bytes);
  for (const std::string& part : parts) {
    PutNumber(part.size(), &bytes);
    bytes += part;
  }
  return bytes;
}

bool ReadIoMessage(const std::function<bool(void*, size_t)>& read, IoMessage* parts, uint64_t limit) {
  uint64_t count = 0;
  if (!ReadNumber(read, &count) || count > 4096) return false;
  IoMessage got;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t size = 0;
    // Checked before the string below is allocated, so a corrupt length cannot demand huge memory.
    if (!ReadNumber(read, &size) || size > limit) return false;
    std::string part(static_cast<size_t>(size), '\0');
    if (size > 0 && !read(&part[0], part.size())) return false;
    got.push_back(std::move(part));
  }
  *parts = std::move(got);
  return true;
}

bool IoFact(const IoMessage& answer, const std::string& key, std::string* value) {
  // Facts start at index 2, after the tag and the status word.
  for (size_t i = 2; i < answer.size(); ++i) {
    // The space must follow the key at once, so "part" does not match "partial 3".
    if (answer[i].size() > key.size() && answer[i].compare(0, key.size(), key) == 0 && answer[i][key.size()] == ' ') {
      *value = answer[i].substr(key.size() + 1);
      return true;
    }
  }
  return false;
}

bool IoNumber(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < low || n > high) return false;
  *value = n;
  return true;
}

IoQueue QueueOf(const std::string& command) {
  if (command == "open" || command == "document" || command == "new" || command == "rows") return ioReading;
  if (command == "create" || command == "put" || command == "finish") return ioWriting;
  return ioControl;
}

std::string WorkerTicketName(size_t k) { return "io-standby-" + std::to_string(k); }
