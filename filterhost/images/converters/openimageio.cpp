#include "openimageio.h"

#include <cstdint>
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
};
std::mutex bridgeLock;
RunningBridge bridge;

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
bool RunBridge(const std::vector<std::string>& arguments, const std::string& what, std::vector<std::string>* facts,
               std::string* message) {
  std::lock_guard<std::mutex> hold(bridgeLock);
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
  }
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

// A file the bridge wrote, whole.
bool ReadBridgeFile(const std::string& path, std::string* bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  int64_t size = RegularFileSize(f);
  bytes->clear();
  if (size > 0) {
    bytes->resize(static_cast<size_t>(size));
    bytes->resize(std::fread(&(*bytes)[0], 1, bytes->size(), f));
  }
  std::fclose(f);
  return !bytes->empty();
}

bool ReadSamplesFile(const std::string& path, FileSamples* samples, std::string* message) {
  std::string bytes;
  if (!ReadBridgeFile(path, &bytes)) return Fail(message, "its samples are missing");
  return DecodeSamples(bytes, samples, message) || Fail(message, "its samples: " + *message);
}

bool WriteSamplesFile(const std::string& path, const FileSamples& samples, ImageCodec codec, std::string* message) {
  std::string bytes;
  if (!EncodeSamples(samples, codec, &bytes, message)) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  return ok || Fail(message, "cannot write a temporary file in " + FolderPart(path));
}

// A private folder for the files that cross to the bridge, removed afterwards.
struct ScratchFolder {
  std::string path;
  ~ScratchFolder() {
    bool hadFiles = false;
    if (!path.empty()) RemoveFolder(path, &hadFiles);
  }
};

}  // namespace

bool ReadThroughOpenImageIO(const std::string& path, ConverterRead* read, std::string* message) {
  ScratchFolder scratch;
  std::string source, folder;
  if (!CreateUniqueFolder(TemporaryFolder(), "filterhost-oiio-", &scratch.path, message) ||
      !ExternalFileName(kPython, path, &source, message) || !ExternalFileName(kPython, scratch.path, &folder, message))
    return false;
  std::vector<std::string> facts;
  if (!RunBridge({"read", source, folder}, "read it", &facts, message)) return false;
  ConverterRead out;
  bool typed = false;
  for (const std::string& fact : facts) {
    if (fact.rfind("format ", 0) == 0) out.format = fact.substr(7);
    if (fact.rfind("type ", 0) == 0) typed = ParseSampleType(fact.substr(5), &out.type);
    size_t space = fact.find(' ', 7);
    if (fact.rfind("header ", 0) == 0 && space != std::string::npos)
      out.header.emplace_back(fact.substr(7, space - 7), fact.substr(space + 1));
  }
  if (!typed) return Fail(message, "OpenImageIO's bridge did not say the sample type");
  if (IsFloatType(out.type)) {
    if (!ReadSamplesFile(scratch.path + "samples.pfm", &out.samples, message)) return false;
    FileSamples alpha;
    std::FILE* f = std::fopen((scratch.path + "alpha.pfm").c_str(), "rb");
    if (f != nullptr) {
      std::fclose(f);
      if (!ReadSamplesFile(scratch.path + "alpha.pfm", &alpha, message) || !JoinAlpha(&out.samples, alpha, message))
        return false;
    }
  } else if (!ReadSamplesFile(scratch.path + "samples.pam", &out.samples, message)) {
    return false;
  }
  *read = std::move(out);
  return true;
}

bool WriteThroughOpenImageIO(const std::string& extension, const FileSamples& samples, SampleType type,
                             const std::string& transfer, const std::string& metadataFrom, std::string* bytes,
                             std::string* message) {
  ScratchFolder scratch;
  if (!CreateUniqueFolder(TemporaryFolder(), "filterhost-oiio-", &scratch.path, message)) return false;
  std::vector<std::string> arguments = {"write"};
  std::string name;
  if (IsFloatType(type)) {
    FileSamples colour = samples;
    FileSamples alpha = SplitAlpha(&colour);
    if (!WriteSamplesFile(scratch.path + "samples.pfm", colour, codecPFM, message) ||
        !ExternalFileName(kPython, scratch.path + "samples.pfm", &name, message))
      return false;
    arguments.push_back(name);
    if (alpha.planes == 1) {
      if (!WriteSamplesFile(scratch.path + "alpha.pfm", alpha, codecPFM, message) ||
          !ExternalFileName(kPython, scratch.path + "alpha.pfm", &name, message))
        return false;
    } else {
      name.clear();
    }
  } else {
    if (!WriteSamplesFile(scratch.path + "samples.pam", samples, codecPAM, message) ||
        !ExternalFileName(kPython, scratch.path + "samples.pam", &name, message))
      return false;
    arguments.push_back(name);
    name.clear();
  }
  const std::string alphaName = name;
  std::string like = "-", out;
  if (!metadataFrom.empty() && !ExternalFileName(kPython, metadataFrom, &like, message)) return false;
  // OpenImageIO picks its writer by the extension.
  const std::string written = scratch.path + "out." + extension;
  if (!ExternalFileName(kPython, written, &out, message)) return false;
  arguments.insert(arguments.end(), {SampleTypeName(type), transfer, like, out});
  if (!alphaName.empty()) arguments.push_back(alphaName);
  std::vector<std::string> facts;
  if (!RunBridge(arguments, "write it", &facts, message)) return false;
  return ReadBridgeFile(written, bytes) || Fail(message, "OpenImageIO wrote nothing");
}
