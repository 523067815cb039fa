/*
 * Creates, fills, replaces, reads and removes files through the Win32 calls that take narrow
 * strings. OpenForFilling turns a HANDLE into an int64_t, which FillFileAt and CloseFilledFile
 * turn back, so callers need no Windows types. Failures are read with GetLastError straight after
 * the failing call and put into words by SystemMessage, or by WriteFailure while a file is being
 * filled. Folder names come back ending in a separator, or empty, ready to have a name appended.
 */
#include <windows.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include "every_byte.h"
#include "safe_files.h"

namespace {

// The system's texts end in a full stop and a line break, which are trimmed so that the text fits
// inside a one-line message. IGNORE_INSERTS leaves marks such as %1 alone, as no arguments are
// passed for them. A code without a text gives its number instead.
std::string SystemMessage(DWORD code) {
  char text[256] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) text[--n] = '\0';
  return n > 0 ? text : "Windows error " + std::to_string(code);
}

}  // namespace

bool CreateUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                      std::string* path, std::string* message) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate =
        folder + prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) + suffix;
    // CREATE_NEW fails if the name exists, so testing and creating are one step. The handle is
    // closed at once, and the empty file stays to hold the name.
    HANDLE file = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      *path = candidate;
      return true;
    }
    DWORD error = GetLastError();
    // Only a taken name leads to another attempt; other errors would meet the next name as well.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      *message = "cannot create a file in " + (folder.empty() ? std::string(".") : folder) + ": " + SystemMessage(error);
      return false;
    }
  }
  *message = "cannot find a free temporary name in " + folder;
  return false;
}

bool CreateUniqueFolder(const std::string& folder, const std::string& prefix, std::string* path, std::string* message) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = folder + prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    // CreateDirectoryA fails on an existing name, which makes it the test for a free one; the
    // counter merely supplies the next candidate.
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      *path = candidate + "\\";
      return true;
    }
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) {
      *message = "cannot create a folder in " + folder + ": " + SystemMessage(error);
      return false;
    }
  }
  *message = "cannot find a free temporary name in " + folder;
  return false;
}

// The path must end in a separator, because both the "*" and the entry names are appended to it.
// DeleteFileA does not remove subfolders, so one of them makes RemoveDirectoryA fail and the
// result false.
bool RemoveFolder(const std::string& path, bool* hadFiles) {
  *hadFiles = false;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path + "*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      *hadFiles = true;
      DeleteFileA((path + name).c_str());
    } while (FindNextFileA(search, &found));
    // The search holds the folder open, so it must end before the folder is removed.
    FindClose(search);
  }
  return RemoveDirectoryA(path.c_str()) != 0;
}

bool MoveFileOver(const std::string& from, const std::string& to, std::string* message) {
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a slow
  // copy that could be seen half done. WRITE_THROUGH returns once the move has reached the disk.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  *message = "cannot replace it: " + SystemMessage(GetLastError());
  return false;
}

