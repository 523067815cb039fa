// Whether a host would run the module as a filter, and where its property
// list, terminology, exports and descriptor keys disagree. One set of checks:
// a loading host stops at the first thing that keeps it from running the
// module, `filterhost info` lists everything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module_registration.h"

// A descriptor key as the plug-in reads and writes it, with the type its
// terminology must declare: an enumeration's ID for an enumerated key,
// 'long' for an integer, 'doub' for a float.
struct ScriptingKey {
  uint32_t key = 0;
  uint32_t terminologyType = 0;
};

// The plug-in's own descriptor; this room knows no plug-in's keys.
struct ScriptingKeys {
  std::vector<ScriptingKey> keys;
  uint32_t enumeration = 0;
  std::vector<uint32_t> enumerators;
};

// Why a host would refuse to run the module as a filter, or an empty string.
std::string RefusalReason(const ModuleFile& file, const ModuleRegistration& registration);

// Every disagreement between the property list, the terminology, the exports
// and the descriptor keys (keys may be null: not checked).
std::vector<std::string> CheckRegistration(const ModuleFile& file,
                                           const ModuleRegistration& registration,
                                           const ScriptingKeys* keys);
