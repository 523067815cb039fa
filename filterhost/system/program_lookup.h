// Which file an ExternalProgram names, as the running halves start it:
// program_lookup_posix.cpp and program_lookup_win32.cpp find it,
// program_running_posix.cpp and program_running_win32.cpp run it.
#pragma once

#include <string>

#include "external_program.h"

#ifdef _WIN32
struct FoundProgram {
  std::wstring path;  // what CreateProcessW starts
  std::string shown;  // for messages
  std::wstring argv0;
  bool unix = false;  // a Linux program under Wine: Unix file names, UTF-8
};
// Text in a code page (CP_ACP, CP_UTF8) as Windows' wide characters, and back.
std::wstring ToWide(const std::string& text, unsigned codePage);
std::string FromWide(const std::wstring& text, unsigned codePage);
#else
struct FoundProgram {
  std::string path;  // also what messages name
};
#endif

// The first of the choice's programs that exists; false, with the reason,
// when none does.
bool FindProgram(const ExternalProgram& choice, FoundProgram* program, std::string* message);
