// Small, defensive access to the host's records and tables. Each operation
// answers null, false or nothing when the host's table is missing or too old.
#pragma once

#include "host/host_interface.h"

// The record's rectangles, through the 32-bit big-document fields when the
// host offers them, else through the 16-bit ones.
VRect ReadFilterRect(const FilterRecord* record);
VRect ReadOutRect(const FilterRecord* record);
void WriteOutRect(FilterRecord* record, VRect rect);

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

// The module's instance as the host's module-access suite reports it; `known`
// (the loader's answer) when the host cannot say. A found instance replaces
// *known.
ModuleHandle LookUpModuleInstance(SPBasicSuite* basic, SPPluginRef plugInRef, ModuleHandle* known);
// At unload: gives back the module-access suite if it was acquired.
void ReleaseModuleAccessSuite(SPBasicSuite* basic);
