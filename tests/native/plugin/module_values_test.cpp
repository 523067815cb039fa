// What only the core linked into these tests shows of PluginMain: the values
// the module keeps from call to call (module_values.h), and what it asks of
// the allocator and the About box, here stand-ins.
#include <gtest/gtest.h>

#include <cstring>

#include "entry/about_box.h"
#include "host_fixture.h"
#include "plugin_cases.h"

namespace {

using ModuleValuesTest = HostFixture;

// The answer of the call is not examined, because both pointers must be set whatever the phase
// returns.
TEST_F(ModuleValuesTest, EveryFilterCallNamesItsRecord) {
  for (const PhaseCase& c : kPhaseCases) {
    SCOPED_TRACE(testing::Message() << "selector " << c.selector << " big " << c.bigDocument);
    HostOptions options;
    options.bigDocument = c.bigDocument;
    Open(options);
    CallPlugin(&session, c.selector);
    EXPECT_EQ(CurrentFilterRecord, &session.record);
    EXPECT_EQ(CurrentBasicSuite, session.record.sSPBasic);
  }
}

// Finish alone, a run without Parameters and a second full run all find the state through the data
// slot, so the count stays at the one allocation of the first run.
TEST_F(ModuleValuesTest, OneStateForAllCallsAndRuns) {
  Open();
  RunFilter(&session, true);
  ASSERT_EQ(StandIns.stateAllocations, 1);
  CallPlugin(&session, filterSelectorFinish);
  RunFilter(&session, false);
  RunFilter(&session, true);
  EXPECT_EQ(StandIns.stateAllocations, 1);
}

TEST_F(ModuleValuesTest, AllocationFailureThenSuccess) {
  Open();
  StandIns.failNextAllocations = 1;
  EXPECT_EQ(CallPlugin(&session, filterSelectorParameters), memFullErr);
  EXPECT_EQ(session.dataSlot, 0);
  EXPECT_EQ(session.record.parameters, nullptr) << "nothing was created";
  // The record and the module instance are set even though the call ends without a state.
  EXPECT_EQ(CurrentFilterRecord, &session.record);
  EXPECT_EQ(ModuleInstance, session.module);

  EXPECT_EQ(CallPlugin(&session, filterSelectorParameters), noErr);
  ASSERT_NE(session.dataSlot, 0);
  EXPECT_EQ(State()->blackPoint, 95);
  // The refused attempt counts too: one refused and one granted make 2.
  EXPECT_EQ(StandIns.stateAllocations, 2);
}

TEST_F(ModuleValuesTest, AboutTouchesNoState) {
  Open();
  // A marker: a filter call would clear the result, the About call must leave it at 42.
  session.result = 42;
  CallAbout(&session);
  EXPECT_EQ(StandIns.aboutBoxes, 1);
  EXPECT_EQ(StandIns.lastAbout, &session.about);
  EXPECT_EQ(session.dataSlot, 0);
  EXPECT_EQ(session.result, 42);
  // About is handed its own record, so no filter record is named, but the basic suite is still
  // taken from it.
  EXPECT_EQ(CurrentFilterRecord, nullptr);
  EXPECT_EQ(CurrentBasicSuite, session.record.sSPBasic);
  EXPECT_EQ(ModuleInstance, session.module);

  CallPlugin(&session, filterSelectorParameters);
  InstanceState before = *State();
  CallAbout(&session);
  EXPECT_EQ(std::memcmp(&before, State(), sizeof before), 0);
  EXPECT_EQ(StandIns.aboutBoxes, 2);
}

TEST_F(ModuleValuesTest, ModuleInstanceIsLookedUpUntilFound) {
  HostOptions options;
  Open(options);
  session.record.plugInRef = nullptr;
  CallPlugin(&session, filterSelectorPrepare);
  EXPECT_EQ(ModuleInstance, LoadedInstance) << "a null plugInRef answers the loader's handle";

  Open(options);
  // The look-up finds nothing, so the loader's 0x1000 is used and LoadedInstance keeps it.
  session.module = nullptr;  // the host knows no module for us
  CallPlugin(&session, filterSelectorPrepare);
  EXPECT_EQ(ModuleInstance, reinterpret_cast<ModuleHandle>(0x1000));
  EXPECT_EQ(LoadedInstance, reinterpret_cast<ModuleHandle>(0x1000));

  Open(options);
  CallPlugin(&session, filterSelectorPrepare);
  EXPECT_EQ(ModuleInstance, session.module);
  EXPECT_EQ(LoadedInstance, session.module);
  // The first call found 0x2000. The host would now answer 0x3000, so a repeated look-up would
  // show in the next check.
  session.module = reinterpret_cast<ModuleHandle>(0x3000);
  CallPlugin(&session, filterSelectorPrepare);
  EXPECT_EQ(ModuleInstance, reinterpret_cast<ModuleHandle>(0x2000)) << "never asked again";
}

TEST_F(ModuleValuesTest, ModuleLookUpWithoutBasicSuiteFallsBack) {
  HostOptions options;
  options.basicSuite = false;
  Open(options);
  EXPECT_EQ(CallPlugin(&session, filterSelectorPrepare), noErr);
  EXPECT_EQ(ModuleInstance, reinterpret_cast<ModuleHandle>(0x1000));
  // Without the basic suite there is nothing to acquire the access suite through, and the call
  // still succeeds with the loader's handle.
  EXPECT_EQ(session.suites.acquires, 0);
}

}  // namespace
