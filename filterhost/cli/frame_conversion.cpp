#include "frame_conversion.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <memory>
#include <mutex>
#include <vector>

#include "console_progress.h"
#include "host_window.h"
#include "image_files.h"
#include "plugin_properties.h"
#include "row_ranges.h"
#include "run_outcome.h"
#include "sample_maps.h"
#include "settings/script_settings.h"

namespace {

// The shortest text that reads back as the same single-precision value: the
// plug-in keeps the gamma as a float.
std::string GammaText(double gamma) {
  char text[64];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, gamma);
    if (static_cast<float>(std::strtod(text, nullptr)) == static_cast<float>(gamma)) break;
  }
  return text;
}

// The recorded step as flags that can be given again.
std::string RecordedFlags(const Descriptor& d) {
  std::string flags;
  for (const DescriptorItem& item : d.items) {
    if (!flags.empty()) flags += " ";
    if (item.key == kKeyConversion)
      flags += item.word == kToLog ? "--direction lin2log" : "--direction log2lin";
    else if (item.key == kKeyBlackPoint)
      flags += "--black " + std::to_string(static_cast<int32_t>(item.word));
    else if (item.key == kKeyWhitePoint)
      flags += "--white " + std::to_string(static_cast<int32_t>(item.word));
    else if (item.key == kKeyGamma)
      flags += "--gamma " + GammaText(item.number);
    else
      flags += "(" + DescribeItem(item) + ")";
  }
  return flags;
}

// "Pellandre" for .../Pellandre.8bf.
std::string ModuleName(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.substr(0, name.rfind('.'));
}

std::string ResultText(int16_t result) {
  std::string name = ResultName(result);
  return name.rfind("error ", 0) == 0 ? name : name + " (" + std::to_string(result) + ")";
}

// Colour samples of an integer document that a log-to-linear run clipped:
// full scale from a code above the white point (linear above 1.0), zero from
// one below the black point, with the plug-in's own code scales. What each
// sample was before the run is mapped again from the file's own sample.
uint64_t ClippedToRange(const FileSamples& before, const DocumentPixels& after, VRect rect, long long black,
                        long long white) {
  const bool wide = after.depth == 16;
  const float scale = wide ? 0.0312194824f : 4.01176453f;
  const uint32_t full = wide ? 32768 : 255;
  const int32_t colour = after.planes >= 3 ? 3 : 1;
  const std::vector<uint32_t> table =
      before.maxval != 0 ? DocumentSampleTable(before.maxval, after.depth) : std::vector<uint32_t>();
  std::mutex lock;
  uint64_t clipped = 0;
  const size_t rows = static_cast<size_t>(std::max(rect.bottom - rect.top, 0));
  const size_t columns = static_cast<size_t>(std::max(rect.right - rect.left, 0));
  ForEachRowRange(rows, columns * colour, 0, [&](size_t begin, size_t end) {
    uint64_t count = 0;
    for (size_t y = rect.top + begin; y < rect.top + end; ++y) {
      for (size_t x = rect.left; x < static_cast<size_t>(rect.right); ++x) {
        for (int32_t c = 0; c < colour; ++c) {
          const size_t i = (y * after.width + x) * after.planes + c;
          const uint32_t s =
              before.maxval != 0 ? table[before.integers[i]] : DocumentSampleOfFloat(before.floats[i], after.depth);
          uint32_t t;
          if (wide) {
            uint16_t v;
            std::memcpy(&v, &after.pixels[2 * i], 2);
            t = v;
          } else {
            t = after.pixels[i];
          }
          const float code = static_cast<float>(s) * scale;
          if ((t == full && code > static_cast<float>(white)) || (t == 0 && code < static_cast<float>(black))) ++count;
        }
      }
    }
    std::lock_guard<std::mutex> hold(lock);
    clipped += count;
  });
  return clipped;
}

