#include "batch_command.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "console_progress.h"
#include "frame_conversion.h"
#include "image_bands.h"
#include "io_client.h"
#include "module_loading.h"
#include "run_outcome.h"
#include "worker_pool.h"
#include "worker_process.h"

namespace {

// Below this many pixels a worker's start costs more than the split saves.
constexpr int64_t kMinimumBandedPixels = int64_t(1) << 20;
constexpr int32_t kMinimumBandRows = 16;
// A worker two million pixels: Wine starts workers one after another in its
// server, and each holds its own copy of Wine's pages. A 4096 x 2160 image
// was done sooner by 8 than by 15, and as soon by 5 as by 9, which convert
// it well within its read.
constexpr int64_t kPixelsPerBandWorker = int64_t(1) << 21;

// An 8- or 16-bit document converts by table, a few nanoseconds a sample
// on one core: up to this many pixels it is converted here, a band after
// another as they are read, sooner than Wine starts workers (a third of a
// second and more for a dozen).
constexpr int64_t kMostPixelsConvertedHere = int64_t(1) << 25;
// Each band converted here is a run of the plug-in, whose pass works out
// each 16-bit value it meets once: four bands overlap the read and the
// write as well as 32 did, and a 4096 x 2160 image took a fifth less.
constexpr int32_t kBandsConvertedHere = 4;

// Whether IN's document is surely 8 or 16 bits, before its header is read.
bool SurelyTabled(const ApplyArgs& args) {
  const std::string extension = ExtensionOf(args.in);
  return args.options.documentDepth != 32 && (extension == "ppm" || extension == "pgm" || extension == "pam");
}

int32_t BandWorkers(int32_t jobs, int64_t pixels) {
  return static_cast<int32_t>(std::max<int64_t>(2, std::min<int64_t>(jobs, pixels / kPixelsPerBandWorker + 1)));
}

bool RunsToLog(const CommandOptions& options) { return !EffectiveSettings(options.settings).logToLinear; }

std::vector<std::string> WorkerArguments(const ApplyArgs& args) {
  // One core each: --jobs N keeps the run to N cores.
  std::vector<std::string> arguments = {"worker", args.module, "1"};
  arguments.insert(arguments.end(), args.options.frameFlags.begin(), args.options.frameFlags.end());
  // The bands of a frame a worker shares out.
  if (args.options.bandRows > 0)
    arguments.insert(arguments.end(), {"--band-rows", std::to_string(args.options.bandRows)});
  return arguments;
}

// The requests on the plan's workers, under one progress bar of `unit`.
std::vector<WorkResult> RunWithProgress(const ApplyArgs& args, int32_t workers, size_t count,
                                        PoolCallbacks callbacks, const char* unit, bool* cancelled) {
  auto start = std::chrono::steady_clock::now();
  callbacks.onProgress = [start, unit](size_t done, size_t total) {
    if (total == 0) return;  // prepared, and nothing for the workers
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ShowBatchProgress(static_cast<int64_t>(done), static_cast<int64_t>(total), seconds, unit);
  };
  std::vector<WorkResult> results =
      RunOnWorkers(WorkerArguments(args), static_cast<size_t>(workers), count, callbacks, cancelled);
  EndProgress();
  return results;
}

int RunFrames(const ApplyArgs& args, const BatchPlan& plan) {
  struct Frame {
    int64_t number;
    std::string in, out;
  };
  std::vector<Frame> frames;
  size_t skipped = 0;
  for (int64_t number : plan.frames) {
    Frame frame{number, FrameFileName(plan.in, number), FrameFileName(plan.out, number)};
    if (args.options.skipExisting && OutputDone(frame.out))
      ++skipped;
    else
      frames.push_back(frame);
  }
  if (skipped > 0) std::printf("skipped %zu frames whose output exists\n", skipped);
  if (frames.empty()) {
    DismissIoStandby();
    return 0;
  }

  std::mutex recordedLock;
  std::string recorded;
  PoolCallbacks callbacks;
  callbacks.makeRequest = [&](size_t i, WorkerProcess*) {
    WorkerMessage request;
    request.kind = messageConvertFile;
    request.texts = {frames[i].in, frames[i].out};
    return request;
  };
  // Each choice of parts is said once, not for every frame.
  std::set<std::string> partsSaid;
  callbacks.takeReply = [&](size_t, WorkerMessage* reply) {
    std::lock_guard<std::mutex> hold(recordedLock);
    if (recorded.empty()) recorded = reply->texts[0];
    if (!reply->texts[1].empty() && partsSaid.insert(reply->texts[1]).second) {
      EndProgress();
      std::fprintf(stderr, "filterhost: %s\n", Shown(reply->texts[1]).c_str());
    }
  };
  callbacks.onFailure = [&](size_t i, const std::string& message) {
    EndProgress();
    std::fprintf(stderr, "filterhost: frame %lld: %s\n", static_cast<long long>(frames[i].number), Shown(message).c_str());
  };
  // The workers' filterhost-io load OpenImageIO once, while Wine starts them
  // (half a second): in the launcher's, loading since before this process
  // started, or else in one started here. Each worker takes a ticket of its
  // own; those not taken end with the launcher's, or the connection here.
  const size_t workers = std::min(frames.size(), static_cast<size_t>(std::max(plan.jobs, 1)));
  std::vector<std::string> tickets;
  std::unique_ptr<ProgramConnection> standby;
  std::string ignored;
  if (!HandIoStandbyToWorkers(workers, &tickets))
    standby = StartIoStandby(workers, {args.in, args.out}, &tickets, &ignored);
  callbacks.firstRequest = [&](size_t slot, WorkerMessage* request) {
    // A worker started again for the slot finds its ticket taken, and starts its own.
    if (slot < tickets.size()) request->texts[2] = tickets[slot];
  };
  // The last frames are shared out in bands among the workers left idle.
  callbacks.shareDocuments = true;
  bool cancelled = false;
  std::vector<WorkResult> results = RunWithProgress(args, plan.jobs, frames.size(), callbacks, "frames", &cancelled);

  size_t written = 0, failed = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].answered && results[i].outcome == frameDone) {
      ++written;
    } else if (!cancelled) {
      ++failed;
      // Reported already when the worker answered.
      if (!results[i].answered) callbacks.onFailure(i, results[i].message);
    }
  }
  std::printf("wrote %zu frames of %s\n", written, Shown(args.out).c_str());
  if (!recorded.empty()) std::printf("recorded: %s\n", recorded.c_str());
  std::fflush(stdout);
  if (cancelled) {
    EndProgress();
    std::fprintf(stderr, "filterhost: cancelled%s; %zu of %zu frames written\n", CancelCause().c_str(), written,
                 frames.size());
    return kExitCancelled;
  }
  if (failed > 0) {
    std::fprintf(stderr, "filterhost: %zu of %zu frames failed\n", failed, frames.size());
    return 1;
  }
  return 0;
}

