// The calls of openimageio.h, from the module that makes them, opened at
// the first file that needs OpenImageIO.
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "openimageio.h"
#include "safe_files.h"

namespace {

std::mutex loadLock;
const OpenImageIOCalls* loaded = nullptr;
std::string loadError;
// Apart from loadLock: a thread limit is taken at once, not after a load
// in progress. Whichever comes second of the load and the limit applies it.
std::mutex threadsLock;
int wantedThreads = 0;
const OpenImageIOCalls* threadsTakenBy = nullptr;

std::string ModulePath() {
  const char* chosen = std::getenv("FILTERHOST_IO_OIIO");
  return chosen != nullptr && *chosen != '\0' ? chosen : ProgramFolder() + "filterhost-io-oiio.so";
}

// The module's calls, or null with the reason.
const OpenImageIOCalls* Calls(std::string* message) {
  std::lock_guard<std::mutex> hold(loadLock);
  if (loaded == nullptr && loadError.empty()) {
    const std::string path = ModulePath();
    // Kept to the process's end: its calls are in use until then.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Entry = const OpenImageIOCalls* (*)();
    Entry entry = module != nullptr ? reinterpret_cast<Entry>(dlsym(module, "FilterhostOpenImageIOCalls")) : nullptr;
    if (entry == nullptr) {
      const char* why = dlerror();
      loadError = "OpenImageIO cannot be loaded: " + std::string(why != nullptr ? why : path);
    } else {
      loaded = entry();
      std::lock_guard<std::mutex> holdThreads(threadsLock);
      loaded->setThreads(wantedThreads);
      threadsTakenBy = loaded;
    }
  }
  if (loaded == nullptr) *message = loadError;
  return loaded;
}

}  // namespace

void OpenImageIOInputCloser::operator()(OpenImageIOInput* input) const {
  std::string ignored;
  Calls(&ignored)->closeInput(input);
}

void OpenImageIOOutputCloser::operator()(OpenImageIOOutput* output) const {
  std::string ignored;
  Calls(&ignored)->closeOutput(output);
}

OpenImageIOReader OpenThroughOpenImageIO(const std::string& path, int part, ConverterRead* facts, std::string* message) {
  const OpenImageIOCalls* calls = Calls(message);
  return OpenImageIOReader(calls != nullptr ? calls->open(path, part, facts, message) : nullptr);
}

bool ReadsInBands(const OpenImageIOInput& input) {
  std::string ignored;
  return Calls(&ignored)->readsInBands(input);
}

bool ReadRows(OpenImageIOInput* input, int32_t top, int32_t bottom, uint16_t* integers, float* floats,
              std::string* message) {
  return Calls(message)->readRows(input, top, bottom, integers, floats, message);
}

OpenImageIOWriter CreateThroughOpenImageIO(const ConverterOutput& plan, std::string* message) {
  const OpenImageIOCalls* calls = Calls(message);
  return OpenImageIOWriter(calls != nullptr ? calls->create(plan, message) : nullptr);
}

bool WriteRows(OpenImageIOOutput* output, int32_t top, int32_t bottom, const uint16_t* integers, const float* floats,
               std::string* message) {
  return Calls(message)->writeRows(output, top, bottom, integers, floats, message);
}

bool BeginOutputPart(OpenImageIOOutput* output, int part, std::string* message) {
  return Calls(message)->beginPart(output, part, message);
}

bool FinishOutput(OpenImageIOOutput* output, std::string* message) { return Calls(message)->finish(output, message); }

bool WritesRowsAsTheyCome(const OpenImageIOOutput& output) {
  std::string ignored;
  return Calls(&ignored)->writesRowsAsTheyCome(output);
}

bool OpenImageIOWrites(const std::string& extension, std::string* message) {
  const OpenImageIOCalls* calls = Calls(message);
  return calls != nullptr && calls->writes(extension);
}

void SetOpenImageIOThreads(int threads) {
  std::lock_guard<std::mutex> hold(threadsLock);
  wantedThreads = threads;
  // Not loaded for this: the module takes the number when it loads.
  if (threadsTakenBy != nullptr) threadsTakenBy->setThreads(threads);
}

bool LoadOpenImageIO(std::string* message) { return Calls(message) != nullptr; }

bool MapOpenImageIO(std::string* message) {
  std::lock_guard<std::mutex> hold(loadLock);
  if (loaded != nullptr) return true;
  // Kept to the process's end, as Calls keeps it: its next dlopen finds it here.
  if (dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) return true;
  const char* why = dlerror();
  *message = "OpenImageIO cannot be loaded: " + std::string(why != nullptr ? why : ModulePath());
  return false;
}

bool OpenImageIOThreads(int* threads, int* exrThreads, std::string* message) {
  const OpenImageIOCalls* calls = Calls(message);
  return calls != nullptr && calls->threads(threads, exrThreads, message);
}
