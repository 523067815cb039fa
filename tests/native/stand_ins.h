// What the native build links in place of the Win32 pieces and of the state
// allocator, so the tests can watch and steer them.
#pragma once

#include "host/host_interface.h"

struct StandInLog {
  int aboutBoxes = 0;
  const AboutRecord* lastAbout = nullptr;
  int stateAllocations = 0;
  int failNextAllocations = 0;  // that many allocations answer null
};

extern StandInLog StandIns;
