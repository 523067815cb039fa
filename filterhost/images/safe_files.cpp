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
  return Replace(path, true,
                 [&](const std::string& temporary, const std::string& target, std::string* why) {
                   return FillFile(temporary, bytes, target, why);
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
