/*
 * Takes instance-state memory from malloc: uninitialised, and null on failure.
 */
#include <cstdlib>

#include "entry/instance_state.h"

void* AllocateStateMemory(size_t size) { return std::malloc(size); }
