// External programs from a Windows build: a Windows program, or, under Wine,
// the Linux one.
//
// What Wine does with a Unix program (measured with Wine 8): CreateProcessW
// on the DOS name of the Unix file (wine_get_dos_file_name, "Z:\usr\bin\...")
// forks and execs it, splitting the command line by the C runtime's rules.
// It answers success with no process handle, so the exit status is never
// known, and leaves the rest of PROCESS_INFORMATION unset (thread "handles"
// 1 and 10 were seen; closing them closed handles of this process). Of the
// standard handles only input and output are handed over, and only when
// they stand for a Unix descriptor: an anonymous pipe's end does not, a file
// or a socket does. A socket's descriptor is non-blocking, though, which
// programs do not expect of their output (ImageMagick gave up on a full
// one). So the output goes to a file and a loopback socket is the program's
// input, never read: its end of file says the program has ended. Its
// standard error stays the caller's. A program kept running for many
// requests (StartExternalProgram) has the socket as both input and output
// and is answered over it: it handles the non-blocking descriptor itself.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "external_program.h"
#include "safe_files.h"

namespace {

typedef char*(CDECL* UnixNameProc)(LPCWSTR);
typedef WCHAR*(CDECL* DosNameProc)(const char*);

UnixNameProc WineUnixName() {
  return reinterpret_cast<UnixNameProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
}
DosNameProc WineDosName() {
  return reinterpret_cast<DosNameProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
}

std::wstring Widen(const std::string& text, UINT codePage) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

std::string Narrow(const std::wstring& text, UINT codePage) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &narrow[0], n, nullptr, nullptr);
  return narrow;
}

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

struct Program {
  std::wstring path;    // what CreateProcessW starts
  std::string shown;    // for messages
  std::wstring argv0;
  bool unix = false;    // a Linux program under Wine: Unix file names, UTF-8
};

