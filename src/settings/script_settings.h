#pragma once

#include "entry/instance_state.h"

constexpr uint32_t kKeyConversion = FourCharCode("cinL");
constexpr uint32_t kKeyBlackPoint = FourCharCode("cinB");
constexpr uint32_t kKeyWhitePoint = FourCharCode("cinW");
constexpr uint32_t kKeyGamma = FourCharCode("cinG");
constexpr uint32_t kConversionType = FourCharCode("logT");
constexpr uint32_t kToLinear = FourCharCode("2lin");
constexpr uint32_t kToLog = FourCharCode("2log");

// Applies the settings of the host's descriptor; answers whether the
// settings dialog is to be shown.
Boolean ReadScriptSettings(InstanceState* state);
// After a successful pass, hands the settings back as a new descriptor.
void WriteScriptSettings(InstanceState* state);
