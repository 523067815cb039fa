// The calls of openimageio.h as the module filterhost-io-oiio.so makes
// them, through OpenImageIO's C++ API; openimageio_loader.cpp opens it.
#include "openimageio.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "exr_chunks.h"
#include "failure.h"
#include "film_headers.h"
#include "image_formats.h"
#include "row_ranges.h"

using OIIO::ImageInput;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

struct OpenImageIOInput {
  std::unique_ptr<ImageInput> file;
  std::string path;
  ImageSpec config, layout;
  int part = 0;    // the subimage read
  int planes = 0;  // the colour planes read, at the start of the channels
  // Files whose rows lie at known places (DPX, Cineon) are read by several
  // threads at once, each through a reader of its own, kept for the next band.
  bool rowsAnywhere = false;
  std::mutex spareLock;
  std::vector<std::unique_ptr<ImageInput>> spare;
  uint32_t maxval = 0;  // of the codes; 0 for floats
  int32_t next = 0;     // the row the next band starts at
  bool loneAlphas = false;  // a DPX whose rows' last alpha is read here
  LoneAlphas lone;
};

// A part of an output: written from rows, or copied from the source.
struct OutputPart {
  ImageSpec layout;
  bool fromRows = false;
  int32_t planes = 0;  // the colour planes of the rows, before any further channel
  uint32_t maxval = 0;
};

struct OpenImageIOOutput {
  std::unique_ptr<ImageOutput> file;
  std::string format, out, compression;
  std::vector<OutputPart> parts;  // in the file's order, the source's when carried
  int current = -1;               // the part being written
  int32_t next = 0;               // its next row
  bool open = false;
  // The source, for the further channels read a band at a time beside the
  // rows written, and for the parts copied as they are.
  std::unique_ptr<ImageInput> source;
  ExrChunkWriter chunks;  // an EXR written through OpenEXR's core instead of `file`
};

void OpenImageIOInputCloser::operator()(OpenImageIOInput* input) const {
  if (input->file) input->file->close();
  delete input;
}

void OpenImageIOOutputCloser::operator()(OpenImageIOOutput* output) const {
  if (output->open) output->file->close();
  delete output;
}

namespace {

// What OpenImageIO says when an allocation failed under it: the cause a
// user can do something about, said as such.
bool SaysNoMemory(const std::string& why) {
  for (const char* words : {"bad_alloc", "out of memory", "Out of memory", "Cannot allocate memory"})
    if (why.find(words) != std::string::npos) return true;
  return false;
}

bool CannotRead(std::string* message, const std::string& why) {
  return Fail(message, SaysNoMemory(why) ? "not enough memory to read it" : "OpenImageIO could not read it: " + why);
}
bool CannotWrite(std::string* message, const std::string& why) {
  return Fail(message, SaysNoMemory(why) ? "not enough memory to write it" : "OpenImageIO could not write it: " + why);
}

// OpenImageIO's messages may run to several lines; ours are one.
std::string OneLine(const std::string& text, const char* otherwise) {
  std::string line;
  bool space = false;
  for (unsigned char c : text) {
    if (std::isspace(c)) {
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += static_cast<char>(c);
  }
  return line.empty() ? otherwise : PrintableText(line, 200);
}

std::string GlobalError(const char* otherwise) { return OneLine(OIIO::geterror(), otherwise); }

// A field's value as text; per-channel values (Cineon's codes) the first
// channel's.
std::string FieldText(const OIIO::ParamValue& value) {
  const TypeDesc type = value.type();
  char text[64];
  if (type.basetype == TypeDesc::STRING) return value.get_string_indexed(0);
  if (type.vecsemantics == TypeDesc::RATIONAL && type.basetype == TypeDesc::INT && type.aggregate == TypeDesc::VEC2) {
    const int32_t* r = static_cast<const int32_t*>(value.data());
    if (r[1] == 0) return "";
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(r[0]) / r[1]);
    return text;
  }
  if (type.basetype == TypeDesc::FLOAT || type.basetype == TypeDesc::DOUBLE || type.basetype == TypeDesc::HALF) {
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value.get_float_indexed(0)));
    return text;
  }
  if (type.is_unknown() || type.basetype == TypeDesc::PTR) return "";
  std::snprintf(text, sizeof text, "%d", value.get_int_indexed(0));
  return text;
}

std::string ChannelList(const ImageSpec& layout, int begin, int end) {
  std::string names;
  for (int c = begin; c < end; ++c) names += (names.empty() ? "" : ", ") + layout.channelnames[c];
  return names;
}

// The colour planes at the file's start: grey or RGB, with or without
// alpha after them, any further channel carried beside them. OpenImageIO
// puts R, G, B and A first.
bool ColourPlanes(const ImageSpec& layout, int* planes, std::string* message) {
  const int n = layout.nchannels, alpha = layout.alpha_channel;
  const std::vector<std::string>& names = layout.channelnames;
  if (((n == 1 || n == 3) && alpha < 0) || ((n == 2 || n == 4) && alpha == n - 1)) {
    *planes = n;
    return true;
  }
  auto named = [&](int c, const char* name) { return c < n && c < static_cast<int>(names.size()) && names[c] == name; };
  if (named(0, "R") && named(1, "G") && named(2, "B")) {
    *planes = alpha == 3 ? 4 : 3;
    return true;
  }
  if (named(0, "Y")) {
    *planes = alpha == 1 ? 2 : 1;
    return true;
  }
  return Fail(message, "its " + std::to_string(n) + " channels (" + ChannelList(layout, 0, n) +
                           ") do not start with grey or RGB, with or without alpha");
}

bool HoldsColour(const ImageSpec& layout) {
  int planes = 0;
  std::string ignored;
  return ColourPlanes(layout, &planes, &ignored) && planes >= 3;
}

