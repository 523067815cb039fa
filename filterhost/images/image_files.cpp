/*
 * Passes thread limits and load requests on to the row threads and to the OpenImageIO loader.
 */
#include "image_files.h"

#include "row_ranges.h"

void LimitImageFileThreads(int threads) {
  LimitRowThreads(threads > 0 ? static_cast<unsigned>(threads) : 0);
  SetOpenImageIOThreads(threads);
}

bool LoadImageLibraries(std::string* message) { return LoadOpenImageIO(message); }

bool MapImageLibraries(std::string* message) { return MapOpenImageIO(message); }
