#include "worker_command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "console_progress.h"
#include "frame_conversion.h"
#include "io_client.h"
#include "module_loading.h"
#include "row_ranges.h"
#include "worker_process.h"

namespace {

WorkerMessage Answer(FrameOutcome outcome, const std::string& recorded, const std::string& error) {
  WorkerMessage reply;
  reply.kind = outcome == frameDone ? messageDone : outcome == frameCancelled ? messageCancelled : messageFailed;
  reply.texts[0] = outcome == frameDone ? recorded : error;
  return reply;
}

// The band's rows from the shared block through the plug-in and back.
FrameOutcome ConvertBand(const LoadedModule& loaded, const CommandOptions& options, const WorkerMessage& request,
                         std::string* recorded, std::string* error) {
  BandRequest band;
  if (!ReadBandRequest(request, &band)) {
    *error = "a band that does not hold together";
    return frameFailed;
  }
  const uint64_t bytes = BandBytes(band);
  std::unique_ptr<BlockView> view = MapSharedBlock(band.block, band.offset, bytes, error);
  if (!view) return frameFailed;
  // Converted where it lies: the program that started this one writes only
  // bands whose run was whole.
  HostImage image;
  image.width = band.width;
  image.height = band.height;
  image.depth = band.depth;
  image.planes = band.planes;
  image.outside = view->Bytes();
  return FilterDocument(loaded, options, band.rect, false, &image, recorded, error);
}

// Below this many pixels a frame is converted whole by its own worker.
constexpr int64_t kMinimumSharedPixels = int64_t(1) << 20;

// The frame's document offered to the workers with nothing left to do: this
// one converts the bands it is handed of it, the others the rest; whole
// here when it is not shared. `talking` goes false when the program that
// started this one is gone.
FrameOutcome ConvertShared(const LoadedModule& loaded, const CommandOptions& options, ByteChannel* parent,
                           const FrameFile& frame, const VRect& rect, HostImage* image, std::string* recorded,
                           std::string* error, bool* talking) {
  const int64_t pixels = int64_t(rect.bottom - rect.top) * (rect.right - rect.left);
  if (pixels < kMinimumSharedPixels && options.bandRows == 0)
    return FilterDocument(loaded, options, rect, false, image, recorded, error);
  const IoMapping& mapping = frame.io.mapping;
  WorkerMessage offer, answer;
  offer.kind = messageShareDocument;
  offer.numbers = {mapping.section, static_cast<int64_t>(mapping.size), image->width, image->height, image->depth,
                   image->planes, rect.top, rect.left, rect.bottom, rect.right, options.bandRows, 0};
  *talking = WriteMessage(parent, offer) && ReadMessage(parent, &answer);
  bool first = true;
  while (*talking && answer.kind == messageConvertBand) {
    BandRequest band;
    FrameOutcome outcome = frameFailed;
    std::string why, ignored;
    if (!ReadBandRequest(answer, &band) || band.block != 0 || band.width != image->width ||
        band.depth != image->depth || band.planes != image->planes || band.blockSize != mapping.size) {
      why = "a band that does not hold together";
    } else {
      HostImage part;
      part.width = band.width;
      part.height = band.height;
      part.depth = band.depth;
      part.planes = band.planes;
      part.outside = mapping.bytes + band.offset;
      // The first band's run records the step, as the whole document's would.
      outcome = FilterDocument(loaded, options, band.rect, false, &part, first ? recorded : &ignored, &why);
      first = false;
    }
    *talking = WriteMessage(parent, Answer(outcome, std::string(), why)) && ReadMessage(parent, &answer);
  }
  if (!*talking || answer.kind != messageBandsDone) {
    *talking = false;
    *error = "the run that started this worker ended";
    return frameFailed;
  }
  if (answer.numbers[0] == 0) return FilterDocument(loaded, options, rect, false, image, recorded, error);
  if (answer.numbers[1] == frameDone) return frameDone;
  *error = answer.texts[0];
  return answer.numbers[1] == frameCancelled ? frameCancelled : frameFailed;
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
  // filterhost-io starts at the first file: a band worker opens none.
  const int ownThreads = std::max(std::atoi(argv[4]), 0);
  auto useThreads = [](int threads) {
    SetIoThreads(threads);
    LimitRowThreads(static_cast<unsigned>(threads));
  };
  useThreads(ownThreads);
  if (!ParseCommandLine(kApply, argc, argv, 5, &options, &error)) {
    std::fprintf(stderr, "filterhost worker: %s\n", Shown(error).c_str());
    return 2;
  }
  // The module stays loaded for the whole batch, as in the editor.
  LoadedModule loaded;
  std::string loadError = LoadPluginModule(module, &loaded);
  // Work goes only to workers that can take it: a band sent to one Wine is
  // still starting would hold up every band to be written after it.
  WorkerMessage ready;
  ready.kind = messageReady;
  const bool heard = WriteMessage(parent.get(), ready);
  WorkerMessage request;
  while (heard && ReadMessage(parent.get(), &request)) {
    WorkerMessage reply;
    std::string recorded;
    if (!loadError.empty()) {
      reply = Answer(frameFailed, recorded, loadError);
    } else if (CancelRequested()) {
      reply = Answer(frameCancelled, recorded, "cancelled");
    } else if (request.kind == messageConvertFile) {
      if (!request.texts[2].empty()) OfferIoStandby(request.texts[2]);
      useThreads(ownThreads);
      // Cores the run's other workers have left idle go to reading and
      // writing this file, as far as the program that started this one grants them.
      bool talking = true;
      auto takeCores = [&] {
        WorkerMessage ask, cores;
        ask.kind = messageAskCores;
        talking = talking && WriteMessage(parent.get(), ask) && ReadMessage(parent.get(), &cores) &&
                  cores.kind == messageCores;
        if (talking && cores.numbers[0] >= 1 && cores.numbers[0] <= 4096)
          useThreads(static_cast<int>(cores.numbers[0]));
      };
      std::string partsSaid;
      auto convert = [&](const FrameFile& frame, const VRect& rect, HostImage* image, std::string* made,
                         std::string* why) {
        return ConvertShared(loaded, options, parent.get(), frame, rect, image, made, why, &talking);
      };
      FrameOutcome outcome = ConvertFrameFile(loaded, module, options, request.texts[0], request.texts[1], false,
                                              &recorded, &error, &partsSaid, takeCores, convert);
      if (!talking) break;
      reply = Answer(outcome, recorded, error);
      if (outcome == frameDone) reply.texts[1] = partsSaid;
    } else if (request.kind == messageConvertBand) {
      FrameOutcome outcome = ConvertBand(loaded, options, request, &recorded, &error);
      reply = Answer(outcome, recorded, error);
    } else {
      reply = Answer(frameFailed, recorded, "a request this worker does not know");
    }
    if (!WriteMessage(parent.get(), reply)) break;
  }
  if (loadError.empty()) UnloadPluginModule(&loaded);
  return 0;
}