// A part's name as a user would give it: its own, else its number.
std::string PartName(const ImageSpec& layout, int part) {
  const std::string name = layout.get_string_attribute("name");
  return name.empty() ? std::to_string(part) : PrintableText(name, 40);
}

// Attributes that describe how a file is laid out, not the picture: the
// writer sets them from what it writes.
bool IsLayoutAttribute(const std::string& name) {
  static const std::set<std::string> names = {"oiio:BitsPerSample", "oiio:ColorSpace", "oiio:subimages",
                                              "openexr:chunkCount", "tiff:RowsPerStrip", "tiff:PlanarConfiguration",
                                              "planarconfig", "dpx:ImageDescriptor"};
  return names.count(name) != 0;
}

std::string BaseCompression(const std::string& name) {
  std::string base = name.substr(0, name.find(':'));
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return base;
}

// A reader of the file, open, with its header in `layout`; null with the reason.
std::unique_ptr<ImageInput> OpenReader(const std::string& path, const ImageSpec& config, ImageSpec* layout,
                                       std::string* message) {
  std::unique_ptr<ImageInput> file = ImageInput::create(path);
  if (!file) {
    *message = GlobalError("OpenImageIO cannot read it");
    return nullptr;
  }
  if (!file->open(path, *layout, config)) {
    *message = OneLine(file->geterror(), "OpenImageIO cannot read it");
    return nullptr;
  }
  // What opening left said is not about the pixels, which are read later.
  file->geterror();
  return file;
}

// A read that answered success may still have met the file's end or a
// broken strip (TIFF, JPEG): what the reader said then, else "".
std::string ReadError(ImageInput* file) {
  if (!file->has_error()) return std::string();
  // The first of what may be one error a strip.
  const std::string said = file->geterror();
  return OneLine(said.substr(0, said.find('\n')), "its reader met an error");
}

// OpenImageIO widens 10 and 12-bit codes to 16 bits by bit replication; the
// nearest code undoes that exactly, and the nearest 16-bit value of a code
// is what it widens to.
std::vector<uint16_t> NarrowingTable(uint32_t maxval) {
  std::vector<uint16_t> table(65536);
  for (uint32_t v = 0; v < 65536; ++v) table[v] = static_cast<uint16_t>((v * maxval + 32767) / 65535);
  return table;
}

uint16_t WidenCode(uint32_t code, uint32_t maxval) {
  code = std::min(code, maxval);
  return static_cast<uint16_t>((code * 65535 + maxval / 2) / maxval);
}

// A whole number or a real as text, all of it.
bool ParseFieldNumber(const std::string& text, double* number) {
  char* end = nullptr;
  *number = std::strtod(text.c_str(), &end);
  return !text.empty() && end != nullptr && *end == '\0' && std::isfinite(*number);
}

// The source's film and TV fields under the output format's names for
// them: a frame rate as the rational EXR holds or the float DPX holds, and
// in a TIFF every field as text.
void CarryFilmFields(const ImageSpec& source, const std::string& format, ImageSpec* layout) {
  for (const FilmField& f : FilmFields()) {
    const char* target = format == "dpx"       ? f.dpx
                         : format == "openexr" ? f.exr
                         : format == "tiff"    ? f.tiff
                                               : "";
    if (*target == '\0') continue;
    const OIIO::ParamValue* value = nullptr;
    for (const char* name : {f.dpx, f.cineon, f.exr, f.tiff})
      if (value == nullptr && *name != '\0') value = source.find_attribute(name);
    if (value == nullptr) continue;
    const std::string text = FieldText(*value);
    if (format == "tiff") {
      if (!text.empty() && value->name() != target) layout->attribute(target, text);
      continue;
    }
    const TypeDesc type = value->type();
    const bool rational = type.vecsemantics == TypeDesc::RATIONAL && type.aggregate == TypeDesc::VEC2;
    // A TIFF's numbers come back as text.
    double number = 0;
    const bool parsed = type.basetype == TypeDesc::STRING && f.kind != filmText && ParseFieldNumber(text, &number);
    if (value->name() == target && !parsed) continue;
    if (f.id == filmFrameRate) {
      const double rate = std::strtod(text.c_str(), nullptr);
      if (!(rate > 0)) continue;
      if (format == "openexr") {
        int32_t r[2];
        FrameRateRational(rate, &r[0], &r[1]);
        layout->attribute(target, OIIO::TypeRational, r);
      } else {
        layout->attribute(target, static_cast<float>(rate));
      }
    } else if (parsed && f.kind == filmWhole) {
      if (number >= 0 && number <= UINT32_MAX && number == std::floor(number)) {
        const unsigned whole = static_cast<unsigned>(number);
        layout->attribute(target, OIIO::TypeUInt, &whole);
      }
    } else if (parsed) {
      layout->attribute(target, static_cast<float>(number));
    } else if (!rational) {
      layout->attribute(target, type, value->data());
    }
  }
}

// XML text of a field, printable ASCII: a header's bytes may be anything.
std::string XmlText(const std::string& value) {
  std::string text;
  for (unsigned char c : value) {
    if (c == '&') text += "&amp;";
    else if (c == '<') text += "&lt;";
    else if (c == '>') text += "&gt;";
    else text += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  return text;
}

// libtiff's first message, for ours, not printed.
int KeepTiffMessage(TIFF*, void* said, const char*, const char* format, va_list arguments) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, arguments);
  if (static_cast<std::string*>(said)->empty()) *static_cast<std::string*>(said) = text;
  return 1;
}

const char kFilmNamespace[] = "urn:x-pellandre:film:1.0";

TIFF* OpenTiff(const std::string& path, const char* mode, std::string* said) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepTiffMessage, said);
  TIFFOpenOptionsSetWarningHandlerExtR(options, KeepTiffMessage, said);
  TIFF* file = TIFFOpenExt(path.c_str(), mode, options);
  TIFFOpenOptionsFree(options);
  return file;
}

