/*
 * Checks the 16-byte parameter block that the plug-in creates through the host's handle procedures
 * and leaves in the filter record. Each test opens a host, may spoil its handles or its table,
 * then makes the Parameters call or stores a block directly. The bytes, the call counts and the
 * result show what the plug-in did.
 */
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "plugin_cases.h"

namespace {

using InstanceStateTest = HostFixture;

// Dereferences the handle and trusts the size, so callers first assert that the handle exists.
std::vector<uint8_t> Bytes(Handle h, int32_t size) {
  return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(*h), reinterpret_cast<uint8_t*>(*h) + size);
}
std::vector<uint8_t> BlockBytes(const uint8_t (&block)[16]) { return {block, block + 16}; }

TEST_F(InstanceStateTest, ParameterBlockHoldsTheDefaults) {
  Open();
  ASSERT_EQ(CallPlugin(&session, filterSelectorParameters), noErr);
  Handle h = session.record.parameters;
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(HandleSize(&session.handles, h), 16);
  EXPECT_EQ(Bytes(h, 16), BlockBytes(kDefaultParameterBlock));
  EXPECT_EQ(session.handles.lockCalls, 1);
  EXPECT_EQ(session.handles.unlockCalls, 1);
}

TEST_F(InstanceStateTest, ConfirmedSettingsGoIntoALateBlock) {
  Open();
  InstanceState state{};
  // No plug-in call has run here, so the two pointers that lead from a state to its host are
  // filled in by hand.
  state.resultCell = &session.result;
  state.hostRecord = &session.record;
  state.logToLinear = 0;
  state.blackPoint = 100;
  state.whitePoint = 700;
  state.gamma = 1.7f;
  StoreParameterBlock(&state);
  ASSERT_NE(session.record.parameters, nullptr);
  EXPECT_EQ(Bytes(session.record.parameters, 16), BlockBytes(kEditedParameterBlock));
}

TEST_F(InstanceStateTest, ExistingParametersAreLeftAlone) {
  Open();
  // Made on the host's side, so newCalls stays 0, and too short for the 16 bytes of a block.
  Handle theirs = NewStoreHandle(&session.handles, 3);
  std::memcpy(*theirs, "abc", 3);
  session.record.parameters = theirs;
  ASSERT_EQ(CallPlugin(&session, filterSelectorParameters), noErr);
  EXPECT_EQ(session.record.parameters, theirs);
  EXPECT_EQ(std::memcmp(*theirs, "abc", 3), 0);
  EXPECT_EQ(session.handles.newCalls, 0);
  EXPECT_EQ(session.handles.lockCalls, 0);
  EXPECT_EQ(State()->whitePoint, 685);
}

TEST_F(InstanceStateTest, RefusedHandleReportsMemFullAndKeepsTheState) {
  Open();
  session.handles.faults.refuseAllNew = true;
  EXPECT_EQ(CallPlugin(&session, filterSelectorParameters), memFullErr);
  ASSERT_NE(session.dataSlot, 0) << "the state stays for the next call";
  EXPECT_EQ(session.record.parameters, nullptr);
  EXPECT_EQ(State()->blackPoint, 95);
  // newProc still refuses, yet Prepare succeeds: an existing state without its block does not fail
  // this later call.
  EXPECT_EQ(CallPlugin(&session, filterSelectorPrepare), noErr);
}

TEST_F(InstanceStateTest, RefusedLockLeavesTheHandleUnwritten) {
  Open();
  session.handles.faults.refuseLock = true;
  EXPECT_EQ(CallPlugin(&session, filterSelectorParameters), noErr);
  ASSERT_NE(session.record.parameters, nullptr);
  // 0xA5 is what a new store handle holds until someone writes to it.
  EXPECT_EQ(Bytes(session.record.parameters, 16), std::vector<uint8_t>(16, 0xA5));
  EXPECT_EQ(session.handles.unlockCalls, 0);
}

TEST_F(InstanceStateTest, UnusableHandleProcsGiveNoBlock) {
  struct Case {
    const char* name;
    void (*spoil)(HandleProcs*);
  } cases[] = {
      {"version 2", [](HandleProcs* p) { p->handleProcsVersion = 2; }},
      {"seven procedures", [](HandleProcs* p) { p->numHandleProcs = 7; }},
      {"no newProc", [](HandleProcs* p) { p->newProc = nullptr; }},
      {"no disposeProc", [](HandleProcs* p) { p->disposeProc = nullptr; }},
      {"no getSizeProc", [](HandleProcs* p) { p->getSizeProc = nullptr; }},
      {"no setSizeProc", [](HandleProcs* p) { p->setSizeProc = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    c.spoil(&session.handleProcs);
    EXPECT_EQ(CallPlugin(&session, filterSelectorParameters), memFullErr);
    // A table with one bad entry is rejected whole: newProc is not called even where it is intact
    // itself.
    EXPECT_EQ(session.handles.newCalls, 0);
    EXPECT_EQ(session.record.parameters, nullptr);
  }
  Open();
  session.record.handleProcs = nullptr;
  EXPECT_EQ(CallPlugin(&session, filterSelectorParameters), memFullErr);
}

}  // namespace
