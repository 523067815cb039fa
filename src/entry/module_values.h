// Values the module keeps for as long as it is loaded. Plain memory, null at
// load; the host calls in one call at a time, so nothing is locked.
#pragma once

#include "host/host_interface.h"

extern FilterRecord* CurrentFilterRecord;
extern SPBasicSuite* CurrentBasicSuite;
extern ModuleHandle ModuleInstance;  // holds the dialog template
extern ModuleHandle LoadedInstance;  // as the loader reported it