// OpenImageIO's TIFF writer keeps no film field: they go into the file's
// XMP packet, in a namespace of their own, where its reader finds them.
bool WriteTiffFilmFields(const std::string& path, const ImageSpec& layout, std::string* message) {
  std::string fields;
  for (const FilmField& f : FilmFields()) {
    const OIIO::ParamValue* value = layout.find_attribute(f.tiff);
    const std::string text = value != nullptr ? FieldText(*value) : std::string();
    const std::string name = std::string(f.tiff).substr(5);
    if (!text.empty()) fields += "<film:" + name + ">" + XmlText(text) + "</film:" + name + ">";
  }
  if (fields.empty()) return true;
  const std::string packet =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:film=\"" + std::string(kFilmNamespace) + "\">" +
      fields + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  std::string said;
  TIFF* file = OpenTiff(path, "r+", &said);
  bool ok = file != nullptr && TIFFSetField(file, TIFFTAG_XMLPACKET, static_cast<uint32_t>(packet.size()), packet.data()) == 1 &&
            TIFFRewriteDirectory(file) == 1;
  if (file != nullptr) TIFFClose(file);
  return ok || CannotWrite(message, "cannot write its film fields: " + (said.empty() ? std::string("libtiff failed") : said));
}

// The film fields of a TIFF's XMP packet, as the text they were written as:
// OpenImageIO's reader takes "0119031234567890" for a number.
void ReadTiffFilmFields(const std::string& path, ImageSpec* layout) {
  std::string said;
  TIFF* file = OpenTiff(path, "r", &said);
  if (file == nullptr) return;
  uint32_t size = 0;
  const char* data = nullptr;
  std::string packet;
  if (TIFFGetField(file, TIFFTAG_XMLPACKET, &size, &data) == 1 && data != nullptr) packet.assign(data, size);
  TIFFClose(file);
  if (packet.find(std::string("xmlns:film=\"") + kFilmNamespace + "\"") == std::string::npos) return;
  for (const FilmField& f : FilmFields()) {
    const std::string name = std::string(f.tiff).substr(5);
    const std::string open = "<film:" + name + ">", close = "</film:" + name + ">";
    const size_t begin = packet.find(open), end = begin == std::string::npos ? begin : packet.find(close, begin);
    if (end == std::string::npos) continue;
    std::string text;
    for (size_t i = begin + open.size(); i < end; ++i) {
      static const std::pair<const char*, char> entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
      bool entity = false;
      for (const auto& e : entities)
        if (packet.compare(i, std::strlen(e.first), e.first) == 0) {
          text += e.second;
          i += std::strlen(e.first) - 1;
          entity = true;
          break;
        }
      if (!entity) text += packet[i];
    }
    layout->attribute(f.tiff, text);
  }
}

// Every part of the file, as its reader says.
bool ReadPartLayouts(const std::string& path, std::vector<ImageSpec>* layouts, std::string* format,
                     std::string* message, std::vector<bool>* mipmapped = nullptr) {
  ImageSpec first;
  std::unique_ptr<ImageInput> file = OpenReader(path, ImageSpec(), &first, message);
  if (!file) return false;
  *format = file->format_name();
  layouts->clear();
  ImageSpec each;
  for (int n = 0; file->seek_subimage(n, 0, each); ++n) layouts->push_back(each);
  if (mipmapped != nullptr) {
    mipmapped->clear();
    for (int n = 0; n < static_cast<int>(layouts->size()); ++n) mipmapped->push_back(file->seek_subimage(n, 1, each));
  }
  file->close();
  if (*format == "tiff" && !layouts->empty()) ReadTiffFilmFields(path, &layouts->front());
  return !layouts->empty() || Fail(message, "its reader finds no image in it");
}

// A part written from rows: `planes` colour planes of `type` with the
// source part's metadata and windows (`source` may be null), and with
// `beside` its further channels in their own types.
OutputPart RowsPart(const std::string& format, const ImageSpec* source, bool kept, int32_t width, int32_t height,
                    int32_t planes, SampleType type, const std::string& transfer, const std::string& compression,
                    bool beside) {
  const TypeDesc stored = type == sampleUint8 ? OIIO::TypeUInt8
                          : type == sampleHalf ? OIIO::TypeHalf
                          : type == sampleFloat ? OIIO::TypeFloat
                                                : OIIO::TypeUInt16;
  ImageSpec layout(width, height, planes, stored);
  if (planes == 2 || planes == 4) {
    layout.alpha_channel = planes - 1;
    layout.attribute("oiio:UnassociatedAlpha", 1);
    layout.channelnames = planes == 2 ? std::vector<std::string>{"Y", "A"}
                                      : std::vector<std::string>{"R", "G", "B", "A"};
  } else if (planes == 1) {
    layout.channelnames = {"Y"};
  }
  if (source != nullptr) {
    for (const OIIO::ParamValue& attribute : source->extra_attribs) {
      const std::string name = attribute.name().string();
      // Compression names mean different things to different writers.
      if (IsLayoutAttribute(name) || (name == "compression" && !kept)) continue;
      layout.attribute(name, attribute.type(), attribute.data());
    }
    CarryFilmFields(*source, format, &layout);
    if (source->width == width && source->height == height) {
      // An overscan plate's pixels stay where they were in its frame.
      layout.x = source->x;
      layout.y = source->y;
      layout.full_x = source->full_x;
      layout.full_y = source->full_y;
      layout.full_width = source->full_width;
      layout.full_height = source->full_height;
    }
    if (beside && source->nchannels > planes) {
      std::vector<TypeDesc> formats(static_cast<size_t>(planes), layout.format);
      for (int c = planes; c < source->nchannels; ++c) {
        layout.channelnames.push_back(source->channelnames[c]);
        formats.push_back(source->channelformat(c));
      }
      layout.nchannels = source->nchannels;
      layout.channelformats = formats;
      if (source->z_channel >= planes) layout.z_channel = source->z_channel;
    }
  }
  if (!compression.empty())
    layout.attribute("compression", compression);
  else if (!kept && *DefaultCompression(format) != '\0')
    layout.attribute("compression", DefaultCompression(format));
  if (type == sampleUint10 || type == sampleUint12) layout.attribute("oiio:BitsPerSample", type == sampleUint10 ? 10 : 12);
  if (transfer == "log" || transfer == "linear") {
    const bool log = transfer == "log";
    if (format == "dpx") {
      // The DPX writer would take a log colour space for "logarithmic";
      // Cineon codes are printing density.
      layout.erase_attribute("oiio:ColorSpace");
      layout.attribute("dpx:Transfer", log ? "Printing density" : "Linear");
      layout.attribute("dpx:Colorimetric", log ? "Printing density" : "Linear");
    } else {
      layout.attribute("oiio:ColorSpace", log ? "KodakLog" : "Linear");
    }
  }
  return OutputPart{layout, true, planes, SampleTypeMaxval(type)};
}

