// ImageMagick's command-line program, run without a shell: the arguments
// reach it as they are, so no file name can change what runs.
// image_magick_posix.cpp spawns it natively; image_magick_win32.cpp starts
// it on Windows, or the Linux program when running under Wine. The program
// is `magick` (version 7) or else `convert` (version 6); FILTERHOST_MAGICK
// names another.
#pragma once

#include <string>
#include <vector>

struct MagickRun {
  std::string output;     // everything the program wrote to standard output
  std::string messages;   // its standard error, where it could be captured
  bool exitKnown = false; // Wine gives no exit status for a Unix program
  int exitCode = 0;
  // It wrote files where it was started: what it does with a "format:-"
  // output whose format it does not know. It runs in a folder of its own,
  // removed afterwards, so these never land anywhere else.
  bool strayFiles = false;
};

// Runs the program with `arguments` (after the program's own name) and waits
// for it to end. False only when it could not be started at all.
bool RunImageMagick(const std::vector<std::string>& arguments, MagickRun* run, std::string* message);

// Appends one argument to a Windows command line, quoted as the C runtime
// splits it (image_magick_win32.cpp; filterhost's workers use it too).
void AppendCommandLineArgument(const std::wstring& argument, std::wstring* line);

// The name under which the program opens this file: the path itself, or its
// Unix path when a Windows build starts the Linux program under Wine.
bool MagickFileName(const std::string& path, std::string* name, std::string* message);
