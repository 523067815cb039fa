// Every phase through the entry point, on records a host builds. Built into
// the native tests and into the Windows tests, which run the same scenarios
// through the built module; module_values_test.cpp has what only the core
// linked in shows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plugin_cases.h"
#include "plugin_under_test.h"

namespace {

using PluginMainTest = PluginFixture;

// Every selector on a fresh data slot: the state and its parameter block are
// created whatever the selector, then the phase does its own work.
TEST_F(PluginMainTest, EachSelectorOnAFreshSlot) {
  for (const PhaseCase& c : kPhaseCases) {
    SCOPED_TRACE(testing::Message() << "selector " << c.selector << " big " << c.bigDocument);
    HostOptions options;
    options.bigDocument = c.bigDocument;
    Open(options);
    MarkRecord(&session);
    // Start on a fresh slot shows the dialog: confirmed as it stands.
    DialogAnswer answer;
    EXPECT_EQ(CallAnswering(&session, c.selector, &answer), c.result);
    EXPECT_EQ(answer.shown, c.selector == filterSelectorStart ? 1 : 0);
    ExpectRecordAfterPhase(session, c);
    ASSERT_NE(session.dataSlot, 0);
    EXPECT_EQ(State()->hostRecord, &session.record);
    EXPECT_EQ(State()->resultCell, &session.result);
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

TEST_F(PluginMainTest, AFullRunSucceedsAndLeavesTheParameterBlock) {
  Open();
  DialogAnswer answer;
  std::vector<PhaseReport> phases = RunAnswering(&session, true, &answer);
  ASSERT_EQ(phases.size(), 4u) << "Parameters, Prepare, Start, Finish";
  for (const PhaseReport& phase : phases) EXPECT_EQ(phase.result, noErr) << SelectorName(phase.selector);
  EXPECT_EQ(answer.shown, 1);
  EXPECT_NE(session.dataSlot, 0);
  ASSERT_NE(session.record.parameters, nullptr);
  ASSERT_EQ(HandleSize(&session.handles, session.record.parameters), 16);
  EXPECT_EQ(std::memcmp(*session.record.parameters, kDefaultParameterBlock, 16), 0);
  EXPECT_EQ(session.big.PluginUsing32BitCoordinates, 1);
  EXPECT_EQ(session.handles.badDisposals, 0);
}

// One data slot across calls and runs: the same state, the same parameter
// block, the settings as the last run left them.
TEST_F(PluginMainTest, StateCarriesOverCallsAndRuns) {
  Open();
  DialogAnswer answer;
  RunAnswering(&session, true, &answer);
  const intptr_t slot = session.dataSlot;
  const Handle parameters = session.record.parameters;
  const int32_t created = session.handles.newCalls;
  InstanceState* state = State();
  ASSERT_NE(state, nullptr);
  state->logToLinear = 0;
  state->blackPoint = 100;
  state->whitePoint = 700;
  state->gamma = 1.7f;
  state->dialogRequested = 1;

  // The host's cell still holds an old code between calls: it carries
  // nothing over into the next call on the same state.
  session.result = 77;
  session.entry(filterSelectorFinish, &session.record, &session.dataSlot, &session.result);
  EXPECT_EQ(session.result, noErr);
  for (bool withParameters : {false, true}) {
    SCOPED_TRACE(withParameters ? "a run with Parameters" : "a run without Parameters");
    std::vector<PhaseReport> again = RunAnswering(&session, withParameters, &answer);
    ASSERT_FALSE(again.empty());
    for (const PhaseReport& phase : again) EXPECT_EQ(phase.result, noErr) << SelectorName(phase.selector);
    EXPECT_EQ(session.dataSlot, slot);
    EXPECT_EQ(State(), state) << "the same InstanceState is reused";
    EXPECT_EQ(session.record.parameters, parameters);
    EXPECT_EQ(session.handles.newCalls, created) << "no second parameter block";
    EXPECT_EQ(state->logToLinear, 0);
    EXPECT_EQ(state->blackPoint, 100);
    EXPECT_EQ(state->whitePoint, 700);
    EXPECT_EQ(state->gamma, 1.7f);
  }
}

TEST_F(PluginMainTest, EveryFilterCallStartsWithAClearResult) {
  Open();
  CallPlugin(&session, filterSelectorPrepare);
  session.result = -5;
  session.entry(filterSelectorFinish, &session.record, &session.dataSlot, &session.result);
  EXPECT_EQ(session.result, noErr);
}

TEST_F(PluginMainTest, ModuleInstanceComesFromTheAccessSuite) {
  Open();
  CallPlugin(&session, filterSelectorPrepare);
  EXPECT_EQ(session.suites.acquires, 1);
  EXPECT_EQ(session.suites.lastName, kSPAccessSuite);
  // Unloading gives the suite back through the basic suite.
  UnloadModule(this);
  EXPECT_EQ(session.suites.releases, 1);
  EXPECT_EQ(session.suites.lastName, kSPAccessSuite);
  EXPECT_EQ(session.suites.lastVersion, 3);
}

}  // namespace
