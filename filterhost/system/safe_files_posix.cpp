/*
 * Creates, fills, replaces, reads and removes files through POSIX calls, and finds the folders to
 * do it in. A file is filled in steps: OpenForFilling empties an existing file and hands back its
 * descriptor as a number, FillFileAt writes ranges to that number, and CloseFilledFile gives it up
 * and reports late errors. Folder names come back with their trailing slash, or empty for the
 * current folder, so names are joined by plain concatenation.
 */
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

#include "every_byte.h"

// O_EXCL makes the test for a free name and the creation one step, so two processes cannot both
// win a name. The process id keeps processes apart and the atomic counter keeps threads apart:
// prefix "out", process 812, first call and suffix ".tmp" give "out812-1.tmp". The file is left
// behind, empty, to hold the name.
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
    // A taken name is worth another number; another error, such as a missing folder, would come
    // back with the next name too.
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
  // mkdtemp writes the chosen letters over the six X's in place and needs them at the end, so the
  // slash is added afterwards.
  if (mkdtemp(&pattern[0]) == nullptr) {
    *message = "cannot create a folder in " + folder + ": " + std::strerror(errno);
    return false;
  }
  *path = pattern + "/";
  return true;
}

// The path must end in a slash, since entry names are appended to it. It goes one level deep: a
// subfolder survives unlink, so rmdir then fails and the result is false. hadFiles tells that
// entries were found, not that they were removed.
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

// rename swaps the target in one step, but fails between file systems, so both names must be on
// the same one.
bool MoveFileOver(const std::string& from, const std::string& to, std::string* message) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  *message = "cannot replace it: " + std::string(std::strerror(errno));
  return false;
}

namespace {

// The system's reason, in the lower case of the rest of a message.
std::string Reason(int error) {
  std::string text = std::strerror(error);
  // "No such file" becomes "no such file", while a text that opens with two capitals is taken for
  // an abbreviation and kept.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

std::string FolderPart(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Follows links in the last part of the path, so that a caller replacing the result replaces the
// file and not the link. A dangling link gives the missing name it points at.
std::string LinkTarget(const std::string& path) {
  std::string name = path;
  // As many steps as the kernel follows before it calls it a loop.
  for (int step = 0; step < 40; ++step) {
    struct stat info;
    if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
    // Some file systems report a link's size as 0, hence the 255. The spare byte shows a cut:
    // readlink filling the whole buffer means that the target may be longer.
    std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    ssize_t n = readlink(name.c_str(), &link[0], link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return name;
    link.resize(static_cast<size_t>(n));
    // A relative target counts from the link's own folder: "/a/cur" pointing to "../b/x" becomes
    // "/a/../b/x".
    name = link[0] == '/' ? link : FolderPart(name) + link;
  }
  return name;
}

bool ReadFileRange(const std::string& path, uint64_t offset, void* bytes, size_t size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = MoveEveryByte(size, [&](size_t done, size_t left) -> int64_t {
    const ssize_t n = pread(fd, static_cast<char*>(bytes) + done, left, static_cast<off_t>(offset + done));
    // End of file counts as a failure, so a range reaching past the end gives false, perhaps with
    // part of the buffer filled.
    return n > 0 ? n : n < 0 && errno == EINTR ? 0 : -1;
  });
  close(fd);
  return ok;
}

// There is no O_CREAT: the file must exist already, as CreateUniqueFile leaves it.
int64_t OpenForFilling(const std::string& path, const std::string& like, std::string* message) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    *message = "cannot write it: " + Reason(errno);
    return -1;
  }
  struct stat info;
  // The mask drops the file type: 0100644 becomes 0644. If the model file cannot be examined, the
  // permissions stay as they are and filling goes on.
  if (stat(like.c_str(), &info) == 0 && fchmod(fd, info.st_mode & 07777) != 0) {
    *message = "cannot write it: " + Reason(errno);
    // The message is made before this, since close may change errno.
    close(fd);
    return -1;
  }
  return fd;
}

// pwrite takes its offset with the call and leaves the descriptor's own position alone, so ranges
// can be written in any order.
bool FillFileAt(int64_t handle, uint64_t offset, const void* bytes, size_t size, std::string* message) {
  return MoveEveryByte(size, [&](size_t done, size_t left) -> int64_t {
    const ssize_t n =
        pwrite(static_cast<int>(handle), static_cast<const char*>(bytes) + done, left, static_cast<off_t>(offset + done));
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) return 0;
    *message = "cannot write it: " + Reason(n == 0 ? EIO : errno);
    return -1;
  });
}

bool CloseFilledFile(int64_t handle, std::string* message) {
  // Some file systems report a full disk only when the file is closed.
  if (close(static_cast<int>(handle)) == 0) return true;
  *message = "cannot write it: " + Reason(errno);
  return false;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

// A model file that cannot be examined counts as success; a refused chmod does not.
bool TakePermissionBits(const std::string& path, const std::string& like, std::string* message) {
  struct stat info;
  if (stat(like.c_str(), &info) != 0 || chmod(path.c_str(), info.st_mode & 07777) == 0) return true;
  *message = "cannot write it: " + Reason(errno);
  return false;
}

std::string TemporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  // The test for an empty value also keeps back() below valid.
  std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string MemoryFolder() {
  struct stat info;
  // Creating a file in a folder needs both write and search permission.
  if (stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm/";
  return TemporaryFolder();
}


// Pipes, terminals and failures give -1, which keeps 0 for an empty regular file.
int64_t RegularFileSize(std::FILE* file) {
  struct stat info;
  return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : -1;
}

std::string ProgramFolder() {
  char path[4096];
  // readlink adds no terminator, so the string is built from the count it returns.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  return FolderPart(std::string(path, static_cast<size_t>(n)));
}