// The variable's program (a Unix path under Wine, too); else, under Wine,
// the first Linux name that exists, at its absolute path or where Linux
// installs programs (Wine shows a program the Windows PATH, not the Unix
// one); else the Windows program on the PATH. Never a bare name: Windows has
// a convert.exe of its own.
bool FindProgram(const ExternalProgram& choice, Program* program, std::string* message) {
  bool wine = WineUnixName() != nullptr && WineDosName() != nullptr;
  char chosen[4096];
  DWORD n = GetEnvironmentVariableA(choice.variable, chosen, sizeof chosen);
  if (n > 0 && n < sizeof chosen) {
    program->shown = chosen;
    program->unix = wine && chosen[0] == '/';
    program->path = program->unix ? DosNameOfUnix(chosen) : Widen(chosen, CP_ACP);
    program->argv0 = Widen(chosen, program->unix ? CP_UTF8 : CP_ACP);
    if (program->path.empty() || !IsFile(program->path)) {
      *message = "cannot run " + program->shown + ": no such program";
      return false;
    }
    return true;
  }
  if (wine) {
    for (const char* name : choice.names) {
      for (const char* folder : {"", "/usr/local/bin/", "/usr/bin/", "/bin/", "/opt/homebrew/bin/", "/opt/local/bin/"}) {
        if ((name[0] == '/') != (folder[0] == '\0')) continue;
        std::string unixPath = std::string(folder) + name;
        std::wstring dos = DosNameOfUnix(unixPath);
        if (!dos.empty() && IsFile(dos)) {
          program->path = dos;
          program->shown = unixPath;
          program->argv0 = Widen(unixPath, CP_UTF8);
          program->unix = true;
          return true;
        }
      }
    }
  }
  WCHAR found[MAX_PATH];
  std::wstring windowsName = Widen(choice.windowsName, CP_ACP);
  DWORD length = SearchPathW(nullptr, windowsName.c_str(), nullptr, MAX_PATH, found, nullptr);
  if (length > 0 && length < MAX_PATH) {
    program->path = found;
    program->shown = Narrow(found, CP_ACP);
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


// A connected pair of loopback sockets: Wine hands a socket to a Unix
// program as a descriptor. Checked to be our own connection, not another
// local program's that reached the listener first.
bool SocketPair(SOCKET* ours, SOCKET* theirs, std::string* message) {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  *ours = *theirs = INVALID_SOCKET;
  if (!started) {
    *message = "cannot start Windows sockets";
    return false;
  }
  // Not inherited: a worker started later would hold our end open, and the
  // program would never see its end of file when we end.
  SOCKET listener = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  bool ok = listener != INVALID_SOCKET && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  if (ok) {
    *theirs = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    ok = *theirs != INVALID_SOCKET && connect(*theirs, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  if (ok) {
    *ours = accept(listener, nullptr, nullptr);
    if (*ours != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(*ours), HANDLE_FLAG_INHERIT, 0);
    sockaddr_in mine = {}, peer = {};
    int mineSize = sizeof mine, peerSize = sizeof peer;
    ok = *ours != INVALID_SOCKET && getsockname(*theirs, reinterpret_cast<sockaddr*>(&mine), &mineSize) == 0 &&
         getpeername(*ours, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 && mine.sin_port == peer.sin_port &&
         mine.sin_addr.s_addr == peer.sin_addr.s_addr;
  }
  int error = ok ? 0 : WSAGetLastError();
  if (listener != INVALID_SOCKET) closesocket(listener);
  if (!ok) {
    if (*ours != INVALID_SOCKET) closesocket(*ours);
    if (*theirs != INVALID_SOCKET) closesocket(*theirs);
    *ours = *theirs = INVALID_SOCKET;
    *message = "cannot make a loopback connection for a program's output (error " + std::to_string(error) + ")";
  }
  return ok;
}

// The handle of this process's standard error for a child, or none.
HANDLE InheritableErrors() {
  HANDLE errors = INVALID_HANDLE_VALUE;
  HANDLE ownErrors = GetStdHandle(STD_ERROR_HANDLE);
  if (ownErrors == nullptr || ownErrors == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), ownErrors, GetCurrentProcess(), &errors, 0, TRUE, DUPLICATE_SAME_ACCESS))
    errors = INVALID_HANDLE_VALUE;
  return errors;
}

}  // namespace

// One argument as the C runtime splits a command line: quotes around it
// when needed, backslashes doubled only before a quote.
void AppendCommandLineArgument(const std::wstring& argument, std::wstring* line) {
  if (!line->empty()) *line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += argument;
    return;
  }
  *line += L'"';
  size_t slashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    line->append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    *line += c;
  }
  line->append(slashes * 2, L'\\');
  *line += L'"';
}

bool ExternalFileName(const ExternalProgram& choice, const std::string& path, std::string* name, std::string* message) {
  Program program;
  if (!FindProgram(choice, &program, message)) return false;
  std::wstring wide = Widen(path, CP_ACP);
  WCHAR full[32768];
  DWORD n = GetFullPathNameW(wide.c_str(), 32768, full, nullptr);
  if (n == 0 || n >= 32768) {
    *message = "cannot find the full path of " + path;
    return false;
  }
  if (!program.unix) {
    *name = Narrow(full, CP_ACP);
    return true;
  }
  char* unixName = WineUnixName()(full);
  if (unixName == nullptr) {
    *message = "cannot find the Unix name of " + path;
    return false;
  }
  *name = unixName;
  HeapFree(GetProcessHeap(), 0, unixName);
  return true;
}

namespace {

// Every byte of a file, for what a Unix program wrote to it.
bool ReadFileBytes(const std::string& path, std::string* bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size = {};
  bool ok = GetFileSizeEx(file, &size) != 0;
  if (ok) {
    bytes->resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (ok && done < bytes->size()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes->size() - done, 1u << 30)), n = 0;
      ok = ReadFile(file, &(*bytes)[done], chunk, &n, nullptr) != 0 && n > 0;
      done += n;
    }
  }
  CloseHandle(file);
  return ok;
}

