#include "host_tiles.h"

#include <cstring>

namespace {

TileDelivery* Active = nullptr;

bool UsesBigDocument(const FilterRecord& r) {
  return r.bigDocumentData != nullptr && r.bigDocumentData->PluginUsing32BitCoordinates != 0;
}

VRect RequestedArea(const FilterRecord& r) {
  if (UsesBigDocument(r)) return r.bigDocumentData->outRect32;
  return VRect{r.outRect.top, r.outRect.left, r.outRect.bottom, r.outRect.right};
}

bool IsEmpty(const VRect& r) { return r.bottom <= r.top || r.right <= r.left; }

size_t DocumentOffset(const HostImage& image, int32_t row, int32_t column) {
  return (static_cast<size_t>(row) * image.width + column) * image.planes *
         BytesPerSample(image.depth);
}

bool GuardsIntact(const TileDelivery& t, int32_t sampleBytes) {
  const uint8_t* b = t.buffer.data();
  for (int32_t i = 0; i < kGuardBytes; ++i)
    if (b[i] != kGuardByte || b[t.buffer.size() - 1 - i] != kGuardByte) return false;
  int32_t rows = t.area.bottom - t.area.top;
  int32_t used = (t.area.right - t.area.left) * sampleBytes;
  for (int32_t row = 0; row < rows; ++row) {
    const uint8_t* pad = b + kGuardBytes + static_cast<size_t>(row) * t.rowBytes + used;
    for (int32_t i = 0; i < t.rowBytes - used; ++i)
      if (pad[i] != kGuardByte) return false;
  }
  return true;
}

// Copies between the document and the buffer, one pixel's requested planes
// at a time; toDocument chooses the direction.
void CopyArea(TileDelivery* tiles, bool toDocument) {
  TileDelivery& t = *tiles;
  HostImage& image = *t.image;
  int32_t bps = BytesPerSample(image.depth);
  int32_t planes = t.hiPlane - t.loPlane + 1;
  for (int32_t row = t.area.top; row < t.area.bottom; ++row) {
    uint8_t* line = t.buffer.data() + kGuardBytes + static_cast<size_t>(row - t.area.top) * t.rowBytes;
    uint8_t* first = SamplesOf(image) + DocumentOffset(image, row, t.area.left) + t.loPlane * bps;
    if (planes == image.planes) {
      // Every plane requested: the row is one run of bytes in both places.
      size_t bytes = static_cast<size_t>(t.area.right - t.area.left) * planes * bps;
      if (toDocument)
        std::memcpy(first, line, bytes);
      else
        std::memcpy(line, first, bytes);
      continue;
    }
    for (int32_t column = t.area.left; column < t.area.right; ++column) {
      uint8_t* pixel = first + static_cast<size_t>(column - t.area.left) * image.planes * bps;
      uint8_t* cell = line + static_cast<size_t>(column - t.area.left) * planes * bps;
      if (toDocument)
        std::memcpy(pixel, cell, static_cast<size_t>(planes) * bps);
      else
        std::memcpy(cell, pixel, static_cast<size_t>(planes) * bps);
    }
  }
}

void ClearDelivery(TileDelivery* t) {
  t->buffer.clear();
  t->area = VRect{0, 0, 0, 0};
  t->record->outData = nullptr;
  t->record->outRowBytes = 0;
}

OSErr AdvanceState() {
  TileDelivery& t = *Active;
  int32_t call = t.log.advanceCalls++;
  CommitOutput(&t);
  if (call == t.faults.failAdvanceAt) return t.faults.advanceError;

  const FilterRecord& r = *t.record;
  VRect area = RequestedArea(r);
  t.log.requested.push_back(area);
  if (IsEmpty(area)) return noErr;
  const HostImage& image = *t.image;
  if (area.top < 0 || area.left < 0 || area.bottom > image.height || area.right > image.width ||
      r.outLoPlane < 0 || r.outHiPlane < r.outLoPlane || r.outHiPlane >= image.planes) {
    t.log.badRequests++;
    return filterBadParameters;
  }

  int32_t sampleBytes = (r.outHiPlane - r.outLoPlane + 1) * BytesPerSample(image.depth);
  t.area = area;
  t.loPlane = r.outLoPlane;
  t.hiPlane = r.outHiPlane;
  t.rowBytes = (area.right - area.left) * sampleBytes + kRowPadding;
  size_t rows = static_cast<size_t>(area.bottom - area.top);
  t.buffer.assign(2 * kGuardBytes + rows * t.rowBytes, kGuardByte);
  CopyArea(&t, false);
  t.record->outData = t.buffer.data() + kGuardBytes;
  t.record->outRowBytes = t.rowBytes;
  return noErr;
}

void Progress(int32_t done, int32_t total) {
  TileDelivery& t = *Active;
  t.log.progress.emplace_back(done, total);
  if (t.onProgress != nullptr) t.onProgress(done, total);
}

Boolean TestAbort() {
  TileDelivery& t = *Active;
  int32_t call = t.log.abortCalls++;
  return t.faults.cancelRequested || call == t.faults.cancelAtAbortCall ||
         (t.cancelCheck != nullptr && t.cancelCheck());
}

}  // namespace

void InitTileDelivery(TileDelivery* tiles, FilterRecord* record, HostImage* image) {
  *tiles = TileDelivery();
  tiles->record = record;
  tiles->image = image;
  record->advanceState = AdvanceState;
  record->progressProc = Progress;
  record->abortProc = TestAbort;
}

void ActivateTiles(TileDelivery* tiles) { Active = tiles; }

void CommitOutput(TileDelivery* tiles) {
  TileDelivery& t = *tiles;
  if (t.buffer.empty()) return;
  int32_t sampleBytes = (t.hiPlane - t.loPlane + 1) * BytesPerSample(t.image->depth);
  if (!GuardsIntact(t, sampleBytes)) t.log.guardViolations++;
  CopyArea(&t, true);
  ClearDelivery(&t);
}
