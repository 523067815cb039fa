/*
 * Gives each filter call its instance state. The first call allocates and initialises it and puts
 * its address in the host's data slot; later calls find it there and refresh only the per-call
 * pointers. Initialisation also leaves the defaults in the host's parameters handle when that is
 * still null.
 */
#include "entry/instance_state.h"

#include <cstring>

#include "host/host_access.h"

void InitInstanceState(InstanceState* state) {
  state->dialogRequested = 0;
  state->logToLinear = kDefaultLogToLinear;
  state->blackPoint = kDefaultBlackPoint;
  state->whitePoint = kDefaultWhitePoint;
  state->gamma = kDefaultGamma;
  // Comes last because it copies the settings assigned above into the host's block.
  StoreParameterBlock(state);
}

void StoreParameterBlock(InstanceState* state) {
  FilterRecord* record = state->hostRecord;
  if (record->parameters != nullptr) return;
  record->parameters = NewHostHandle(record, sizeof(ParameterBlock));
  if (record->parameters == nullptr) {
    *state->resultCell = memFullErr;
    return;
  }
  char* block = LockHostHandle(record, record->parameters);
  if (block == nullptr) return;
  // Field by field, so the gap bytes keep whatever the host's handle held.
  const uint32_t signature = kParameterSignature;
  std::memcpy(block + offsetof(ParameterBlock, signature), &signature, sizeof signature);
  std::memcpy(block + offsetof(ParameterBlock, logToLinear), &state->logToLinear, 1);
  std::memcpy(block + offsetof(ParameterBlock, blackPoint), &state->blackPoint, 2);
  std::memcpy(block + offsetof(ParameterBlock, whitePoint), &state->whitePoint, 2);
  std::memcpy(block + offsetof(ParameterBlock, gamma), &state->gamma, 4);
  UnlockHostHandle(record, record->parameters);
}

InstanceState* ObtainStateBlock(int16_t* result, FilterRecord* record, size_t size,
                                intptr_t* data, StateInitialiser initialiser) {
  if (*data != 0) {
    InstanceState* state = reinterpret_cast<InstanceState*>(*data);
    state->resultCell = result;
    *result = noErr;
    state->hostRecord = record;
    return state;
  }
  InstanceState* state = static_cast<InstanceState*>(AllocateStateMemory(size));
  // The data slot stays 0 here, so the next call tries the allocation again.
  if (state == nullptr) return nullptr;
  state->resultCell = result;
  *result = noErr;
  state->hostRecord = record;
  // Runs after *result is set to noErr, so a memFullErr stored by the initialiser survives.
  initialiser(state);
  *data = reinterpret_cast<intptr_t>(state);
  return state;
}
