/*
 * Checks the messages exchanged with workers, the band requests carried in them, and the rule that
 * shares a run's cores among requests. Messages are written to a byte string in memory and read
 * back, whole, damaged or over the size limit. Band requests make the trip through a message,
 * first with values that fit together and then with one thing spoiled at a time. The core grants
 * are checked against fixed answers and then over a long pseudo-random sequence of asks and
 * endings.
 */
#include "worker_messages.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Both ends of a pipe in memory.
struct MemoryChannel : ByteChannel {
  std::string bytes;
  size_t readAt = 0;
  bool Read(void* to, size_t size) override {
    // All or nothing: a short read fails and consumes no bytes. readAt never passes the end, so
    // the subtraction cannot wrap.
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
  // Values of different sizes, with a negative one last, so that a lost sign or a swapped place
  // would show.
  band.numbers = {4096, 68, 16, 3, 0, 5, 68, 4001, 0x7ffe1234, 53084160, 1671168, -1};
  band.texts[1] = std::string(100000, '\xaa');
  WorkerMessage done;
  done.kind = messageDone;
  // The length is given because the text begins with a zero byte; built from the literal alone the
  // string would be empty.
  done.texts = {"--direction log2lin", std::string("\0\1\2\xff", 4)};
  MemoryChannel channel;
  ASSERT_TRUE(WriteMessage(&channel, band));
  // Both are written before either is read, so a reader that takes too few or too many bytes of
  // the first message spoils the second.
  ASSERT_TRUE(WriteMessage(&channel, done));
  for (const WorkerMessage* sent : {&band, &done}) {
    WorkerMessage got;
    ASSERT_TRUE(ReadMessage(&channel, &got));
    EXPECT_EQ(got.kind, sent->kind);
    EXPECT_EQ(got.numbers, sent->numbers);
    EXPECT_EQ(got.texts, sent->texts);
  }
  WorkerMessage none;
  EXPECT_FALSE(ReadMessage(&channel, &none)) << "the end of the pipe";
}

// Three ways to fail from one good message: its last byte missing, other text in front of it, and
// a limit of 999 bytes against a text of 1000.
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

// A row is 203 columns * 3 planes * 2 bytes = 1218 bytes. The block holds 157 such rows and the
// band covers rows 21 to 27 of them. The rectangle counts from the band's own first row, so its
// bottom of 7 is the band's height.
BandRequest GoodBand() {
  BandRequest band;
  band.width = 203;
  band.height = 7;
  band.depth = 16;
  band.planes = 3;
  band.rect = VRect{0, 5, 7, 190};
  band.block = 0x1234;
  band.offset = 203 * 6 * 21;  // the band at row 21
  band.blockSize = 203 * 6 * 157;
  return band;
}

TEST(WorkerMessages, ABandRequestReadsBackAsSent) {
  for (const BandRequest& sent : {GoodBand(), [] {
         BandRequest last = GoodBand();  // the image's last rows, up to the block's last byte
         // 191226 - 8526 = 182700, the start of row 150, so the band ends exactly on the block's
         // last byte. This is the largest offset that must still be accepted.
         last.offset = last.blockSize - BandBytes(last);
         // An empty rectangle is valid, unlike an inverted one.
         last.rect = VRect{0, 0, 0, 0};
         return last;
       }()}) {
    BandRequest got;
    ASSERT_TRUE(ReadBandRequest(BandMessage(sent), &got));
    EXPECT_TRUE(got.width == sent.width && got.height == sent.height && got.depth == sent.depth &&
                got.planes == sent.planes && got.block == sent.block && got.offset == sent.offset &&
                got.blockSize == sent.blockSize);
    EXPECT_TRUE(got.rect.top == sent.rect.top && got.rect.left == sent.rect.left &&
                got.rect.bottom == sent.rect.bottom && got.rect.right == sent.rect.right);
  }
  EXPECT_EQ(BandBytes(GoodBand()), 203u * 7 * 6);
}

TEST(WorkerMessages, ABandThatDoesNotHoldTogetherIsRefused) {
  struct Case {
    const char* what;
    // Changes a good band in place. The lambdas capture nothing, which is what lets them convert
    // to a plain function pointer.
    void (*spoil)(BandRequest*);
  } cases[] = {
      {"no rows", [](BandRequest* b) { b->height = 0; }},
      {"no columns", [](BandRequest* b) { b->width = -3; }},
      {"a depth the host does not hold", [](BandRequest* b) { b->depth = 12; }},
      {"five planes", [](BandRequest* b) { b->planes = 5; }},
      {"a rectangle below the band", [](BandRequest* b) { b->rect.bottom = 8; }},
      {"a rectangle right of the band", [](BandRequest* b) { b->rect.right = 204; }},
      {"an inverted rectangle", [](BandRequest* b) { b->rect.left = 191; }},
      {"a rectangle above the band", [](BandRequest* b) { b->rect.top = -1; }},
      {"one byte past the block", [](BandRequest* b) { b->offset = b->blockSize - BandBytes(*b) + 1; }},
      {"an offset past the block", [](BandRequest* b) { b->offset = b->blockSize + 1; }},
      {"rows whose bytes wrap around", [](BandRequest* b) {
         // A row of 2^31 - 1 pixels at 16 bytes is nearly 2^35 bytes, and that many rows come to
         // nearly 2^66, more than 64 bits can hold. The empty rectangle and zero offset leave the
         // size as the thing to refuse.
         b->width = INT32_MAX;
         b->height = INT32_MAX;
         b->depth = 32;
         b->planes = 4;
         b->rect = VRect{0, 0, 0, 0};
         b->offset = 0;
         b->blockSize = uint64_t(1) << 62;
       }},
  };
  for (const Case& c : cases) {
    BandRequest band = GoodBand();
    c.spoil(&band);
    WorkerMessage message = BandMessage(band);
    BandRequest got;
    EXPECT_FALSE(ReadBandRequest(message, &got)) << c.what;
  }
  WorkerMessage file = BandMessage(GoodBand());
  // The numbers are still those of a good band; only the kind differs.
  file.kind = messageConvertFile;
  BandRequest got;
  EXPECT_FALSE(ReadBandRequest(file, &got)) << "not a band request";
}

}  // namespace

