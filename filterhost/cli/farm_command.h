// `filterhost farm`: a sequence as one Slurm job array, or one command per
// chunk for another farm manager.
#pragma once

#include <string>

#include "command_flags.h"

int FarmCommand(const std::string& module, const std::string& in, const std::string& out, const CommandOptions& options);
