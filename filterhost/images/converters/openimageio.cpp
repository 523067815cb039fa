// The calls of openimageio.h as the module filterhost-io-oiio.so makes
// them, through OpenImageIO's C++ API; openimageio_loader.cpp opens it.
#include "openimageio.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <vector>

#include "row_ranges.h"

using OIIO::ImageInput;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

struct OpenImageIOInput {
  std::unique_ptr<ImageInput> file;
  std::string path;
  ImageSpec config, layout;
  // Files whose rows lie at known places (DPX, Cineon) are read by several
  // threads at once, each through a reader of its own, kept for the next band.
  bool rowsAnywhere = false;
  std::mutex spareLock;
  std::vector<std::unique_ptr<ImageInput>> spare;
  uint32_t maxval = 0;  // of the codes; 0 for floats
  int32_t next = 0;     // the row the next band starts at
};

struct OpenImageIOOutput {
  std::unique_ptr<ImageOutput> file;
  std::string format, out, compression;
  int32_t width = 0, height = 0, planes = 0;
  uint32_t maxval = 0;
  int32_t next = 0;
  bool open = false;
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

bool Fail(std::string* message, const std::string& text) {
  *message = text;
  return false;
}

bool CannotRead(std::string* message, const std::string& why) { return Fail(message, "OpenImageIO could not read it: " + why); }
bool CannotWrite(std::string* message, const std::string& why) {
  return Fail(message, "OpenImageIO could not write it: " + why);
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

// Header fields filterhost uses itself: reference codes for
// --settings-from-header, origination and film information for a Cineon output.
const std::vector<std::string>& CarriedFields() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list = {"dpx:LowData", "dpx:HighData", "cineon:LowData", "cineon:HighData",
                                     "ImageDescription"};
    for (const char* prefix : {"dpx:", "cineon:"})
      for (const char* name : {"InputDevice", "InputDeviceModelNumber", "InputDeviceSerialNumber", "FilmEdgeCode",
                               "Format", "FramePosition", "FrameRate", "FrameId", "SlateInfo"})
        list.push_back(std::string(prefix) + name);
    return list;
  }();
  return names;
}

// A field's value as text; per-channel values (Cineon's codes) the first
// channel's.
std::string FieldText(const OIIO::ParamValue& value) {
  const TypeDesc type = value.type();
  char text[64];
  if (type.basetype == TypeDesc::STRING) return value.get_string_indexed(0);
  if (type.basetype == TypeDesc::FLOAT || type.basetype == TypeDesc::DOUBLE || type.basetype == TypeDesc::HALF) {
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value.get_float_indexed(0)));
    return text;
  }
  if (type.is_unknown() || type.basetype == TypeDesc::PTR) return "";
  std::snprintf(text, sizeof text, "%d", value.get_int_indexed(0));
  return text;
}

