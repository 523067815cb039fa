#include "apply_command.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "command_flags.h"
#include "console_progress.h"
#include "host_descriptors.h"
#include "host_session.h"
#include "image_files.h"
#include "host_window.h"
#include "module_loading.h"
#include "plugin_properties.h"
#include "settings/script_settings.h"

namespace {

uint32_t Load16(const HostImage& image, size_t i) {
  uint16_t v;
  std::memcpy(&v, &image.pixels[2 * i], 2);
  return v;
}

int Fail(const std::string& message) {
  EndProgress();
  std::fprintf(stderr, "filterhost: %s\n", message.c_str());
  return 1;
}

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

// A setting's value in a descriptor (an enumeration's word, a whole number),
// or `fallback`, the plug-in's default, where it is not there.
int32_t Setting(const Descriptor& d, uint32_t key, int32_t fallback) {
  for (const DescriptorItem& item : d.items)
    if (item.key == key) return static_cast<int32_t>(item.word);
  return fallback;
}

// Colour samples of an integer document that a log-to-linear run clipped:
// full scale from a code above the white point (linear above 1.0), zero from
// one below the black point, with the plug-in's own code scales.
uint64_t ClippedToRange(const HostImage& before, const HostImage& after, VRect rect, int32_t black, int32_t white) {
  const bool wide = before.depth == 16;
  const float scale = wide ? 0.0312194824f : 4.01176453f;
  const uint32_t full = wide ? 32768 : 255;
  const int32_t colour = IsRGBDocument(before) ? 3 : 1;
  uint64_t clipped = 0;
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      for (int32_t c = 0; c < colour; ++c) {
        size_t i = (static_cast<size_t>(y) * before.width + x) * before.planes + c;
        uint32_t s = wide ? Load16(before, i) : before.pixels[i];
        uint32_t t = wide ? Load16(after, i) : after.pixels[i];
        float code = static_cast<float>(s) * scale;
        if ((t == full && code > static_cast<float>(white)) || (t == 0 && code < static_cast<float>(black))) ++clipped;
      }
    }
  }
  return clipped;
}

std::string ResultText(int16_t result) {
  std::string name = ResultName(result);
  return name.rfind("error ", 0) == 0 ? name : name + " (" + std::to_string(result) + ")";
}

}  // namespace

int ApplyCommand(const std::string& modulePath, const std::string& in, const std::string& out,
                 const CommandOptions& a) {
  // From the start, so a Ctrl-C while the file loads cancels the run too.
  InstallCancelHandler();
  LoadedModule module;
  std::string error = LoadPluginModule(modulePath, &module);
  if (!error.empty()) return Fail(error);

  ImageFile file;
  if (!ReadImageFile(in, &file, &error)) {
    UnloadPluginModule(&module);
    return Fail(error);
  }
  // A log-to-linear run keeps its highlights where the output can hold them.
  const bool toLinear = Setting(a.settings, kKeyConversion, kToLinear) == kToLinear;
  const bool floatOutput = a.haveOutType ? IsFloatType(a.outType) : OutputHoldsFloats(out);
  const int32_t depth = a.documentDepth != 0 ? a.documentDepth
                        : toLinear && floatOutput ? 32
                                                  : DocumentDepthFor(file.type);
  const SampleType outType = a.haveOutType ? a.outType : DefaultOutputType(out, depth, &file);
  HostImage image;
  if (!OutputHoldsType(out, outType, &error) || !MakeDocument(file, depth, &image, &error)) {
    UnloadPluginModule(&module);
    return Fail(error);
  }
  // The host enables the command only for the modes the property list names.
  const std::string mode = DocumentModeName(image);
  if (!EnabledForMode(module.properties, mode)) {
    UnloadPluginModule(&module);
    // The mode's name is for `info`; a user wants the reason.
    if (image.planes < 3) return Fail(in + ": greyscale images are not supported: " + ModuleName(modulePath) + " converts RGB");
    return Fail(in + " is a " + mode + " document; " + modulePath + " is not enabled for it");
  }
  if (!WithinMaximumSize(module.properties, image.width, image.height)) {
    std::string limit = MaximumSizeText(module.properties);
    UnloadPluginModule(&module);
    return Fail(in + " is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels, larger than the " + limit + " " + modulePath + " takes");
  }
  if (!a.bigDocument && (image.width > INT16_MAX || image.height > INT16_MAX)) {
    UnloadPluginModule(&module);
    return Fail(in + " is larger than 32767 pixels a side, which needs big-document support");
  }
  if (a.haveRect && (a.rect.top > a.rect.bottom || a.rect.left > a.rect.right ||
                     a.rect.bottom > image.height || a.rect.right > image.width)) {
    UnloadPluginModule(&module);
    return Fail("--rect lies outside the " + std::to_string(image.width) + " x " +
                std::to_string(image.height) + " image");
  }

  HostOptions options;
  options.bigDocument = a.bigDocument;
  options.tileWidth = a.tileWidth;
  options.tileHeight = a.tileHeight;
  options.descriptors.offer = true;
  options.descriptors.playInfo = a.dialog ? plugInDialogDisplay : plugInDialogDontDisplay;
  auto owned = std::make_unique<HostSession>();
  HostSession* session = owned.get();
  OpenSession(session, image, options);
  session->entry = module.entry;
  session->module = module.library;
  if (a.haveRect) SetFilterRect(session, a.rect);
  if (!a.settings.items.empty()) HandInDescriptor(session, a.settings);
  session->tiles.onProgress = ShowProgress;
  session->tiles.cancelCheck = CancelRequested;
  void* window = a.dialog ? CreateHostWindow("filterhost") : nullptr;
  session->platform.hwnd = window;

  int16_t result = noErr;
  for (const PhaseReport& phase : RunFilter(session, true)) result = phase.result;
  EndProgress();
  Descriptor recorded;
  bool haveRecord = result == noErr && TakeRecordedDescriptor(session, &recorded);
  HostImage converted = session->image;
  DestroyHostWindow(window);
  CloseSession(session);
  owned.reset();
  UnloadPluginModule(&module);

  if (result != noErr) return Fail("the filter failed: " + ResultText(result) + "; " + out + " not written");
  // What the run did, as the plug-in recorded it; else as it was asked.
  const Descriptor& used = haveRecord ? recorded : a.settings;
  const bool ranToLinear = Setting(used, kKeyConversion, kToLinear) == kToLinear;
  ImageWriteOptions write;
  write.haveType = true;
  write.type = outType;
  write.source = &file;
  write.transfer = ranToLinear ? transferLinear : transferLog;
  ImageWriteReport report;
  if (!WriteImageFile(out, converted, &error, write, &report)) return Fail(error);
  uint64_t clipped = report.clipped;
  if (ranToLinear && depth != 32)
    clipped += ClippedToRange(image, converted, a.haveRect ? a.rect : VRect{0, 0, image.height, image.width},
                              Setting(used, kKeyBlackPoint, 95), Setting(used, kKeyWhitePoint, 685));
  std::printf("wrote %s\n", out.c_str());
  if (clipped > 0)
    std::fprintf(stderr, "filterhost: %llu samples outside 0..1 were clipped in %s; to keep them, use --depth 32 and a "
                 "float output (.exr, .pfm, or --out-type float)\n", static_cast<unsigned long long>(clipped), out.c_str());
  if (haveRecord) std::printf("recorded: %s\n", RecordedFlags(recorded).c_str());
  return 0;
}
