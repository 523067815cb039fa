// Running external programs from a Windows build: a Windows program, or,
// under Wine, the Linux one (program_lookup_win32.cpp finds it).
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
#include <cstdlib>
#include <memory>
#include <string>

#include "every_byte.h"
#include "program_lookup.h"
#include "safe_files.h"

namespace {

// A connected pair of loopback sockets: Wine hands a socket to a Unix
// program as a descriptor. Checked to be our own connection, not another
// local program's that reached the listener first.
bool SocketsStarted() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

bool SocketPair(SOCKET* ours, SOCKET* theirs, std::string* message) {
  const bool started = SocketsStarted();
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

// The program's command line, in the encoding ExternalFileName gave the
// file names.
std::wstring CommandLine(const FoundProgram& program, const std::vector<std::string>& arguments) {
  const UINT codePage = program.unix ? CP_UTF8 : CP_ACP;
  std::wstring line;
  AppendCommandLineArgument(program.argv0, &line);
  for (const std::string& a : arguments) AppendCommandLineArgument(ToWide(a, codePage), &line);
  return line;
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
    ok = MoveEveryByte(bytes->size(), [&](size_t done, size_t left) -> int64_t {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30)), n = 0;
      return ReadFile(file, &(*bytes)[done], chunk, &n, nullptr) != 0 && n > 0 ? int64_t{n} : -1;
    });
  }
  CloseHandle(file);
  return ok;
}

// A Unix program under Wine. Its output goes to a file: the socket's Unix
// descriptor is non-blocking, and ImageMagick gave up on a full socket
// ("Resource temporarily unavailable"). The socket is its standard input,
// which it never reads: end of file there says it has ended.
bool RunUnixProgram(const FoundProgram& program, std::wstring* line, const std::wstring& folder, HANDLE errors, ProgramRun* run,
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

bool RunWindowsProgram(const FoundProgram& program, std::wstring* line, const std::wstring& folder, HANDLE errors,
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
  FoundProgram program;
  if (!FindProgram(choice, &program, message)) return false;
  std::wstring line = CommandLine(program, arguments);

  // Its messages go straight to ours.
  HANDLE errors = InheritableErrors();
  run->output.clear();
  run->messages.clear();
  run->exitKnown = false;
  run->exitCode = 0;
  std::string folder;
  bool ok = CreateUniqueFolder(TemporaryFolder(), "filterhost-run-", &folder, message);
  if (ok) {
    std::wstring wideFolder = ToWide(folder, CP_ACP);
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
    if (!folder_.empty()) RemoveFolder(folder_, &stray);
  }
  bool Read(void* bytes, size_t size) override {
    return MoveEveryByte(size, [&](size_t done, size_t left) -> int64_t {
      const int chunk = static_cast<int>(std::min<size_t>(left, 1 << 30));
      const int n = recv(socket_, static_cast<char*>(bytes) + done, chunk, 0);
      return n > 0 ? n : -1;
    });
  }
  void EndInput() override { shutdown(socket_, SD_SEND); }
  bool Write(const void* bytes, size_t size) override {
    return MoveEveryByte(size, [&](size_t done, size_t left) -> int64_t {
      const int chunk = static_cast<int>(std::min<size_t>(left, 1 << 30));
      const int n = send(socket_, static_cast<const char*>(bytes) + done, chunk, 0);
      return n > 0 ? n : -1;
    });
  }

 private:
  SOCKET socket_;
  std::string folder_;
};

}  // namespace

void ForgetEnvironmentVariable(const char* name) {
  SetEnvironmentVariableA(name, nullptr);  // what CreateProcess hands on
  _putenv((std::string(name) + "=").c_str());  // what getenv sees
}

std::unique_ptr<ProgramConnection> ConnectToLoopback(int port, std::string* message) {
  if (!SocketsStarted()) {
    *message = "cannot start Windows sockets";
    return nullptr;
  }
  SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socket != INVALID_SOCKET && connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return std::make_unique<SocketConnection>(socket, std::string());
  if (socket != INVALID_SOCKET) closesocket(socket);
  *message = "nobody waits on port " + std::to_string(port);
  return nullptr;
}

namespace {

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
    if (!folder_.empty()) RemoveFolder(folder_, &stray);
  }
  bool Read(void* bytes, size_t size) override {
    return MoveEveryByte(size, [&](size_t done, size_t left) -> int64_t {
      DWORD n = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1 << 30));
      return ReadFile(output_, static_cast<char*>(bytes) + done, chunk, &n, nullptr) && n > 0 ? int64_t{n} : -1;
    });
  }
  void EndInput() override {
    if (input_ != nullptr) CloseHandle(input_);
    input_ = nullptr;
  }
  bool Write(const void* bytes, size_t size) override {
    return MoveEveryByte(size, [&](size_t done, size_t left) -> int64_t {
      DWORD n = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1 << 30));
      return WriteFile(input_, static_cast<const char*>(bytes) + done, chunk, &n, nullptr) && n > 0 ? int64_t{n} : -1;
    });
  }

 private:
  HANDLE process_, input_, output_;
  std::string folder_;
};

}  // namespace

std::unique_ptr<ProgramConnection> StartExternalProgram(const ExternalProgram& choice,
                                                        const std::vector<std::string>& arguments,
                                                        std::string* message, const std::string& given) {
  FoundProgram program;
  if (!FindProgram(choice, &program, message)) return nullptr;
  std::wstring line = CommandLine(program, arguments);
  // A folder of its own is its to remove: the connection does once it has ended.
  std::string folder;
  if (given.empty() && !CreateUniqueFolder(TemporaryFolder(), "filterhost-run-", &folder, message)) return nullptr;
  std::wstring wideFolder = ToWide(given.empty() ? folder : given, CP_ACP);
  auto giveUp = [&](const std::string& why) -> std::unique_ptr<ProgramConnection> {
    bool stray = false;
    if (!folder.empty()) RemoveFolder(folder, &stray);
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
