/*
 * Searches a module's exports and resources already in memory, and makes its text printable.
 * Matches are exact, case included, and a found resource points into the file's own vector, so it
 * lasts only until that vector changes.
 */
#include "module_file.h"

#include <cstdio>

const ModuleResource* FindModuleResource(const ModuleFile& file, const char* type) {
  for (const ModuleResource& resource : file.resources)
    if (resource.type == type) return &resource;
  return nullptr;
}

const ModuleResource* FindModuleResource(const ModuleFile& file, const char* type, uint16_t id) {
  for (const ModuleResource& resource : file.resources)
    if (resource.type == type && resource.id == id) return &resource;
  return nullptr;
}

bool ExportsName(const ModuleFile& file, const std::string& name) {
  for (const std::string& e : file.exports)
    if (e == name) return true;
  return false;
}

std::string QuotedText(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so a byte such as 0xe9 prints as \xe9 and is not sign-extended.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}
