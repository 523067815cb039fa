#include "convert/tile_pass.h"

#include "host/host_access.h"
#include "settings/script_settings.h"

// First cut: the settings are read and recorded as the host expects, and the
// pass asks for no area yet, so a host's Continue finds nothing to deliver.
// The settings dialog and the tile loop arrive with their own pieces.
void RunStartPass(InstanceState* state) {
  ReadScriptSettings(state);
  WriteOutRect(VRect{0, 0, 0, 0});
  WriteScriptSettings(state);
}
