// External programs, run without a shell: the arguments reach the program as
// they are, so no file name can change what runs. program_lookup_*.cpp find
// it; program_running_posix.cpp spawns it natively, program_running_win32.cpp
// starts it on Windows, or the Linux program when running under Wine.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Which program to run, as the first that exists of: the one an environment
// variable names; the Linux names, each an absolute path or else looked up on
// PATH or where Linux installs programs; a Windows program on the PATH.
struct ExternalProgram {
  const char* shown;               // for messages: "gnuplot"
  std::vector<const char*> names;  // tried in this order
  const char* windowsName;         // on a Windows that is not Wine
  const char* variable;            // names another program, when set
};

struct ProgramRun {
  std::string output;     // everything the program wrote to standard output
  std::string messages;   // its standard error, where it could be captured
  bool exitKnown = false; // Wine gives no exit status for a Unix program
  int exitCode = 0;
  // It wrote files where it was started. It runs in a folder of its own,
  // removed afterwards, so these never land anywhere else.
  bool strayFiles = false;
};

// Runs the program with `arguments` (after the program's own name) and waits
// for it to end. False only when it could not be started at all.
bool RunExternalProgram(const ExternalProgram& program, const std::vector<std::string>& arguments, ProgramRun* run,
                        std::string* message);

// A program kept running to answer many requests: its standard input and
// output are one two-way connection to us (under Wine a loopback socket, the
// only thing a Unix program can be handed both ways). Ending the connection
// is the program's end of file, and so is our death: it must end then.
class ProgramConnection {
 public:
  virtual ~ProgramConnection() = default;
  // Every byte, or false: the program has ended or closed its end.
  virtual bool Read(void* bytes, size_t size) = 0;
  virtual bool Write(const void* bytes, size_t size) = 0;
  // Its end of file, while what it still answers can be read.
  virtual void EndInput() = 0;
};

// Starts it in a folder of its own, removed once it has ended, or in the
// caller's `folder`, left as it is. Null, with the reason, when it cannot
// be started; whether it runs well shows only in what it answers.
std::unique_ptr<ProgramConnection> StartExternalProgram(const ExternalProgram& program,
                                                        const std::vector<std::string>& arguments,
                                                        std::string* message, const std::string& folder = "");

// Such a program started ahead of us, waiting on a loopback port: `ticket`
// is a file in a folder of the user's alone that holds the port and a
// secret (kWaitingTicketBytes: five digits, a space, 64 hex digits, a line
// end). The connection once the secret is told and taken, or null with the
// reason: no ticket, nobody there, refused. Dismissing it tells it nobody
// is coming, so that it ends at once. A `word` told after the secret asks
// something else of it (kWorkersWord), which it answers as it takes us.
constexpr size_t kWaitingTicketBytes = 71;
std::unique_ptr<ProgramConnection> ConnectToWaitingProgram(const std::string& ticket, std::string* message,
                                                           const std::string& word = "");
void DismissWaitingProgram(const std::string& ticket);

// A ticket's bytes, and back: false when they are none. `secret` is 64 hex digits.
std::string WaitingTicket(int port, const std::string& secret);
bool ReadWaitingTicket(const char* bytes, int* port, std::string* secret);
// The secret's line told to dismiss the program rather than be served.
constexpr const char* kDismissWord = " dismiss";
// Followed by a count: the program is to wait for that many workers instead.
constexpr const char* kWorkersWord = " workers ";

// A connection to a loopback port of this machine (the platform's half of the above).
std::unique_ptr<ProgramConnection> ConnectToLoopback(int port, std::string* message);

// Takes a variable out of this process's environment, and so out of the
// programs it starts.
void ForgetEnvironmentVariable(const char* name);

// Appends one argument to a Windows command line, quoted as the C runtime
// splits it (program_running_win32.cpp; filterhost's workers use it too).
void AppendCommandLineArgument(const std::wstring& argument, std::wstring* line);

// The absolute name under which the program opens this file: the path
// itself, or its Unix path when a Windows build starts a Linux program under
// Wine. Absolute, so that no name can read as an option.
bool ExternalFileName(const ExternalProgram& program, const std::string& path, std::string* name,
                      std::string* message);