bool CheckChannels(const ImageSpec& layout, std::string* message) {
  const int n = layout.nchannels, alpha = layout.alpha_channel;
  if (((n == 1 || n == 3) && alpha < 0) || ((n == 2 || n == 4) && alpha == n - 1)) return true;
  std::string names;
  for (const std::string& name : layout.channelnames) names += (names.empty() ? "" : ",") + name;
  return Fail(message, "its " + std::to_string(n) + " channels (" + names +
                           ") are not grey or RGB, with or without alpha last");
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

// The file's header, read afresh, with nothing left open on it.
bool ReadLayout(const std::string& path, ImageSpec* layout, std::string* format, std::string* message) {
  std::unique_ptr<ImageInput> file = OpenReader(path, ImageSpec(), layout, message);
  if (!file) return false;
  *format = file->format_name();
  file->close();
  return true;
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

}  // namespace

OpenImageIOReader OpenThroughOpenImageIO(const std::string& path, ConverterRead* facts, std::string* message) {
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
  const ImageSpec& layout = input->layout;
  if (!CheckChannels(layout, &why)) {
    CannotRead(message, why);
    return nullptr;
  }
  if (layout.width < 1 || layout.height < 1 || layout.depth > 1) {
    CannotRead(message, "its size " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                      " is not an image's");
    return nullptr;
  }
  ConverterRead out;
  out.format = input->file->format_name();
  input->rowsAnywhere = out.format == "dpx" || out.format == "cineon";
  const int bits = layout.get_int_attribute("oiio:BitsPerSample", 0);
  if (layout.format.basetype == TypeDesc::UINT8) {
    out.type = sampleUint8;
  } else if (layout.format.basetype == TypeDesc::UINT16) {
    out.type = bits == 10 ? sampleUint10 : bits == 12 ? sampleUint12 : sampleUint16;
  } else {
    // Half and float exactly; other types as OpenImageIO scales them.
    out.type = layout.format.basetype == TypeDesc::HALF ? sampleHalf : sampleFloat;
  }
  input->maxval = SampleTypeMaxval(out.type);
  out.samples.width = layout.width;
  out.samples.height = layout.height;
  out.samples.planes = layout.nchannels;
  out.samples.maxval = input->maxval;
  for (const std::string& name : CarriedFields()) {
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
  const size_t rowSamples = static_cast<size_t>(layout.width) * layout.nchannels;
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
    return ReadsInBands(*input) ? file->read_scanlines(0, 0, y + static_cast<int>(begin), y + static_cast<int>(end),
                                                       layout.z, 0, layout.nchannels, asked, rows)
                                : file->read_image(0, 0, 0, layout.nchannels, asked, rows);
  };
  const size_t rows = static_cast<size_t>(bottom - top);
  std::string error, truncated;
  if (input->rowsAnywhere && ReadsInBands(*input)) {
    ForEachRowRange(rows, rowSamples, 0, [&](size_t begin, size_t end) {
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
  input->next = bottom;
  return true;
}

OpenImageIOWriter CreateThroughOpenImageIO(const std::string& extension, int32_t width, int32_t height,
                                           int32_t planes, SampleType type, const std::string& transfer,
                                           const std::string& metadataFrom, const std::string& compression,
                                           const std::string& out, std::string* message) {
  OpenImageIOWriter output(new OpenImageIOOutput);
  output->file = ImageOutput::create(extension);
  if (!output->file) {
    CannotWrite(message, GlobalError("OpenImageIO cannot write these files"));
    return nullptr;
  }
  output->format = output->file->format_name();
  output->out = out;
  output->compression = compression;
  output->width = width;
  output->height = height;
  output->planes = planes;
  output->maxval = SampleTypeMaxval(type);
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
  bool kept = false;
  if (!metadataFrom.empty()) {
    ImageSpec source;
    std::string sourceFormat, ignored;
    // A source that cannot be read again gives nothing to carry.
    if (ReadLayout(metadataFrom, &source, &sourceFormat, &ignored)) {
      kept = sourceFormat == output->format;
      for (const OIIO::ParamValue& attribute : source.extra_attribs) {
        const std::string name = attribute.name().string();
        // Compression names mean different things to different writers.
        if (IsLayoutAttribute(name) || (name == "compression" && !kept)) continue;
        layout.attribute(name, attribute.type(), attribute.data());
      }
    }
  }
  if (!compression.empty())
    layout.attribute("compression", compression);
  else if (!kept && output->format == "openexr")
    // Lossless and the cheapest to write of film scans' grain.
    layout.attribute("compression", "piz");
  if (type == sampleUint10 || type == sampleUint12) layout.attribute("oiio:BitsPerSample", type == sampleUint10 ? 10 : 12);
  if (transfer == "log" || transfer == "linear") {
    const bool log = transfer == "log";
    if (output->format == "dpx") {
      // The DPX writer would take a log colour space for "logarithmic";
      // Cineon codes are printing density.
      layout.erase_attribute("oiio:ColorSpace");
      layout.attribute("dpx:Transfer", log ? "Printing density" : "Linear");
      layout.attribute("dpx:Colorimetric", log ? "Printing density" : "Linear");
    } else {
      layout.attribute("oiio:ColorSpace", log ? "KodakLog" : "Linear");
    }
  }
  if (!output->file->open(out, layout)) {
    CannotWrite(message, OneLine(output->file->geterror(), "cannot open it for writing"));
    return nullptr;
  }
  output->open = true;
  return output;
}

bool WriteRows(OpenImageIOOutput* output, int32_t top, int32_t bottom, const uint16_t* integers, const float* floats,
               std::string* message) {
  if (top != output->next || bottom <= top || bottom > output->height)
    return Fail(message, "rows " + std::to_string(top) + ".." + std::to_string(bottom) + " written out of order");
  const size_t rowSamples = static_cast<size_t>(output->width) * output->planes;
  const size_t count = static_cast<size_t>(bottom - top) * rowSamples;
  const uint32_t maxval = output->maxval;
  bool ok;
  if (maxval == 0) {
    ok = output->file->write_scanlines(top, bottom, 0, OIIO::TypeFloat, floats);
  } else if (maxval == 255 || maxval == 65535) {
    std::vector<uint8_t> bytes;
    if (maxval == 255) {
      bytes.resize(count);
      for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(std::min<uint32_t>(integers[i], 255));
    }
    ok = output->file->write_scanlines(top, bottom, 0, maxval == 255 ? OIIO::TypeUInt8 : OIIO::TypeUInt16,
                                       maxval == 255 ? static_cast<const void*>(bytes.data()) : integers);
  } else {
    std::vector<uint16_t> wide(count);
    ForEachRowRange(static_cast<size_t>(bottom - top), rowSamples, 0, [&](size_t begin, size_t end) {
      for (size_t i = begin * rowSamples; i < end * rowSamples; ++i) wide[i] = WidenCode(integers[i], maxval);
    });
    ok = output->file->write_scanlines(top, bottom, 0, OIIO::TypeUInt16, wide.data());
  }
  if (!ok) return CannotWrite(message, OneLine(output->file->geterror(), "cannot write it"));
  output->next = bottom;
  return true;
}

bool FinishOutput(OpenImageIOOutput* output, std::string* message) {
  if (output->next != output->height) return Fail(message, "not every row was written");
  output->open = false;
  if (!output->file->close()) return CannotWrite(message, OneLine(output->file->geterror(), "cannot write it"));
  if (output->compression.empty()) return true;
  // The writer takes a name it does not know silently: read back what it wrote.
  ImageSpec written;
  std::string format, why;
  if (!ReadLayout(output->out, &written, &format, &why))
    return CannotWrite(message, "cannot read it back to see its compression: " + why);
  const std::string got = written.get_string_attribute("compression");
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
      [](const std::string& path, ConverterRead* facts, std::string* message) {
        return OpenThroughOpenImageIO(path, facts, message).release();
      },
      [](OpenImageIOInput* input) { OpenImageIOInputCloser()(input); },
      [](const OpenImageIOInput& input) { return ReadsInBands(input); },
      [](OpenImageIOInput* input, int32_t top, int32_t bottom, uint16_t* integers, float* floats,
         std::string* message) { return ReadRows(input, top, bottom, integers, floats, message); },
      [](const std::string& extension, int32_t width, int32_t height, int32_t planes, SampleType type,
         const std::string& transfer, const std::string& metadataFrom, const std::string& compression,
         const std::string& out, std::string* message) {
        return CreateThroughOpenImageIO(extension, width, height, planes, type, transfer, metadataFrom, compression,
                                        out, message)
            .release();
      },
      [](OpenImageIOOutput* output) { OpenImageIOOutputCloser()(output); },
      [](OpenImageIOOutput* output, int32_t top, int32_t bottom, const uint16_t* integers, const float* floats,
         std::string* message) { return WriteRows(output, top, bottom, integers, floats, message); },
      [](OpenImageIOOutput* output, std::string* message) { return FinishOutput(output, message); },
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