// The output's parts as the source's: those of `plan` from rows, with their
// further channels, and every other as it is. Only a format that holds
// parts takes more than one.
bool CarryBeside(const ConverterOutput& plan, const std::vector<ImageSpec>& sources,
                 const std::vector<bool>& mipmapped, bool kept, OpenImageIOOutput* output, std::string* message) {
  std::vector<ConvertedPart> rows = {ConvertedPart{plan.part, plan.planes, plan.type}};
  rows.insert(rows.end(), plan.later.begin(), plan.later.end());
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].part < 0 || rows[i].part >= static_cast<int>(sources.size()) || (i > 0 && rows[i].part <= rows[i - 1].part))
      return Fail(message, "the input's parts changed since it was read, or were asked out of order");
  bool copies = false;
  size_t nextRows = 0;
  for (size_t n = 0; n < sources.size(); ++n) {
    const ImageSpec& source = sources[n];
    if (nextRows < rows.size() && rows[nextRows].part == static_cast<int>(n)) {
      const ConvertedPart& p = rows[nextRows++];
      int planes = 0;
      std::string why;
      const int32_t width = n == static_cast<size_t>(plan.part) ? plan.width : source.width;
      const int32_t height = n == static_cast<size_t>(plan.part) ? plan.height : source.height;
      if (!ColourPlanes(source, &planes, &why) || planes != p.planes || width != source.width || height != source.height)
        return CannotWrite(message, "the input's channels changed since it was read");
      output->parts.push_back(RowsPart(output->format, &source, kept, width, height, p.planes, p.type, plan.transfer,
                                       plan.compression, true));
      copies = copies || source.nchannels > planes;
    } else {
      if (source.deep || (n < mipmapped.size() && mipmapped[n]))
        return CannotWrite(message, "its part " + PartName(source, static_cast<int>(n)) + " holds " +
                                        (source.deep ? "deep samples" : "MIP levels") + ", which are not carried");
      OutputPart part;
      part.layout = source;
      // Every part in scanlines, as the converted ones are written: OpenEXR
      // takes no file that mixes them with tiles.
      part.layout.tile_width = part.layout.tile_height = part.layout.tile_depth = 0;
      output->parts.push_back(part);
      copies = true;
    }
  }
  if (output->parts.size() > 1 && !output->file->supports("multiimage"))
    return Fail(message, "." + output->format + " files hold one part: pass --rgb-only to write the input's " +
                             (plan.part == 0 ? std::string("first") : "part " + PartName(sources[plan.part], plan.part)) +
                             " alone");
  if (copies) {
    ImageSpec ignored;
    std::string why;
    output->source = OpenReader(plan.metadataFrom, ImageSpec(), &ignored, &why);
    if (!output->source) return CannotWrite(message, "cannot read the input again for what it holds beside its colour: " + why);
  }
  return true;
}

// The source's part `n` into the output's, as it is.
bool CopyPart(OpenImageIOOutput* output, int n, std::string* message) {
  const ImageSpec& part = output->parts[n].layout;
  std::vector<uint8_t> pixels;
  try {
    pixels.resize(part.image_bytes(true));
  } catch (const std::exception&) {
    return Fail(message, "not enough memory to copy the input's part " + PartName(part, n));
  }
  if (!output->source->read_image(n, 0, 0, part.nchannels, OIIO::TypeUnknown, pixels.data()))
    return CannotWrite(message, "cannot read the input's part " + PartName(part, n) + ": " +
                                    OneLine(output->source->geterror(), "its reader failed"));
  const std::string broken = ReadError(output->source.get());
  if (!broken.empty()) return Fail(message, "the input's part " + PartName(part, n) + " is truncated: " + broken);
  if (!output->file->write_image(OIIO::TypeUnknown, pixels.data()))
    return CannotWrite(message, OneLine(output->file->geterror(), "cannot write a part"));
  return true;
}

// Ends the part being written and begins part `target` (the count of parts
// for none), copying those between as they are.
bool AdvanceTo(OpenImageIOOutput* output, int target, std::string* message) {
  const int count = static_cast<int>(output->parts.size());
  if (output->current >= 0 && output->parts[output->current].fromRows &&
      output->next != output->parts[output->current].layout.height)
    return Fail(message, "not every row was written");
  for (int n = output->current + 1; n <= target && n < count; ++n) {
    // Opening the file began its first part.
    if (n > 0 && !output->file->open(output->out, output->parts[n].layout, ImageOutput::AppendSubimage))
      return CannotWrite(message, OneLine(output->file->geterror(), "cannot begin a part"));
    output->current = n;
    output->next = 0;
    if (n == target) break;
    if (output->parts[n].fromRows) return Fail(message, "the rows of part " + std::to_string(n) + " were not written");
    if (!CopyPart(output, n, message)) return false;
  }
  return true;
}