// One image through read, convert and write at once: filterhost-io reads
// the rows band after band into the shared document, workers convert each
// band there as soon as it is read, and the bands are written in order as
// they are done. Bands are asked for and handed back on the workers'
// threads: what those touch is under putLock, the recorded step under
// recordedLock.
struct BandedRun {
  ApplyArgs args;
  int32_t jobs = 1;
  FrameFile frame;
  struct Closer {
    FrameFile* frame;
    ~Closer() { CloseFrame(frame); }
  } closer{&frame};
  std::string error;
  std::vector<ImageBand> bands;
  std::unique_ptr<SharedBlock> block;
  VRect rect{0, 0, 0, 0};
  // Tickets of the rows asked of filterhost-io: above the rectangle, each band's, below it.
  uint64_t aboveRead = 0, belowRead = 0;
  std::vector<uint64_t> bandRead;
  std::mutex putLock;
  std::vector<bool> converted;
  size_t nextPut = 0;
  std::vector<uint64_t> puts;
  // A file whose several parts are converted is converted here, whole.
  bool severalParts = false;
  std::mutex recordedLock;
  std::string recorded;
  std::string readError, firstFailure;

  int Run();
  // Reads the header, cuts the image into bands and asks for every band's
  // rows; false with `error` when it cannot be converted.
  bool OpenAndCut();
  WorkerMessage BandRequestFor(size_t i, WorkerProcess* worker);
  void TakeBand(size_t i, const WorkerMessage& reply);
  // Whether the bands are converted here rather than by workers.
  bool ConvertsHere() const;
  int ConvertBandsHere();
  // Every ticket is answered before the frame closes.
  void AwaitAll();
  // Fewer than two bands: the document converted here, in one run.
  int ConvertHere();
  int WriteBands(const std::vector<WorkResult>& results);
  int Finish();
};

