// What filterhost knows of image files without reading one: the formats
// and the samples each holds, the document a file gives, the header fields
// it uses. Both builds: filterhost.exe decides with these what filterhost-io
// is to read and write.
#pragma once

#include <cstdint>
#include <string>

#include "file_samples.h"
#include "host_image.h"

// The document mode in the image editor's terms, as a property list's enable
// expression names it: "RGBMode", "RGB48Mode", "RGB96Mode", "GrayScaleMode",
// "Gray16Mode" or "Gray32Mode".
const char* DocumentModeName(const HostImage& image);
bool IsRGBDocument(const HostImage& image);
bool HasAlphaPlane(const HostImage& image);

// An image file as read.
struct ImageFile {
  std::string path;
  std::string format;     // "ppm", "pam", "pfm", or OpenImageIO's name: "dpx", "openexr", ...
  SampleType type = sampleUint8;
  FileSamples samples;    // as the file holds them
  bool throughOpenImageIO = false;  // so its metadata can be carried to the output
  HeaderFields header;              // read through OpenImageIO only
  // What the file holds besides its colour planes, which the output carries
  // where its format can: further channels by name; every part of a file of
  // several, and the one read.
  std::vector<std::string> extraChannels;
  std::vector<FilePart> parts;
  int part = 0;
};

// The document a file gives by default: 8-bit files 8, 10 to 16-bit files
// 16, half and float files 32.
int32_t DocumentDepthFor(SampleType type);
// What a file named `path` can hold, by its extension. Cineon files are
// written by our own writer, 10-bit RGB only.
bool OutputHoldsType(const std::string& path, SampleType type, std::string* message);
bool OutputHoldsFloats(const std::string& path);
// Whether OUT's format has a compression to choose: not our own formats,
// nor Cineon files.
bool OutputTakesCompression(const std::string& path);
// What the colour samples of a written file now encode.
enum Transfer { transferKept, transferLog, transferLinear };

// The input's type where the format holds it (unless a float document was
// made from integer samples), else the format's natural type for the depth.
// Log codes (`transfer` transferLog) go to a DPX or Cineon file as 10-bit
// codes, unless the input is a DPX of integer codes, whose type is kept.
SampleType DefaultOutputType(const std::string& path, int32_t depth, const ImageFile* source,
                             Transfer transfer = transferKept);

// Alpha by each format's convention. Whether a file's colour planes are
// premultiplied by its alpha: OpenEXR's always, TIFF's unless its header
// says its alpha is unassociated; DPX, PNG and our own formats hold straight
// colour. False for a file without alpha.
bool StoresPremultipliedColour(const ImageFile& file);
// Whether a file named `path` holds premultiplied colour: OpenEXR files.
bool HoldsPremultipliedColour(const std::string& path);

// Whether `path` names one of our own formats (PPM, PGM, PNM, PAM, PFM),
// whose rows are written in any order.
bool IsOurFormat(const std::string& path);
// Whether every build writes files named like `path` (.exr, .dpx, .png, ...):
// any other extension is asked of the writers there are.
bool SurelyWritten(const std::string& path);

// A film or TV field of a DPX or Cineon header, under each format's name for
// it (OpenImageIO's, or "" where the format has none): carried from whichever
// the input has to whichever the output holds. OpenImageIO's EXR writer
// drops names of other formats, so EXR carries them under names of its own;
// a frame rate there is a rational, FramesPerSecond. Its TIFF writer keeps
// none: a TIFF holds them as text in its XMP packet, which its reader gives
// back under these names.
enum FilmFieldKind { filmText, filmWhole, filmReal };
struct FilmField {
  const char* key;     // "FrameRate"
  FilmFieldKind kind;  // as DPX and EXR hold it
  const char* dpx;
  const char* cineon;
  const char* exr;
  const char* tiff;
};
const std::vector<FilmField>& FilmFields();
// The field `key` under any of its names, the file's own format first.
const std::string* FindFilmField(const HeaderFields& fields, const char* key);
// The rational an EXR holds for a frame rate: 23.976 as 24000/1001, 25 as 25/1.
void FrameRateRational(double rate, int32_t* numerator, int32_t* denominator);

// The reference black and white codes of a DPX or Cineon file's header:
// DPX's reference low and high data codes of the image element, else the
// Cineon channel's minimum and maximum code. False with the reason when they
// are missing or unusable: not whole numbers, black 0, black at or above
// white, or white above 1023 (Cineon's 0..1023 is the code range, not
// reference points). An EXR made from such a file holds them too.
bool HeaderReferenceCodes(const ImageFile& file, int32_t* black, int32_t* white, std::string* why);

// What a file's header says its colour encodes: DPX's transfer, else the
// colour space OpenImageIO read from it (not OpenEXR's, which its reader
// says is linear of every file); transferKept when it says neither.
// `said` gets the field and its value, for a message.
Transfer HeaderTransfer(const ImageFile& file, std::string* said);

// The file extension of a name, in lower case, or "".
std::string ExtensionOf(const std::string& path);
