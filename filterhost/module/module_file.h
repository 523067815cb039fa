// A module file as a host reads it before loading it: its machine, its
// exports and its "PIPL" and "AETE" resources. Portable: only the reading of
// the file is Win32.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ModuleResource {
  std::string type;  // "PIPL", "AETE"
  uint16_t id = 0;
  uint16_t language = 0;
  std::vector<uint8_t> bytes;
};

struct ModuleFile {
  std::string path;
  uint16_t machine = 0;       // IMAGE_FILE_MACHINE_*
  std::string exportName;     // the export directory's module name; empty without one
  std::vector<std::string> exports;
  std::vector<ModuleResource> resources;  // every "PIPL" and "AETE" resource
};

// The module's exports and its "PIPL" and "AETE" resources, read without
// running any of its code (Win32 only). False, with the reason, when it
// cannot be read.
bool ReadModuleFile(const std::string& path, ModuleFile* file, std::string* error);

// The first resource of that type, or the one with that ID; null if none.
const ModuleResource* FindModuleResource(const ModuleFile& file, const char* type);
const ModuleResource* FindModuleResource(const ModuleFile& file, const char* type, uint16_t id);

bool ExportsName(const ModuleFile& file, const std::string& name);

// A name or text from the module in double quotes, with every byte outside
// printable ASCII, and the quote and backslash, as \xNN.
std::string QuotedText(const std::string& text);
