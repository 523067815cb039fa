#include "openimageio.h"

#include <cstdint>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "external_program.h"
#include "safe_files.h"

namespace {

// Debian's Python, not whichever a PATH finds first: the module is Debian's.
const ExternalProgram kPython = {"Python 3 with OpenImageIO", {"/usr/bin/python3"}, "python.exe", "FILTERHOST_PYTHON"};

bool Fail(std::string* message, const std::string& text) {
  *message = text;
  return false;
}

std::string BridgePath() {
  const char* chosen = std::getenv("FILTERHOST_OIIO_BRIDGE");
  return chosen != nullptr && *chosen != '\0' ? chosen : ProgramFolder() + "oiio_bridge.py";
}

// One bridge per process, started at the first file and kept: Python's
// start costs more than most reads. Requests and answers cross its
// connection as byte strings, each after its length (8 bytes, little-endian);
// a request is the count of its arguments, then the arguments.
struct RunningBridge {
  std::unique_ptr<ProgramConnection> connection;
  std::string choice;  // the Python and the bridge it runs
  int threads = -1;    // what its OpenImageIO was last given; -1 nothing yet
};
std::mutex bridgeLock;
RunningBridge bridge;
int wantedThreads = 0;

void PutLength(uint64_t n, std::string* bytes) {
  for (int i = 0; i < 8; ++i) bytes->push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

bool Ask(ProgramConnection* connection, const std::vector<std::string>& arguments, std::string* answer) {
  std::string request;
  PutLength(arguments.size(), &request);
  for (const std::string& a : arguments) {
    PutLength(a.size(), &request);
    request += a;
  }
  unsigned char header[8];
  if (!connection->Write(request.data(), request.size()) || !connection->Read(header, sizeof header)) return false;
  uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = size << 8 | header[i];
  // The answer is a few lines of facts.
  if (size > (1u << 20)) return false;
  answer->resize(static_cast<size_t>(size));
  return size == 0 || connection->Read(&(*answer)[0], answer->size());
}

// The bridge answers in lines: "key value" facts, then "ok", or one line
// "error REASON". Anything else means it did not run to its end.
bool AskBridge(const std::vector<std::string>& arguments, const std::string& what, std::vector<std::string>* facts,
               std::string* message) {
  std::string output;
  if (!Ask(bridge.connection.get(), arguments, &output)) {
    // Gone (Ctrl-C reaches it too, or it failed to start): the next file
    // starts a fresh one.
    bridge.connection.reset();
    return Fail(message, "OpenImageIO could not " + what + ": its bridge ended without an answer");
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  if (!lines.empty() && lines.back().rfind("error ", 0) == 0)
    return Fail(message, "OpenImageIO could not " + what + ": " + PrintableText(lines.back().substr(6), 200));
  if (lines.empty() || lines.back() != "ok")
    return Fail(message, "OpenImageIO could not " + what + ": its bridge gave no answer");
  lines.pop_back();
  *facts = std::move(lines);
  return true;
}

// The running bridge, started when there is none, with its OpenImageIO on
// the process's threads.
bool ReadyBridge(const std::string& what, std::string* message) {
  const char* python = std::getenv(kPython.variable);
  const std::string choice = (python != nullptr ? python : "") + std::string("\n") + BridgePath();
  if (bridge.connection && bridge.choice != choice) bridge.connection.reset();
  if (!bridge.connection) {
    std::FILE* probe = std::fopen(BridgePath().c_str(), "rb");
    if (probe == nullptr) return Fail(message, "OpenImageIO's bridge is missing: no " + BridgePath());
    std::fclose(probe);
    std::string name;
    if (!ExternalFileName(kPython, BridgePath(), &name, message)) return false;
    // Isolated: no PYTHON* variable or user folder changes what runs.
    bridge.connection = StartExternalProgram(kPython, {"-I", name, "serve"}, message);
    if (!bridge.connection) return false;
    bridge.choice = choice;
    bridge.threads = -1;
  }
  if (bridge.threads == wantedThreads) return true;
  std::vector<std::string> facts;
  if (!AskBridge({"threads", std::to_string(wantedThreads)}, what, &facts, message)) return false;
  bridge.threads = wantedThreads;
  return true;
}

bool RunBridge(const std::vector<std::string>& arguments, const std::string& what, std::vector<std::string>* facts,
               std::string* message) {
  std::lock_guard<std::mutex> hold(bridgeLock);
  return ReadyBridge(what, message) && AskBridge(arguments, what, facts, message);
}

// Raw sample files, private to filterhost and its bridge: the channels
// interleaved, rows top to bottom, integer codes as 16-bit and floats as
// 32-bit numbers, both in this machine's (little-endian) order, so that they
// cross without conversion.
template <typename T>
bool ReadRawFile(const std::string& path, SampleVector<T>* values) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const size_t wanted = values->size();
  const bool ok = RegularFileSize(f) == static_cast<int64_t>(wanted * sizeof(T)) &&
                  std::fread(values->data(), sizeof(T), wanted, f) == wanted;
  std::fclose(f);
  return ok;
}

template <typename T>
bool WriteRawFile(const std::string& path, const SampleVector<T>& values) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(values.data(), sizeof(T), values.size(), f) == values.size();
  return std::fclose(f) == 0 && ok;
}

// A private folder for the files that cross to the bridge, removed afterwards.
struct ScratchFolder {
  std::string path;
  ~ScratchFolder() {
    bool hadFiles = false;
    if (!path.empty()) RemoveFolder(path, &hadFiles);
  }
};

bool WholeNumber(const std::string& text, int64_t low, int64_t high, int32_t* value) {
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < low || n > high) return false;
  *value = static_cast<int32_t>(n);
  return true;
}

