// The few file operations whose form differs between Windows and POSIX:
// safe_files_win32.cpp and safe_files_posix.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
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

// The folder for short-lived files, ending in a separator.
std::string TemporaryFolder();

// The folder part of a path, with its separator ("" for a bare name).
std::string FolderOf(const std::string& path);
// The size of an open regular file, or -1 for a pipe, a device or an error.
int64_t RegularFileSize(std::FILE* file);
// The folder this program's executable is in, ending in a separator.
std::string ProgramFolder();
