// Image files read into the host's document: netpbm and PFM files by our
// own codecs, any other through OpenImageIO, whole or a band of rows at a
// time. The file's own samples stay beside the document it gives.
#pragma once

#include <cstdint>
#include <string>

#include "converters/openimageio.h"
#include "host_image.h"
#include "image_formats.h"

// Reads by content: netpbm and PFM files here, any other file through
// OpenImageIO. Cineon and DPX code values are kept as they are.
bool ReadImageFile(const std::string& path, ImageFile* file, std::string* message);
// The file's samples as a document of `depth` 8, 16 or 32. Integer files map
// as the editor maps them; floats clamp to 0..1 in an integer document.
bool MakeDocument(const ImageFile& file, int32_t depth, HostImage* image, std::string* message);
// Both at once, at the file's default depth.
bool ReadImageFile(const std::string& path, HostImage* image, std::string* message);

// The document the bytes of one of our own formats hold, at the file's
// default depth; EncodeImage (image_writer.h) makes such bytes.
bool DecodeImage(const std::string& bytes, HostImage* image, std::string* message);

// ReadImageFile a band of rows at a time, so that the top of a large image
// can be converted while the rest is read. Open reads the header: the
// file's facts, its samples sized but unset (our own formats are read whole
// at once); ReadRows reads on from the rows read so far to `bottom`.
class ImageRowReader {
 public:
  // `part` of a file of several (an EXR part, a TIFF page).
  bool Open(const std::string& path, std::string* message, int part = 0);
  bool ReadRows(int32_t bottom, std::string* message);
  int32_t RowsRead() const { return read_; }
  ImageFile& File() { return file_; }

 private:
  ImageFile file_;
  OpenImageIOReader converter_;
  int32_t read_ = 0;
};
