/*
 * Replaces a file by filling a temporary in the target's own folder and moving it over the target
 * as the last step. The one-call forms share Replace, while FileReplacement spreads the same steps
 * over Begin or BeginNamed, the filling and Commit. Both ways end in PutInPlace, which asks the
 * process-wide veto first. WriteWholeFile stands apart: it empties and writes the named file
 * directly, with neither temporary nor veto.
 */
#include "safe_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool (*Veto)() = nullptr;

}  // namespace

void SetReplacementVeto(bool (*cancelled)()) { Veto = cancelled; }

namespace {

// Named after the file, within what any file system allows of a name.
bool MakeTemporaryBeside(const std::string& target, std::string* temporary, std::string* message) {
  const std::string folder = FolderPart(target);
  // For "photo.png" the name is ".photo.png.", the unique part and ".tmp"; at most 100 bytes of
  // the file's own name are used.
  return CreateUniqueFile(folder, "." + target.substr(folder.size(), 100) + ".", ".tmp", temporary, message);
}

// The veto's last word, then the one step that replaces the file.
bool PutInPlace(const std::string& temporary, const std::string& target, std::string* message) {
  if (Veto != nullptr && Veto()) {
    *message = "cancelled";
    return false;
  }
  return MoveFileOver(temporary, target, message);
}

// The empty file `path` filled with `bytes`.
bool FillFile(const std::string& path, const char* bytes, size_t size, const std::string& like, std::string* message) {
  const int64_t handle = OpenForFilling(path, like, message);
  if (handle < 0) return false;
  if (!FillFileAt(handle, 0, bytes, size, message)) {
    // The close gets a message of its own so that the reason for the failed write survives.
    std::string ignored;
    CloseFilledFile(handle, &ignored);
    return false;
  }
  return CloseFilledFile(handle, message);
}

// `filledHere` means that `fill` took the permission bits itself on opening, as FillFile does;
// otherwise they are copied after it. The first step to fail skips the rest, and the temporary is
// removed.
bool Replace(const std::string& path, bool filledHere,
             const std::function<bool(const std::string& temporary, const std::string& target, std::string* message)>& fill,
             std::string* message) {
  const std::string target = LinkTarget(path);
  std::string temporary;
  if (!MakeTemporaryBeside(target, &temporary, message)) return false;
  const bool ok = fill(temporary, target, message) &&
                  (filledHere || TakePermissionBits(temporary, target, message)) &&
                  PutInPlace(temporary, target, message);
  if (!ok) RemoveFile(temporary);
  return ok;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::string& bytes, std::string* message) {
  return ReplaceFileContents(path, bytes.data(), bytes.size(), message);
}

bool ReplaceFileContents(const std::string& path, const char* bytes, size_t size, std::string* message) {
  return Replace(path, true,
                 [&](const std::string& temporary, const std::string& target, std::string* why) {
                   return FillFile(temporary, bytes, size, target, why);
                 },
                 message);
}

bool ReplaceFileBy(const std::string& path,
                   const std::function<bool(const std::string& temporary, std::string* message)>& fill,
                   std::string* message) {
  return Replace(path, false,
                 [&](const std::string& temporary, const std::string&, std::string* why) { return fill(temporary, why); },
                 message);
}

FileReplacement::~FileReplacement() { Abandon(); }

// Closes before removing, since Windows can refuse to delete an open file. Both members are reset,
// so a repeated call, such as the destructor's after a failed Commit, does nothing.
void FileReplacement::Abandon() {
  std::string ignored;
  if (handle_ >= 0) CloseFilledFile(handle_, &ignored);
  handle_ = -1;
  if (!temporary_.empty()) RemoveFile(temporary_);
  temporary_.clear();
}

bool FileReplacement::BeginNamed(const std::string& path, std::string* message) {
  Abandon();
  target_ = LinkTarget(path);
  if (!MakeTemporaryBeside(target_, &temporary_, message)) {
    // No temporary was made, so no name may stay behind for Abandon to remove.
    temporary_.clear();
    return false;
  }
  named_ = true;
  return true;
}

bool FileReplacement::Begin(const std::string& path, std::string* message) {
  Abandon();
  named_ = false;
  target_ = LinkTarget(path);
  if (!MakeTemporaryBeside(target_, &temporary_, message)) {
    temporary_.clear();
    return false;
  }
  handle_ = OpenForFilling(temporary_, target_, message);
  if (handle_ < 0) Abandon();
  return handle_ >= 0;
}

bool FileReplacement::WriteAt(uint64_t offset, const void* bytes, size_t size, std::string* message) {
  return FillFileAt(handle_, offset, bytes, size, message);
}

bool FileReplacement::Commit(std::string* message) {
  const int64_t handle = handle_;
  // Given up before the close, so that Abandon cannot close the same handle again if a step fails.
  // Every WriteAt must have returned by now.
  handle_ = -1;
  const bool ok = (named_ ? TakePermissionBits(temporary_, target_, message) : CloseFilledFile(handle, message)) &&
                  PutInPlace(temporary_, target_, message);
  // After the move the name is no longer ours, and clearing it keeps the destructor from removing
  // anything.
  if (ok) temporary_.clear();
  else Abandon();
  return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* message) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *message = std::strerror(errno);
    return false;
  }
  // The first failure's reason: errno is stale once a later call succeeds.
  int error = 0;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fflush(f) != 0) error = errno ? errno : EIO;
  errno = 0;
  // The file is closed even after a failed write, but that earlier error is kept. EIO stands in
  // where the library set no errno.
  if (std::fclose(f) != 0 && error == 0) error = errno ? errno : EIO;
  if (error == 0) return true;
  *message = "cannot write: " + std::string(std::strerror(error));
  return false;
}
