// The commands' flags as one table: the parser's checks and the help text
// both come from it, so a new flag is one row and one field here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "entry/instance_state.h"
#include "farm_jobs.h"
#include "file_samples.h"
#include "host_descriptors.h"
#include "host_session.h"
#include "host/host_interface.h"

enum Command : unsigned {
  kApply = 1u << 0,
  kRun = 1u << 1,
  kCurve = 1u << 2,
  kInfo = 1u << 3,
  kAbout = 1u << 4,
  kSample = 1u << 5,
  kOcio = 1u << 6,
  kFarm = 1u << 7,
};

// In the order the help shows them.
enum class FlagGroup { kSettings, kAreaAndTiles, kFilesAndDepth, kSequences, kFarm };

struct CommandOptions {
  std::vector<std::string> positional;
  bool help = false;

  // settings
  Descriptor settings;  // only the settings the user gave, in the order given
  bool dialog = false;
  bool settingsFromHeader = false;  // black and white from IN's reference codes, where not given
  // area and tiles
  int16_t tileWidth = HostOptions().tileWidth, tileHeight = HostOptions().tileHeight;
  bool haveRect = false;
  VRect rect{0, 0, 0, 0};
  bool bigDocument = true;
  int32_t rampWidth = 64, rampHeight = 48;  // run's generated document
  // files and depth
  int32_t rampDepth = 16;
  int32_t documentDepth = 0;  // apply's; 0: chosen from the input and the output
  bool haveOutType = false;
  SampleType outType = sampleUint16;
  std::string compression;  // OpenImageIO's name; "": see ImageWriteOptions
  bool rgbOnly = false;     // OUT without IN's further channels and other parts
  std::vector<std::string> parts;  // of a file of several, to convert, by name or number; none: every colour part
  bool haveAlpha = false;   // else IN's colour as its format holds it
  bool premultipliedAlpha = false;
  std::string plot;
  std::string lut;  // curve's LUT file, its format by its extension
  // sequences
  bool haveFrames = false;
  std::vector<int64_t> frames;
  int32_t jobs = 0;  // 0: the machine's cores
  bool haveJobs = false;
  bool skipExisting = false;
  int32_t bandRows = 0;  // 0: the image's rows shared out over the jobs
  // farm
  int32_t chunk = kFarmChunk;
  bool haveChunk = false;
  bool wait = false;
  bool listCommands = false;
  std::vector<std::string> sbatch;  // options for sbatch, each one word

  // Every flag given but those of sequences and the farm, as given: what a worker is
  // started with, so that it converts each frame as asked.
  std::vector<std::string> frameFlags;
};

struct FlagRow {
  const char* name;      // "--black"
  const char* argument;  // "N"; nullptr for a flag that takes none
  const char* meaning;
  const char* byDefault;  // as the help shows it; nullptr: none worth saying
  FlagGroup group;
  unsigned commands;  // the Command bits that take it
  // Checks the value and stores it. On a malformed value, false with
  // *error naming the flag and what it takes.
  bool (*take)(const FlagRow& row, const char* value, CommandOptions* options, std::string* error);
};

const std::vector<FlagRow>& FlagTable();

// Reads argv[first..argc) for `command`. False with *error on a usage error.
bool ParseCommandLine(Command command, int argc, char** argv, int first, CommandOptions* options,
                      std::string* error);

// The settings the plug-in runs with: those given, else its defaults.
struct CurveSettings {
  bool logToLinear = kDefaultLogToLinear != 0;
  long long black = kDefaultBlackPoint, white = kDefaultWhitePoint;
  double gamma = kDefaultGamma;
};
CurveSettings EffectiveSettings(const Descriptor& settings);

// Settings the plug-in takes by design but that make no usable picture, one
// line each.
std::vector<std::string> SettingsWarnings(const Descriptor& settings);

// What `filterhost --help` and `filterhost help COMMAND` print.
std::string GeneralHelp();
std::string CommandHelp(Command command);
// The command a name stands for; 0 when it names none.
unsigned CommandNamed(const std::string& name);
