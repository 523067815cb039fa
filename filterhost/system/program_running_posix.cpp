// Running external programs natively (program_lookup_posix.cpp finds them).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "every_byte.h"
#include "program_lookup.h"
#include "safe_files.h"

extern char** environ;

namespace {

// The program's argv: its path, then the arguments.
std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& arguments) {
  // The vector borrows the strings' own characters, so `program` and `arguments` must outlive it
  // unchanged. The null at the end marks where argv stops.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Runs it in `workFolder`, both output streams read at once.
bool SpawnAndWait(const std::string& program, std::vector<char*>& argv, const std::string& workFolder, ProgramRun* run,
                  std::string* message) {
  int out[2], err[2];
  if (pipe(out) != 0) {
    *message = "cannot make a pipe: " + std::string(std::strerror(errno));
    return false;
  }
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    *message = "cannot make a pipe: " + std::string(std::strerror(errno));
    return false;
  }
  // The program must not inherit the pipes under their original numbers. The copies dup2 makes at
  // 1 and 2 lose the close-on-exec flag, so those survive into it.
  for (int fd : {out[0], out[1], err[0], err[1]}) fcntl(fd, F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
  pid_t pid;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copies of the write ends must go before the reading starts: while one is open, read would
  // not report end of file and the loop below would not finish.
  close(out[1]);
  close(err[1]);
  // posix_spawn returns the error number itself, so the message uses `spawned` and not errno.
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    *message = "cannot run " + program + ": " + std::strerror(spawned);
    return false;
  }

  // Both streams at once, so that neither can fill up and stall the program.
  run->output.clear();
  run->messages.clear();
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run->output, &run->messages};
  int open = 2;
  char buffer[1 << 16];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up with no data included, as that read answers 0 and
      // closes the stream. A closed stream has fd -1, which poll ignores.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Finds something to close only when poll failed and broke the loop early.
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  // Waiting comes after the streams are drained, since a program blocked on a full pipe would not
  // exit. It also reaps the process.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run->exitKnown = true;
  // Follows the shell's convention: an exit with 3 gives 3, and a death by SIGKILL, signal 9,
  // gives 128 + 9 = 137.
  run->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return true;
}

// Owns the socket and, when it started the program, the process and its folder. A pid of -1 means
// there is no process to wait for, and an empty folder means there is nothing to remove.
class SocketConnection : public ProgramConnection {
 public:
  SocketConnection(int fd, pid_t pid, std::string folder) : fd_(fd), pid_(pid), folder_(std::move(folder)) {}
  ~SocketConnection() override {
    // Closing comes first because it is the end of file the program is waiting for; waiting before
    // it would use up the whole delay.
    close(fd_);
    // It ends at end of file; one that does not within a few seconds is
    // stuck. One we did not start is not ours to wait for.
    int status = 0;
    // With WNOHANG, waitpid answers 0 while the program runs, so the loop ends when it has been
    // reaped or cannot be waited for. 300 pauses of 10 ms make about 3 seconds before the kill.
    for (int waited = 0; pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0; ++waited) {
      if (waited == 300) {
        kill(pid_, SIGKILL);
        // SIGKILL cannot be ignored, so this blocking wait collects the process instead of leaving
        // a zombie.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    bool stray = false;
    // Removed only now, when the program no longer works in it.
    if (!folder_.empty()) RemoveFolder(folder_, &stray);
  }
  bool Read(void* bytes, size_t size) override {
    // Blocks until all of `size` has arrived. On false, the front of `bytes` may already be
    // overwritten.
    return MoveEveryByte(size, [&](size_t done, size_t left) -> int64_t {
      const ssize_t n = recv(fd_, static_cast<char*>(bytes) + done, left, 0);
      // Translates recv for MoveEveryByte: 5 bytes answer 5, an interruption answers 0 and is
      // retried, and end of file or another error answers -1.
      return n > 0 ? n : n < 0 && errno == EINTR ? 0 : -1;
    });
  }
  // Shuts down the sending half alone, so Read keeps working.
  void EndInput() override { shutdown(fd_, SHUT_WR); }
  bool Write(const void* bytes, size_t size) override {
    return MoveEveryByte(size, [&](size_t done, size_t left) -> int64_t {
      // A program that ended is an answer of false, not a SIGPIPE.
      const ssize_t n = send(fd_, static_cast<const char*>(bytes) + done, left, MSG_NOSIGNAL);
      return n > 0 ? n : n < 0 && errno == EINTR ? 0 : -1;
    });
  }

 private:
  int fd_;
  pid_t pid_;
  std::string folder_;
};

}  // namespace

std::unique_ptr<ProgramConnection> StartExternalProgram(const ExternalProgram& choice,
                                                        const std::vector<std::string>& arguments,
                                                        std::string* message, const std::string& given) {
  FoundProgram found;
  if (!FindProgram(choice, &found, message)) return nullptr;
  const std::string& program = found.path;
  std::vector<char*> argv = ArgumentVector(program, arguments);
  // A folder of its own is its to remove: the connection does once it has ended.
  std::string folder;
  // With a caller's folder, `folder` stays empty, and that is what keeps the connection from
  // removing it.
  if (given.empty() && !CreateUniqueFolder(TemporaryFolder(), "filterhost-run-", &folder, message)) return nullptr;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    *message = "cannot make a connection to " + program + ": " + std::strerror(errno);
    bool stray = false;
    if (!folder.empty()) RemoveFolder(folder, &stray);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // One end of the pair serves as both standard input and output. Both originals are
  // close-on-exec, so the program keeps just these copies.
  posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, given.empty() ? folder.c_str() : given.c_str());
  pid_t pid;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // If this end stayed open here, the connection would not see end of file when the program exits,
  // and Read would hang.
  close(ends[1]);
  if (spawned != 0) {
    close(ends[0]);
    bool stray = false;
    if (!folder.empty()) RemoveFolder(folder, &stray);
    *message = "cannot run " + program + ": " + std::strerror(spawned);
    return nullptr;
  }
  // From here the connection owns the socket, the process and the folder; the failures above had
  // to undo their own steps.
  return std::make_unique<SocketConnection>(ends[0], pid, folder);
}

void ForgetEnvironmentVariable(const char* name) { unsetenv(name); }

std::unique_ptr<ProgramConnection> ConnectToLoopback(int port, std::string* message) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return std::make_unique<SocketConnection>(fd, -1, std::string());
  if (fd >= 0) close(fd);
  *message = "nobody waits on port " + std::to_string(port);
  return nullptr;
}

bool RunExternalProgram(const ExternalProgram& choice, const std::vector<std::string>& arguments, ProgramRun* run,
                        std::string* message) {
  FoundProgram found;
  if (!FindProgram(choice, &found, message)) return false;
  const std::string& program = found.path;
  std::vector<char*> argv = ArgumentVector(program, arguments);

  std::string workFolder;
  if (!CreateUniqueFolder(TemporaryFolder(), "filterhost-run-", &workFolder, message)) return false;
  // The result is held back so that the folder is removed whether or not the program could be
  // started.
  bool ran = SpawnAndWait(program, argv, workFolder, run, message);
  bool stray = false;
  RemoveFolder(workFolder, &stray);
  run->strayFiles = stray;
  return ran;
}
