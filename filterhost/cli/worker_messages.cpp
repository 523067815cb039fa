/*
 * Frames each message as a fixed header followed by the bytes of its texts, and carries band
 * requests in the header's numbers. The sizes in the header let ReadMessage refuse a message over
 * the limit before it allocates anything. After a false from either direction the channel may
 * stand in the middle of a message. BandMessage and ReadBandRequest must keep the same order of
 * numbers.
 */
#include "worker_messages.h"

#include <algorithm>
#include <cstring>

namespace {

// Both ends are the same program on the same machine: no byte-order questions.
struct Header {
  char magic[4];
  int32_t kind;
  int64_t numbers[12];
  uint64_t sizes[3];
};
constexpr char kMagic[4] = {'f', 'h', 'w', '4'};

}  // namespace

bool WriteMessage(ByteChannel* channel, const WorkerMessage& message) {
  Header header{};
  std::memcpy(header.magic, kMagic, 4);
  header.kind = message.kind;
  for (size_t i = 0; i < message.numbers.size(); ++i) header.numbers[i] = message.numbers[i];
  for (size_t i = 0; i < message.texts.size(); ++i) header.sizes[i] = message.texts[i].size();
  if (!channel->Write(&header, sizeof header)) return false;
  for (const std::string& text : message.texts)
    if (!text.empty() && !channel->Write(text.data(), text.size())) return false;
  return true;
}

bool ReadMessage(ByteChannel* channel, WorkerMessage* message, uint64_t limit) {
  Header header;
  if (!channel->Read(&header, sizeof header) || std::memcmp(header.magic, kMagic, 4) != 0) return false;
  uint64_t left = limit;
  for (uint64_t size : header.sizes) {
    // Each size is held against what the earlier ones left of the limit, so their sum is never
    // formed and cannot wrap around.
    if (size > left) return false;
    left -= size;
  }
  message->kind = header.kind;
  for (size_t i = 0; i < message->numbers.size(); ++i) message->numbers[i] = header.numbers[i];
  for (size_t i = 0; i < message->texts.size(); ++i) {
    message->texts[i].resize(header.sizes[i]);
    if (header.sizes[i] > 0 && !channel->Read(&message->texts[i][0], header.sizes[i])) return false;
  }
  return true;
}

WorkerMessage BandMessage(const BandRequest& b) {
  WorkerMessage message;
  message.kind = messageConvertBand;
  message.numbers = {b.width,     b.height,      b.depth, b.planes, b.rect.top, b.rect.left, b.rect.bottom,
                     b.rect.right, b.block, static_cast<int64_t>(b.blockSize), static_cast<int64_t>(b.offset), 0};
  return message;
}

// For a band that ReadBandRequest accepted, the product is at most blockSize and cannot overflow.
uint64_t BandBytes(const BandRequest& band) {
  return uint64_t(band.width) * uint64_t(band.height) * uint64_t(band.planes) * uint64_t(BytesPerSample(band.depth));
}

bool ReadBandRequest(const WorkerMessage& message, BandRequest* band) {
  const auto& n = message.numbers;
  if (message.kind != messageConvertBand) return false;
  if (n[0] < 1 || n[1] < 1 || n[0] > INT32_MAX || n[1] > INT32_MAX || (n[2] != 8 && n[2] != 16 && n[2] != 32) ||
      n[3] < 1 || n[3] > 4)
    return false;
  for (size_t i = 4; i < 8; ++i)
    if (n[i] < 0 || n[i] > INT32_MAX) return false;
  // Checked while still signed: a negative number would turn into a huge size or offset below.
  if (n[9] < 0 || n[10] < 0) return false;
  BandRequest b;
  b.width = static_cast<int32_t>(n[0]);
  b.height = static_cast<int32_t>(n[1]);
  b.depth = static_cast<int32_t>(n[2]);
  b.planes = static_cast<int32_t>(n[3]);
  b.rect = VRect{int32_t(n[4]), int32_t(n[5]), int32_t(n[6]), int32_t(n[7])};
  b.block = n[8];
  b.blockSize = static_cast<uint64_t>(n[9]);
  b.offset = static_cast<uint64_t>(n[10]);
  // A row is below 2^35 bytes; the rows are checked by division, so no product overflows.
  const uint64_t row = uint64_t(b.width) * uint64_t(b.planes) * uint64_t(BytesPerSample(b.depth));
  // The offset is tested before it is subtracted, which would wrap otherwise. With rows of 600
  // bytes, a block of 6000 and an offset of 1200, (6000 - 1200) / 600 = 8 rows fit and a height of
  // 9 is refused.
  if (b.rect.top > b.rect.bottom || b.rect.left > b.rect.right || b.rect.bottom > b.height || b.rect.right > b.width ||
      b.offset > b.blockSize || uint64_t(b.height) > (b.blockSize - b.offset) / row)
    return false;
  *band = b;
  return true;
}

size_t CoresGranted(size_t cores, const std::vector<size_t>& held, size_t slot) {
  size_t used = 0, waiting = 0;
  for (size_t h : held) {
    used += h;
    waiting += h == 1 ? 1 : 0;
  }
  // One asking again shares with those that have only their own.
  if (held[slot] != 1) ++waiting;
  // waiting is at least 1 here, as the asking slot was counted either in the loop or just above.
  // With 8 cores and held {1, 1, 0}, slot 0 gets 1 + 6 / 2 = 4; asking again with {4, 1, 0}, it
  // gets 4 + 3 / 2 = 5.
  const size_t idle = cores > used ? cores - used : 0;
  return std::max<size_t>(held[slot], 1) + idle / waiting;
}