void SayClipped(uint64_t clipped, const std::string& path) {
  if (clipped > 0)
    std::fprintf(stderr, "filterhost: %llu samples outside 0..1 were clipped in %s; to keep them, use --depth 32 and a "
                 "float output (.exr, .pfm, or --out-type float)\n", static_cast<unsigned long long>(clipped), path.c_str());
}

// The direction given, else the plug-in's default, log to linear.
bool EffectiveDirectionToLinear(const Descriptor& settings) {
  for (const DescriptorItem& item : settings.items)
    if (item.key == kKeyConversion) return item.word != kToLog;
  return true;
}

// The number after `flag` in recorded flags, or `fallback`.
long long RecordedNumber(const std::string& recorded, const std::string& flag, long long fallback) {
  size_t at = recorded.find(flag + " ");
  return at == std::string::npos ? fallback : std::strtoll(recorded.c_str() + at + flag.size() + 1, nullptr, 10);
}

// What the run did, as the plug-in recorded it; else as it was asked.
bool RanToLinear(const CommandOptions& options, const std::string& recorded) {
  return recorded.empty() ? EffectiveDirectionToLinear(options.settings)
                          : recorded.find("--direction lin2log") == std::string::npos;
}

// The colour samples a log-to-linear run into an integer document clipped,
// in rows top to bottom of the filter rectangle.
uint64_t ClippedInRows(const CommandOptions& options, const FrameFile& frame, const DocumentPixels& image,
                       const std::string& recorded, int32_t top, int32_t bottom) {
  const FileSamples& before = frame.file.samples;
  if (!RanToLinear(options, recorded) || image.depth == 32 || before.width != image.width ||
      before.height != image.height || before.planes != image.planes)
    return 0;
  VRect rect = options.haveRect ? options.rect : VRect{0, 0, image.height, image.width};
  rect.top = std::max(rect.top, top);
  rect.bottom = std::min(rect.bottom, bottom);
  if (rect.top >= rect.bottom) return 0;
  const CurveSettings asked = EffectiveSettings(options.settings);
  return ClippedToRange(before, image, rect, RecordedNumber(recorded, "--black", asked.black),
                        RecordedNumber(recorded, "--white", asked.white));
}

// Closes the session before its memory goes, on every way out.
struct SessionCloser {
  HostSession* session;
  ~SessionCloser() { CloseSession(session); }
};

struct WindowCloser {
  void operator()(void* window) const { DestroyHostWindow(window); }
};

}  // namespace

VRect FilterRectFor(const CommandOptions& options, const HostImage& image) {
  return options.haveRect ? options.rect : VRect{0, 0, image.height, image.width};
}

bool CheckDocument(const LoadedModule& module, const std::string& moduleName, const CommandOptions& options,
                   const std::string& name, const HostImage& image, std::string* error) {
  // The host enables the command only for the modes the property list names.
  const std::string mode = DocumentModeName(image);
  if (!EnabledForMode(module.properties, mode)) {
    // The mode's name is for `info`; a user wants the reason.
    if (image.planes < 3)
      *error = name + ": greyscale images are not supported: " + ModuleName(moduleName) + " converts RGB";
    else
      *error = name + " is a " + mode + " document; " + moduleName + " is not enabled for it";
    return false;
  }
  if (!WithinMaximumSize(module.properties, image.width, image.height)) {
    *error = name + " is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
             " pixels, larger than the " + MaximumSizeText(module.properties) + " " + moduleName + " takes";
    return false;
  }
  if (!options.bigDocument && (image.width > INT16_MAX || image.height > INT16_MAX)) {
    *error = name + " is larger than 32767 pixels a side, which needs big-document support";
    return false;
  }
  const VRect& r = options.rect;
  if (options.haveRect && (r.top > r.bottom || r.left > r.right)) {
    *error = std::string("--rect is inverted: its ") +
             (r.top > r.bottom ? "bottom lies above its top" : "right lies left of its left");
    return false;
  }
  if (options.haveRect && (r.bottom > image.height || r.right > image.width)) {
    *error = "--rect lies outside the " + std::to_string(image.width) + " x " + std::to_string(image.height) +
             " image";
    return false;
  }
  return true;
}

