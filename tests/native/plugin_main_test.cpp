#include <gtest/gtest.h>

#include "entry/about_box.h"
#include "host_fixture.h"

namespace {

using PluginMainTest = HostFixture;

VRect OutRect16(const FilterRecord& r) {
  return VRect{r.outRect.top, r.outRect.left, r.outRect.bottom, r.outRect.right};
}

bool IsZero(const VRect& r) { return r.top == 0 && r.left == 0 && r.bottom == 0 && r.right == 0; }

// Every selector on a fresh data slot: the state and its parameter block are
// created whatever the selector, then the phase does its own work.
TEST_F(PluginMainTest, EachSelectorOnAFreshSlot) {
  // Selectors 6, -1 and INT16_MAX name no phase and must give filterBadParameters, yet the checks
  // below still expect a state for them. About is left out because it takes a different record and
  // creates no state.
  struct Case {
    int16_t selector;
    bool bigDocument;
    int16_t result;
  } cases[] = {
      {filterSelectorParameters, true, noErr}, {filterSelectorPrepare, true, noErr},
      {filterSelectorStart, true, noErr},      {filterSelectorContinue, true, noErr},
      {filterSelectorContinue, false, noErr},  {filterSelectorFinish, true, noErr},
      {6, true, filterBadParameters},          {-1, true, filterBadParameters},
      {6, false, filterBadParameters},         {INT16_MAX, true, filterBadParameters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "selector " << c.selector << " big " << c.bigDocument);
    HostOptions options;
    options.bigDocument = c.bigDocument;
    Open(options);
    // Nonzero marks, with a different value for each edge, so that a cleared field, an untouched
    // one and a write to the wrong rectangle can be told apart.
    session.record.bufferSpace = 1234;
    session.record.maxSpace = 5678;
    session.record.outRect = Rect{1, 2, 3, 4};
    session.big.outRect32 = VRect{5, 6, 7, 8};

    EXPECT_EQ(CallPlugin(&session, c.selector), c.result);
    ASSERT_NE(session.dataSlot, 0);
    EXPECT_NE(session.record.parameters, nullptr);
    EXPECT_EQ(State()->hostRecord, &session.record);
    EXPECT_EQ(State()->resultCell, &session.result);
    EXPECT_EQ(CurrentFilterRecord, &session.record);
    if (c.bigDocument) {
      EXPECT_EQ(session.big.PluginUsing32BitCoordinates, 1);
    }

    if (c.selector == filterSelectorPrepare) {
      EXPECT_EQ(session.record.bufferSpace, 0);
      EXPECT_EQ(session.record.maxSpace, 0);
    } else {
      EXPECT_EQ(session.record.bufferSpace, 1234);
      EXPECT_EQ(session.record.maxSpace, 5678);
    }
    // An empty rectangle ends the Continue calls. It goes to outRect32 for a big document, so the
    // 16-bit bottom keeps its 3, and to outRect otherwise.
    if (c.selector == filterSelectorContinue && c.bigDocument) {
      EXPECT_TRUE(IsZero(session.big.outRect32));
      EXPECT_EQ(session.record.outRect.bottom, 3) << "the 16-bit request is not written";
    } else if (c.selector == filterSelectorContinue) {
      EXPECT_TRUE(IsZero(OutRect16(session.record)));
    }
    // Closes this case's session before the next Open; the framework calls TearDown once more
    // after the loop, so it has to bear a repeated call.
    TearDown();
  }
}

TEST_F(PluginMainTest, NewStateTakesTheDefaults) {
  Open();
  ASSERT_EQ(CallPlugin(&session, filterSelectorPrepare), noErr);
  const InstanceState* state = State();
  EXPECT_EQ(state->dialogRequested, 0);
  EXPECT_EQ(state->logToLinear, 1);
  EXPECT_EQ(state->blackPoint, 95);
  EXPECT_EQ(state->whitePoint, 685);
  EXPECT_EQ(state->gamma, 1.0f);
}

TEST_F(PluginMainTest, StateCarriesOverCallsAndRuns) {
  Open();
  RunFilter(&session, true);
  InstanceState* state = State();
  // Every value differs from its default, so a state set up afresh would fail the checks below.
  state->logToLinear = 0;
  state->blackPoint = 100;
  state->whitePoint = 700;
  state->gamma = 1.7f;
  state->dialogRequested = 1;
  int allocations = StandIns.stateAllocations;

  session.result = 77;
  CallPlugin(&session, filterSelectorFinish);
  std::vector<PhaseReport> second = RunFilter(&session, false);
  // Without this, an empty report would let the loop at the end pass with nothing checked.
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(State(), state) << "the same InstanceState is reused";
  EXPECT_EQ(StandIns.stateAllocations, allocations);
  EXPECT_EQ(state->logToLinear, 0);
  EXPECT_EQ(state->blackPoint, 100);
  EXPECT_EQ(state->whitePoint, 700);
  EXPECT_EQ(state->gamma, 1.7f);
  for (const PhaseReport& phase : second) EXPECT_EQ(phase.result, noErr);
}

TEST_F(PluginMainTest, EveryFilterCallStartsWithAClearResult) {
  Open();
  CallPlugin(&session, filterSelectorPrepare);
  session.result = -5;
  // Calls the entry directly, so the -5 reaches the plug-in with no helper in between to reset it.
  session.entry(filterSelectorFinish, &session.record, &session.dataSlot, &session.result);
  EXPECT_EQ(session.result, noErr);
}

TEST_F(PluginMainTest, AllocationFailureThenSuccess) {
  Open();
  StandIns.failNextAllocations = 1;
  EXPECT_EQ(CallPlugin(&session, filterSelectorParameters), memFullErr);
  EXPECT_EQ(session.dataSlot, 0);
  EXPECT_EQ(session.record.parameters, nullptr) << "nothing was created";
  // The record and the module are published even though the state could not be made.
  EXPECT_EQ(CurrentFilterRecord, &session.record);
  EXPECT_EQ(ModuleInstance, session.module);

  EXPECT_EQ(CallPlugin(&session, filterSelectorParameters), noErr);
  ASSERT_NE(session.dataSlot, 0);
  EXPECT_EQ(State()->blackPoint, 95);
  // The failed attempt counts too: one null answer and one real block make 2.
  EXPECT_EQ(StandIns.stateAllocations, 2);
}

TEST_F(PluginMainTest, AboutTouchesNoState) {
  Open();
  session.result = 42;
  CallAbout(&session);
  EXPECT_EQ(StandIns.aboutBoxes, 1);
  EXPECT_EQ(StandIns.lastAbout, &session.about);
  EXPECT_EQ(session.dataSlot, 0);
  EXPECT_EQ(session.result, 42);
  EXPECT_EQ(CurrentFilterRecord, nullptr);
  EXPECT_EQ(CurrentBasicSuite, session.record.sSPBasic);
  EXPECT_EQ(ModuleInstance, session.module);

  CallPlugin(&session, filterSelectorParameters);
  InstanceState before = *State();
  CallAbout(&session);
  EXPECT_EQ(std::memcmp(&before, State(), sizeof before), 0);
  EXPECT_EQ(StandIns.aboutBoxes, 2);
}

TEST_F(PluginMainTest, ModuleInstanceIsLookedUpUntilFound) {
  HostOptions options;
  Open(options);
  session.record.plugInRef = nullptr;
  CallPlugin(&session, filterSelectorPrepare);
  EXPECT_EQ(ModuleInstance, LoadedInstance) << "a null plugInRef answers the loader's handle";

  Open(options);
  session.module = nullptr;  // the host knows no module for us
  CallPlugin(&session, filterSelectorPrepare);
  EXPECT_EQ(ModuleInstance, reinterpret_cast<ModuleHandle>(0x1000));
  EXPECT_EQ(LoadedInstance, reinterpret_cast<ModuleHandle>(0x1000));

  Open(options);
  CallPlugin(&session, filterSelectorPrepare);
  EXPECT_EQ(ModuleInstance, session.module);
  EXPECT_EQ(LoadedInstance, session.module);
  // The host's answer changes after a successful look-up; ModuleInstance staying 0x2000, not
  // 0x3000, shows that the first answer is kept.
  session.module = reinterpret_cast<ModuleHandle>(0x3000);
  CallPlugin(&session, filterSelectorPrepare);
  EXPECT_EQ(ModuleInstance, reinterpret_cast<ModuleHandle>(0x2000)) << "never asked again";
}

TEST_F(PluginMainTest, ModuleLookUpWithoutBasicSuiteFallsBack) {
  HostOptions options;
  options.basicSuite = false;
  Open(options);
  EXPECT_EQ(CallPlugin(&session, filterSelectorPrepare), noErr);
  EXPECT_EQ(ModuleInstance, reinterpret_cast<ModuleHandle>(0x1000));
  // Without the basic suite no other suite can be acquired, so the count stays 0 and the loader's
  // handle 0x1000 is used.
  EXPECT_EQ(session.suites.acquires, 0);
}

}  // namespace