int BandedRun::Run() {
  PoolCallbacks callbacks;
  callbacks.makeRequest = [this](size_t i, WorkerProcess* worker) { return BandRequestFor(i, worker); };
  callbacks.takeReply = [this](size_t i, WorkerMessage* reply) { TakeBand(i, *reply); };
  callbacks.onFailure = [this](size_t, const std::string& message) {
    if (firstFailure.empty()) firstFailure = message;
  };
  // A file large enough to be cut has its workers start while its header is
  // read; should it not be cut after all, they end unused.
  std::error_code sizeError;
  const uintmax_t fileSize = std::filesystem::file_size(std::filesystem::u8path(args.in), sizeError);
  // Not when the header's points are to be handed on: workers take their flags when they start.
  const bool startEarly = !args.options.settingsFromHeader && !SurelyTabled(args) &&
                          (args.options.bandRows > 0 || (!sizeError && fileSize >= 3 * uintmax_t(kMinimumBandedPixels)));
  bool read = false;
  callbacks.prepare = [this, &read]() -> size_t {
    read = OpenAndCut();
    return read && bands.size() >= 2 && !ConvertsHere() ? bands.size() : 0;
  };

  std::vector<WorkResult> results;
  bool cancelled = false;
  if (startEarly) {
    results = RunWithProgress(args, BandWorkers(jobs, fileSize / 4), 0, callbacks, "bands", &cancelled);
  } else {
    read = OpenAndCut();
  }
  if (cancelled || RunCancelled()) {
    AwaitAll();
    return Cancelled();
  }
  if (!read) {
    AwaitAll();
    if (severalParts) {
      CloseFrame(&frame);
      return ApplyHere(args);
    }
    return Fail(error);
  }
  if (bands.size() < 2) return ConvertHere();
  if (ConvertsHere()) return ConvertBandsHere();
  if (!startEarly) {
    callbacks.prepare = nullptr;
    results = RunWithProgress(args, BandWorkers(jobs, int64_t(rect.bottom - rect.top) * (rect.right - rect.left)),
                              bands.size(), callbacks, "bands", &cancelled);
  }
  if (cancelled) {
    AwaitAll();
    return Cancelled();
  }
  return WriteBands(results);
}

bool BandedRun::OpenAndCut() {
  LoadedModule module;
  error = LoadPluginModule(args.module, &module);
  if (!error.empty()) return false;
  bool ok = OpenFrame(args.in, args.out, args.options, &frame, &error);
  std::vector<int> parts;
  std::string said;
  if (ok && !frame.io.file.parts.empty()) {
    ok = ChooseParts(args.options, frame.io.file, &parts, &said, &error);
    severalParts = ok && (parts.size() > 1 || parts.front() != frame.io.file.part);
    if (severalParts) ok = false;
    if (ok) std::fprintf(stderr, "filterhost: %s: %s\n", Shown(args.in).c_str(), Shown(said).c_str());
  }
  // The band workers get the header's points as flags: they see no header.
  if (ok) args.options = WithHeaderSettings(args.options, frame.io.file);
  // Band workers play the flags: no dialog turns the direction here.
  if (ok) SayHeaderTransfer(frame.io.file, FrameTransfer(args.options, std::string()));
  const HostImage shape = FrameShape(frame);
  ok = ok && !RunCancelled() && CheckDocument(module, args.module, args.options, args.in, shape, &error);
  UnloadPluginModule(&module);
  if (!ok) return false;
  rect = FilterRectFor(args.options, shape);
  int64_t area = int64_t(rect.bottom - rect.top) * (rect.right - rect.left);
  if (args.options.bandRows > 0)
    bands = SplitIntoBands(rect, args.options.bandRows);
  else if (area >= kMinimumBandedPixels)
    // For workers twice as many bands as workers, so one that starts late holds no one up.
    bands = SplitIntoBands(rect, BandRowsFor(rect, ConvertsHere() ? kBandsConvertedHere : jobs * 2, kMinimumBandRows));
  if (!MakeFrameDocument(&frame, &error)) return false;
  if (bands.size() < 2) return true;
  // The direction is the flags': band workers play them, and show no dialog.
  if (!BeginFrameOutput(args.out, args.options, frame, FrameTransfer(args.options, std::string()), &error))
    return false;
  block = BorrowSharedBlock(frame.io.mapping);
  if (rect.top > 0) aboveRead = AskRows(frame.io, rect.top);
  for (const ImageBand& band : bands) bandRead.push_back(AskRows(frame.io, band.bottom));
  belowRead = AskRows(frame.io, shape.height);
  converted.assign(bands.size(), false);
  // Rows above the rectangle are final once read.
  int32_t rows = 0;
  if (rect.top > 0 && AwaitRows(aboveRead, &rows, &error))
    puts.push_back(AskFrameRows(args.options, frame, 0, rect.top, std::string()));
  return error.empty();
}

