#include "convert/tile_pass.h"

#include "host/host_access.h"
#include "settings/script_settings.h"
#include "settings/settings_dialog.h"

// First cut: the settings are read and recorded as the host expects, and the
// pass asks for no area yet, so a host's Continue finds nothing to deliver.
// The tile loop arrives with its own piece.
void RunStartPass(InstanceState* state) {
  if (ReadScriptSettings(state) || state->dialogRequested) {
    RunSettingsDialog(state);
    state->dialogRequested = 0;
    if (*state->resultCell == noErr) StoreParameterBlock(state);
  }
  WriteOutRect(VRect{0, 0, 0, 0});
  WriteScriptSettings(state);
}
