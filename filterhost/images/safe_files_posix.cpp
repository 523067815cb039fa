#include "safe_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool CreateUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                      std::string* path, std::string* message) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = folder + prefix + std::to_string(getpid()) + "-" + std::to_string(++counter) + suffix;
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      *path = candidate;
      return true;
    }
    if (errno != EEXIST) {
      *message = "cannot create a file in " + (folder.empty() ? std::string(".") : folder) + ": " + std::strerror(errno);
      return false;
    }
  }
  *message = "cannot find a free temporary name in " + folder;
  return false;
}

bool CreateUniqueFolder(const std::string& folder, const std::string& prefix, std::string* path, std::string* message) {
  std::string pattern = folder + prefix + "XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    *message = "cannot create a folder in " + folder + ": " + std::strerror(errno);
    return false;
  }
  *path = pattern + "/";
  return true;
}

bool RemoveFolder(const std::string& path, bool* hadFiles) {
  *hadFiles = false;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      *hadFiles = true;
      unlink((path + name).c_str());
    }
    closedir(dir);
  }
  return rmdir(path.c_str()) == 0;
}

bool MoveFileOver(const std::string& from, const std::string& to, std::string* message) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  *message = "cannot replace it: " + std::string(std::strerror(errno));
  return false;
}

std::string TemporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

int64_t RegularFileSize(std::FILE* file) {
  struct stat info;
  return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : -1;
}

std::string ProgramFolder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  return FolderOf(std::string(path, static_cast<size_t>(n)));
}
