#include "safe_files.h"

namespace {

bool (*Veto)() = nullptr;

}  // namespace

void SetReplacementVeto(bool (*cancelled)()) { Veto = cancelled; }

bool ReplaceFileContents(const std::string& path, const std::string& bytes, std::string* message) {
  return ReplaceFileContents(path, bytes.data(), bytes.size(), message);
}

bool ReplaceFileContents(const std::string& path, const char* bytes, size_t size, std::string* message) {
  const std::string target = LinkTarget(path);
  const std::string folder = FolderPart(target);
  std::string temporary;
  // Named after the file, within what any file system allows of a name.
  if (!CreateUniqueFile(folder, "." + target.substr(folder.size(), 100) + ".", ".tmp", &temporary, message))
    return false;
  bool ok = FillFile(temporary, bytes, size, target, message);
  if (ok && Veto != nullptr && Veto()) {
    *message = "cancelled";
    ok = false;
  }
  ok = ok && MoveFileOver(temporary, target, message);
  if (!ok) RemoveFile(temporary);
  return ok;
}
