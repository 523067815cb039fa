// The scripting terminology ("AETE") a module names in its 'hstm' property:
// the suites with their events, parameters, classes, comparisons and
// enumerations, decoded from their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Answers false, with what is wrong, when a field runs past the end or a
// count is negative.
bool ParseTerminology(const uint8_t* bytes, size_t size, Terminology* terminology,
                      std::string* error);
