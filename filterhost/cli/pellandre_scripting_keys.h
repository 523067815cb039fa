// The descriptor Pellandre reads and writes, for `filterhost info` to check
// the module's terminology against: the generic host knows no plug-in's keys.
#pragma once

#include "registration_checks.h"

ScriptingKeys PellandreScriptingKeys();
