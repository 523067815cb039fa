#include "apply_command.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "console_progress.h"
#include "host_descriptors.h"
#include "host_session.h"
#include "image_files.h"
#include "host_window.h"
#include "module_loading.h"
#include "plugin_properties.h"
#include "run_outcome.h"
#include "settings/script_settings.h"

namespace {

struct ApplyArgs {
  std::string module, in, out;
  Descriptor settings;  // only the settings the user gave
  bool dialog = false;
  int16_t tileWidth = 256, tileHeight = 256;
  bool haveRect = false;
  VRect rect{0, 0, 0, 0};
  bool bigDocument = true;
};

int Fail(const std::string& message) {
  EndProgress();
  std::fprintf(stderr, "filterhost: %s\n", message.c_str());
  return 1;
}

bool ParseInteger(const char* text, long long low, long long high, long long* value) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != 0 || v < low || v > high) return false;
  *value = v;
  return true;
}

// "W" or "WxH", each from 1 to 32767.
bool ParseTile(const std::string& v, int16_t* width, int16_t* height) {
  size_t x = v.find('x');
  long long w = 0, h = 0;
  bool ok = ParseInteger(v.substr(0, x).c_str(), 1, INT16_MAX, &w);
  h = w;
  if (ok && x != std::string::npos) ok = ParseInteger(v.substr(x + 1).c_str(), 1, INT16_MAX, &h);
  if (!ok) return false;
  *width = static_cast<int16_t>(w);
  *height = static_cast<int16_t>(h);
  return true;
}

// "TOP,LEFT,BOTTOM,RIGHT", each from 0.
bool ParseRect(const std::string& v, VRect* rect) {
  long long c[4];
  size_t start = 0;
  bool ok = true;
  for (int k = 0; k < 4 && ok; ++k) {
    size_t comma = v.find(',', start);
    if ((k < 3) != (comma != std::string::npos)) ok = false;
    std::string part = v.substr(start, k < 3 ? comma - start : std::string::npos);
    ok = ok && ParseInteger(part.c_str(), 0, INT32_MAX, &c[k]);
    start = comma + 1;
  }
  if (!ok) return false;
  *rect = VRect{int32_t(c[0]), int32_t(c[1]), int32_t(c[2]), int32_t(c[3])};
  return true;
}

// A settings flag becomes an item of the descriptor the plug-in plays.
bool ParseSetting(const std::string& flag, const char* value, Descriptor* settings,
                  std::string* error) {
  if (flag == "--direction") {
    std::string v = value;
    if (v != "log2lin" && v != "lin2log") {
      *error = "--direction is log2lin or lin2log, not " + v;
      return false;
    }
    settings->items.push_back(
        EnumeratedItem(kKeyConversion, kConversionType, v == "log2lin" ? kToLinear : kToLog));
  } else if (flag == "--black" || flag == "--white") {
    long long n = 0;
    if (!ParseInteger(value, INT32_MIN, INT32_MAX, &n)) {
      *error = flag + " takes a whole number, not " + value;
      return false;
    }
    settings->items.push_back(
        IntegerItem(flag == "--black" ? kKeyBlackPoint : kKeyWhitePoint, static_cast<int32_t>(n)));
  } else {  // --gamma
    char* end = nullptr;
    double g = std::strtod(value, &end);
    if (end == value || *end != 0) {
      *error = std::string("--gamma takes a number, not ") + value;
      return false;
    }
    settings->items.push_back(FloatItem(kKeyGamma, g));
  }
  return true;
}

