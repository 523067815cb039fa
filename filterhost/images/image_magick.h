// Command-line programs, ImageMagick's among them, run without a shell: the
// arguments reach them as they are, so no file name can change what runs.
// image_magick_posix.cpp spawns them natively; image_magick_win32.cpp starts
// them on Windows, or the Linux program when running under Wine.
// ImageMagick is `magick` (version 7) or else `convert` (version 6);
// FILTERHOST_MAGICK names another.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
  std::string output;     // everything the program wrote to standard output
  std::string messages;   // its standard error, where it could be captured
  bool exitKnown = false; // Wine gives no exit status for a Unix program
  int exitCode = 0;
  // It wrote files where it was started: what it does with a "format:-"
  // output whose format it does not know. It runs in a folder of its own,
  // removed afterwards, so these never land anywhere else.
  bool strayFiles = false;
};
using MagickRun = ProgramRun;

struct ExternalProgram {
  const char* shown;                // for messages: "ImageMagick"
  std::vector<const char*> names;   // tried in this order, on PATH or where Linux installs them
  const char* windowsName;          // else this, on the Windows PATH
  const char* variable;             // names another program, when set
};
inline const ExternalProgram kImageMagick = {"ImageMagick", {"magick", "convert"}, "magick.exe", "FILTERHOST_MAGICK"};

// Runs the program with `arguments` (after its own name) in a folder of its
// own and waits for it to end. False only when it could not be started.
bool RunExternalProgram(const ExternalProgram& program, const std::vector<std::string>& arguments, ProgramRun* run,
                        std::string* message);
// Appends one argument to a Windows command line, quoted as the C runtime
// splits it (image_magick_win32.cpp; filterhost's workers use it too).
void AppendCommandLineArgument(const std::wstring& argument, std::wstring* line);

// The name under which the program opens this file.
bool ExternalFileName(const ExternalProgram& program, const std::string& path, std::string* name,
                      std::string* message);

inline bool RunImageMagick(const std::vector<std::string>& arguments, MagickRun* run, std::string* message) {
  return RunExternalProgram(kImageMagick, arguments, run, message);
}
// The name under which ImageMagick opens this file: the path itself, or its
// Unix path when a Windows build starts the Linux program under Wine.
inline bool MagickFileName(const std::string& path, std::string* name, std::string* message) {
  return ExternalFileName(kImageMagick, path, name, message);
}
