/*
 * Takes one document through the plug-in in a fresh host session, and one image file from opening
 * to finished output around it. ConvertFrameFile opens IN, settles parts and settings, checks the
 * shape, has the rows read into shared memory, converts them there and only then begins OUT.
 * FilterDocument lends the image to the session and takes it back after the run. The step recorded
 * for the first part becomes the settings of the later ones, and its direction decides OUT's type,
 * so the first part must run before them.
 */
#include "frame_conversion.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "console_progress.h"
#include "host_window.h"
#include "run_outcome.h"

namespace {

// A name that begins with "error " is returned alone; another gets the number after it, so a name
// X for -5 reads "X (-5)".
std::string ResultText(int16_t result) {
  std::string name = ResultName(result);
  return name.rfind("error ", 0) == 0 ? name : name + " (" + std::to_string(result) + ")";
}

// Closes the session before its memory goes, on every way out.
struct SessionCloser {
  HostSession* session;
  ~SessionCloser() { CloseSession(session); }
};

// A deleter for unique_ptr<void>, which has no default one. unique_ptr does not call it for null,
// so a run without a dialog destroys no window.
struct WindowCloser {
  void operator()(void* window) const { DestroyHostWindow(window); }
};

}  // namespace

// On success `recorded` and `recordedStep` are set and `error` is left alone; on failure or cancel
// only `error` is. The image goes back to the caller either way.
FrameOutcome FilterDocument(const LoadedModule& module, const CommandOptions& options, const VRect& rect,
                            bool showProgress, HostImage* image, std::string* recorded, std::string* error,
                            Descriptor* recordedStep) {
  HostOptions host;
  host.bigDocument = options.bigDocument;
  host.tileWidth = options.tileWidth;
  host.tileHeight = options.tileHeight;
  host.descriptors.offer = true;
  host.descriptors.playInfo = options.dialog ? plugInDialogDisplay : plugInDialogDontDisplay;
  // The records point into the session: it stays at one address.
  auto session = std::make_unique<HostSession>();
  OpenSession(session.get(), std::move(*image), host);
  // Locals are destroyed in reverse order: the window first, then this closer, then the session's
  // memory. Keep the three declared in this order.
  SessionCloser closer{session.get()};
  session->entry = module.entry;
  session->module = module.library;
  SetFilterRect(session.get(), rect);
  // With no settings at all no descriptor is handed in, rather than an empty one.
  if (!options.settings.items.empty()) HandInDescriptor(session.get(), options.settings);
  if (showProgress) session->tiles.onProgress = ShowProgress;
  session->tiles.cancelCheck = CancelRequested;
  std::unique_ptr<void, WindowCloser> window(options.dialog ? CreateHostWindow("filterhost") : nullptr);
  session->platform.hwnd = window.get();

  int16_t result = noErr;
  // The last phase's result decides the outcome; without any phase it stays noErr.
  for (const PhaseReport& phase : RunFilter(session.get(), true)) result = phase.result;
  if (showProgress) EndProgress();
  *image = std::move(session->image);
  if (result != noErr) {
    *error = "the filter failed: " + ResultText(result);
    return result == userCanceledErr ? frameCancelled : frameFailed;
  }
  // Stays empty when the plug-in recorded nothing. `recorded` is then "", which FrameTransfer
  // takes as a run in the direction asked for.
  Descriptor step;
  recorded->clear();
  if (TakeRecordedDescriptor(session.get(), &step)) *recorded = RecordedFlags(step);
  if (recordedStep != nullptr) *recordedStep = step;
  return frameDone;
}

