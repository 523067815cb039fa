#include "convert/tile_pass.h"

#include "convert/convert_tile.h"
#include "convert/image_limits.h"
#include "host/host_access.h"
#include "settings/script_settings.h"
#include "settings/settings_dialog.h"

namespace {

// Converts the filter area tile by tile in the host's output buffer. The host
// copies the source pixels into each requested output area (the property
// list asks it to), so no input area is ever requested.
void ConvertFilterArea(InstanceState* state) {
  FilterRecord* record = state->hostRecord;
  int16_t* result = state->resultCell;
  const int32_t tileHeight = record->outTileHeight;
  const int32_t tileWidth = record->outTileWidth;
  // A negative size would give negative tile counts: a pass that converts
  // nothing yet reports success.
  if (tileHeight < 1 || tileWidth < 1 || record->advanceState == nullptr) {
    *result = filterBadParameters;
    return;
  }
  const VRect area = ReadFilterRect(record);
  // An inverted area is what a document wider or taller than 32,767 pixels
  // looks like through the 16-bit fields: converting nothing and reporting
  // success would lose the user's conversion silently. An area beyond the
  // size the property list declares would run the row loop (and progress)
  // billions of times over a zero-width area.
  const int64_t height = int64_t{area.bottom} - area.top;
  const int64_t width = int64_t{area.right} - area.left;
  if (height < 0 || width < 0 || height > kMaxImageExtent || width > kMaxImageExtent) {
    *result = filterBadParameters;
    return;
  }
  // 64-bit counts and indices: a document may need more than 65,535 rows or
  // columns of tiles, and a hostile rectangle must not overflow.
  const int64_t rows = (int64_t{area.bottom} - area.top + tileHeight - 1) / tileHeight;
  const int64_t columns = (int64_t{area.right} - area.left + tileWidth - 1) / tileWidth;
  record->outLoPlane = 0;
  record->outHiPlane = 2;
  int64_t rowsDone = 0;
  PassResults* known = record->depth == 16 ? NewPassResults() : nullptr;

  for (int64_t i = 0; i < rows; ++i) {
    if (*result != noErr) break;
    for (int64_t j = 0; j < columns; ++j) {
      if (*result != noErr) break;
      const int64_t top = area.top + i * tileHeight;
      const int64_t left = area.left + j * tileWidth;
      const VRect tile{static_cast<int32_t>(top), static_cast<int32_t>(left),
                       static_cast<int32_t>(top + tileHeight < area.bottom ? top + tileHeight : area.bottom),
                       static_cast<int32_t>(left + tileWidth < area.right ? left + tileWidth : area.right)};
      WriteOutRect(record, tile);
      *result = record->advanceState();
      if (*result == noErr && record->outData != nullptr)
        ConvertTile(state, record->outData, ReadOutRect(record), record->outRowBytes, known);
    }
    ++rowsDone;
    if (record->progressProc != nullptr)
      record->progressProc(static_cast<int32_t>(rowsDone), static_cast<int32_t>(rows));
    if (record->abortProc != nullptr && record->abortProc()) *result = userCanceledErr;
  }
  FreePassResults(known);
}

}  // namespace

void RunStartPass(InstanceState* state) {
  int16_t* result = state->resultCell;
  const Boolean wantDialog = ReadScriptSettings(state);
  if (wantDialog || state->dialogRequested) {
    RunSettingsDialog(state);
    state->dialogRequested = 0;
    if (*result == noErr) StoreParameterBlock(state);
  }
  if (*result == noErr) ConvertFilterArea(state);
  WriteOutRect(state->hostRecord, VRect{0, 0, 0, 0});
  WriteScriptSettings(state);
}
