#include "worker_command.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "console_progress.h"
#include "frame_conversion.h"
#include "module_loading.h"
#include "worker_process.h"

namespace {

WorkerMessage Answer(FrameOutcome outcome, const std::string& recorded, const std::string& error) {
  WorkerMessage reply;
  reply.kind = outcome == frameDone ? messageDone : outcome == frameCancelled ? messageCancelled : messageFailed;
  reply.texts[0] = outcome == frameDone ? recorded : error;
  return reply;
}

bool BandFromRequest(WorkerMessage* request, HostImage* band, VRect* rect) {
  const auto& n = request->numbers;
  if (n[0] < 1 || n[1] < 1 || n[0] > INT32_MAX || n[1] > INT32_MAX || (n[2] != 8 && n[2] != 16 && n[2] != 32) ||
      n[3] < 1 || n[3] > 4)
    return false;
  band->width = static_cast<int32_t>(n[0]);
  band->height = static_cast<int32_t>(n[1]);
  band->depth = static_cast<int32_t>(n[2]);
  band->planes = static_cast<int32_t>(n[3]);
  uint64_t bytes = uint64_t(band->width) * band->height * band->planes * BytesPerSample(band->depth);
  if (request->pixels.size() != bytes) return false;
  band->pixels = std::move(request->pixels);
  *rect = VRect{int32_t(n[4]), int32_t(n[5]), int32_t(n[6]), int32_t(n[7])};
  return rect->top >= 0 && rect->left >= 0 && rect->top <= rect->bottom && rect->left <= rect->right &&
         rect->bottom <= band->height && rect->right <= band->width;
}

}  // namespace

// filterhost worker MODULE CANCEL-TOKEN MAPPING-THREADS [apply flags]
int WorkerCommand(int argc, char** argv) {
  if (argc < 5) return 2;
  std::unique_ptr<ByteChannel> parent = ChannelToParent();
  InstallCancelHandler();
  if (!FollowCancelSignal(argv[3])) {
    std::fprintf(stderr, "filterhost worker: no cancel signal %s\n", argv[3]);
    return 2;
  }
  std::string module = argv[2], error;
  CommandOptions options;
  LimitImageFileThreads(std::atoi(argv[4]));
  if (!ParseCommandLine(kApply, argc, argv, 5, &options, &error)) {
    std::fprintf(stderr, "filterhost worker: %s\n", error.c_str());
    return 2;
  }
  // The module stays loaded for the whole batch, as in the editor.
  LoadedModule loaded;
  std::string loadError = LoadPluginModule(module, &loaded);
  WorkerMessage request;
  while (ReadMessage(parent.get(), &request)) {
    WorkerMessage reply;
    std::string recorded;
    if (!loadError.empty()) {
      reply = Answer(frameFailed, recorded, loadError);
    } else if (CancelRequested()) {
      reply = Answer(frameCancelled, recorded, "cancelled");
    } else if (request.kind == messageConvertFile) {
      FrameOutcome outcome =
          ConvertFrameFile(loaded, module, options, request.texts[0], request.texts[1], false, &recorded, &error);
      reply = Answer(outcome, recorded, error);
    } else if (request.kind == messageConvertBand) {
      HostImage band;
      VRect rect;
      if (!BandFromRequest(&request, &band, &rect)) {
        reply = Answer(frameFailed, recorded, "a band that does not hold together");
      } else {
        FrameOutcome outcome = FilterDocument(loaded, options, rect, false, &band, &recorded, &error);
        reply = Answer(outcome, recorded, error);
        if (outcome == frameDone) reply.pixels = std::move(band.pixels);
      }
    } else {
      reply = Answer(frameFailed, recorded, "a request this worker does not know");
    }
    if (!WriteMessage(parent.get(), reply)) break;
  }
  if (loadError.empty()) UnloadPluginModule(&loaded);
  return 0;
}