WorkerMessage BandedRun::BandRequestFor(size_t i, WorkerProcess* worker) {
  const ImageBand& band = bands[i];
  std::string why;
  int32_t rows = 0;
  // A band is sent once read; one that could not be is failed by the worker it goes to.
  const bool ok = AwaitRows(bandRead[i], &rows, &why);
  std::lock_guard<std::mutex> hold(putLock);
  bandRead[i] = 0;
  if (!ok && readError.empty()) readError = why;
  BandRequest request;
  request.width = frame.io.document.width;
  request.height = band.bottom - band.top;
  request.depth = frame.depth;
  request.planes = frame.io.document.planes;
  request.rect = band.filterRect;
  request.block = ok ? worker->Share(block.get()) : 0;
  request.blockSize = block->Size();
  request.offset = BandOffset(frame.io.document, band);
  return BandMessage(request);
}

void BandedRun::TakeBand(size_t i, const WorkerMessage& reply) {
  std::lock_guard<std::mutex> hold(putLock);
  converted[i] = true;
  // Written in order, each as soon as those above it are.
  while (nextPut < bands.size() && converted[nextPut]) {
    puts.push_back(AskFrameRows(args.options, frame, bands[nextPut].top, bands[nextPut].bottom, reply.texts[0]));
    ++nextPut;
  }
  std::lock_guard<std::mutex> holdRecorded(recordedLock);
  if (recorded.empty()) recorded = reply.texts[0];
}

bool BandedRun::ConvertsHere() const {
  const int64_t pixels = int64_t(rect.bottom - rect.top) * (rect.right - rect.left);
  return frame.depth != 32 && pixels <= kMostPixelsConvertedHere && args.options.bandRows == 0;
}

// The bands in order as filterhost-io reads them, each a run of the plug-in
// as a worker's would be: the same bytes, and written while the next converts.
int BandedRun::ConvertBandsHere() {
  LoadedModule module;
  error = LoadPluginModule(args.module, &module);
  if (!error.empty()) {
    AwaitAll();
    return Fail(error);
  }
  std::vector<WorkResult> results(bands.size());
  bool cancelled = false;
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < bands.size(); ++i) {
    const ImageBand& band = bands[i];
    int32_t rows = 0;
    const bool read = AwaitRows(bandRead[i], &rows, &readError);
    bandRead[i] = 0;
    if (!read || RunCancelled()) break;
    HostImage image;
    image.width = frame.io.document.width;
    image.height = band.bottom - band.top;
    image.depth = frame.depth;
    image.planes = frame.io.document.planes;
    image.outside = block->Bytes() + BandOffset(frame.io.document, band);
    std::string recordedHere;
    results[i].outcome = FilterDocument(module, args.options, band.filterRect, false, &image, &recordedHere,
                                        &results[i].message);
    results[i].answered = true;
    cancelled = results[i].outcome == frameCancelled;
    if (results[i].outcome != frameDone) break;
    WorkerMessage reply;
    reply.texts[0] = recordedHere;
    TakeBand(i, reply);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ShowBatchProgress(static_cast<int64_t>(i + 1), static_cast<int64_t>(bands.size()), seconds, "bands");
  }
  EndProgress();
  UnloadPluginModule(&module);
  if (cancelled || RunCancelled()) {
    AwaitAll();
    return Cancelled();
  }
  return WriteBands(results);
}