bool ParseArgs(int argc, char** argv, ApplyArgs* a, std::string* error) {
  if (argc < 5) {
    *error = "apply needs MODULE IN OUT";
    return false;
  }
  a->module = argv[2];
  a->in = argv[3];
  a->out = argv[4];
  for (int i = 5; i < argc; ++i) {
    std::string flag = argv[i];
    bool takesValue = flag != "--dialog" && flag != "--no-big-document";
    if (takesValue && i + 1 >= argc) {
      *error = flag + " needs a value";
      return false;
    }
    const char* value = takesValue ? argv[++i] : nullptr;
    if (flag == "--direction" || flag == "--black" || flag == "--white" || flag == "--gamma") {
      if (!ParseSetting(flag, value, &a->settings, error)) return false;
    } else if (flag == "--dialog") {
      a->dialog = true;
    } else if (flag == "--no-big-document") {
      a->bigDocument = false;
    } else if (flag == "--tile") {
      if (!ParseTile(value, &a->tileWidth, &a->tileHeight)) {
        *error = "--tile is W or WxH, each from 1 to 32767, not " + std::string(value);
        return false;
      }
    } else if (flag == "--rect") {
      if (!ParseRect(value, &a->rect)) {
        *error = "--rect is TOP,LEFT,BOTTOM,RIGHT in pixels, not " + std::string(value);
        return false;
      }
      a->haveRect = true;
    } else {
      *error = "unknown option " + flag;
      return false;
    }
  }
  return true;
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

std::string ResultText(int16_t result) {
  std::string name = ResultName(result);
  return name.rfind("error ", 0) == 0 ? name : name + " (" + std::to_string(result) + ")";
}

int Apply(const ApplyArgs& a) {
  LoadedModule module;
  std::string error = LoadPluginModule(a.module, &module);
  if (!error.empty()) return Fail(error);

  HostImage image;
  if (!ReadImageFile(a.in, &image, &error) || RunCancelled()) {
    UnloadPluginModule(&module);
    return RunCancelled() ? Cancelled() : Fail(error);
  }
  // The host enables the command only for the modes the property list names.
  const std::string mode = DocumentModeName(image);
  if (!EnabledForMode(module.properties, mode)) {
    UnloadPluginModule(&module);
    return Fail(a.in + " is a " + mode + " document; " + a.module + " is not enabled for it");
  }
  if (!WithinMaximumSize(module.properties, image.width, image.height)) {
    std::string limit = MaximumSizeText(module.properties);
    UnloadPluginModule(&module);
    return Fail(a.in + " is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels, larger than the " + limit + " " + a.module +
                " takes");
  }
  if (!a.bigDocument && (image.width > INT16_MAX || image.height > INT16_MAX)) {
    UnloadPluginModule(&module);
    return Fail(a.in + " is larger than 32767 pixels a side, which needs big-document support");
  }
  if (a.haveRect && (a.rect.top > a.rect.bottom || a.rect.left > a.rect.right)) {
    UnloadPluginModule(&module);
    return Fail(std::string("--rect is inverted: its ") +
                (a.rect.top > a.rect.bottom ? "bottom lies above its top" : "right lies left of its left"));
  }
  if (a.haveRect && (a.rect.bottom > image.height || a.rect.right > image.width)) {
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
  auto owner = std::make_unique<HostSession>();
  HostSession* session = owner.get();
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
  owner.reset();
  UnloadPluginModule(&module);

  // The plug-in answers a Ctrl-C, or Cancel in its dialog, with userCanceledErr.
  if (result == userCanceledErr || RunCancelled()) return Cancelled();
  if (result != noErr) return Fail("the filter failed: " + ResultText(result) + "; " + a.out + " not written");
  if (!WriteImageFile(a.out, converted, &error)) return RunCancelled() ? Cancelled() : Fail(error);
  std::printf("wrote %s\n", a.out.c_str());
  if (haveRecord) std::printf("recorded: %s\n", RecordedFlags(recorded).c_str());
  return 0;
}

}  // namespace

int ApplyCommand(int argc, char** argv) {
  ApplyArgs args;
  std::string error;
  if (!ParseArgs(argc, argv, &args, &error)) {
    std::fprintf(stderr, "filterhost: %s\n", error.c_str());
    return 2;
  }
  return Apply(args);
}