FrameOutcome ConvertFrameFile(const LoadedModule& module, const std::string& moduleName, const CommandOptions& given,
                              const std::string& in, const std::string& out, bool showProgress,
                              std::string* recorded, std::string* error, std::string* partsSaid,
                              const std::function<void()>& beforeFileWork, const DocumentConversion& convert) {
  // The first part converted, and the later ones; each closed whatever happens.
  FrameFile frame;
  // Held by pointer so that a part keeps its address while the vector grows; references and
  // `laterParts` rely on that.
  std::vector<std::unique_ptr<FrameFile>> later;
  // Declared after `frame` and `later`, so it runs while both still exist. It also closes a frame
  // whose opening failed.
  struct Closer {
    FrameFile* frame;
    std::vector<std::unique_ptr<FrameFile>>* later;
    ~Closer() {
      CloseFrame(frame);
      for (auto& part : *later) CloseFrame(part.get());
    }
  } closer{&frame, &later};
  bool opened = OpenFrame(in, out, given, &frame, error);
  std::vector<int> parts;
  std::string said;
  opened = opened && ChooseParts(given, frame.io.file, &parts, &said, error);
  // The parts are known only once the file is open, and the first opening takes part 0. For a
  // choice of {2, 3} the frame is closed and opened again at part 2.
  if (opened && parts.front() != frame.io.file.part) {
    CloseFrame(&frame);
    opened = OpenFrame(in, out, given, &frame, error, parts.front());
  }
  if (opened && !said.empty()) {
    if (partsSaid != nullptr)
      *partsSaid = said;
    else
      std::fprintf(stderr, "filterhost: %s: %s\n", Shown(in).c_str(), Shown(said).c_str());
  }
  // Each frame's own header: a sequence's reference codes may change with the stock.
  const CommandOptions options = opened ? WithHeaderSettings(given, frame.io.file) : given;
  // Tested before `opened`, so that a cancel during the opening is reported as one and not as a
  // failure.
  if (RunCancelled()) return frameCancelled;
  if (!opened || !CheckDocument(module, moduleName, options, in, FrameShape(frame), error)) return frameFailed;
  int32_t rows = 0;
  if (beforeFileWork) beforeFileWork();
  if (!MakeFrameDocument(&frame, error) || !AwaitRows(AskRows(frame.io, frame.io.file.samples.height), &rows, error))
    return RunCancelled() ? frameCancelled : frameFailed;
  HostImage image = FrameDocument(frame);
  Descriptor step;
  const VRect rect = FilterRectFor(options, image);
  // `convert` is given neither the options nor a place for the step, so it cannot see settings
  // from a header or pass a step on to later parts.
  FrameOutcome outcome = convert && parts.size() == 1 && !options.settingsFromHeader
                             ? convert(frame, rect, &image, recorded, error)
                             : FilterDocument(module, options, rect, showProgress, &image, recorded, error, &step);
  if (outcome != frameDone) {
    *error += "; " + out + " not written";
    return outcome;
  }
  // The later parts as the first was converted, with no dialog.
  CommandOptions played = options;
  played.dialog = false;
  // Carries what was set in the dialog to the later parts; without a recorded step they play the
  // settings of the first.
  if (!step.items.empty()) played.settings = step;
  for (size_t i = 1; i < parts.size(); ++i) {
    // Stored before it is opened, so that the closer reaches it even when OpenFrame fails.
    later.push_back(std::make_unique<FrameFile>());
    FrameFile& part = *later.back();
    const std::string name = in + " (part " + frame.io.file.parts[static_cast<size_t>(parts[i])].name + ")";
    std::string ignored;
    // Opened with the played settings, so the part's depth follows the direction the first part
    // really ran.
    if (!OpenFrame(in, out, played, &part, error, parts[i])) return RunCancelled() ? frameCancelled : frameFailed;
    if (!CheckDocument(module, moduleName, played, name, FrameShape(part), error)) {
      // --rect's words name no file: this part is not the first.
      if (error->find(name) == std::string::npos) *error = name + ": " + *error;
      return frameFailed;
    }
    if (!MakeFrameDocument(&part, error) || !AwaitRows(AskRows(part.io, part.io.file.samples.height), &rows, error))
      return RunCancelled() ? frameCancelled : frameFailed;
    HostImage partImage = FrameDocument(part);
    outcome = FilterDocument(module, played, FilterRectFor(played, partImage), false, &partImage, &ignored, error);
    if (outcome != frameDone) {
      *error = name + ": " + *error + "; " + out + " not written";
      return outcome;
    }
  }
  IoMessage ignored;
  // The dialog may have turned the direction the output was chosen for.
  const Transfer made = FrameTransfer(options, *recorded);
  // Only the type is chosen again: the depth is fixed, since the document was already converted in
  // it.
  frame.outType = FrameOutputType(out, options, frame, made);
  std::vector<const FrameFile*> laterParts;
  for (auto& part : later) {
    part->outType = FrameOutputType(out, options, *part, made);
    laterParts.push_back(part.get());
  }
  SayHeaderTransfer(frame.io.file, made);
  if (beforeFileWork) beforeFileWork();
  if (!BeginFrameOutput(out, options, frame, made, error, laterParts))
    return RunCancelled() ? frameCancelled : frameFailed;
  // Asks for the first part's rows alone; the later parts were handed to BeginFrameOutput. The
  // output is finished only if these rows succeed.
  if (AwaitIo(AskFrameRows(options, frame, 0, image.height, *recorded), &ignored, error) &&
      FinishFrameOutput(out, frame, made, error))
    return frameDone;
  *error = out + ": " + *error;
  return RunCancelled() ? frameCancelled : frameFailed;
}