std::string FolderPart(const std::string& path) {
  // The colon counts as an end too: "C:clip" gives "C:", the current folder of that drive, and
  // "C:\a/clip" gives "C:\a/".
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string LinkTarget(const std::string& path) {
  // Opening follows the links; the handle then knows the file's own name.
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A file that does not exist or cannot be opened keeps the name it was given.
  if (file == INVALID_HANDLE_VALUE) return path;
  char name[MAX_PATH * 4];
  DWORD n = GetFinalPathNameByHandleA(file, name, sizeof name, VOLUME_NAME_DOS);
  CloseHandle(file);
  // A count as large as the buffer is the size needed, not a name's length.
  if (n == 0 || n >= sizeof name) return path;
  std::string final(name, n);
  // The longer prefix is tested first, since the shorter one matches it too. "\\?\UNC\srv\share\f"
  // becomes "\\srv\share\f", and "\\?\C:\a" becomes "C:\a".
  if (final.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + final.substr(8);
  if (final.rfind("\\\\?\\", 0) == 0) return final.substr(4);
  return final;
}

namespace {

// Returns false so that callers can report and leave in one statement; those that answer with a
// number add -1 after a comma. A full disk gets the words that the POSIX side usually gives for
// it.
bool WriteFailure(DWORD error, std::string* message) {
  *message = "cannot write it: " + (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL
                                        ? std::string("no space left on device")
                                        : SystemMessage(error));
  return false;
}

}  // namespace

// Under Wine no Windows call sets a file's Unix permission bits: the
// launcher, scripts/filterhost, carries them over instead.
int64_t OpenForFilling(const std::string& path, const std::string&, std::string* message) {
  // TRUNCATE_EXISTING wants a file that is already there, as CreateUniqueFile leaves it. The share
  // mode of 0 keeps others from opening it until the handle is closed.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return WriteFailure(GetLastError(), message), -1;
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(file));
}

bool FillFileAt(int64_t handle, uint64_t offset, const void* bytes, size_t size, std::string* message) {
  HANDLE file = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
  return MoveEveryByte(size, [&](size_t done, size_t left) -> int64_t {
    // An offset of its own on each call: threads write at once on one handle.
    OVERLAPPED at{};
    // The 64-bit offset is split in two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    // The handle was not opened for overlapped work, so WriteFile still waits until it is done.
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    // Lengths are 32 bits wide here. Without the limit of 1 GiB, exactly 4 GiB left would turn
    // into a write of 0 bytes.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30)), written = 0;
    if (!WriteFile(file, static_cast<const char*>(bytes) + done, chunk, &written, &at))
      return WriteFailure(GetLastError(), message), -1;
    return int64_t{written};
  });
}

bool CloseFilledFile(int64_t handle, std::string* message) {
  if (!CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)))) return WriteFailure(GetLastError(), message);
  return true;
}

void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

// As in OpenForFilling: the launcher carries them over under Wine.
bool TakePermissionBits(const std::string&, const std::string&, std::string*) { return true; }

std::string TemporaryFolder() {
  char folder[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof folder, folder);
  // On success n leaves out the terminator; a larger value is the size that would have been
  // needed. The path from the system already ends in a backslash.
  if (n == 0 || n > MAX_PATH) return ".\\";
  return folder;
}

std::string MemoryFolder() {
  // Under Wine, the Unix side's memory-backed folder.
  DWORD attributes = GetFileAttributesA("Z:\\dev\\shm");
  // INVALID_FILE_ATTRIBUTES has all its bits set, so the folder bit alone would also pass for a
  // missing path.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "Z:\\dev\\shm\\";
  return TemporaryFolder();
}


int64_t RegularFileSize(std::FILE* file) {
  // The 64-bit variant keeps sizes of 2 GiB and more whole.
  struct _stat64 info;
  return _fstat64(_fileno(file), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG ? static_cast<int64_t>(info.st_size)
                                                                                       : -1;
}

bool ReadFileRange(const std::string& path, uint64_t offset, void* bytes, size_t size) {
  // Sharing reads, writes and deletion lets the file be read while another handle that allows it
  // has it open.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  const bool ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0 &&
                  MoveEveryByte(size, [&](size_t done, size_t left) -> int64_t {
                    DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30)), got = 0;
                    // At the end of the file ReadFile succeeds with 0 bytes; that is turned into a
                    // failure here, so a range past the end gives false.
                    return ReadFile(file, static_cast<char*>(bytes) + done, chunk, &got, nullptr) && got > 0
                               ? int64_t{got}
                               : -1;
                  });
  CloseHandle(file);
  return ok;
}

std::string ProgramFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A count of MAX_PATH means that the name was cut, and a cut path could name the wrong folder.
  if (n == 0 || n >= MAX_PATH) return ".\\";
  return FolderPart(std::string(path, n));
}
