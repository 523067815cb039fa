#include "entry/module_values.h"

#include "host/host_access.h"

FilterRecord* CurrentFilterRecord = nullptr;
SPBasicSuite* CurrentBasicSuite = nullptr;
ModuleHandle ModuleInstance = nullptr;
ModuleHandle LoadedInstance = nullptr;

// Runs as the module unloads, while the host's basic suite is still alive.
__attribute__((destructor)) static void ReleaseSuitesAtUnload() {
  ReleaseModuleAccessSuite(CurrentBasicSuite);
}