// "size WIDTH HEIGHT CHANNELS".
bool ParseSize(const std::string& text, FileSamples* samples) {
  const size_t a = text.find(' '), b = a == std::string::npos ? a : text.find(' ', a + 1);
  return b != std::string::npos && WholeNumber(text.substr(0, a), 1, INT32_MAX, &samples->width) &&
         WholeNumber(text.substr(a + 1, b - a - 1), 1, INT32_MAX, &samples->height) &&
         WholeNumber(text.substr(b + 1), 1, 4, &samples->planes);
}

}  // namespace

void SetOpenImageIOThreads(int threads) {
  std::lock_guard<std::mutex> hold(bridgeLock);
  wantedThreads = threads > 0 ? threads : 0;
}

bool OpenImageIOThreads(int* threads, int* exrThreads, std::string* message) {
  std::lock_guard<std::mutex> hold(bridgeLock);
  std::vector<std::string> facts;
  if (!ReadyBridge("say its threads", message) ||
      !AskBridge({"threads"}, "say its threads", &facts, message))
    return false;
  bool haveThreads = false, haveExr = false;
  for (const std::string& fact : facts) {
    if (fact.rfind("threads ", 0) == 0) haveThreads = WholeNumber(fact.substr(8), 0, INT32_MAX, threads);
    if (fact.rfind("exr_threads ", 0) == 0) haveExr = WholeNumber(fact.substr(12), 0, INT32_MAX, exrThreads);
  }
  return (haveThreads && haveExr) || Fail(message, "OpenImageIO's bridge did not say its threads");
}

bool ReadThroughOpenImageIO(const std::string& path, ConverterRead* read, std::string* message) {
  ScratchFolder scratch;
  std::string source, folder;
  if (!CreateUniqueFolder(MemoryFolder(), "filterhost-oiio-", &scratch.path, message) ||
      !ExternalFileName(kPython, path, &source, message) || !ExternalFileName(kPython, scratch.path, &folder, message))
    return false;
  std::vector<std::string> facts;
  if (!RunBridge({"read", source, folder}, "read it", &facts, message)) return false;
  ConverterRead out;
  bool typed = false, sized = false;
  for (const std::string& fact : facts) {
    if (fact.rfind("format ", 0) == 0) out.format = fact.substr(7);
    if (fact.rfind("type ", 0) == 0) typed = ParseSampleType(fact.substr(5), &out.type);
    if (fact.rfind("size ", 0) == 0) sized = ParseSize(fact.substr(5), &out.samples);
    size_t space = fact.find(' ', 7);
    if (fact.rfind("header ", 0) == 0 && space != std::string::npos)
      out.header.emplace_back(fact.substr(7, space - 7), fact.substr(space + 1));
  }
  if (!typed || !sized) return Fail(message, "OpenImageIO's bridge did not say the sample type and size");
  FileSamples& samples = out.samples;
  samples.maxval = SampleTypeMaxval(out.type);
  try {
    if (IsFloatType(out.type))
      samples.floats.resize(samples.Count());
    else
      samples.integers.resize(samples.Count());
  } catch (const std::exception&) {  // bad_alloc, or length_error for a size beyond reach
    return Fail(message, "not enough memory for its " + std::to_string(samples.width) + " x " +
                             std::to_string(samples.height) + " samples");
  }
  const std::string raw = scratch.path + "samples.raw";
  if (!(IsFloatType(out.type) ? ReadRawFile(raw, &samples.floats) : ReadRawFile(raw, &samples.integers)))
    return Fail(message, "its samples did not cross from OpenImageIO's bridge whole");
  *read = std::move(out);
  return true;
}

bool WriteThroughOpenImageIO(const std::string& extension, const FileSamples& samples, SampleType type,
                             const std::string& transfer, const std::string& metadataFrom,
                             const std::string& compression, const std::string& out, std::string* message) {
  ScratchFolder scratch;
  if (!CreateUniqueFolder(MemoryFolder(), "filterhost-oiio-", &scratch.path, message)) return false;
  const std::string raw = scratch.path + "samples.raw";
  const bool floats = IsFloatType(type);
  if (samples.Count() != (floats ? samples.floats.size() : samples.integers.size()) ||
      (!floats && samples.maxval != SampleTypeMaxval(type)))
    return Fail(message, "its samples do not match " + std::string(SampleTypeName(type)));
  if (!(floats ? WriteRawFile(raw, samples.floats) : WriteRawFile(raw, samples.integers)))
    return Fail(message, "cannot write a temporary file in " + scratch.path);
  std::string rawName, like = "-", outName;
  if (!ExternalFileName(kPython, raw, &rawName, message) ||
      (!metadataFrom.empty() && !ExternalFileName(kPython, metadataFrom, &like, message)) ||
      !ExternalFileName(kPython, out, &outName, message))
    return false;
  std::vector<std::string> facts;
  return RunBridge({"write", rawName, SampleTypeName(type), std::to_string(samples.width),
                    std::to_string(samples.height), std::to_string(samples.planes), transfer, like, extension,
                    outName, compression.empty() ? "-" : compression},
                   "write it", &facts, message);
}