FrameOutcome FilterDocument(const LoadedModule& module, const CommandOptions& options, const VRect& rect,
                            bool showProgress, HostImage* image, std::string* recorded, std::string* error) {
  HostOptions host;
  host.bigDocument = options.bigDocument;
  host.tileWidth = options.tileWidth;
  host.tileHeight = options.tileHeight;
  host.descriptors.offer = true;
  host.descriptors.playInfo = options.dialog ? plugInDialogDisplay : plugInDialogDontDisplay;
  // The records point into the session: it stays at one address.
  auto session = std::make_unique<HostSession>();
  OpenSession(session.get(), std::move(*image), host);
  SessionCloser closer{session.get()};
  session->entry = module.entry;
  session->module = module.library;
  SetFilterRect(session.get(), rect);
  if (!options.settings.items.empty()) HandInDescriptor(session.get(), options.settings);
  if (showProgress) session->tiles.onProgress = ShowProgress;
  session->tiles.cancelCheck = CancelRequested;
  std::unique_ptr<void, WindowCloser> window(options.dialog ? CreateHostWindow("filterhost") : nullptr);
  session->platform.hwnd = window.get();

  int16_t result = noErr;
  for (const PhaseReport& phase : RunFilter(session.get(), true)) result = phase.result;
  if (showProgress) EndProgress();
  *image = std::move(session->image);
  if (result != noErr) {
    *error = "the filter failed: " + ResultText(result);
    return result == userCanceledErr ? frameCancelled : frameFailed;
  }
  Descriptor step;
  recorded->clear();
  if (TakeRecordedDescriptor(session.get(), &step)) *recorded = RecordedFlags(step);
  return frameDone;
}

bool ReadFrame(const std::string& path, const std::string& out, const CommandOptions& options, FrameFile* frame,
               HostImage* image, std::string* error) {
  return ReadFrameFile(path, out, options, frame, error) && MakeDocument(frame->file, frame->depth, image, error);
}

bool ReadFrameFile(const std::string& path, const std::string& out, const CommandOptions& options, FrameFile* frame,
                   std::string* error) {
  if (!ReadImageFile(path, &frame->file, error)) return false;
  // A log-to-linear run keeps its highlights where the output can hold them.
  const bool toLinear = EffectiveDirectionToLinear(options.settings);
  const bool floatOutput = options.haveOutType ? IsFloatType(options.outType) : OutputHoldsFloats(out);
  frame->depth = options.documentDepth != 0 ? options.documentDepth
                 : toLinear && floatOutput  ? 32
                                            : DocumentDepthFor(frame->file.type);
  frame->outType = options.haveOutType ? options.outType : DefaultOutputType(out, frame->depth, &frame->file);
  return OutputHoldsType(out, frame->outType, error);
}

bool WriteFrame(const std::string& path, const CommandOptions& options, const FrameFile& frame, const HostImage& image,
                const std::string& recorded, std::string* error) {
  if (image.pixels.size() != PixelsOf(image).Bytes()) {
    *error = path + ": the document is malformed";
    return false;
  }
  return WriteFrame(path, options, frame, PixelsOf(image), recorded, error);
}

bool WriteFrame(const std::string& path, const CommandOptions& options, const FrameFile& frame,
                const DocumentPixels& image, const std::string& recorded, std::string* error) {
  ImageWriteOptions write;
  write.haveType = true;
  write.type = frame.outType;
  write.source = &frame.file;
  write.transfer = RanToLinear(options, recorded) ? transferLinear : transferLog;
  write.compression = options.compression;
  ImageWriteReport report;
  if (!WriteImageFile(path, image, error, write, &report)) return false;
  SayClipped(report.clipped + ClippedInRows(options, frame, image, recorded, 0, image.height), path);
  return true;
}