// Cores asked for in turn: the last frames of a run share what the others
// left, and what is granted never takes the run beyond its cores.
TEST(WorkerMessages, CoresAreGrantedFromThoseNoRequestHolds) {
  struct Case {
    const char* what;
    size_t cores;
    std::vector<size_t> held;
    std::vector<size_t> asks;     // slots, in turn
    // On fifteen cores with two frames, slot 0 is granted 7, and slot 1 then gets the remaining 15
    // - 7 = 8. With five slots on four cores the answer is still 1, as a request never gets less
    // than its own core.
    std::vector<size_t> granted;  // each ask's answer
  };
  const Case cases[] = {
      {"every slot busy", 15, std::vector<size_t>(15, 1), {0, 7}, {1, 1}},
      {"three frames left of fifteen slots", 15, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2}, {5, 5, 5}},
      {"two frames on fifteen cores", 15, {1, 1}, {0, 1}, {7, 8}},
      {"asked again once others ended", 8, {5, 1, 0}, {0, 1}, {6, 2}},
      {"more slots than cores", 4, {1, 1, 1, 1, 1}, {2}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<size_t> held = c.held;
    for (size_t i = 0; i < c.asks.size(); ++i) {
      // The grant is stored before the next ask, so each answer depends on those before it.
      held[c.asks[i]] = CoresGranted(c.cores, held, c.asks[i]);
      EXPECT_EQ(held[c.asks[i]], c.granted[i]) << "ask " << i;
    }
  }
  // Requests ask and end, and slots run out of them, in any order: a slot
  // holds at least its own core until it ends, and all of them together no
  // more than the run's cores.
  uint32_t draw = 7;
  for (size_t cores : {1u, 3u, 8u, 15u}) {
    // Never more slots than cores: each slot starts with one core, and the sum checked below would
    // otherwise be too high from the start.
    for (size_t slots : {size_t(1), cores / 2 + 1, cores}) {
      std::vector<size_t> held(slots, 1);
      for (int step = 0; step < 5000; ++step) {
        // Unsigned arithmetic wraps at 32 bits, and the start value is fixed, so the sequence is
        // the same in each run. The slot and the action come from higher bits because the lowest
        // bits of such a generator repeat after a few steps.
        draw = draw * 1664525u + 1013904223u;
        const size_t slot = (draw >> 8) % slots;
        const uint32_t what = (draw >> 24) % 16;
        // An ended slot stays at 0 for the rest of the sequence and is never asked for again.
        if (held[slot] == 0) continue;
        if (what == 0) {
          held[slot] = 0;  // no more requests for it
        } else if (what < 6) {
          held[slot] = 1;  // its request answered
        } else {
          held[slot] = CoresGranted(cores, held, slot);
          ASSERT_GE(held[slot], 1u);
        }
        size_t sum = 0;
        for (size_t h : held) sum += h;
        ASSERT_LE(sum, cores) << "step " << step;
      }
    }
  }
}
