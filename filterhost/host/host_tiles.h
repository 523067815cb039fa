// Tile delivery as the image editor does it: advanceState commits the last
// output area into the document, then copies the newly requested area of the
// document into a fresh output buffer. Rows are padded and the buffer is
// fenced by guard bytes, so any write outside the requested tile shows.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "host/host_interface.h"
#include "host_image.h"

constexpr uint8_t kGuardByte = 0xAA;
constexpr int32_t kGuardBytes = 64;
constexpr int32_t kRowPadding = 12;  // bytes after each row's samples

struct TileFaults {
  int32_t failAdvanceAt = -1;  // index of the advanceState call that fails; -1 none
  OSErr advanceError = -1;
  int32_t cancelAtAbortCall = -1;  // index of the abortProc call that answers cancel
  volatile bool cancelRequested = false;  // answers cancel from now on (Ctrl-C)
};

struct TileLog {
  std::vector<VRect> requested;                    // every area asked for, in order
  std::vector<std::pair<int32_t, int32_t>> progress;
  int32_t advanceCalls = 0;
  int32_t abortCalls = 0;
  int32_t guardViolations = 0;    // buffers whose guard or padding bytes changed
  int32_t badRequests = 0;        // areas outside the document or bad planes
};

struct TileDelivery {
  std::vector<uint8_t> buffer;
  VRect area{0, 0, 0, 0};  // the area the buffer holds, empty when none
  int16_t loPlane = 0;
  int16_t hiPlane = 0;
  int32_t rowBytes = 0;
  TileFaults faults;
  TileLog log;
  void (*onProgress)(int32_t done, int32_t total) = nullptr;  // e.g. a progress bar
  bool (*cancelCheck)() = nullptr;  // e.g. whether the user pressed Ctrl-C
  FilterRecord* record = nullptr;  // whose outRect is delivered into outData
  HostImage* image = nullptr;      // the document the areas come from
};

// Puts advanceState, progressProc and abortProc into the record; the record
// and the image must stay where they are while the plug-in runs.
void InitTileDelivery(TileDelivery* tiles, FilterRecord* record, HostImage* image);
// The delivery whose procedures answer the plug-in's calls.
void ActivateTiles(TileDelivery* tiles);
// Writes the current output buffer back into the document, as the host does
// when a phase returns and before it delivers the next area.
void CommitOutput(TileDelivery* tiles);