// The alpha of each row's last pixel, from the file's own words.
bool ReadLoneAlphas(const OpenImageIOInput& input, int32_t top, int32_t bottom, uint16_t* integers,
                    std::string* message) {
  std::FILE* f = std::fopen(input.path.c_str(), "rb");
  bool ok = f != nullptr;
  const size_t width = static_cast<size_t>(input.layout.width);
  for (int32_t y = top; ok && y < bottom; ++y) {
    unsigned char b[4];
    ok = std::fseek(f, static_cast<long>(input.lone.firstWord + y * input.lone.rowBytes), SEEK_SET) == 0 &&
         std::fread(b, 1, 4, f) == 4;
    const uint32_t word = input.lone.bigEndian ? uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]
                                               : uint32_t(b[3]) << 24 | b[2] << 16 | b[1] << 8 | b[0];
    if (ok) integers[(static_cast<size_t>(y) * width + width - 1) * 4 + 3] = (word >> input.lone.shift) & 1023;
  }
  if (f != nullptr) std::fclose(f);
  return ok || Fail(message, "truncated: the alpha of its rows' last pixels cannot be read");
}

}  // namespace

OpenImageIOReader OpenThroughOpenImageIO(const std::string& path, int part, ConverterRead* facts, std::string* message) {
  // Alpha as the file stores it: PNG and TIFF readers would premultiply.
  ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  OpenImageIOReader input(new OpenImageIOInput);
  input->path = path;
  input->config = config;
  std::string why;
  input->file = OpenReader(path, config, &input->layout, &why);
  if (!input->file) {
    CannotRead(message, why);
    return nullptr;
  }
  // DPX elements, EXR parts, TIFF pages.
  ConverterRead out;
  ImageSpec each;
  for (int n = 0; input->file->seek_subimage(n, 0, each); ++n) out.parts.push_back(FilePart{PartName(each, n), HoldsColour(each)});
  if (part < 0 || part >= static_cast<int>(out.parts.size()) || !input->file->seek_subimage(part, 0, input->layout)) {
    CannotRead(message, "it has no part " + std::to_string(part));
    return nullptr;
  }
  input->file->geterror();
  if (out.parts.size() < 2) out.parts.clear();
  if (part == 0 && std::strcmp(input->file->format_name(), "tiff") == 0) ReadTiffFilmFields(path, &input->layout);
  input->part = out.part = part;
  const ImageSpec& layout = input->layout;
  if (!ColourPlanes(layout, &input->planes, &why)) {
    CannotRead(message, why);
    return nullptr;
  }
  if (layout.width < 1 || layout.height < 1 || layout.depth > 1) {
    CannotRead(message, "its size " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                      " is not an image's");
    return nullptr;
  }
  out.format = input->file->format_name();
  input->rowsAnywhere = out.format == "dpx" || out.format == "cineon";
  if (out.format == "dpx") {
    std::string head(kFilmHeaderBytes, '\0');
    std::FILE* f = std::fopen(path.c_str(), "rb");
    head.resize(f != nullptr ? std::fread(&head[0], 1, head.size(), f) : 0);
    if (f != nullptr) std::fclose(f);
    input->loneAlphas = part == 0 && input->planes == 4 && FindLoneAlphas(head, &input->lone);
  }
  const int bits = layout.get_int_attribute("oiio:BitsPerSample", 0);
  // The colour planes' own type: a float Z beside half RGB leaves them half.
  TypeDesc colour = layout.channelformat(0);
  for (int c = 1; c < input->planes; ++c)
    if (layout.channelformat(c) != colour) colour = layout.format;
  if (colour.basetype == TypeDesc::UINT8) {
    out.type = sampleUint8;
  } else if (colour.basetype == TypeDesc::UINT16) {
    out.type = bits == 10 ? sampleUint10 : bits == 12 ? sampleUint12 : sampleUint16;
  } else {
    // Half and float exactly; other types as OpenImageIO scales them.
    out.type = colour.basetype == TypeDesc::HALF ? sampleHalf : sampleFloat;
  }
  for (int c = input->planes; c < layout.nchannels; ++c) out.extraChannels.push_back(layout.channelnames[c]);
  input->maxval = SampleTypeMaxval(out.type);
  out.samples.width = layout.width;
  out.samples.height = layout.height;
  out.samples.planes = input->planes;
  out.samples.maxval = input->maxval;
  for (const std::string& name : HeaderFieldNames()) {
    const OIIO::ParamValue* value = layout.find_attribute(name);
    const std::string text = value != nullptr ? OneLine(FieldText(*value), "") : std::string();
    if (!text.empty()) out.header.emplace_back(name, text);
  }
  *facts = std::move(out);
  return input;
}

bool ReadsInBands(const OpenImageIOInput& input) { return input.layout.tile_width == 0; }

