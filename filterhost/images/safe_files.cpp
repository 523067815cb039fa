#include "safe_files.h"

namespace {

bool (*Veto)() = nullptr;

}  // namespace

void SetReplacementVeto(bool (*cancelled)()) { Veto = cancelled; }

namespace {

bool Replace(const std::string& path, bool filledHere,
             const std::function<bool(const std::string& temporary, const std::string& target, std::string* message)>& fill,
             std::string* message) {
  const std::string target = LinkTarget(path);
  const std::string folder = FolderPart(target);
  std::string temporary;
  // Named after the file, within what any file system allows of a name.
  if (!CreateUniqueFile(folder, "." + target.substr(folder.size(), 100) + ".", ".tmp", &temporary, message))
    return false;
  bool ok = fill(temporary, target, message) && (filledHere || TakePermissionBits(temporary, target, message));
  if (ok && Veto != nullptr && Veto()) {
    *message = "cancelled";
    ok = false;
  }
  ok = ok && MoveFileOver(temporary, target, message);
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

void FileReplacement::Abandon() {
  std::string ignored;
  if (handle_ >= 0) CloseFilledFile(handle_, &ignored);
  handle_ = -1;
  if (!temporary_.empty()) RemoveFile(temporary_);
  temporary_.clear();
}

bool FileReplacement::Begin(const std::string& path, std::string* message) {
  Abandon();
  target_ = LinkTarget(path);
  const std::string folder = FolderPart(target_);
  if (!CreateUniqueFile(folder, "." + target_.substr(folder.size(), 100) + ".", ".tmp", &temporary_, message)) {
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
  handle_ = -1;
  bool ok = CloseFilledFile(handle, message);
  if (ok && Veto != nullptr && Veto()) {
    *message = "cancelled";
    ok = false;
  }
  ok = ok && MoveFileOver(temporary_, target_, message);
  if (ok) temporary_.clear();
  else Abandon();
  return ok;
}
