#include "settings/script_settings.h"

#include "host/host_access.h"

// First cut: a host without scripting asks for the dialog every time; the
// descriptor's keys are read once the descriptor store exists.
Boolean ReadScriptSettings(InstanceState* state) {
  const PIDescriptorParameters* params = state->hostRecord->descriptorParameters;
  if (!DescriptorProcsAvailable(params)) return true;
  return PlaybackShowsDialog(params);
}

void WriteScriptSettings(InstanceState*) {}
