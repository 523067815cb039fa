// What a host learns from a module file before its first call: the property
// list ("PIPL") and the scripting terminology ("AETE"), parsed from their
// bytes, checked against each other, the exports and the descriptor keys.
// Portable: the Win32 side only fetches the bytes.
#pragma once

#include "four_char_code.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// ---- The module file, as read through the resource API -------------------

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

// The first resource of that type, or the one with that ID; null if none.
const ModuleResource* FindModuleResource(const ModuleFile& file, const char* type);
const ModuleResource* FindModuleResource(const ModuleFile& file, const char* type, uint16_t id);

// ---- Property list --------------------------------------------------------

struct PluginProperty {
  uint32_t vendor = 0;
  uint32_t key = 0;
  int32_t id = 0;
  size_t offset = 0;  // of the property in the list
  std::vector<uint8_t> value;
};

struct TerminologyReference {  // 'hstm'
  int32_t version = 0;
  uint32_t classId = 0;
  uint32_t eventId = 0;
  uint16_t terminologyId = 0;
  std::string scope;
};

struct FilterCaseInfo {  // one 'fici' entry
  uint8_t inputHandling = 0;
  uint8_t outputHandling = 0;
  uint8_t flags = 0;
  uint8_t reserved = 0;
};

struct PluginProperties {
  int16_t leadingWord = 0;
  int32_t version = 0;
  std::vector<PluginProperty> properties;  // in file order

  // The '8BIM' properties a filter host uses, decoded; empty when absent.
  std::optional<uint32_t> kind;
  std::optional<std::string> menuName;
  std::optional<std::string> category;
  std::optional<uint32_t> interfaceVersion;
  std::optional<std::string> entryPoint;  // '8664', x86-64 code
  std::optional<TerminologyReference> terminology;
  std::optional<uint32_t> modes;  // 'mode' as stored: bit 4 of the first byte is RGB
  std::optional<std::string> enableExpression;
  std::optional<int32_t> maxSizeFirst;  // 'ms32'
  std::optional<int32_t> maxSizeSecond;
  std::vector<FilterCaseInfo> filterCases;

  // Properties present but unreadable (a Pascal string longer than its value...).
  std::vector<std::string> problems;
};

constexpr uint32_t kVendor8BIM = 0x3842494D;   // '8BIM'
constexpr uint32_t kFilterKind = 0x3842464D;   // '8BFM'
constexpr uint8_t kModeRGBBit = 0x10;          // in the first byte of 'mode'

// Answers false, with what is wrong, when the list cannot be walked.
bool ParsePluginProperties(const uint8_t* bytes, size_t size, PluginProperties* list,
                           std::string* error);

// The document modes an enable expression of the form
// "in (PSHOP_ImageMode, RGBMode, ...)" names; false for any other form.
bool EnabledImageModes(const std::string& expression, std::vector<std::string>* modes);

// Whether a host offers the filter for a document of the mode, spelt as an
// enable expression spells it ("RGB48Mode"): the expression must name it,
// and one this host cannot read enables nothing.
bool EnabledForMode(const PluginProperties& properties, const std::string& mode);
// Whether a document fits the maximum size ('ms32', rows then columns); any
// size does when the list declares none.
bool WithinMaximumSize(const PluginProperties& properties, int32_t width, int32_t height);
// "2000000 x 2000000 pixels", columns first, for messages.
std::string MaximumSizeText(const PluginProperties& properties);

// ---- Scripting terminology ------------------------------------------------

struct TerminologyParameter {
  std::string name;
  uint32_t key = 0;
  uint32_t type = 0;
  std::string description;
  uint16_t flags = 0;
};

struct TerminologyEvent {
  std::string name;
  std::string description;
  uint32_t eventClass = 0;
  uint32_t eventId = 0;
  uint32_t replyType = 0;
  std::string replyDescription;
  uint16_t replyFlags = 0;
  uint32_t directType = 0;
  std::string directDescription;
  uint16_t directFlags = 0;
  std::vector<TerminologyParameter> parameters;
};

struct TerminologyElement {
  uint32_t type = 0;
  std::vector<uint32_t> keyForms;
};

struct TerminologyClass {
  std::string name;
  uint32_t id = 0;
  std::string description;
  std::vector<TerminologyParameter> properties;
  std::vector<TerminologyElement> elements;
};

struct TerminologyComparison {
  std::string name;
  uint32_t id = 0;
  std::string description;
};

struct TerminologyEnumerator {
  std::string name;
  uint32_t id = 0;
  std::string description;
};

struct TerminologyEnumeration {
  uint32_t id = 0;
  std::vector<TerminologyEnumerator> enumerators;
};

struct TerminologySuite {
  std::string name;
  std::string description;
  uint32_t id = 0;
  int16_t level = 0;
  int16_t version = 0;
  std::vector<TerminologyEvent> events;
  std::vector<TerminologyClass> classes;
  std::vector<TerminologyComparison> comparisons;
  std::vector<TerminologyEnumeration> enumerations;
};

struct Terminology {
  int16_t leadingWord = 0;
  uint8_t majorVersion = 0;
  uint8_t minorVersion = 0;
  int16_t language = 0;
  int16_t script = 0;
  std::vector<TerminologySuite> suites;
  size_t trailingBytes = 0;  // left over after the last field
};

constexpr uint16_t kParameterEnumerated = 0x2000;

bool ParseTerminology(const uint8_t* bytes, size_t size, Terminology* terminology,
                      std::string* error);

// ---- Agreement ------------------------------------------------------------

// A descriptor key as the plug-in reads and writes it, with the type its
// terminology must declare: an enumeration's ID for an enumerated key,
// 'long' for an integer, 'doub' for a float.
struct ScriptingKey {
  uint32_t key = 0;
  uint32_t terminologyType = 0;
};

struct ScriptingKeys {
  std::vector<ScriptingKey> keys;
  uint32_t enumeration = 0;
  std::vector<uint32_t> enumerators;
};

// Pellandre's descriptor, from the plug-in's own constants.
ScriptingKeys PellandreScriptingKeys();

// Everything read and decoded from one module file.
struct ModuleRegistration {
  const ModuleResource* propertyListResource = nullptr;
  bool propertiesParsed = false;
  PluginProperties properties;
  std::string propertyListError;

  const ModuleResource* terminologyResource = nullptr;  // the one 'hstm' names
  bool terminologyParsed = false;
  Terminology terminology;
  std::string terminologyError;
};

// The file must outlive the answer, which points into it.
ModuleRegistration ReadRegistration(const ModuleFile& file);

// Why a host would refuse to run the module as a filter, or an empty string.
std::string RefusalReason(const ModuleFile& file, const ModuleRegistration& registration);

// Every disagreement between the property list, the terminology, the exports
// and the descriptor keys (keys may be null: not checked).
std::vector<std::string> CheckRegistration(const ModuleFile& file,
                                           const ModuleRegistration& registration,
                                           const ScriptingKeys* keys);

// ---- Text -----------------------------------------------------------------

// The whole report of `filterhost info`, disagreements included.
std::string DescribeRegistration(const ModuleFile& file, const ModuleRegistration& registration,
                                 const std::vector<std::string>& disagreements);
