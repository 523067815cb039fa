/*
 * Declares the unmangled entry point that receives the host's selectors.
 */
#pragma once

#include "host/host_interface.h"

extern "C" void PluginMain(int16_t selector, void* record, intptr_t* data, int16_t* result);
