#pragma once

#include <string>

#include "command_flags.h"

// filterhost apply [MODULE] IN OUT [flags]: converts an image file with the
// plug-in exactly as the image editor would.
int ApplyCommand(const std::string& module, const std::string& in, const std::string& out,
                 const CommandOptions& options);