bool ReadRows(OpenImageIOInput* input, int32_t top, int32_t bottom, uint16_t* integers, float* floats,
              std::string* message) {
  const ImageSpec& layout = input->layout;
  const int32_t height = layout.height;
  if (top != input->next || bottom <= top || bottom > height || (!ReadsInBands(*input) && (top != 0 || bottom != height)))
    return Fail(message, "rows " + std::to_string(top) + ".." + std::to_string(bottom) + " asked out of order");
  const size_t rowSamples = static_cast<size_t>(layout.width) * input->planes;
  const bool wide = input->maxval != 0;
  const TypeDesc asked = wide ? OIIO::TypeUInt16 : OIIO::TypeFloat;
  static const std::vector<uint16_t> byMaxval[3] = {NarrowingTable(255), NarrowingTable(1023), NarrowingTable(4095)};
  const std::vector<uint16_t>* table =
      wide && input->maxval != 65535 ? &byMaxval[input->maxval == 255 ? 0 : input->maxval == 1023 ? 1 : 2] : nullptr;
  // Codes narrowed as OpenImageIO widened them, rows [begin, end) of the band.
  auto narrow = [&](size_t begin, size_t end) {
    const size_t first = (static_cast<size_t>(top) + begin) * rowSamples;
    for (size_t i = first; i < first + (end - begin) * rowSamples; ++i) integers[i] = (*table)[integers[i]];
  };
  auto readPart = [&](ImageInput* file, size_t begin, size_t end) {
    const size_t first = (static_cast<size_t>(top) + begin) * rowSamples;
    void* rows = wide ? static_cast<void*>(integers + first) : static_cast<void*>(floats + first);
    const int y = layout.y + top;
    return ReadsInBands(*input) ? file->read_scanlines(input->part, 0, y + static_cast<int>(begin),
                                                       y + static_cast<int>(end), layout.z, 0, input->planes, asked, rows)
                                : file->read_image(input->part, 0, 0, input->planes, asked, rows);
  };
  const size_t rows = static_cast<size_t>(bottom - top);
  std::string error, truncated;
  if (input->rowsAnywhere && ReadsInBands(*input)) {
    // Decoding a sample costs a few dozen times a table's lookup: a band of
    // a few hundred rows is read on every thread.
    ForEachRowRange(rows, rowSamples * 32, 0, [&](size_t begin, size_t end) {
      std::unique_ptr<ImageInput> file;
      {
        std::lock_guard<std::mutex> hold(input->spareLock);
        if (!input->spare.empty()) {
          file = std::move(input->spare.back());
          input->spare.pop_back();
        }
      }
      if (!file) {
        ImageSpec ignored;
        std::string why;
        file = OpenReader(input->path, input->config, &ignored, &why);
      }
      // Narrowed by the thread that read them, while in cache.
      const bool read = file && readPart(file.get(), begin, end);
      const std::string why = read ? ReadError(file.get()) : std::string();
      if (read && why.empty() && table != nullptr) narrow(begin, end);
      std::lock_guard<std::mutex> hold(input->spareLock);
      if (!read && error.empty())
        error = file ? OneLine(file->geterror(), "cannot read its pixels") : GlobalError("cannot open it again");
      if (!why.empty() && truncated.empty()) truncated = why;
      if (file) input->spare.push_back(std::move(file));
    });
  } else if (!readPart(input->file.get(), 0, rows)) {
    error = OneLine(input->file->geterror(), "cannot read its pixels");
  } else {
    truncated = ReadError(input->file.get());
    if (truncated.empty() && table != nullptr) ForEachRowRange(rows, rowSamples, 0, narrow);
  }
  if (!error.empty()) return CannotRead(message, error);
  if (!truncated.empty()) return Fail(message, "truncated: " + truncated);
  if (input->loneAlphas && !ReadLoneAlphas(*input, top, bottom, integers, message)) return false;
  input->next = bottom;
  return true;
}

namespace {

// The header OpenImageIO's EXR writer makes of `layout`, in memory.
bool ExrHeaderOf(const ImageSpec& layout, std::vector<unsigned char>* header) {
  std::unique_ptr<ImageOutput> writer = ImageOutput::create("openexr");
  if (!writer || !writer->supports("ioproxy")) return false;
  OIIO::Filesystem::IOVecOutput memory(*header);
  if (!writer->set_ioproxy(&memory) || !writer->open("header.exr", layout)) return false;
  writer->close();
  return !header->empty();
}

bool RowChannels(const ImageSpec& layout, std::vector<ExrRowChannel>* channels) {
  for (int c = 0; c < layout.nchannels; ++c) {
    const TypeDesc type = layout.channelformat(c);
    ExrRowChannel channel;
    channel.name = layout.channelnames[static_cast<size_t>(c)];
    channel.offset = layout.pixel_bytes(0, c, true);
    channel.bytes = static_cast<int>(type.size());
    channel.isFloat = type == OIIO::TypeHalf || type == OIIO::TypeFloat;
    if (!channel.isFloat && type != OIIO::TypeUInt32) return false;
    channels->push_back(channel);
  }
  return true;
}

// Whether `layout` goes through the chunk writer: what it writes must be
// what OpenImageIO's writer would.
bool TakesChunks(const ImageSpec& layout, std::vector<ExrRowChannel>* channels, std::vector<unsigned char>* header) {
  std::string why;
  return layout.tile_width == 0 && layout.depth <= 1 && !layout.deep && RowChannels(layout, channels) &&
         ExrHeaderOf(layout, header) && ExrChunksTake(*header, layout.width, layout.height, *channels, &why);
}

ExrChunkWriter StartChunks(const std::string& path, const ImageSpec& layout, const std::vector<ExrRowChannel>& channels,
                           const std::vector<unsigned char>& header, std::string* message) {
  // A level asked as "zip:9" lives in the writer, not in the file.
  const std::string compression = layout.get_string_attribute("compression");
  const size_t colon = compression.find(':');
  const int zipLevel = colon == std::string::npos ? -1 : std::atoi(compression.c_str() + colon + 1);
  int threads = 0;
  OIIO::getattribute("exr_threads", threads);
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return StartExrChunks(path, header, channels, layout.pixel_bytes(true), zipLevel, threads, message);
}

}  // namespace

