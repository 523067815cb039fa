// The record kept in the host's data slot from one call to the next, and the
// small block left in the host's parameters handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_interface.h"

struct InstanceState {
  int16_t* resultCell;       // the current call's result; valid during that call only
  FilterRecord* hostRecord;  // the current call's record; likewise
  uint8_t dialogRequested;   // 0 or 1
  uint8_t logToLinear;       // 0 or 1: 1 is log2lin
  uint16_t blackPoint;       // 10-bit code value that becomes linear 0.0
  uint16_t whitePoint;       // 10-bit code value that becomes linear 1.0
  float gamma;
};

constexpr uint32_t kParameterSignature = FourCharCode("log2");

struct ParameterBlock {
  uint32_t signature;
  uint8_t logToLinear;
  uint8_t gap1;
  uint16_t blackPoint;
  uint16_t whitePoint;
  uint16_t gap2;
  float gamma;
};
static_assert(sizeof(ParameterBlock) == 16, "the host keeps exactly 16 bytes");
static_assert(offsetof(ParameterBlock, blackPoint) == 6 && offsetof(ParameterBlock, gamma) == 12,
              "field offsets are part of what the host keeps");

constexpr uint8_t kDefaultLogToLinear = 1;
constexpr uint16_t kDefaultBlackPoint = 95;
constexpr uint16_t kDefaultWhitePoint = 685;
constexpr float kDefaultGamma = 1.0f;

void InitInstanceState(InstanceState* state);
void StoreParameterBlock(InstanceState* state);

typedef void (*StateInitialiser)(InstanceState* state);
InstanceState* ObtainStateBlock(int16_t* result, FilterRecord* record, size_t size,
                                intptr_t* data, StateInitialiser initialiser);

// Where a new InstanceState's memory comes from; a seam for the tests, which
// link their own.
void* AllocateStateMemory(size_t size);
