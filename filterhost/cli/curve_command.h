#pragma once

#include <string>

#include "command_flags.h"

// filterhost curve [MODULE] [settings] [--plot OUT.png]: the module's curve
// at the settings, computed by the module itself.
int CurveCommand(const std::string& module, const CommandOptions& options);
