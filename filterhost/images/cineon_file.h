// Kodak Cineon files, written here: OpenImageIO reads them but has no
// writer. 10-bit RGB codes, three to a big-endian 32-bit word, left to right
// and top to bottom, with the headers a film recorder or grading system reads.
#pragma once

#include <ctime>
#include <string>

#include "file_samples.h"

struct CineonOrigin {
  std::string fileName;    // the file's own name, without folders
  std::string sourceName;  // the image it was made from, without folders; may be empty
  std::time_t created = 0;
  HeaderFields input;      // origination and film information carried over where present
};

// `samples`: RGB at maxval 1023. Any other layout is refused with the reason.
bool EncodeCineon(const FileSamples& samples, const CineonOrigin& origin, std::string* bytes, std::string* message);
