// The Start phase's dialog step, with the stand-in dialog: who gets shown
// what, and what each ending leaves with the host.
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "plugin_cases.h"

namespace {

using StartDialog = HostFixture;

TEST_F(StartDialog, EachEndingAndTheParameterBlock) {
  DialogScript ok;
  DialogScript edited;
  edited.edit = true;
  edited.logToLinear = 0;
  edited.blackPoint = 100;
  edited.whitePoint = 700;
  edited.gamma = 1.7f;
  DialogScript cancel;
  cancel.cancel = true;

  struct Case {
    const char* name;
    DialogScript dialog;
    bool refuseFirstBlock;  // the host refused the block when the state was created
    bool refuseLaterBlocks;
    int16_t result;
    bool blockAtStart;      // Start created the block, with the dialog's settings
  } cases[] = {
      {"OK, block already there", ok, false, false, noErr, false},
      {"OK with edits, no block yet", edited, true, false, noErr, true},
      {"OK, host refuses the block again", edited, true, true, memFullErr, false},
      {"cancel, block already there", cancel, false, false, userCanceledErr, false},
      {"cancel, no block yet", cancel, true, false, userCanceledErr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    if (c.refuseFirstBlock) session.handles.faults.refuseNewAt = 0;
    CallPlugin(&session, filterSelectorParameters);
    ASSERT_NE(session.dataSlot, 0);
    EXPECT_EQ(State()->dialogRequested, 1);
    session.handles.faults.refuseAllNew = c.refuseLaterBlocks;
    int32_t newCallsBefore = session.handles.newCalls;
    StandIns.dialog = c.dialog;
    session.big.outRect32 = VRect{1, 2, 3, 4};

    EXPECT_EQ(CallPlugin(&session, filterSelectorStart), c.result);
    EXPECT_EQ(StandIns.dialogs, 1);
    EXPECT_EQ(StandIns.shownByDialog.blackPoint, 95) << "the dialog starts from the state";
    EXPECT_EQ(State()->dialogRequested, 0) << "cleared whatever the ending";
    EXPECT_TRUE(IsZero(session.big.outRect32));
    bool cancelled = c.dialog.cancel;
    EXPECT_EQ(State()->blackPoint, cancelled || !c.dialog.edit ? 95 : 100);
    EXPECT_EQ(State()->gamma, cancelled || !c.dialog.edit ? 1.0f : 1.7f);

    bool askedForBlock = !cancelled && c.refuseFirstBlock;
    EXPECT_EQ(session.handles.newCalls, newCallsBefore + (askedForBlock ? 1 : 0));
    if (c.blockAtStart) {
      ASSERT_NE(session.record.parameters, nullptr);
      EXPECT_EQ(std::memcmp(*session.record.parameters, kEditedParameterBlock, 16), 0);
    } else if (c.refuseFirstBlock) {
      EXPECT_EQ(session.record.parameters, nullptr);
    }
  }
}

// The call that creates the state may arrive at Start with -108 already in
// the result: the dialog still runs, OK keeps that code and asks for no
// block, and a cancel replaces it.
TEST_F(StartDialog, ACodeAlreadyInTheResult) {
  struct Case {
    bool cancel;
    int16_t result;
  } cases[] = {{false, memFullErr}, {true, userCanceledErr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancel ? "cancel" : "OK");
    Open();
    session.handles.faults.refuseNewAt = 0;
    StandIns.dialog.cancel = c.cancel;
    EXPECT_EQ(CallPlugin(&session, filterSelectorStart), c.result);
    EXPECT_EQ(StandIns.dialogs, 1);
    EXPECT_EQ(session.handles.newCalls, 1) << "only the creation asked for a block";
  }
}

}  // namespace