OpenImageIOWriter CreateThroughOpenImageIO(const ConverterOutput& plan, std::string* message) {
  OpenImageIOWriter output(new OpenImageIOOutput);
  output->file = ImageOutput::create(plan.extension);
  if (!output->file) {
    CannotWrite(message, GlobalError("OpenImageIO cannot write these files"));
    return nullptr;
  }
  output->format = output->file->format_name();
  // Its writer stops the whole process on grey with alpha.
  if (output->format == "dpx" && plan.planes == 2) {
    Fail(message, "a .dpx file holds grey, RGB or RGBA, not grey with alpha");
    return nullptr;
  }
  output->out = plan.out;
  output->compression = plan.compression;
  std::vector<ImageSpec> sources;
  std::vector<bool> mipmapped;
  std::string sourceFormat, why;
  const bool haveSource = !plan.metadataFrom.empty() &&
                          ReadPartLayouts(plan.metadataFrom, &sources, &sourceFormat, &why, &mipmapped) &&
                          plan.part < static_cast<int>(sources.size());
  // Without its source, only its metadata would be missing; its channels would be lost.
  if (!haveSource && plan.carryBeside) {
    CannotWrite(message, "cannot read the input again for what it holds beside its colour: " +
                             (why.empty() ? std::string("its part is gone") : why));
    return nullptr;
  }
  const bool kept = haveSource && sourceFormat == output->format;
  int first = 0;
  if (plan.carryBeside) {
    if (!CarryBeside(plan, sources, mipmapped, kept, output.get(), message)) return nullptr;
    first = plan.part;
  } else {
    output->parts.push_back(RowsPart(output->format, haveSource ? &sources[plan.part] : nullptr, kept, plan.width,
                                     plan.height, plan.planes, plan.type, plan.transfer, plan.compression, false));
  }
  bool opened;
  std::vector<ExrRowChannel> channels;
  std::vector<unsigned char> header;
  const ImageSpec& layout = output->parts.front().layout;
  if (output->parts.size() == 1 && output->format == "openexr" && TakesChunks(layout, &channels, &header)) {
    output->chunks = StartChunks(output->out, layout, channels, header, message);
    if (!output->chunks) return nullptr;
    opened = true;
  } else if (output->parts.size() == 1) {
    opened = output->file->open(plan.out, output->parts.front().layout);
  } else {
    std::vector<ImageSpec> layouts;
    for (const OutputPart& part : output->parts) layouts.push_back(part.layout);
    opened = output->file->open(plan.out, static_cast<int>(layouts.size()), layouts.data());
  }
  if (!opened) {
    CannotWrite(message, OneLine(output->file->geterror(), "cannot open it for writing"));
    return nullptr;
  }
  output->open = !output->chunks;
  if (!AdvanceTo(output.get(), first, message)) return nullptr;
  return output;
}

bool BeginOutputPart(OpenImageIOOutput* output, int part, std::string* message) {
  if (part <= output->current || part >= static_cast<int>(output->parts.size()) || !output->parts[part].fromRows)
    return Fail(message, "part " + std::to_string(part) + " asked out of order");
  return AdvanceTo(output, part, message);
}

