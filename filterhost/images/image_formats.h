// What filterhost knows of image files without reading one: the formats
// and the samples each holds, the document a file gives, the header fields
// it uses. Both builds: filterhost.exe decides with these what filterhost-io
// is to read and write.
#pragma once

#include <cstdint>
#include <string>

#include "file_samples.h"
#include "host_image.h"
#include "netpbm_codec.h"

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

// Who writes a format's files.
enum FormatWriter { writerOurs, writerCineon, writerOpenImageIO };

// What --compression does for a format, where its help says so.
struct FormatCompression {
  const char* label = "";  // the format as the help names it: "EXR"
  const char* names = "";  // the writer's names worth knowing
  // What an output from another format gets, and why; "": the writer's default.
  const char* fromOther = "";
  const char* why = "";
};

// A format as filterhost knows it before reading a file, by its extension:
// the writer's checks, the choice of codec, the default compression and
// --compression's help all come from here. An extension not listed is
// OpenImageIO's, at 8 or 16 bits.
struct ImageFormat {
  const char* extensions;         // " tif tiff ", each between spaces
  const char* name;               // as ImageFile::format names it: OpenImageIO's, or ours
  std::vector<SampleType> types;  // the natural type for a depth is the first that fits it
  bool built;                     // written by every build: no library beside OpenImageIO's own
  FormatWriter writer;
  FormatCompression compression;
  ImageCodec codec = codecNetpbm;  // writerOurs's
};
const std::vector<ImageFormat>& ImageFormats();
// The format of a file named `path`; null for an extension not listed.
const ImageFormat* FormatOf(const std::string& path);
// OpenImageIO for an extension not listed.
FormatWriter WriterOf(const std::string& path);
// The compression an output of OpenImageIO's format `name` (its writer's
// format_name) gets from a source of another format; "": the writer's default.
const char* DefaultCompression(const std::string& name);

// The document a file gives by default: 8-bit files 8, 10 to 16-bit files
// 16, half and float files 32.
int32_t DocumentDepthFor(SampleType type);
// What a file named `path` can hold, by its extension. Cineon files are
// written by our own writer, 10-bit RGB only.
bool OutputHoldsType(const std::string& path, SampleType type, std::string* message);
bool OutputHoldsFloats(const std::string& path);
// Whether OUT's format has a compression to choose: OpenImageIO's formats,
// not ours nor Cineon files.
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
// back under these names. Code asks for a field by its key, one row each.
enum FilmKey {
  filmInputDevice,
  filmInputDeviceModelNumber,
  filmInputDeviceSerialNumber,
  filmEdgeCode,
  filmFormat,
  filmFramePosition,
  filmSequenceLength,
  filmHeldCount,
  filmFrameRate,
  filmShutterAngle,
  filmFrameId,
  filmSlateInfo,
  filmLowData,
  filmHighData,
  kFilmKeys
};
enum FilmFieldKind { filmText, filmWhole, filmReal };
struct FilmField {
  FilmKey id;
  const char* key;     // "FrameRate"
  FilmFieldKind kind;  // as DPX and EXR hold it
  const char* dpx;
  const char* cineon;
  const char* exr;
  const char* tiff;
  const char* words;  // as the README lists it: "frame rate"; rows of one thing say it once
};
// In FilmKey order.
const std::vector<FilmField>& FilmFields();
// The field under any of its names, the file's own format first.
const std::string* FindFilmField(const HeaderFields& fields, FilmKey key);

// Header fields filterhost reads besides the film fields: the description
// a Cineon output takes, what the samples encode and the alpha's kind.
constexpr const char kDescriptionField[] = "ImageDescription";
constexpr const char kDpxTransferField[] = "dpx:Transfer";
constexpr const char kColourSpaceField[] = "oiio:ColorSpace";
constexpr const char kUnassociatedAlphaField[] = "oiio:UnassociatedAlpha";
// Every field an ImageFile's header holds: those, and each film field under
// every name it has (reference codes for --settings-from-header, origination
// and film information for a Cineon output).
const std::vector<std::string>& HeaderFieldNames();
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
