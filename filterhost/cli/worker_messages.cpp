#include "worker_messages.h"

#include <cstring>

namespace {

// Both ends are the same program on the same machine: no byte-order questions.
struct Header {
  char magic[4];
  int32_t kind;
  int64_t numbers[8];
  uint64_t sizes[3];
};
constexpr char kMagic[4] = {'f', 'h', 'w', '1'};

}  // namespace

bool WriteMessage(ByteChannel* channel, const WorkerMessage& message) {
  Header header{};
  std::memcpy(header.magic, kMagic, 4);
  header.kind = message.kind;
  for (size_t i = 0; i < message.numbers.size(); ++i) header.numbers[i] = message.numbers[i];
  for (size_t i = 0; i < message.texts.size(); ++i) header.sizes[i] = message.texts[i].size();
  header.sizes[2] = message.pixels.size();
  if (!channel->Write(&header, sizeof header)) return false;
  for (const std::string& text : message.texts)
    if (!text.empty() && !channel->Write(text.data(), text.size())) return false;
  return message.pixels.empty() || channel->Write(message.pixels.data(), message.pixels.size());
}

bool ReadMessage(ByteChannel* channel, WorkerMessage* message, uint64_t limit) {
  Header header;
  if (!channel->Read(&header, sizeof header) || std::memcmp(header.magic, kMagic, 4) != 0) return false;
  if (header.sizes[0] > limit || header.sizes[1] > limit - header.sizes[0] ||
      header.sizes[2] > limit - header.sizes[0] - header.sizes[1])
    return false;
  message->kind = header.kind;
  for (size_t i = 0; i < message->numbers.size(); ++i) message->numbers[i] = header.numbers[i];
  for (size_t i = 0; i < message->texts.size(); ++i) {
    message->texts[i].resize(header.sizes[i]);
    if (header.sizes[i] > 0 && !channel->Read(&message->texts[i][0], header.sizes[i])) return false;
  }
  message->pixels.resize(header.sizes[2]);
  return message->pixels.empty() || channel->Read(message->pixels.data(), message->pixels.size());
}
