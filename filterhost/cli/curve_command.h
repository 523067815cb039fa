#pragma once

#include <string>

#include "command_flags.h"

// filterhost curve [MODULE] [settings] [--plot OUT.png] [--lut OUT]: the
// module's curve at the settings, computed by the module itself.
int CurveCommand(const std::string& module, const CommandOptions& options);
// filterhost ocio [MODULE] DIR [settings]: DIR/config.ocio and its LUT.
int OcioCommand(const std::string& module, const std::string& folder, const CommandOptions& options);
