// The modal settings dialog: direction, black point, white point and gamma.
#pragma once

#include <cstdint>

#include "entry/instance_state.h"

// What the dialog shows and reads back. The dialog procedure gets no pointer
// to the state (its initialisation parameter is 0), so the two sides meet
// here. One copy per loaded module, zero at load.
struct DialogExchange {
  uint8_t logToLinear;   // 0 or 1: 1 is log2lin
  uint16_t blackPoint;
  uint16_t whitePoint;
  float gamma;
  uint16_t lastCommand;  // 1 (OK) or 2 (Cancel) once closed by a command, else 0
};

extern DialogExchange SettingsExchange;

// The template and its controls, as the resource script numbers them.
constexpr const char kSettingsTemplate[] = "OUTDIALOG";
constexpr int kConversionList = 3;
constexpr int kBlackPointField = 4;
constexpr int kWhitePointField = 5;
constexpr int kGammaField = 6;

// The gamma field's text, both ways: 31 characters and the terminating zero.
constexpr int kGammaTextSize = 32;

// Shows the dialog, owned by the host window of the current FilterRecord's
// platform data, and returns when it has ended. OK copies its values into
// the state; any other ending leaves the settings and reports
// userCanceledErr through the state's result cell.
void RunSettingsDialog(InstanceState* state);
