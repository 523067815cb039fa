// Small, defensive access to the host's records and tables. Each operation
// answers null, false or nothing when the host's table is missing or too old.
#pragma once

#include "host/host_interface.h"

// Rectangles of CurrentFilterRecord, through the 32-bit big-document fields
// when the host offers them, else through the 16-bit ones.
VRect ReadFilterRect();
VRect ReadOutRect();
void WriteOutRect(VRect rect);

bool HandleProcsUsable(const FilterRecord* record);
Handle NewHostHandle(const FilterRecord* record, int32_t size);
char* LockHostHandle(const FilterRecord* record, Handle handle);
void UnlockHostHandle(const FilterRecord* record, Handle handle);

bool DescriptorProcsAvailable(const PIDescriptorParameters* params);
// Closes the reader, then disposes of the host's descriptor and clears it.
void CloseScriptReader(const FilterRecord* record, PIReadDescriptor* reader);
// Disposes of the old descriptor, closes the writer into a new one and
// hands that to the host.
void CloseScriptWriter(const FilterRecord* record, PIWriteDescriptor* writer);
bool PlaybackShowsDialog(const PIDescriptorParameters* params);

ModuleHandle LookUpModuleInstance(SPPluginRef plugInRef);
// At unload: gives back the module-access suite if it was acquired.
void ReleaseModuleAccessSuite();