void BandedRun::AwaitAll() {
  std::string why;
  IoMessage ignored;
  int32_t rows = 0;
  std::vector<uint64_t> tickets = bandRead;
  tickets.push_back(belowRead);
  for (uint64_t t : tickets)
    if (t != 0 && !AwaitRows(t, &rows, &why) && error.empty()) error = why;
  std::lock_guard<std::mutex> hold(putLock);
  for (uint64_t t : puts)
    if (!AwaitIo(t, &ignored, &why) && error.empty()) error = args.out + ": " + why;
  bandRead.clear();
  belowRead = 0;
  puts.clear();
}

int BandedRun::ConvertHere() {
  int32_t rows = 0;
  if (!AwaitRows(AskRows(frame.io, frame.io.file.samples.height), &rows, &error)) return Fail(error);
  LoadedModule module;
  error = LoadPluginModule(args.module, &module);
  if (!error.empty()) return Fail(error);
  HostImage image = FrameDocument(frame);
  FrameOutcome outcome = FilterDocument(module, args.options, rect, true, &image, &recorded, &error);
  UnloadPluginModule(&module);
  if (outcome == frameCancelled || RunCancelled()) return Cancelled();
  if (outcome != frameDone) return Fail(error + "; " + args.out + " not written");
  IoMessage ignored;
  if (!BeginFrameOutput(args.out, args.options, frame, FrameTransfer(args.options, recorded), &error))
    return RunCancelled() ? Cancelled() : Fail(error);
  if (!AwaitIo(AskFrameRows(args.options, frame, 0, image.height, recorded), &ignored, &error))
    return RunCancelled() ? Cancelled() : Fail(args.out + ": " + error);
  return Finish();
}

int BandedRun::WriteBands(const std::vector<WorkResult>& results) {
  for (size_t i = 0; i < results.size(); ++i) {
    if (!results[i].answered || results[i].outcome != frameDone) {
      std::string why = !readError.empty() ? readError : !firstFailure.empty() ? firstFailure : results[i].message;
      AwaitAll();
      return Fail(why + "; " + args.out + " not written");
    }
  }
  int32_t rows = 0;
  if (!AwaitRows(belowRead, &rows, &error)) {
    AwaitAll();
    return Fail(error);
  }
  belowRead = 0;
  // Rows below the rectangle, as read.
  if (rect.bottom < frame.io.file.samples.height) {
    std::lock_guard<std::mutex> hold(putLock);
    puts.push_back(AskFrameRows(args.options, frame, rect.bottom, frame.io.file.samples.height, recorded));
  }
  AwaitAll();
  if (!error.empty()) return RunCancelled() ? Cancelled() : Fail(error);
  return Finish();
}

int BandedRun::Finish() {
  if (!FinishFrameOutput(args.out, frame, FrameTransfer(args.options, recorded), &error))
    return RunCancelled() ? Cancelled() : Fail(args.out + ": " + error);
  std::printf("wrote %s\n", Shown(args.out).c_str());
  if (!recorded.empty()) std::printf("recorded: %s\n", recorded.c_str());
  return 0;
}

int RunBands(const ApplyArgs& given, const BatchPlan& plan) {
  BandedRun run;
  run.args = given;
  run.jobs = plan.jobs;
  return run.Run();
}

}  // namespace

bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::u8path(path), error);
}

bool OutputDone(const std::string& path) {
  std::error_code error;
  return FileExists(path) && std::filesystem::file_size(std::filesystem::u8path(path), error) > 0 && !error;
}

bool IsFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::u8path(path), error);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}


int ApplyHere(const ApplyArgs& a) {
  LoadedModule module;
  std::string error = LoadPluginModule(a.module, &module);
  if (!error.empty()) return Fail(error);
  std::string recorded;
  FrameOutcome outcome = ConvertFrameFile(module, a.module, a.options, a.in, a.out, true, &recorded, &error);
  UnloadPluginModule(&module);
  // A Ctrl-C, or Cancel in the plug-in's dialog. One after OUT is in place
  // comes too late: the run is done.
  if (outcome == frameCancelled) return Cancelled();
  if (outcome != frameDone) return Fail(error);
  std::printf("wrote %s\n", Shown(a.out).c_str());
  if (!recorded.empty()) std::printf("recorded: %s\n", recorded.c_str());
  return 0;
}

