/*
 * Finds an external program, starts it with posix_spawn and gathers what it prints.
 * RunExternalProgram resolves the program first, then makes a temporary folder, and SpawnAndWait
 * runs the child there, draining both of its output streams before collecting its exit status. The
 * folder is removed whether or not the start succeeded. Because the child works in another folder,
 * callers pass file names through ExternalFileName, which makes them absolute.
 */
#include "image_magick.h"

#include "safe_files.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// The regular file test matters because directories usually pass X_OK too.
bool IsProgram(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The variable names the program; else the first of its names on PATH.
std::string FindProgram(const ExternalProgram& choice) {
  const char* chosen = std::getenv(choice.variable);
  // An empty variable counts as unset. A set one is not checked here, so a wrong path shows up as
  // posix_spawn's error.
  if (chosen != nullptr && *chosen != '\0') return chosen;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (const char* name : choice.names) {
    // Every folder is searched for one name before the next is tried, so `magick` in the last
    // folder wins over `convert` in the first.
    size_t start = 0;
    for (;;) {
      size_t end = dirs.find(':', start);
      std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // An empty PATH entry means the current folder: "/usr/bin::/bin" gives "/usr/bin", "." and
      // "/bin".
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
      if (IsProgram(candidate)) return candidate;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return "";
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
  // The child keeps only the copies on 1 and 2, since dup2 does not carry the close-on-exec flag
  // over.
  for (int fd : {out[0], out[1], err[0], err[1]}) fcntl(fd, F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads standard input gets end of file at once instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
  pid_t pid;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or read would never return 0 and the loop below would not
  // end.
  close(out[1]);
  close(err[1]);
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
      // poll skips negative descriptors, so a finished stream stays in the array as -1. Any event
      // leads to a read, a hang-up included, which is how the end is seen.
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
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run->exitKnown = true;
  // A program ended by a signal gives 128 plus its number, as shells do: signal 9 gives 137.
  run->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return true;
}

}  // namespace

bool ExternalFileName(const ExternalProgram&, const std::string& path, std::string* name, std::string* message) {
  if (!path.empty() && path[0] == '/') {
    *name = path;
    return true;
  }
  // Absolute, so that no name can read as an option or a "format:" prefix.
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    *message = "cannot find the current folder";
    return false;
  }
  *name = std::string(cwd) + "/" + path;
  return true;
}

bool RunExternalProgram(const ExternalProgram& choice, const std::vector<std::string>& arguments, ProgramRun* run,
                        std::string* message) {
  const std::string program = FindProgram(choice);
  if (program.empty()) {
    std::string names;
    for (const char* name : choice.names) names += std::string(names.empty() ? "" : " or ") + name;
    *message = std::string(choice.shown) + " is not installed: no " + names + " program on PATH";
    return false;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  // argv must end in null. Its pointers borrow from `program` and `arguments`, which outlive the
  // run.
  argv.push_back(nullptr);

  std::string workFolder;
  if (!CreateUniqueFolder(TemporaryFolder(), "filterhost-run-", &workFolder, message)) return false;
  bool ran = SpawnAndWait(program, argv, workFolder, run, message);
  bool stray = false;
  RemoveFolder(workFolder, &stray);
  run->strayFiles = stray;
  return ran;
}
