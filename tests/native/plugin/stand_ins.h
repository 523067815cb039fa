// What the native build links in place of the Win32 pieces and of the state
// allocator, so the tests can watch and steer them.
#pragma once

#include "entry/instance_state.h"
#include "host/host_interface.h"

// How the stand-in settings dialog ends: OK with the settings it was shown
// (the default), OK with the settings given here, or cancel.
struct DialogScript {
  bool cancel = false;
  bool edit = false;
  uint8_t logToLinear = 1;
  uint16_t blackPoint = 95;
  uint16_t whitePoint = 685;
  float gamma = 1.0f;
};

struct StandInLog {
  int aboutBoxes = 0;
  const AboutRecord* lastAbout = nullptr;
  int stateAllocations = 0;
  int failNextAllocations = 0;  // that many allocations answer null
  DialogScript dialog;
  int dialogs = 0;
  InstanceState shownByDialog{};  // the state as the last dialog found it
};

extern StandInLog StandIns;
