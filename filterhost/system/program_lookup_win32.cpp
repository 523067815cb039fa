// Finding an external program from a Windows build: a Windows program, or,
// under Wine, the Linux one, which CreateProcessW starts by the DOS name of
// its Unix file (wine_get_dos_file_name, "Z:\usr\bin\...").
#include <windows.h>

#include <string>

#include "program_lookup.h"

namespace {

typedef char*(CDECL* UnixNameProc)(LPCWSTR);
typedef WCHAR*(CDECL* DosNameProc)(const char*);

// Null where kernel32.dll does not export the function, as on Windows itself; FindProgram tells
// Wine by this.
UnixNameProc WineUnixName() {
  return reinterpret_cast<UnixNameProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
}
DosNameProc WineDosName() {
  return reinterpret_cast<DosNameProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
}

// Empty when not under Wine or when Wine has no DOS name for the path. A name does not show that
// the file exists, so callers test it with IsFile. Wine allocates the name on the process heap,
// hence the copy before HeapFree.
std::wstring DosNameOfUnix(const std::string& unixPath) {
  DosNameProc dos = WineDosName();
  WCHAR* name = dos != nullptr ? dos(unixPath.c_str()) : nullptr;
  if (name == nullptr) return std::wstring();
  std::wstring result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

bool IsFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

// The first call measures and the second converts. The length is passed explicitly, so no
// terminator is counted: the two UTF-8 bytes of "é" give n = 1. Empty text returns early because
// the API treats a length of 0 as an error.
std::wstring ToWide(const std::string& text, unsigned codePage) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

// Mirrors ToWide, with n counted in bytes: "é" gives 2 in CP_UTF8. Characters the code page lacks
// come out as its default character, so a trip through CP_ACP can lose some.
std::string FromWide(const std::wstring& text, unsigned codePage) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &narrow[0], n, nullptr, nullptr);
  return narrow;
}

// The variable's program (a Unix path under Wine, too); else, under Wine,
// the first Linux name that exists, at its absolute path or where Linux
// installs programs (Wine shows a program the Windows PATH, not the Unix
// one); else the Windows program on the PATH. Never a bare name: Windows has
// a convert.exe of its own.
bool FindProgram(const ExternalProgram& choice, FoundProgram* program, std::string* message) {
  // Both directions are required: this lookup needs the DOS name, and ExternalFileName calls the
  // Unix one without a null test.
  bool wine = WineUnixName() != nullptr && WineDosName() != nullptr;
  char chosen[4096];
  DWORD n = GetEnvironmentVariableA(choice.variable, chosen, sizeof chosen);
  // n is 0 for an unset or empty variable. For a value that does not fit, it is the size needed,
  // which is at least 4096, so that value is passed over as if unset.
  if (n > 0 && n < sizeof chosen) {
    program->shown = chosen;
    // Under Wine a leading slash marks a Linux program; a value such as "C:\tools\gs.exe" is still
    // taken as a Windows one.
    program->unix = wine && chosen[0] == '/';
    program->path = program->unix ? DosNameOfUnix(chosen) : ToWide(chosen, CP_ACP);
    // A Linux program sees its Unix path as its own name, though it is started by the DOS name.
    program->argv0 = ToWide(chosen, program->unix ? CP_UTF8 : CP_ACP);
    if (program->path.empty() || !IsFile(program->path)) {
      *message = "cannot run " + program->shown + ": no such program";
      return false;
    }
    return true;
  }
  if (wine) {
    for (const char* name : choice.names) {
      for (const char* folder : {"", "/usr/local/bin/", "/usr/bin/", "/bin/", "/opt/homebrew/bin/", "/opt/local/bin/"}) {
        // Pairs an absolute name with the empty folder alone, and a bare name with the real
        // folders alone: "/opt/x/gs" is tried once as it stands, while "gs" skips "" and starts at
        // "/usr/local/bin/".
        if ((name[0] == '/') != (folder[0] == '\0')) continue;
        std::string unixPath = std::string(folder) + name;
        std::wstring dos = DosNameOfUnix(unixPath);
        if (!dos.empty() && IsFile(dos)) {
          program->path = dos;
          program->shown = unixPath;
          program->argv0 = ToWide(unixPath, CP_UTF8);
          program->unix = true;
          return true;
        }
      }
    }
  }
  WCHAR found[MAX_PATH];
  std::wstring windowsName = ToWide(choice.windowsName, CP_ACP);
  DWORD length = SearchPathW(nullptr, windowsName.c_str(), nullptr, MAX_PATH, found, nullptr);
  // A length of MAX_PATH or more is the size needed, with nothing usable in `found`, so it counts
  // as not found.
  if (length > 0 && length < MAX_PATH) {
    program->path = found;
    program->shown = FromWide(found, CP_ACP);
    program->argv0 = found;
    return true;
  }
  std::string names;
  for (const char* name : choice.names) names += std::string(names.empty() ? "" : " or ") + name;
  *message = std::string(choice.shown) + " is not installed: " +
             (wine ? "no " + names + " in /usr/bin or /usr/local/bin, no " : std::string("no ")) + choice.windowsName +
             " on the PATH";
  return false;
}

// The lookup is repeated because the kind of program decides the form of the name, so this fails
// when the program is not installed.
bool ExternalFileName(const ExternalProgram& choice, const std::string& path, std::string* name, std::string* message) {
  FoundProgram program;
  if (!FindProgram(choice, &program, message)) return false;
  std::wstring wide = ToWide(path, CP_ACP);
  WCHAR full[32768];
  DWORD n = GetFullPathNameW(wide.c_str(), 32768, full, nullptr);
  // As with the variable above, a result no smaller than the buffer is the size needed, not a
  // success.
  if (n == 0 || n >= 32768) {
    *message = "cannot find the full path of " + path;
    return false;
  }
  if (!program.unix) {
    *name = FromWide(full, CP_ACP);
    return true;
  }
  // `unix` is set only when FindProgram saw both Wine functions, so the pointer called here is not
  // null.
  char* unixName = WineUnixName()(full);
  if (unixName == nullptr) {
    *message = "cannot find the Unix name of " + path;
    return false;
  }
  *name = unixName;
  HeapFree(GetProcessHeap(), 0, unixName);
  return true;
}
