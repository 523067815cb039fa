#include "apply_command.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch_command.h"
#include "console_progress.h"
#include "frame_conversion.h"
#include "frame_pattern.h"
#include "module_loading.h"
#include "settings/script_settings.h"

namespace {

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
  return ParseApplyOptions(argc, argv, 5, &a->options, error);
}

int Apply(const ApplyArgs& a) {
  // From the start, so a Ctrl-C while the file loads cancels the run too.
  InstallCancelHandler();
  LoadedModule module;
  std::string error = LoadPluginModule(a.module, &module);
  if (!error.empty()) return Fail(error);
  std::string recorded;
  FrameOutcome outcome = ConvertFrameFile(module, a.module, a.options, a.in, a.out, true, &recorded, &error);
  UnloadPluginModule(&module);
  if (outcome != frameDone) return Fail(error);
  std::printf("wrote %s\n", a.out.c_str());
  if (!recorded.empty()) std::printf("recorded: %s\n", recorded.c_str());
  return 0;
}

}  // namespace

bool ParseApplyOptions(int argc, char** argv, int first, ApplyOptions* a, std::string* error) {
  for (int i = first; i < argc; ++i) {
    std::string flag = argv[i];
    bool takesValue = flag != "--dialog" && flag != "--no-big-document" && flag != "--skip-existing";
    if (takesValue && i + 1 >= argc) {
      *error = flag + " needs a value";
      return false;
    }
    const char* value = takesValue ? argv[++i] : nullptr;
    long long n = 0;
    bool frameFlag = true;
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
    } else if (flag == "--frames") {
      frameFlag = false;
      if (!ParseFrameList(value, &a->frames, error)) return false;
      a->haveFrames = true;
    } else if (flag == "--jobs") {
      frameFlag = false;
      if (!ParseInteger(value, 1, 1024, &n)) {
        *error = std::string("--jobs takes a number of workers from 1 to 1024, not ") + value;
        return false;
      }
      a->jobs = static_cast<int32_t>(n);
      a->haveJobs = true;
    } else if (flag == "--skip-existing") {
      frameFlag = false;
      a->skipExisting = true;
    } else if (flag == "--band-rows") {
      frameFlag = false;
      if (!ParseInteger(value, 1, INT32_MAX, &n)) {
        *error = std::string("--band-rows takes a number of rows from 1, not ") + value;
        return false;
      }
      a->bandRows = static_cast<int32_t>(n);
    } else {
      *error = "unknown option " + flag;
      return false;
    }
    if (frameFlag) {
      a->frameFlags.push_back(flag);
      if (value != nullptr) a->frameFlags.push_back(value);
    }
  }
  return true;
}

int ApplyCommand(int argc, char** argv) {
  ApplyArgs args;
  std::string error;
  if (!ParseArgs(argc, argv, &args, &error)) {
    std::fprintf(stderr, "filterhost: %s\n", error.c_str());
    return 2;
  }
  BatchPlan plan;
  int status = PlanBatch(args, &plan, &error);
  if (status < 0) return 0;  // nothing left to do
  if (status != 0) {
    std::fprintf(stderr, "filterhost: %s\n", error.c_str());
    return status;
  }
  if (plan.kind == batchNone) return Apply(args);
  return RunBatch(args, plan);
}