// A Unix program under Wine. Its output goes to a file: the socket's Unix
// descriptor is non-blocking, and ImageMagick gave up on a full socket
// ("Resource temporarily unavailable"). The socket is its standard input,
// which it never reads: end of file there says it has ended.
bool RunUnixProgram(const Program& program, std::wstring* line, const std::wstring& folder, HANDLE errors, ProgramRun* run,
                    std::string* message) {
  std::string outputPath;
  if (!CreateUniqueFile(TemporaryFolder(), "filterhost-run-", ".out", &outputPath, message)) return false;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE output = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              &inherit, TRUNCATE_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  SOCKET ours = INVALID_SOCKET, theirs = INVALID_SOCKET;
  if (output == INVALID_HANDLE_VALUE || !SocketPair(&ours, &theirs, message)) {
    if (output == INVALID_HANDLE_VALUE) *message = "cannot open a file for " + program.shown + "'s output";
    else CloseHandle(output);
    DeleteFileA(outputPath.c_str());
    return false;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(theirs), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = reinterpret_cast<HANDLE>(theirs);
  startup.hStdOutput = output;
  startup.hStdError = errors;
  // Wine fills in no part of the record for a Unix program: its stray thread
  // "handle" is never to be closed.
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessW(program.path.c_str(), &(*line)[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                                &process);
  DWORD startError = GetLastError();
  closesocket(theirs);
  CloseHandle(output);
  if (started) {
    char scrap[256];
    while (recv(ours, scrap, sizeof scrap, 0) > 0) {
    }
  }
  closesocket(ours);
  bool read = started && ReadFileBytes(outputPath, &run->output);
  DeleteFileA(outputPath.c_str());
  if (!started) {
    *message = "cannot run " + program.shown + " (Windows error " + std::to_string(startError) + ")";
    return false;
  }
  if (!read) run->output.clear();
  run->exitKnown = false;
  return true;
}

bool RunWindowsProgram(const Program& program, std::wstring* line, const std::wstring& folder, HANDLE errors,
                       ProgramRun* run, std::string* message) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE readEnd = INVALID_HANDLE_VALUE, writeEnd = INVALID_HANDLE_VALUE;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    CloseHandle(input);
    *message = "cannot make a pipe for " + program.shown + "'s output";
    return false;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = writeEnd;
  startup.hStdError = errors;
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessW(program.path.c_str(), &(*line)[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                                &process);
  DWORD startError = GetLastError();
  // Only the child holds the writing end now, so end of file means it ended.
  CloseHandle(input);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    *message = "cannot run " + program.shown + " (Windows error " + std::to_string(startError) + ")";
    return false;
  }
  char buffer[1 << 16];
  DWORD n = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) run->output.append(buffer, n);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  run->exitKnown = GetExitCodeProcess(process.hProcess, &code) != 0;
  run->exitCode = static_cast<int>(code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

}  // namespace

bool RunExternalProgram(const ExternalProgram& choice, const std::vector<std::string>& arguments, ProgramRun* run,
                        std::string* message) {
  Program program;
  if (!FindProgram(choice, &program, message)) return false;
  // Arguments come in the encoding ExternalFileName gave the file names.
  UINT codePage = program.unix ? CP_UTF8 : CP_ACP;
  std::wstring line;
  AppendCommandLineArgument(program.argv0, &line);
  for (const std::string& a : arguments) AppendCommandLineArgument(Widen(a, codePage), &line);

  // Its messages go straight to ours.
  HANDLE errors = InheritableErrors();
  run->output.clear();
  run->messages.clear();
  run->exitKnown = false;
  run->exitCode = 0;
  std::string folder;
  bool ok = CreateUniqueFolder(TemporaryFolder(), "filterhost-run-", &folder, message);
  if (ok) {
    std::wstring wideFolder = Widen(folder, CP_ACP);
    ok = program.unix ? RunUnixProgram(program, &line, wideFolder, errors, run, message)
                      : RunWindowsProgram(program, &line, wideFolder, errors, run, message);
    RemoveFolder(folder, &run->strayFiles);
  }
  if (errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
  return ok;
}

namespace {

class SocketConnection : public ProgramConnection {
 public:
  SocketConnection(SOCKET socket, std::string folder) : socket_(socket), folder_(std::move(folder)) {}
  ~SocketConnection() override {
    closesocket(socket_);
    bool stray = false;
    RemoveFolder(folder_, &stray);
  }
  bool Read(void* bytes, size_t size) override {
    char* at = static_cast<char*>(bytes);
    while (size > 0) {
      int n = recv(socket_, at, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
      if (n <= 0) return false;
      at += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  void EndInput() override { shutdown(socket_, SD_SEND); }
  bool Write(const void* bytes, size_t size) override {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
      int n = send(socket_, at, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
      if (n <= 0) return false;
      at += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  SOCKET socket_;
  std::string folder_;
};

// A Windows program: a pipe each way.
class PipeConnection : public ProgramConnection {
 public:
  PipeConnection(HANDLE process, HANDLE input, HANDLE output, std::string folder)
      : process_(process), input_(input), output_(output), folder_(std::move(folder)) {}
  ~PipeConnection() override {
    if (input_ != nullptr) CloseHandle(input_);
    CloseHandle(output_);
    if (WaitForSingleObject(process_, 3000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
    CloseHandle(process_);
    bool stray = false;
    RemoveFolder(folder_, &stray);
  }
  bool Read(void* bytes, size_t size) override {
    char* at = static_cast<char*>(bytes);
    while (size > 0) {
      DWORD n = 0;
      if (!ReadFile(output_, at, static_cast<DWORD>(std::min<size_t>(size, 1 << 30)), &n, nullptr) || n == 0)
        return false;
      at += n;
      size -= n;
    }
    return true;
  }
  void EndInput() override {
    if (input_ != nullptr) CloseHandle(input_);
    input_ = nullptr;
  }
  bool Write(const void* bytes, size_t size) override {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
      DWORD n = 0;
      if (!WriteFile(input_, at, static_cast<DWORD>(std::min<size_t>(size, 1 << 30)), &n, nullptr) || n == 0)
        return false;
      at += n;
      size -= n;
    }
    return true;
  }

 private:
  HANDLE process_, input_, output_;
  std::string folder_;
};

}  // namespace

std::unique_ptr<ProgramConnection> StartExternalProgram(const ExternalProgram& choice,
                                                        const std::vector<std::string>& arguments,
                                                        std::string* message) {
  Program program;
  if (!FindProgram(choice, &program, message)) return nullptr;
  UINT codePage = program.unix ? CP_UTF8 : CP_ACP;
  std::wstring line;
  AppendCommandLineArgument(program.argv0, &line);
  for (const std::string& a : arguments) AppendCommandLineArgument(Widen(a, codePage), &line);
  std::string folder;
  if (!CreateUniqueFolder(TemporaryFolder(), "filterhost-run-", &folder, message)) return nullptr;
  std::wstring wideFolder = Widen(folder, CP_ACP);
  auto giveUp = [&](const std::string& why) -> std::unique_ptr<ProgramConnection> {
    bool stray = false;
    RemoveFolder(folder, &stray);
    *message = why;
    return nullptr;
  };

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION process = {};
  HANDLE errors = InheritableErrors();
  startup.hStdError = errors;
  if (program.unix) {
    SOCKET ours = INVALID_SOCKET, theirs = INVALID_SOCKET;
    std::string why;
    if (!SocketPair(&ours, &theirs, &why)) {
      if (errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
      return giveUp(why);
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(theirs), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    startup.hStdInput = startup.hStdOutput = reinterpret_cast<HANDLE>(theirs);
    // As in RunUnixProgram: no part of `process` is ever to be closed.
    BOOL started = CreateProcessW(program.path.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                  wideFolder.c_str(), &startup, &process);
    DWORD startError = GetLastError();
    closesocket(theirs);
    if (errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
    if (!started) {
      closesocket(ours);
      return giveUp("cannot run " + program.shown + " (Windows error " + std::to_string(startError) + ")");
    }
    return std::make_unique<SocketConnection>(ours, folder);
  }

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) {
    if (errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
    return giveUp("cannot make a pipe for " + program.shown);
  }
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
    CloseHandle(inRead);
    CloseHandle(inWrite);
    if (errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
    return giveUp("cannot make a pipe for " + program.shown);
  }
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  BOOL started = CreateProcessW(program.path.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, wideFolder.c_str(),
                                &startup, &process);
  DWORD startError = GetLastError();
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
  if (!started) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    return giveUp("cannot run " + program.shown + " (Windows error " + std::to_string(startError) + ")");
  }
  CloseHandle(process.hThread);
  return std::make_unique<PipeConnection>(process.hProcess, inWrite, outRead, folder);
}
