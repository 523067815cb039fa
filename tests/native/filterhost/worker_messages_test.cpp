#include "worker_messages.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Both ends of a pipe in memory.
struct MemoryChannel : ByteChannel {
  std::string bytes;
  size_t readAt = 0;
  bool Read(void* to, size_t size) override {
    if (bytes.size() - readAt < size) return false;
    std::memcpy(to, bytes.data() + readAt, size);
    readAt += size;
    return true;
  }
  bool Write(const void* from, size_t size) override {
    bytes.append(static_cast<const char*>(from), size);
    return true;
  }
};

TEST(WorkerMessages, MessagesArriveAsSentOneAfterAnother) {
  WorkerMessage band;
  band.kind = messageConvertBand;
  band.numbers = {4096, 68, 16, 3, 0, 5, 68, 4001};
  band.pixels.assign(100000, 0xaa);
  band.pixels[0] = 0;
  WorkerMessage done;
  done.kind = messageDone;
  done.texts = {"--direction log2lin", std::string("\0\1\2\xff", 4)};
  MemoryChannel channel;
  ASSERT_TRUE(WriteMessage(&channel, band));
  ASSERT_TRUE(WriteMessage(&channel, done));
  for (const WorkerMessage* sent : {&band, &done}) {
    WorkerMessage got;
    ASSERT_TRUE(ReadMessage(&channel, &got));
    EXPECT_EQ(got.kind, sent->kind);
    EXPECT_EQ(got.numbers, sent->numbers);
    EXPECT_EQ(got.texts, sent->texts);
    EXPECT_EQ(got.pixels, sent->pixels);
  }
  WorkerMessage none;
  EXPECT_FALSE(ReadMessage(&channel, &none)) << "the end of the pipe";
}

TEST(WorkerMessages, WhatIsNotOneOfOursIsRefused) {
  WorkerMessage message;
  message.kind = messageFailed;
  message.texts[0] = std::string(1000, 'r');
  MemoryChannel whole;
  ASSERT_TRUE(WriteMessage(&whole, message));

  MemoryChannel cut;
  cut.bytes = whole.bytes.substr(0, whole.bytes.size() - 1);
  MemoryChannel stray;
  stray.bytes = "wrote shot.1001.ppm\n" + whole.bytes;  // a line printed into the pipe
  MemoryChannel large;
  large.bytes = whole.bytes;
  WorkerMessage got;
  EXPECT_FALSE(ReadMessage(&cut, &got));
  EXPECT_FALSE(ReadMessage(&stray, &got));
  EXPECT_FALSE(ReadMessage(&large, &got, 999)) << "more than the reader takes";
}

}  // namespace
