// What a DPX or Cineon header promises, checked against the file before
// anything is allocated for it. OpenImageIO reads past the end of such a
// file, or from inside its header, without a word, and hands back whatever
// memory held; a header that claims 12000 x 12000 pixels in 20 KB would
// have it allocate gigabytes of them.
#pragma once

#include <cstdint>
#include <string>

// The most of a file CheckFilmHeader looks at.
constexpr size_t kFilmHeaderBytes = 2048;

// True for any file that is not a DPX or Cineon file, and for one whose
// header holds together and whose pixels all lie within `fileSize` bytes.
// `head` is the file's first bytes, up to kFilmHeaderBytes. Else false,
// with the reason in one line: "truncated: ..." where pixels are missing,
// "not a valid DPX file: ..." (or Cineon) where a field makes no sense.
bool CheckFilmHeader(const std::string& head, uint64_t fileSize, std::string* message);

// OpenImageIO's reader of a 10-bit RGBA DPX, packed three samples to a
// 32-bit word, gives 0 for the alpha of a row's last pixel when the row's
// width leaves that sample alone in its word. Where those words lie, read
// with `head` (as above) from such a file: the byte of row 0's, the bytes
// from one row to the next, the words' byte order and the sample's shift.
struct LoneAlphas {
  uint64_t firstWord = 0;
  uint64_t rowBytes = 0;
  bool bigEndian = false;
  uint32_t shift = 22;
};
// False for any other file.
bool FindLoneAlphas(const std::string& head, LoneAlphas* where);
