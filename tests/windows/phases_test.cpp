// Every phase through the real entry point, on records a host builds.
#include <gtest/gtest.h>

#include <cstring>

#include "dialog_driver.h"
#include "module_under_test.h"

namespace {

using Phases = ModuleFixture;

TEST_F(Phases, AFullRunSucceedsAndLeavesTheParameterBlock) {
  Open();
  std::vector<PhaseReport> phases = RunFilterConfirmingDialog(&session, true);
  ASSERT_EQ(phases.size(), 4u) << "Parameters, Prepare, Start, Finish";
  for (const PhaseReport& phase : phases) EXPECT_EQ(phase.result, noErr) << SelectorName(phase.selector);
  EXPECT_NE(session.dataSlot, 0);
  ASSERT_NE(session.record.parameters, nullptr);
  ASSERT_EQ(HandleSize(&session.handles, session.record.parameters), 16);
  const unsigned char expected[16] = {0x32, 0x67, 0x6F, 0x6C, 0x01, 0xA5, 0x5F, 0x00,
                                      0xAD, 0x02, 0xA5, 0xA5, 0x00, 0x00, 0x80, 0x3F};
  EXPECT_EQ(std::memcmp(*session.record.parameters, expected, 16), 0);
  EXPECT_EQ(session.big.PluginUsing32BitCoordinates, 1);
  EXPECT_EQ(session.handles.badDisposals, 0);
}

TEST_F(Phases, EachPhaseOnTheRecord) {
  struct Case {
    int16_t selector;
    bool bigDocument;
    int16_t result;
  } cases[] = {
      {filterSelectorPrepare, true, noErr},    {filterSelectorContinue, true, noErr},
      {filterSelectorContinue, false, noErr},  {filterSelectorFinish, false, noErr},
      {6, true, filterBadParameters},          {-1, false, filterBadParameters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "selector " << c.selector << " big " << c.bigDocument);
    HostOptions options;
    options.bigDocument = c.bigDocument;
    Open(options);
    session.record.bufferSpace = session.record.maxSpace = 99;
    session.record.outRect = Rect{1, 2, 3, 4};
    session.big.outRect32 = VRect{5, 6, 7, 8};
    EXPECT_EQ(CallPlugin(&session, c.selector), c.result);
    EXPECT_NE(session.dataSlot, 0) << "the state is created whatever the selector";
    EXPECT_NE(session.record.parameters, nullptr);
    bool prepare = c.selector == filterSelectorPrepare;
    EXPECT_EQ(session.record.bufferSpace, prepare ? 0 : 99);
    EXPECT_EQ(session.record.maxSpace, prepare ? 0 : 99);
    if (c.selector == filterSelectorContinue && c.bigDocument) {
      EXPECT_EQ(session.big.outRect32.bottom, 0);
      EXPECT_EQ(session.big.outRect32.right, 0);
      EXPECT_EQ(session.record.outRect.bottom, 3);
    } else if (c.selector == filterSelectorContinue) {
      EXPECT_EQ(session.record.outRect.top, 0);
      EXPECT_EQ(session.record.outRect.bottom, 0);
      EXPECT_EQ(session.record.outRect.right, 0);
    }
    if (c.bigDocument) {
      EXPECT_EQ(session.big.PluginUsing32BitCoordinates, 1);
    }
    CloseSession(&session);
  }
}

TEST_F(Phases, TwoRunsShareOneDataSlot) {
  Open();
  RunFilterConfirmingDialog(&session, true);
  intptr_t slot = session.dataSlot;
  Handle parameters = session.record.parameters;
  int32_t created = session.handles.newCalls;
  std::vector<PhaseReport> second = RunFilterConfirmingDialog(&session, true);
  for (const PhaseReport& phase : second) EXPECT_EQ(phase.result, noErr);
  EXPECT_EQ(session.dataSlot, slot);
  EXPECT_EQ(session.record.parameters, parameters);
  EXPECT_EQ(session.handles.newCalls, created) << "no second parameter block";
}

TEST_F(Phases, ModuleInstanceComesFromTheAccessSuite) {
  Open();
  CallPlugin(&session, filterSelectorPrepare);
  EXPECT_EQ(session.suites.acquires, 1);
  EXPECT_EQ(session.suites.lastName, kSPAccessSuite);
  // Unloading gives the suite back through the basic suite.
  UnloadPluginModule(&module);
  EXPECT_EQ(session.suites.releases, 1);
  EXPECT_EQ(session.suites.lastName, kSPAccessSuite);
  EXPECT_EQ(session.suites.lastVersion, 3);
}

}  // namespace