bool FrameRowsWriter::Begin(const std::string& path, const CommandOptions& options, const FrameFile& frame,
                            const DocumentPixels& image, std::string* error) {
  error->clear();
  if (!WritesInRows(path)) return false;
  path_ = path;
  options_ = &options;
  frame_ = &frame;
  image_ = image;
  clipped_.store(0);
  ImageWriteOptions write;
  write.haveType = true;
  write.type = frame.outType;
  write.source = &frame.file;
  if (writer_.Begin(path, image, write, error)) return true;
  *error = path + ": " + *error;
  return false;
}

bool FrameRowsWriter::WriteRows(int32_t top, int32_t bottom, const std::string& recorded, unsigned threads,
                                std::string* error) {
  if (!writer_.WriteRows(static_cast<size_t>(top), static_cast<size_t>(bottom), threads, error)) {
    *error = path_ + ": " + *error;
    return false;
  }
  // As WriteFrame counts them, for these rows.
  clipped_ += ClippedInRows(*options_, *frame_, image_, recorded, top, bottom);
  return true;
}

bool FrameRowsWriter::Finish(std::string* error) {
  ImageWriteReport report;
  if (!writer_.Finish(&report, error)) {
    *error = path_ + ": " + *error;
    return false;
  }
  SayClipped(report.clipped + clipped_.load(), path_);
  return true;
}

CommandOptions WithHeaderSettings(const CommandOptions& options, const ImageFile& file) {
  if (!options.settingsFromHeader) return options;
  bool haveBlack = false, haveWhite = false;
  for (const DescriptorItem& item : options.settings.items) {
    haveBlack = haveBlack || item.key == kKeyBlackPoint;
    haveWhite = haveWhite || item.key == kKeyWhitePoint;
  }
  if (haveBlack && haveWhite) return options;
  int32_t black = 0, white = 0;
  std::string why;
  if (!HeaderReferenceCodes(file, &black, &white, &why)) {
    const CurveSettings kept = EffectiveSettings(options.settings);
    std::fprintf(stderr, "filterhost: %s: %s; black %lld and white %lld kept\n", file.path.c_str(), why.c_str(),
                 kept.black, kept.white);
    return options;
  }
  CommandOptions taken = options;
  const std::pair<DescriptorKeyID, int32_t> points[] = {{kKeyBlackPoint, haveBlack ? -1 : black},
                                                        {kKeyWhitePoint, haveWhite ? -1 : white}};
  for (const auto& point : points) {
    if (point.second < 0) continue;
    taken.settings.items.push_back(IntegerItem(point.first, point.second));
    taken.frameFlags.push_back(point.first == kKeyBlackPoint ? "--black" : "--white");
    taken.frameFlags.push_back(std::to_string(point.second));
  }
  return taken;
}

FrameOutcome ConvertFrameFile(const LoadedModule& module, const std::string& moduleName, const CommandOptions& given,
                              const std::string& in, const std::string& out, bool showProgress,
                              std::string* recorded, std::string* error) {
  HostImage image;
  FrameFile frame;
  bool read = ReadFrame(in, out, given, &frame, &image, error);
  // Each frame's own header: a sequence's reference codes may change with the stock.
  const CommandOptions options = read ? WithHeaderSettings(given, frame.file) : given;
  if (RunCancelled()) return frameCancelled;
  if (!read || !CheckDocument(module, moduleName, options, in, image, error)) return frameFailed;
  FrameOutcome outcome = FilterDocument(module, options, FilterRectFor(options, image), showProgress, &image,
                                        recorded, error);
  if (outcome != frameDone) {
    *error += "; " + out + " not written";
    return outcome;
  }
  if (WriteFrame(out, options, frame, image, *recorded, error)) return frameDone;
  return RunCancelled() ? frameCancelled : frameFailed;
}
