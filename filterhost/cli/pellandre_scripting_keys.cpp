/*
 * Pairs each descriptor key with its value type: the conversion is an enumerated value of
 * kConversionType, the points longs, the gamma a double.
 */
#include "pellandre_scripting_keys.h"

#include "host/host_interface.h"
#include "settings/script_settings.h"

ScriptingKeys PellandreScriptingKeys() {
  ScriptingKeys keys;
  keys.keys = {{kKeyConversion, kConversionType},
               {kKeyBlackPoint, FourCharCode("long")},
               {kKeyWhitePoint, FourCharCode("long")},
               {kKeyGamma, FourCharCode("doub")}};
  keys.enumeration = kConversionType;
  keys.enumerators = {kToLinear, kToLog};
  return keys;
}
