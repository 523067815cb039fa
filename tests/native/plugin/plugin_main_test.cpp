#include <gtest/gtest.h>

#include "entry/about_box.h"
#include "host_fixture.h"
#include "plugin_cases.h"

namespace {

using PluginMainTest = HostFixture;

// Every selector on a fresh data slot: the state and its parameter block are
// created whatever the selector, then the phase does its own work.
TEST_F(PluginMainTest, EachSelectorOnAFreshSlot) {
  for (const PhaseCase& c : kPhaseCases) {
    SCOPED_TRACE(testing::Message() << "selector " << c.selector << " big " << c.bigDocument);
    HostOptions options;
    options.bigDocument = c.bigDocument;
    Open(options);
    MarkRecord(&session);
    EXPECT_EQ(CallPlugin(&session, c.selector), c.result);
    ExpectRecordAfterPhase(session, c);
    ASSERT_NE(session.dataSlot, 0);
    EXPECT_EQ(State()->hostRecord, &session.record);
    EXPECT_EQ(State()->resultCell, &session.result);
    EXPECT_EQ(CurrentFilterRecord, &session.record);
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
  state->logToLinear = 0;
  state->blackPoint = 100;
  state->whitePoint = 700;
  state->gamma = 1.7f;
  state->dialogRequested = 1;
  int allocations = StandIns.stateAllocations;

  // The host's cell still holds an old code between calls: it carries
  // nothing over into the next call on the same state.
  session.result = 77;
  session.entry(filterSelectorFinish, &session.record, &session.dataSlot, &session.result);
  EXPECT_EQ(session.result, noErr);
  std::vector<PhaseReport> second = RunFilter(&session, false);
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
  session.entry(filterSelectorFinish, &session.record, &session.dataSlot, &session.result);
  EXPECT_EQ(session.result, noErr);
}

TEST_F(PluginMainTest, AllocationFailureThenSuccess) {
  Open();
  StandIns.failNextAllocations = 1;
  EXPECT_EQ(CallPlugin(&session, filterSelectorParameters), memFullErr);
  EXPECT_EQ(session.dataSlot, 0);
  EXPECT_EQ(session.record.parameters, nullptr) << "nothing was created";
  EXPECT_EQ(CurrentFilterRecord, &session.record);
  EXPECT_EQ(ModuleInstance, session.module);

  EXPECT_EQ(CallPlugin(&session, filterSelectorParameters), noErr);
  ASSERT_NE(session.dataSlot, 0);
  EXPECT_EQ(State()->blackPoint, 95);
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
  EXPECT_EQ(session.suites.acquires, 0);
}

}  // namespace
