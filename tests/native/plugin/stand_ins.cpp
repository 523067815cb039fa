#include "stand_ins.h"

#include <cstdlib>
#include <cstring>

#include "entry/about_box.h"
#include "entry/instance_state.h"
#include "settings/settings_dialog.h"

StandInLog StandIns;

void ShowAboutBox(const AboutRecord* about) {
  StandIns.aboutBoxes++;
  StandIns.lastAbout = about;
}

void* AllocateStateMemory(size_t size) {
  StandIns.stateAllocations++;
  if (StandIns.failNextAllocations > 0) {
    StandIns.failNextAllocations--;
    return nullptr;
  }
  // Fields are not cleared on creation; garbage here proves the initialiser
  // sets every setting.
  void* block = std::malloc(size);
  if (block != nullptr) std::memset(block, 0x5C, size);
  return block;
}

// Keeps the real dialog's contract: OK stores the settings (the direction as
// 0 or 1) and leaves the result alone, anything else reports a cancel.
void RunSettingsDialog(InstanceState* state) {
  StandIns.dialogs++;
  StandIns.shownByDialog = *state;
  const DialogScript& script = StandIns.dialog;
  if (script.cancel) {
    *state->resultCell = userCanceledErr;
    return;
  }
  if (!script.edit) return;
  state->logToLinear = script.logToLinear != 0 ? 1 : 0;
  state->blackPoint = script.blackPoint;
  state->whitePoint = script.whitePoint;
  state->gamma = script.gamma;
}
