// The property list ("PIPL") a host reads from a module file before its first
// call: the properties in file order, the ones a filter host uses decoded,
// and what they say of the documents the filter takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
