#include "apply_command.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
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

  HostImage image;
  if (!ReadImageFile(in, &image, &error)) {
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
  if (!WriteImageFile(out, converted, &error)) return Fail(error);
  std::printf("wrote %s\n", out.c_str());
  if (haveRecord) std::printf("recorded: %s\n", RecordedFlags(recorded).c_str());
  return 0;
}
