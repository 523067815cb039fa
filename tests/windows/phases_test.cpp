// Every phase through the real entry point, on records a host builds.
#include <gtest/gtest.h>

#include <cstring>

#include "dialog_driver.h"
#include "module_under_test.h"
#include "plugin_cases.h"

namespace {

using Phases = ModuleFixture;

// Drives the module's real entry point through a host session and checks phase results, the data
// slot, the parameter block and the suite and handle counts. Each test starts from Open, which
// closes the previous session and sets up another, so state carries over only between calls made
// after the same Open. Phases that bring up the dialog need a driver to confirm it, since nobody
// is there to press a key.
TEST_F(Phases, AFullRunSucceedsAndLeavesTheParameterBlock) {
  Open();
  std::vector<PhaseReport> phases = RunFilterConfirmingDialog(&session, true);
  ASSERT_EQ(phases.size(), 4u) << "Parameters, Prepare, Start, Finish";
  for (const PhaseReport& phase : phases) EXPECT_EQ(phase.result, noErr) << SelectorName(phase.selector);
  EXPECT_NE(session.dataSlot, 0);
  ASSERT_NE(session.record.parameters, nullptr);
  // The memcmp below reads 16 bytes through the handle, so a block of another size has to stop the
  // test here.
  ASSERT_EQ(HandleSize(&session.handles, session.record.parameters), 16);
  EXPECT_EQ(std::memcmp(*session.record.parameters, kDefaultParameterBlock, 16), 0);
  EXPECT_EQ(session.big.PluginUsing32BitCoordinates, 1);
  EXPECT_EQ(session.handles.badDisposals, 0);
}

TEST_F(Phases, EachSelectorOnAFreshSlot) {
  for (const PhaseCase& c : kPhaseCases) {
    SCOPED_TRACE(testing::Message() << "selector " << c.selector << " big " << c.bigDocument);
    HostOptions options;
    options.bigDocument = c.bigDocument;
    Open(options);
    MarkRecord(&session);
    // Start on a fresh slot shows the dialog: confirmed as it stands.
    DialogDrive drive;
    drive.steps = {Press(VK_RETURN)};
    EXPECT_EQ(CallWithDialog(&session, c.selector, &drive), c.result);
    ExpectRecordAfterPhase(session, c);
    CloseSession(&session);
  }
}

TEST_F(Phases, TwoRunsShareOneDataSlot) {
  Open();
  RunFilterConfirmingDialog(&session, true);
  // Slot, handle and creation count are noted after the first run, because that run creates them;
  // the second must leave all three unchanged.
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
  // The counters belong to the session, not to the module, so they can still be read after the
  // library is unloaded.
  EXPECT_EQ(session.suites.releases, 1);
  EXPECT_EQ(session.suites.lastName, kSPAccessSuite);
  EXPECT_EQ(session.suites.lastVersion, 3);
}

}  // namespace
