// filterhost: runs a filter module the way the image editor does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apply_command.h"
#include "console_progress.h"
#include "host_session.h"
#include "image_files.h"
#include "host_window.h"
#include "module_loading.h"
#include "plugin_properties.h"
#include "run_outcome.h"
#include "safe_files.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: filterhost run   MODULE [--depth 8|16|32] [--size WxH] [--no-big-document] [--dialog]\n"
               "       filterhost apply MODULE IN OUT [--direction log2lin|lin2log] [--black N] [--white N]\n"
               "                        [--gamma G] [--dialog] [--tile W[xH]] [--rect TOP,LEFT,BOTTOM,RIGHT]\n"
               "                        [--no-big-document]\n"
               "       filterhost sample OUT   a 16-bit Cineon log test image\n"
               "       filterhost about MODULE\n"
               "       filterhost info  MODULE   what a host reads of it; exits 1 on disagreement\n");
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "filterhost: %s\n", message.c_str());
  return 1;
}

struct RunArgs {
  int32_t depth = 16;
  int32_t width = 64;
  int32_t height = 48;
  bool bigDocument = true;
  bool dialog = false;
};

bool ParseRunArgs(int argc, char** argv, int first, RunArgs* args) {
  for (int i = first; i < argc; ++i) {
    if (std::strcmp(argv[i], "--depth") == 0 && i + 1 < argc) {
      args->depth = std::atoi(argv[++i]);
      if (args->depth != 8 && args->depth != 16 && args->depth != 32) return false;
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &args->width, &args->height) != 2 || args->width < 1 ||
          args->height < 1)
        return false;
    } else if (std::strcmp(argv[i], "--no-big-document") == 0) {
      args->bigDocument = false;
    } else if (std::strcmp(argv[i], "--dialog") == 0) {
      args->dialog = true;
    } else {
      return false;
    }
  }
  return true;
}

// A ramp over the whole sample range, so a run has something to work on.
HostImage SampleImage(const RunArgs& args) {
  HostImage image = MakeImage(args.width, args.height, args.depth);
  size_t samples = static_cast<size_t>(args.width) * args.height * 3;
  for (size_t i = 0; i < samples; ++i) {
    double t = samples > 1 ? static_cast<double>(i) / (samples - 1) : 0.0;
    if (args.depth == 8) {
      image.pixels[i] = static_cast<uint8_t>(t * 255 + 0.5);
    } else if (args.depth == 16) {
      uint16_t v = static_cast<uint16_t>(t * 32768 + 0.5);
      std::memcpy(&image.pixels[i * 2], &v, 2);
    } else {
      float v = static_cast<float>(t);
      std::memcpy(&image.pixels[i * 4], &v, 4);
    }
  }
  return image;
}

int Run(const std::string& path, const RunArgs& args) {
  LoadedModule module;
  std::string error = LoadPluginModule(path, &module);
  if (!error.empty()) return Fail(error);
  // A host offers the command only in the modes the enable expression names,
  // and for documents within the module's maximum size.
  const char* mode = args.depth == 32 ? "RGB96Mode" : args.depth == 16 ? "RGB48Mode" : "RGBMode";
  if (!EnabledForMode(module.properties, mode)) {
    UnloadPluginModule(&module);
    return Fail(path + " is not enabled for " + std::to_string(args.depth) + "-bit RGB documents");
  }
  if (!WithinMaximumSize(module.properties, args.width, args.height)) {
    std::string limit = MaximumSizeText(module.properties);
    UnloadPluginModule(&module);
    return Fail("a " + std::to_string(args.width) + " x " + std::to_string(args.height) +
                " document is larger than the " + limit + " " + path + " takes");
  }

  HostOptions options;
  options.bigDocument = args.bigDocument;
  // Played like a recorded action step, unless the user asks for the dialog.
  options.descriptors.offer = true;
  options.descriptors.playInfo = args.dialog ? plugInDialogDisplay : plugInDialogDontDisplay;
  auto owner = std::make_unique<HostSession>();
  HostSession* session = owner.get();
  OpenSession(session, SampleImage(args), options);
  session->entry = module.entry;
  session->module = module.library;
  session->tiles.cancelCheck = CancelRequested;
  void* window = CreateHostWindow("filterhost");
  session->platform.hwnd = window;

  std::printf("%s: %d x %d RGB, %d-bit\n", path.c_str(), args.width, args.height, args.depth);
  int16_t last = noErr;
  for (const PhaseReport& phase : RunFilter(session, true)) {
    std::printf("  %-10s %s\n", SelectorName(phase.selector), ResultName(phase.result).c_str());
    last = phase.result;
  }
  DestroyHostWindow(window);
  UnloadPluginModule(&module);
  CloseSession(session);
  if (last == userCanceledErr) return Cancelled();
  if (last != noErr) return Fail("the filter failed: " + ResultName(last));
  return 0;
}

int About(const std::string& path) {
  LoadedModule module;
  std::string error = LoadPluginModule(path, &module);
  if (!error.empty()) return Fail(error);
  auto owner = std::make_unique<HostSession>();
  HostSession* session = owner.get();
  OpenSession(session, MakeImage(1, 1, 8), HostOptions());
  session->entry = module.entry;
  session->module = module.library;
  void* window = CreateHostWindow("filterhost");
  session->platform.hwnd = window;
  CallAbout(session);
  DestroyHostWindow(window);
  UnloadPluginModule(&module);
  CloseSession(session);
  return 0;
}

// Reports the module as a host sees it before its first call.
int Info(const std::string& path) {
  ModuleFile file;
  std::string error;
  if (!ReadModuleFile(path, &file, &error)) return Fail(error);
  ModuleRegistration registration = ReadRegistration(file);
  if (registration.propertyListResource == nullptr) return Fail(RefusalReason(file, registration));
  ScriptingKeys keys = PellandreScriptingKeys();
  std::vector<std::string> disagreements = CheckRegistration(file, registration, &keys);
  std::fputs(DescribeRegistration(file, registration, disagreements).c_str(), stdout);
  return disagreements.empty() ? 0 : 1;
}

int RunCommand(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string command = argv[1];
  if (command == "apply") {
    int status = ApplyCommand(argc, argv);
    return status == 2 ? Usage() : status;
  }
  if (command == "sample" && argc == 3) {
    std::string error;
    if (!WriteCineonSample(argv[2], &error)) return RunCancelled() ? Cancelled() : Fail(error);
    std::printf("wrote %s\n", argv[2]);
    return 0;
  }
  std::string module = argv[2];
  if (command == "run") {
    RunArgs args;
    if (!ParseRunArgs(argc, argv, 3, &args)) return Usage();
    return Run(module, args);
  }
  if (command == "about" && argc == 3) return About(module);
  if (command == "info" && argc == 3) return Info(module);
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, so that no moment of a run is without it.
  InstallCancelHandler();
  SetReplacementVeto(RunCancelled);
  int status = RunCommand(argc, argv);
  LeaveStatus(status);
  return status;
}