int PlanBatch(const ApplyArgs& args, BatchPlan* plan, std::string* error) {
  const CommandOptions& options = args.options;
  *plan = BatchPlan();
  if (!ParseFramePattern(args.in, &plan->in, error) || !ParseFramePattern(args.out, &plan->out, error)) return 2;
  unsigned cores = std::thread::hardware_concurrency();
  plan->jobs = options.haveJobs ? options.jobs : cores > 0 ? static_cast<int32_t>(cores) : 1;
  if (!options.compression.empty() && !OutputTakesCompression(args.out)) {
    *error = "--compression is for files OpenImageIO writes: " + args.out + " has no compression to choose";
    return 2;
  }
  // What can be known before any frame is read. The dialog may still turn the direction.
  if (ExtensionOf(args.out) == "cin" && !RunsToLog(options) && !options.dialog) {
    *error = "a Cineon file holds log codes, not the linear light a log2lin run makes: write " + args.out +
             "'s run to .exr, .tif, .dpx, .pfm or .png, or give --direction lin2log";
    return 2;
  }
  for (const std::string* name : {&args.in, &args.out}) {
    if (IsFolder(*name)) {
      *error = *name + " is a folder: " + (name == &args.in ? "IN" : "OUT") + " names a file";
      return 2;
    }
  }
  std::string why;
  const std::string extension = ExtensionOf(args.out);
  // Asking filterhost-io waits for OpenImageIO to load, which the workers' start could overlap.
  if (!SurelyWritten(args.out) && !IoWrites(extension, &why) && why.find("filterhost-io") == std::string::npos) {
    *error = args.out + ": no writer knows " + (extension.empty() ? "files without an extension" : "." + extension +
             " files") + ": OUT's extension names its format (.exr, .dpx, .tif, .png, .pfm, .cin, ...)";
    return 2;
  }
  const std::string outFolder = FolderOf(args.out);
  if (!outFolder.empty() && !IsFolder(outFolder)) {
    *error = "the folder " + outFolder + " of " + args.out + " does not exist";
    return 1;
  }
  // A file whose own name looks like a pattern is still that file.
  if (plan->in.isSequence && !options.haveFrames && FileExists(args.in)) {
    plan->in = FramePattern{args.in, "", 0, false};
    plan->out = FramePattern{args.out, "", 0, false};
  }
  // One file to a name with an '@' in it ("icon@2x.png") is one file too.
  if (!plan->in.isSequence && plan->out.isSequence && args.out.find_first_of("#%") == std::string::npos)
    plan->out = FramePattern{args.out, "", 0, false};
  if (plan->in.isSequence != plan->out.isSequence) {
    *error = plan->in.isSequence ? "IN names a sequence, so OUT must name its frames too (%04d or ####): " + args.out
                                 : "OUT names a sequence but IN is one file: " + args.in;
    return 2;
  }
  if (!plan->in.isSequence) {
    if (options.haveFrames) {
      *error = "--frames needs IN and OUT with a frame number in their names (%04d or ####)";
      return 2;
    }
    if (options.skipExisting && OutputDone(args.out)) {
      std::printf("skipped %s: it exists\n", Shown(args.out).c_str());
      return -1;
    }
    if (options.dialog) {
      if (options.haveJobs && options.jobs > 1) {
        *error = "--dialog shows the settings for one run here; it does not go with --jobs above 1";
        return 2;
      }
      return 0;
    }
    plan->kind = plan->jobs > 1 ? batchBands : batchNone;
    return 0;
  }
  if (options.dialog) {
    *error = "--dialog shows the settings for one image, not a sequence: choose them on one frame and give the "
             "flags it prints as \"recorded:\" to the sequence";
    return 2;
  }
  plan->kind = batchFrames;
  if (options.haveFrames) {
    plan->frames = options.frames;
    return 0;
  }
  if (!FindFrames(plan->in, &plan->frames, error)) return 1;
  if (plan->frames.empty()) {
    *error = "no frames of " + args.in + " found";
    return 1;
  }
  return 0;
}

int RunBatch(const ApplyArgs& args, const BatchPlan& plan) {
  return plan.kind == batchFrames ? RunFrames(args, plan) : RunBands(args, plan);
}
