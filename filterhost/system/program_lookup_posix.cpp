// Finding an external program natively: the one a variable names, else the
// first of its names on PATH.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "program_lookup.h"

namespace {

// The execute permission alone would let a folder through, where it means the folder can be
// entered, so a regular file is required too.
bool IsProgram(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string ProgramPath(const ExternalProgram& choice) {
  const char* chosen = std::getenv(choice.variable);
  // A variable set to nothing counts as unset.
  if (chosen != nullptr && *chosen != '\0') return chosen;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (const char* name : choice.names) {
    if (name[0] == '/') {
      if (IsProgram(name)) return name;
      continue;
    }
    size_t start = 0;
    for (;;) {
      size_t end = dirs.find(':', start);
      // An empty PATH entry means the current folder: "/usr/bin::/bin" gives "/usr/bin" from 0 to
      // 8, then start and end are both 9 and the folder is ".", then "/bin" from 10 on.
      std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
      if (IsProgram(candidate)) return candidate;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return "";
}

}  // namespace

bool FindProgram(const ExternalProgram& choice, FoundProgram* program, std::string* message) {
  program->path = ProgramPath(choice);
  // An empty path is ProgramPath's sign that no name was found.
  if (!program->path.empty()) return true;
  std::string names;
  for (const char* name : choice.names) names += std::string(names.empty() ? "" : " or ") + name;
  *message = std::string(choice.shown) + " is not installed: no " + names;
  return false;
}

// The program plays no part here, since native names need no translation. The file need not exist:
// from /tmp, "-o.png" becomes "/tmp/-o.png".
bool ExternalFileName(const ExternalProgram&, const std::string& path, std::string* name, std::string* message) {
  if (!path.empty() && path[0] == '/') {
    *name = path;
    return true;
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    *message = "cannot find the current folder";
    return false;
  }
  *name = std::string(cwd) + "/" + path;
  return true;
}
