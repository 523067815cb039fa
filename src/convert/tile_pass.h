#pragma once

#include "entry/instance_state.h"

// The whole Start phase: settings, dialog, the tiled conversion, recording.
void RunStartPass(InstanceState* state);
