// filterhost: runs a filter module the way the image editor does.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apply_command.h"
#include "worker_command.h"
#include "command_flags.h"
#include "curve_command.h"
#include "farm_command.h"
#include "console_progress.h"
#include "host_session.h"
#include "host_window.h"
#include "io_client.h"
#include "module_loading.h"
#include "pellandre_scripting_keys.h"
#include "registration_checks.h"
#include "registration_report.h"
#include "run_outcome.h"
#include "safe_files.h"
#include "worker_pool.h"

namespace {

int UsageError(const std::string& message, const std::string& command) {
  std::fprintf(stderr, "filterhost: %s\n", Shown(message).c_str());
  std::fprintf(stderr, "'filterhost help%s' lists the %s.\n", command.empty() ? "" : (" " + command).c_str(),
               command.empty() ? "commands and their flags" : "flags");
  return 2;
}

// A ramp over the whole sample range, so a run has something to work on.
HostImage SampleImage(const CommandOptions& o) {
  HostImage image = MakeImage(o.rampWidth, o.rampHeight, o.rampDepth);
  size_t samples = static_cast<size_t>(o.rampWidth) * o.rampHeight * 3;
  for (size_t i = 0; i < samples; ++i) {
    double t = samples > 1 ? static_cast<double>(i) / (samples - 1) : 0.0;
    if (o.rampDepth == 8) {
      image.pixels[i] = static_cast<uint8_t>(t * 255 + 0.5);
    } else if (o.rampDepth == 16) {
      uint16_t v = static_cast<uint16_t>(t * 32768 + 0.5);
      std::memcpy(&image.pixels[i * 2], &v, 2);
    } else {
      float v = static_cast<float>(t);
      std::memcpy(&image.pixels[i * 4], &v, 4);
    }
  }
  return image;
}

int Run(const std::string& path, const CommandOptions& o) {
  LoadedModule module;
  std::string error = LoadPluginModule(path, &module);
  if (!error.empty()) return Fail(error);
  // A host offers the command only in the modes the enable expression names,
  // and for documents within the module's maximum size.
  const char* mode = o.rampDepth == 32 ? "RGB96Mode" : o.rampDepth == 16 ? "RGB48Mode" : "RGBMode";
  if (!EnabledForMode(module.properties, mode)) {
    UnloadPluginModule(&module);
    return Fail(path + " is not enabled for " + std::to_string(o.rampDepth) + "-bit RGB documents");
  }
  if (!WithinMaximumSize(module.properties, o.rampWidth, o.rampHeight)) {
    std::string limit = MaximumSizeText(module.properties);
    UnloadPluginModule(&module);
    return Fail("a " + std::to_string(o.rampWidth) + " x " + std::to_string(o.rampHeight) +
                " document is larger than the " + limit + " " + path + " takes");
  }

  HostOptions options;
  options.bigDocument = o.bigDocument;
  // Played like a recorded action step, unless the user asks for the dialog.
  options.descriptors.offer = true;
  options.descriptors.playInfo = o.dialog ? plugInDialogDisplay : plugInDialogDontDisplay;
  auto session = std::make_unique<HostSession>();
  OpenSession(session.get(), SampleImage(o), options);
  session->entry = module.entry;
  session->module = module.library;
  session->tiles.cancelCheck = CancelRequested;
  void* window = CreateHostWindow("filterhost");
  session->platform.hwnd = window;

  std::printf("%s: %d x %d RGB, %d-bit\n", Shown(path).c_str(), o.rampWidth, o.rampHeight, o.rampDepth);
  int16_t last = noErr;
  for (const PhaseReport& phase : RunFilter(session.get(), true)) {
    std::printf("  %-10s %s\n", SelectorName(phase.selector), ResultName(phase.result).c_str());
    last = phase.result;
  }
  DestroyHostWindow(window);
  UnloadPluginModule(&module);
  CloseSession(session.get());
  if (last == userCanceledErr) return Cancelled();
  if (last != noErr) return Fail("the filter failed: " + ResultName(last));
  return 0;
}

int About(const std::string& path) {
  LoadedModule module;
  std::string error = LoadPluginModule(path, &module);
  if (!error.empty()) return Fail(error);
  auto session = std::make_unique<HostSession>();
  OpenSession(session.get(), MakeImage(1, 1, 8), HostOptions());
  session->entry = module.entry;
  session->module = module.library;
  void* window = CreateHostWindow("filterhost");
  session->platform.hwnd = window;
  CallAbout(session.get());
  DestroyHostWindow(window);
  UnloadPluginModule(&module);
  CloseSession(session.get());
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
  if (argc < 2) {
    std::fputs(GeneralHelp().c_str(), stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") {
    const bool askedAgain = argc == 3 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0);
    if (argc == 2 || askedAgain) {
      std::fputs(GeneralHelp().c_str(), stdout);
      return 0;
    }
    unsigned asked = CommandNamed(argv[2]);
    if (asked == 0 || argc > 3) return UsageError("help takes one command name, not " + std::string(argv[2]), "");
    std::fputs(CommandHelp(static_cast<Command>(asked)).c_str(), stdout);
    return 0;
  }
  const Command command = static_cast<Command>(CommandNamed(name));
  if (command == 0) return UsageError("unknown command " + name, "");
  CommandOptions options;
  std::string error;
  if (!ParseCommandLine(command, argc, argv, 2, &options, &error)) return UsageError(error, name);
  if (options.help) {
    std::fputs(CommandHelp(command).c_str(), stdout);
    return 0;
  }

  // The files each command names after the module, which may be left out.
  const size_t files = command == kApply || command == kFarm ? 2 : command == kSample || command == kOcio ? 1 : 0;
  std::vector<std::string>& given = options.positional;
  if (command == kSample) {
    if (given.size() != 1) return UsageError("sample takes OUT", name);
    std::string message;
    if (!WriteIoSample(given[0], &message)) return RunCancelled() ? Cancelled() : Fail(message);
    std::printf("wrote %s\n", Shown(given[0]).c_str());
    return 0;
  }
  if (given.size() != files && given.size() != files + 1)
    return UsageError(name + " takes " + (files == 2 ? "[MODULE] IN OUT" : files == 1 ? "[MODULE] DIR" : "[MODULE]") + ", not " +
                          std::to_string(given.size()) + " names",
                      name);
  std::string module;
  if (given.size() == files + 1) {
    module = given[0];
    given.erase(given.begin());
  } else if (!FindDefaultModule(&module, &error)) {
    return Fail(error);
  }

  if (command == kApply || command == kFarm || command == kCurve || command == kOcio)
    for (const std::string& warning : SettingsWarnings(options.settings))
      std::fprintf(stderr, "filterhost: warning: %s\n", Shown(warning).c_str());
  switch (command) {
    case kApply: return ApplyCommand(module, given[0], given[1], options);
    case kFarm: return FarmCommand(module, given[0], given[1], options);
    case kCurve: return CurveCommand(module, options);
    case kOcio: return OcioCommand(module, given[0], options);
    case kRun: return Run(module, options);
    case kAbout: return About(module);
    case kInfo: return Info(module);
    default: return UsageError("unknown command " + name, "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, so that no moment of a run is without it.
  InstallCancelHandler();
  // Lines end as Linux ends them, not in the C runtime's \r\n.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  FollowCancelFile();
  SetReplacementVeto(RunCancelled);
  // Before any worker is started, which must not see it.
  TakeIoStandby();
  // A worker answers its parent over pipes; the run's status is the parent's to leave.
  // Each ends only after its filterhost-io, so that nothing it left
  // unfinished is still on disk once the run has ended.
  if (argc > 1 && std::strcmp(argv[1], "worker") == 0) {
    const int status = WorkerCommand(argc, argv);
    EndIo();
    return status;
  }
  int status = RunCommand(argc, argv);
  AwaitEndingWorkers();
  EndIo();
  LeaveStatus(status);
  return status;
}
