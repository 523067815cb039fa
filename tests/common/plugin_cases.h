// Cases that both builds run: the native tests on the core linked into them,
// the Windows tests on the built module, so the two meet one expectation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "host_descriptors.h"
#include "host_session.h"
#include "test_checks.h"

// ---- One call of each selector on a fresh data slot ------------------------

struct PhaseCase {
  int16_t selector;
  bool bigDocument;
  int16_t result;
};

constexpr PhaseCase kPhaseCases[] = {
    {filterSelectorParameters, true, noErr}, {filterSelectorPrepare, true, noErr},
    {filterSelectorStart, true, noErr},      {filterSelectorContinue, true, noErr},
    {filterSelectorContinue, false, noErr},  {filterSelectorFinish, true, noErr},
    {filterSelectorFinish, false, noErr},    {6, true, filterBadParameters},
    {-1, true, filterBadParameters},         {-1, false, filterBadParameters},
    {6, false, filterBadParameters},         {INT16_MAX, true, filterBadParameters},
};

// Values a phase must leave alone unless it is the one that sets them.
inline void MarkRecord(HostSession* session) {
  session->record.bufferSpace = 1234;
  session->record.maxSpace = 5678;
  session->record.outRect = Rect{1, 2, 3, 4};
  session->big.outRect32 = VRect{5, 6, 7, 8};
}

inline void ExpectRecordAfterPhase(const HostSession& session, const PhaseCase& c) {
  EXPECT_NE(session.dataSlot, 0) << "the state is created whatever the selector";
  EXPECT_NE(session.record.parameters, nullptr);
  const bool prepare = c.selector == filterSelectorPrepare;
  EXPECT_EQ(session.record.bufferSpace, prepare ? 0 : 1234);
  EXPECT_EQ(session.record.maxSpace, prepare ? 0 : 5678);
  const Rect& out16 = session.record.outRect;
  if (c.selector == filterSelectorContinue && c.bigDocument) {
    EXPECT_TRUE(IsZero(session.big.outRect32));
    EXPECT_EQ(out16.bottom, 3) << "the 16-bit request is not written";
  } else if (c.selector == filterSelectorContinue) {
    EXPECT_TRUE(IsZero(VRect{out16.top, out16.left, out16.bottom, out16.right}));
  }
  if (c.bigDocument) {
    EXPECT_EQ(session.big.PluginUsing32BitCoordinates, 1);
  }
}

// ---- The parameter block as the host keeps it --------------------------------

// Signature 'log2', direction, black and white points little-endian, gamma as
// a float; 0xA5 is what the host's new handle held, and the gaps keep it.
constexpr uint8_t kDefaultParameterBlock[16] = {0x32, 0x67, 0x6F, 0x6C, 0x01, 0xA5, 0x5F, 0x00,
                                                0xAD, 0x02, 0xA5, 0xA5, 0x00, 0x00, 0x80, 0x3F};
// lin2log, 100, 700, gamma 1.7.
constexpr uint8_t kEditedParameterBlock[16] = {0x32, 0x67, 0x6F, 0x6C, 0x00, 0xA5, 0x64, 0x00,
                                               0xBC, 0x02, 0xA5, 0xA5, 0x9A, 0x99, 0xD9, 0x3F};

// ---- The curve's reference values at the defaults (95, 685, gamma 1.0) -------

struct ReferenceValue {
  int32_t depth;
  uint8_t logToLinear;
  float input;
  float expected;  // nine digits name one float
};

constexpr float kReferenceNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kReferenceInf = std::numeric_limits<float>::infinity();

constexpr ReferenceValue kDefaultsReference[] = {
    {8, 1, 0, 0}, {8, 1, 95, 22}, {8, 1, 128, 66}, {8, 1, 170, 249}, {8, 1, 171, 255}, {8, 1, 255, 255},
    {8, 0, 0, 24}, {8, 0, 1, 34}, {8, 0, 128, 149}, {8, 0, 255, 171},
    {16, 1, 0, 0}, {16, 1, 16384, 8389}, {16, 1, 21927, 32654}, {16, 1, 32768, 32768},
    {16, 1, 65535, 32768},
    {16, 0, 0, 3043}, {16, 0, 16384, 19094}, {16, 0, 32768, 21941}, {16, 0, 65535, 24811},
    // Nothing is clamped: below the black point is negative, above the white
    // point beyond 1.0.
    {32, 1, 0.0f, -0.00565084023f}, {32, 1, 0.5f, 0.256004661f}, {32, 1, 1.0f, 13.5216951f},
    {32, 1, kReferenceNaN, kReferenceNaN},
    {32, 0, 0.0f, 0.0928643867f}, {32, 0, 0.18f, 0.457319617f},
    // (1.0 + O) / G is exactly 1, so this is 685 / 1023 in single precision.
    {32, 0, 1.0f, 0.669599235f}, {32, 0, 2.0f, 0.75718838f},
    // Below -O, with gamma 1.0, the logarithm of a negative number.
    {32, 0, -0.5f, kReferenceNaN}, {32, 0, -kReferenceInf, kReferenceNaN},
    {32, 0, kReferenceNaN, kReferenceNaN},
};

// ---- A recorded step's settings -------------------------------------------------

inline Descriptor SettingsStep(bool toLinear, int32_t black, int32_t white, double gamma) {
  Descriptor d;
  d.items = {EnumeratedItem(FourCharCode("cinL"), FourCharCode("logT"),
                            toLinear ? FourCharCode("2lin") : FourCharCode("2log")),
             IntegerItem(FourCharCode("cinB"), black), IntegerItem(FourCharCode("cinW"), white),
             FloatItem(FourCharCode("cinG"), gamma)};
  return d;
}
