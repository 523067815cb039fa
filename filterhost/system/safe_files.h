// The few file operations whose form differs between Windows and POSIX:
// safe_files_win32.cpp and safe_files_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Creates a new empty file named `folder` + prefix + a unique part +
// `suffix`, never opening one that exists, and answers its path.
bool CreateUniqueFile(const std::string& folder, const std::string& prefix,
                      const std::string& suffix, std::string* path, std::string* message);

// A new empty folder, `folder` + prefix + a unique part, ending in a separator.
bool CreateUniqueFolder(const std::string& folder, const std::string& prefix, std::string* path, std::string* message);
// Removes a folder and the files in it; answers whether there were any.
bool RemoveFolder(const std::string& path, bool* hadFiles);

// Moves `from` over `to` in one step, replacing a file already there.
bool MoveFileOver(const std::string& from, const std::string& to, std::string* message);

// Replaces the file `path` names with `bytes` in one step: written beside it
// under a temporary name, then moved over it, so that no reader ever sees
// half a file. A symbolic link stays and the file it leads to is replaced;
// that file's permission bits carry over. Messages never name the temporary.
bool ReplaceFileContents(const std::string& path, const std::string& bytes, std::string* message);
bool ReplaceFileContents(const std::string& path, const char* bytes, size_t size, std::string* message);
// The same for contents another program writes: `fill` is handed the
// temporary's name, an empty file, and fills it or answers false with the
// reason. The permission bits carry over once it is filled.
bool ReplaceFileBy(const std::string& path,
                   const std::function<bool(const std::string& temporary, std::string* message)>& fill,
                   std::string* message);
// The same for a file filled in parts as they are ready, at any offsets
// and from several threads at once; only Commit moves it over the file,
// and one dropped before that leaves the file as it was and no temporary.
class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();
  bool Begin(const std::string& path, std::string* message);
  bool WriteAt(uint64_t offset, const void* bytes, size_t size, std::string* message);
  // Instead of Begin, for contents another library writes by name: the
  // temporary is made, empty, and left to it; Commit then carries the
  // permission bits over.
  bool BeginNamed(const std::string& path, std::string* message);
  const std::string& TemporaryName() const { return temporary_; }
  bool Commit(std::string* message);

 private:
  void Abandon();
  std::string target_, temporary_;
  int64_t handle_ = -1;
  bool named_ = false;
};
// Asked right before a replacement takes effect: answering true leaves the
// file as it was, and the replacement fails as "cancelled".
void SetReplacementVeto(bool (*cancelled)());

// The platform halves of ReplaceFileContents.
// The file a path finally leads to through symbolic links; `path` itself
// when it names no link.
std::string LinkTarget(const std::string& path);
// The folder part of a path, ending in a separator, or empty.
std::string FolderPart(const std::string& path);
void RemoveFile(const std::string& path);
// Filling the empty file `path`: opened, taking the permission bits of
// `like` when it exists (-1 on failure), written at offsets by any thread,
// closed; each says why it failed.
int64_t OpenForFilling(const std::string& path, const std::string& like, std::string* message);
bool FillFileAt(int64_t handle, uint64_t offset, const void* bytes, size_t size, std::string* message);
bool CloseFilledFile(int64_t handle, std::string* message);
// Gives the file `path` the permission bits of `like` when that exists.
bool TakePermissionBits(const std::string& path, const std::string& like, std::string* message);

// The folder for short-lived files, ending in a separator.
std::string TemporaryFolder();
// As TemporaryFolder, but held in memory where the system has such a folder
// (/dev/shm): for large files that live a moment and should never reach a disk.
std::string MemoryFolder();

// The size of an open regular file, or -1 for a pipe, a device or an error.
int64_t RegularFileSize(std::FILE* file);
// Exactly `size` bytes of the file `path` from `offset` on, through a handle
// of its own, so that threads may each read a part at once.
bool ReadFileRange(const std::string& path, uint64_t offset, void* bytes, size_t size);
// The folder this program's executable is in, ending in a separator.
std::string ProgramFolder();

// The whole file in one go; false with the reason.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* message);