bool WriteRows(OpenImageIOOutput* output, int32_t top, int32_t bottom, const uint16_t* integers, const float* floats,
               std::string* message) {
  const OutputPart& part = output->parts[output->current];
  const ImageSpec& layout = part.layout;
  const int32_t width = layout.width, planes = part.planes;
  if (!part.fromRows || top != output->next || bottom <= top || bottom > layout.height)
    return Fail(message, "rows " + std::to_string(top) + ".." + std::to_string(bottom) + " written out of order");
  const size_t rowSamples = static_cast<size_t>(width) * planes;
  const size_t count = static_cast<size_t>(bottom - top) * rowSamples;
  const uint32_t maxval = part.maxval;
  // The colour planes as one type OpenImageIO takes.
  const void* colour = floats;
  TypeDesc colourType = OIIO::TypeFloat;
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> wide;
  if (maxval == 255) {
    bytes.resize(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(std::min<uint32_t>(integers[i], 255));
    colour = bytes.data();
    colourType = OIIO::TypeUInt8;
  } else if (maxval == 65535) {
    colour = integers;
    colourType = OIIO::TypeUInt16;
  } else if (maxval != 0) {
    wide.resize(count);
    ForEachRowRange(static_cast<size_t>(bottom - top), rowSamples, 0, [&](size_t begin, size_t end) {
      for (size_t i = begin * rowSamples; i < end * rowSamples; ++i) wide[i] = WidenCode(integers[i], maxval);
    });
    colour = wide.data();
    colourType = OIIO::TypeUInt16;
  }
  const int y = layout.y + top, yEnd = layout.y + bottom;
  bool ok;
  if (layout.nchannels == planes && output->chunks) {
    // The chunks are compressed from rows as the file holds them.
    std::vector<uint8_t> native;
    if (colourType != layout.format) {
      native.resize(count * layout.format.size());
      OIIO::convert_image(planes, width, bottom - top, 1, colour, colourType, OIIO::AutoStride, OIIO::AutoStride,
                          OIIO::AutoStride, native.data(), layout.format, OIIO::AutoStride, OIIO::AutoStride,
                          OIIO::AutoStride);
    }
    if (!PutExrRows(output->chunks.get(), top, bottom, native.empty() ? colour : native.data(), message)) return false;
    ok = true;
  } else if (layout.nchannels == planes) {
    ok = output->file->write_scanlines(y, yEnd, layout.z, colourType, colour);
  } else {
    // Each pixel as the file holds it: the colour planes in the output's
    // type, then the further channels as the input held them.
    const size_t pixels = static_cast<size_t>(bottom - top) * width;
    const size_t pixelBytes = layout.pixel_bytes(true), colourBytes = layout.pixel_bytes(0, planes, true);
    const size_t extraBytes = pixelBytes - colourBytes;
    std::vector<uint8_t> extras(pixels * extraBytes), joined(pixels * pixelBytes);
    if (!output->source->read_scanlines(output->current, 0, y, yEnd, layout.z, planes, layout.nchannels,
                                        OIIO::TypeUnknown, extras.data()))
      return CannotWrite(message, "cannot read the input's further channels: " +
                                      OneLine(output->source->geterror(), "its reader failed"));
    const std::string broken = ReadError(output->source.get());
    if (!broken.empty()) return Fail(message, "the input's further channels are truncated: " + broken);
    OIIO::convert_image(planes, width, bottom - top, 1, colour, colourType, OIIO::AutoStride,
                        OIIO::AutoStride, OIIO::AutoStride, joined.data(), layout.channelformat(0),
                        static_cast<OIIO::stride_t>(pixelBytes), OIIO::AutoStride, OIIO::AutoStride);
    for (size_t i = 0; i < pixels; ++i)
      std::memcpy(&joined[i * pixelBytes + colourBytes], &extras[i * extraBytes], extraBytes);
    if (output->chunks && !PutExrRows(output->chunks.get(), top, bottom, joined.data(), message)) return false;
    ok = output->chunks || output->file->write_scanlines(y, yEnd, layout.z, OIIO::TypeUnknown, joined.data());
  }
  if (!ok) return CannotWrite(message, OneLine(output->file->geterror(), "cannot write it"));
  output->next = bottom;
  return true;
}

namespace {

// OpenImageIO's DPX writer fills the film header's edge code and format only
// from a key code such as an EXR holds: those a Cineon file gave as text go
// where its reader, and every other, looks for them.
bool WriteDpxFilmCodes(const std::string& path, const ImageSpec& layout, std::string* message) {
  const std::string edge = layout.get_string_attribute(FilmFields()[filmEdgeCode].dpx);
  const std::string format = layout.get_string_attribute(FilmFields()[filmFormat].dpx);
  if (edge.empty() && format.empty()) return true;
  // Manufacturer, film type, perforation offset, prefix and count: 16 digits.
  char fields[48] = {};
  if (edge.size() == 16) std::memcpy(fields, edge.data(), 16);
  std::memcpy(fields + 16, format.data(), std::min<size_t>(format.size(), 32));
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  const bool ok = f != nullptr && std::fseek(f, 1664, SEEK_SET) == 0 && std::fwrite(fields, 1, 48, f) == 48;
  if (f != nullptr && std::fclose(f) != 0) return CannotWrite(message, "cannot write its film header");
  return ok || CannotWrite(message, "cannot write its film header");
}

}  // namespace

bool FinishOutput(OpenImageIOOutput* output, std::string* message) {
  if (!AdvanceTo(output, static_cast<int>(output->parts.size()), message)) return false;
  if (output->chunks) {
    const bool written = FinishExrChunks(output->chunks.get(), message);
    output->chunks.reset();
    if (!written) return false;
  }
  const bool wasOpen = output->open;
  output->open = false;
  if (wasOpen && !output->file->close())
    return CannotWrite(message, OneLine(output->file->geterror(), "cannot write it"));
  if (output->format == "dpx" && !WriteDpxFilmCodes(output->out, output->parts.front().layout, message)) return false;
  if (output->format == "tiff" && !WriteTiffFilmFields(output->out, output->parts.front().layout, message)) return false;
  if (output->compression.empty()) return true;
  // The writer takes a name it does not know silently: read back what it wrote.
  std::vector<ImageSpec> written;
  std::string format, why;
  if (!ReadPartLayouts(output->out, &written, &format, &why) || written.size() != output->parts.size())
    return CannotWrite(message, "cannot read it back to see its compression: " + why);
  // Parts copied keep their own.
  size_t rows = 0;
  while (!output->parts[rows].fromRows) ++rows;
  const std::string got = written[rows].get_string_attribute("compression");
  // Formats that record no compression cannot be checked.
  if (!got.empty() && BaseCompression(got) != BaseCompression(output->compression))
    return CannotWrite(message, "the " + output->format + " writer does not know compression " + output->compression);
  return true;
}

void SetOpenImageIOThreads(int threads) {
  threads = threads > 0 ? threads : 0;
  OIIO::attribute("threads", threads);
  OIIO::attribute("exr_threads", threads);
}

bool OpenImageIOThreads(int* threads, int* exrThreads, std::string* message) {
  if (OIIO::getattribute("threads", *threads) && OIIO::getattribute("exr_threads", *exrThreads)) return true;
  return Fail(message, "OpenImageIO did not say its threads");
}

extern "C" __attribute__((visibility("default"))) const OpenImageIOCalls* FilterhostOpenImageIOCalls() {
  static const OpenImageIOCalls calls = {
      [](const std::string& path, int part, ConverterRead* facts, std::string* message) {
        return OpenThroughOpenImageIO(path, part, facts, message).release();
      },
      [](OpenImageIOInput* input) { OpenImageIOInputCloser()(input); },
      [](const OpenImageIOInput& input) { return ReadsInBands(input); },
      [](OpenImageIOInput* input, int32_t top, int32_t bottom, uint16_t* integers, float* floats,
         std::string* message) { return ReadRows(input, top, bottom, integers, floats, message); },
      [](const ConverterOutput& plan, std::string* message) { return CreateThroughOpenImageIO(plan, message).release(); },
      [](OpenImageIOOutput* output) { OpenImageIOOutputCloser()(output); },
      [](OpenImageIOOutput* output, int32_t top, int32_t bottom, const uint16_t* integers, const float* floats,
         std::string* message) { return WriteRows(output, top, bottom, integers, floats, message); },
      [](OpenImageIOOutput* output, int part, std::string* message) { return BeginOutputPart(output, part, message); },
      [](OpenImageIOOutput* output, std::string* message) { return FinishOutput(output, message); },
      [](const OpenImageIOOutput& output) { return static_cast<bool>(output.chunks); },
      [](const std::string& extension) { return !extension.empty() && ImageOutput::create(extension) != nullptr; },
      [](int threads) {
        SetOpenImageIOThreads(threads);
        // This module's row ranges are its own.
        LimitRowThreads(threads > 0 ? static_cast<unsigned>(threads) : 0);
      },
      [](int* threads, int* exrThreads, std::string* message) {
        return OpenImageIOThreads(threads, exrThreads, message);
      },
  };
  return &calls;
}
