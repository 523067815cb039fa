#include "plugin_properties.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/host_interface.h"
#include "settings/script_settings.h"

namespace {

// ---- Reading little-endian fields with no gaps ----------------------------

struct ByteReader {
  const uint8_t* data;
  size_t size;
  size_t at;
  std::string error;  // the first failure; later reads answer zeros
};

ByteReader Reader(const uint8_t* data, size_t size) { return ByteReader{data, size, 0, {}}; }

bool Take(ByteReader* r, size_t count, const char* field) {
  if (!r->error.empty()) return false;
  if (count > r->size - r->at) {
    r->error = std::string(field) + " at offset " + std::to_string(r->at) + " runs past the end (" +
               std::to_string(r->size) + " bytes)";
    return false;
  }
  return true;
}

uint32_t ReadUnsigned(ByteReader* r, size_t width, const char* field) {
  if (!Take(r, width, field)) return 0;
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint32_t(r->data[r->at + i]) << (8 * i);
  r->at += width;
  return value;
}

uint8_t Read8(ByteReader* r, const char* field) { return uint8_t(ReadUnsigned(r, 1, field)); }
uint16_t Read16(ByteReader* r, const char* field) { return uint16_t(ReadUnsigned(r, 2, field)); }
int16_t ReadInt16(ByteReader* r, const char* field) { return int16_t(Read16(r, field)); }
uint32_t Read32(ByteReader* r, const char* field) { return ReadUnsigned(r, 4, field); }
int32_t ReadInt32(ByteReader* r, const char* field) { return int32_t(Read32(r, field)); }

std::string ReadPascal(ByteReader* r, const char* field) {
  uint8_t length = Read8(r, field);
  if (!Take(r, length, field)) return std::string();
  std::string text(reinterpret_cast<const char*>(r->data + r->at), length);
  r->at += length;
  return text;
}

// Up to the terminating zero, which must lie inside the reader.
std::string ReadZeroTerminated(ByteReader* r, const char* field) {
  if (!r->error.empty()) return std::string();
  const void* end = std::memchr(r->data + r->at, 0, r->size - r->at);
  if (end == nullptr) {
    r->error = std::string(field) + " at offset " + std::to_string(r->at) + " has no terminating zero";
    return std::string();
  }
  size_t length = static_cast<const uint8_t*>(end) - (r->data + r->at);
  std::string text(reinterpret_cast<const char*>(r->data + r->at), length);
  r->at += length + 1;
  return text;
}

// A count that drives a loop: negative counts are corrupt, not empty.
bool ReadCount(ByteReader* r, const char* field, int16_t* count) {
  size_t at = r->at;
  *count = ReadInt16(r, field);
  if (!r->error.empty()) return false;
  if (*count < 0) {
    r->error = std::string(field) + " at offset " + std::to_string(at) + " is negative (" +
               std::to_string(*count) + ")";
    return false;
  }
  return true;
}

// ---- Property values ------------------------------------------------------

std::string KeyName(uint32_t key) { return QuotedCodeText(key); }

void Problem(PluginProperties* list, const PluginProperty& p, const std::string& what) {
  list->problems.push_back("property " + KeyName(p.key) + " at offset " + std::to_string(p.offset) +
                           ": " + what);
}

bool ExpectLength(PluginProperties* list, const PluginProperty& p, size_t length) {
  if (p.value.size() == length) return true;
  Problem(list, p, "value is " + std::to_string(p.value.size()) + " bytes, a host expects " +
                       std::to_string(length));
  return false;
}

void DecodeProperty(PluginProperties* list, const PluginProperty& p) {
  ByteReader r = Reader(p.value.data(), p.value.size());
  const char* field = "value";
  switch (p.key) {
    case FourCharCode("kind"):
      if (ExpectLength(list, p, 4)) list->kind = Read32(&r, field);
      return;
    case FourCharCode("vers"):
      if (ExpectLength(list, p, 4)) list->interfaceVersion = Read32(&r, field);
      return;
    case FourCharCode("mode"):
      if (ExpectLength(list, p, 4)) list->modes = Read32(&r, field);
      return;
    case FourCharCode("ms32"):
      if (ExpectLength(list, p, 8)) {
        list->maxSizeFirst = ReadInt32(&r, field);
        list->maxSizeSecond = ReadInt32(&r, field);
      }
      return;
    case FourCharCode("name"): {
      std::string text = ReadPascal(&r, "Pascal string");
      if (r.error.empty()) list->menuName = text;
      break;
    }
    case FourCharCode("catg"): {
      std::string text = ReadPascal(&r, "Pascal string");
      if (r.error.empty()) list->category = text;
      break;
    }
    case FourCharCode("8664"): {
      std::string text = ReadZeroTerminated(&r, "entry point");
      if (r.error.empty()) list->entryPoint = text;
      break;
    }
    case FourCharCode("enbl"): {
      std::string text = ReadZeroTerminated(&r, "enable expression");
      if (r.error.empty()) list->enableExpression = text;
      break;
    }
    case FourCharCode("hstm"): {
      TerminologyReference ref;
      ref.version = ReadInt32(&r, "version");
      ref.classId = Read32(&r, "class");
      ref.eventId = Read32(&r, "event");
      ref.terminologyId = Read16(&r, "terminology ID");
      ref.scope = ReadZeroTerminated(&r, "scope");
      if (r.error.empty()) list->terminology = ref;
      break;
    }
    case FourCharCode("fici"):
      if (p.value.size() % 4 != 0) {
        Problem(list, p, "value is " + std::to_string(p.value.size()) +
                             " bytes, not whole 4-byte filter cases");
        return;
      }
      for (size_t i = 0; i + 4 <= p.value.size(); i += 4)
        list->filterCases.push_back(
            FilterCaseInfo{p.value[i], p.value[i + 1], p.value[i + 2], p.value[i + 3]});
      return;
    default:
      return;
  }
  if (!r.error.empty()) Problem(list, p, r.error);
}

}  // namespace

// ---- Module file ----------------------------------------------------------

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

// ---- Property list --------------------------------------------------------

bool ParsePluginProperties(const uint8_t* bytes, size_t size, PluginProperties* list,
                           std::string* error) {
  *list = PluginProperties();
  ByteReader r = Reader(bytes, size);
  list->leadingWord = ReadInt16(&r, "leading word");
  list->version = ReadInt32(&r, "version");
  int32_t count = ReadInt32(&r, "number of properties");
  if (r.error.empty() && count < 0) r.error = "negative number of properties (" + std::to_string(count) + ")";
  for (int32_t i = 0; r.error.empty() && i < count; ++i) {
    PluginProperty p;
    p.offset = r.at;
    p.vendor = Read32(&r, "property vendor");
    p.key = Read32(&r, "property key");
    p.id = ReadInt32(&r, "property ID");
    uint32_t length = Read32(&r, "property length");
    if (!Take(&r, length, ("value of property " + std::to_string(i + 1)).c_str())) break;
    p.value.assign(r.data + r.at, r.data + r.at + length);
    // Hosts step over a value rounded up to 4 bytes; the last one may end
    // without its padding.
    size_t padded = (size_t(length) + 3) & ~size_t(3);
    r.at = padded <= r.size - r.at ? r.at + padded : r.size;
    list->properties.push_back(p);
  }
  if (!r.error.empty()) {
    *error = r.error;
    return false;
  }
  // The first of a key counts, as a host finds it.
  std::vector<uint32_t> seen;
  for (const PluginProperty& p : list->properties) {
    if (p.vendor != kVendor8BIM) continue;
    bool again = false;
    for (uint32_t key : seen) again = again || key == p.key;
    if (again) {
      Problem(list, p, "repeats an earlier property; a host uses the first");
      continue;
    }
    seen.push_back(p.key);
    DecodeProperty(list, p);
  }
  return true;
}

bool EnabledImageModes(const std::string& expression, std::vector<std::string>* modes) {
  modes->clear();
  std::string compact;
  for (char c : expression)
    if (c != ' ' && c != '\t') compact += c;
  const std::string head = "in(PSHOP_ImageMode,";
  if (compact.compare(0, head.size(), head) != 0 || compact.size() <= head.size() ||
      compact.back() != ')')
    return false;
  std::string list = compact.substr(head.size(), compact.size() - head.size() - 1);
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string mode = list.substr(start, comma - start);
    if (mode.empty()) return false;
    modes->push_back(mode);
    start = comma + 1;
  }
  return true;
}

bool EnabledForMode(const PluginProperties& properties, const std::string& mode) {
  std::vector<std::string> modes;
  return properties.enableExpression &&
         EnabledImageModes(*properties.enableExpression, &modes) &&
         std::find(modes.begin(), modes.end(), mode) != modes.end();
}

bool WithinMaximumSize(const PluginProperties& properties, int32_t width, int32_t height) {
  if (!properties.maxSizeFirst || !properties.maxSizeSecond) return true;
  return height <= *properties.maxSizeFirst && width <= *properties.maxSizeSecond;
}

std::string MaximumSizeText(const PluginProperties& properties) {
  if (!properties.maxSizeFirst || !properties.maxSizeSecond) return "any size";
  return std::to_string(*properties.maxSizeSecond) + " x " + std::to_string(*properties.maxSizeFirst) +
         " pixels";
}

// ---- Scripting terminology ------------------------------------------------

namespace {

// An event's parameter and a class's property share one layout.
TerminologyParameter ReadParameter(ByteReader* r, const char* name, const char* key,
                                   const char* type, const char* description, const char* flags) {
  TerminologyParameter parameter;
  parameter.name = ReadPascal(r, name);
  parameter.key = Read32(r, key);
  parameter.type = Read32(r, type);
  parameter.description = ReadPascal(r, description);
  parameter.flags = Read16(r, flags);
  return parameter;
}

TerminologyEvent ReadEvent(ByteReader* r) {
  TerminologyEvent event;
  event.name = ReadPascal(r, "event name");
  event.description = ReadPascal(r, "event description");
  event.eventClass = Read32(r, "event class");
  event.eventId = Read32(r, "event ID");
  event.replyType = Read32(r, "reply type");
  event.replyDescription = ReadPascal(r, "reply description");
  event.replyFlags = Read16(r, "reply flags");
  event.directType = Read32(r, "direct parameter type");
  event.directDescription = ReadPascal(r, "direct parameter description");
  event.directFlags = Read16(r, "direct parameter flags");
  int16_t parameters = 0;
  ReadCount(r, "number of parameters", &parameters);
  for (int16_t p = 0; r->error.empty() && p < parameters; ++p)
    event.parameters.push_back(ReadParameter(r, "parameter name", "parameter key", "parameter type",
                                             "parameter description", "parameter flags"));
  return event;
}

TerminologyClass ReadClass(ByteReader* r) {
  TerminologyClass cls;
  cls.name = ReadPascal(r, "class name");
  cls.id = Read32(r, "class ID");
  cls.description = ReadPascal(r, "class description");
  int16_t properties = 0;
  ReadCount(r, "number of class properties", &properties);
  for (int16_t p = 0; r->error.empty() && p < properties; ++p)
    cls.properties.push_back(ReadParameter(r, "class property name", "class property ID",
                                           "class property type", "class property description",
                                           "class property flags"));
  int16_t elements = 0;
  ReadCount(r, "number of class elements", &elements);
  for (int16_t el = 0; r->error.empty() && el < elements; ++el) {
    TerminologyElement element;
    element.type = Read32(r, "element type");
    int16_t forms = 0;
    ReadCount(r, "number of key forms", &forms);
    for (int16_t f = 0; r->error.empty() && f < forms; ++f)
      element.keyForms.push_back(Read32(r, "key form"));
    cls.elements.push_back(element);
  }
  return cls;
}

TerminologyEnumeration ReadEnumeration(ByteReader* r) {
  TerminologyEnumeration enumeration;
  enumeration.id = Read32(r, "enumeration ID");
  int16_t enumerators = 0;
  ReadCount(r, "number of enumerators", &enumerators);
  for (int16_t k = 0; r->error.empty() && k < enumerators; ++k) {
    TerminologyEnumerator enumerator;
    enumerator.name = ReadPascal(r, "enumerator name");
    enumerator.id = Read32(r, "enumerator");
    enumerator.description = ReadPascal(r, "enumerator description");
    enumeration.enumerators.push_back(enumerator);
  }
  return enumeration;
}

TerminologySuite ReadSuite(ByteReader* r) {
  TerminologySuite suite;
  suite.name = ReadPascal(r, "suite name");
  suite.description = ReadPascal(r, "suite description");
  suite.id = Read32(r, "suite ID");
  suite.level = ReadInt16(r, "suite level");
  suite.version = ReadInt16(r, "suite version");

  int16_t events = 0;
  ReadCount(r, "number of events", &events);
  for (int16_t e = 0; r->error.empty() && e < events; ++e) suite.events.push_back(ReadEvent(r));

  int16_t classes = 0;
  ReadCount(r, "number of classes", &classes);
  for (int16_t c = 0; r->error.empty() && c < classes; ++c) suite.classes.push_back(ReadClass(r));

  int16_t comparisons = 0;
  ReadCount(r, "number of comparison operators", &comparisons);
  for (int16_t c = 0; r->error.empty() && c < comparisons; ++c) {
    TerminologyComparison comparison;
    comparison.name = ReadPascal(r, "comparison name");
    comparison.id = Read32(r, "comparison ID");
    comparison.description = ReadPascal(r, "comparison description");
    suite.comparisons.push_back(comparison);
  }

  int16_t enumerations = 0;
  ReadCount(r, "number of enumerations", &enumerations);
  for (int16_t n = 0; r->error.empty() && n < enumerations; ++n)
    suite.enumerations.push_back(ReadEnumeration(r));
  return suite;
}

}  // namespace

bool ParseTerminology(const uint8_t* bytes, size_t size, Terminology* t, std::string* error) {
  *t = Terminology();
  ByteReader r = Reader(bytes, size);
  t->leadingWord = ReadInt16(&r, "leading word");
  t->majorVersion = Read8(&r, "major version");
  t->minorVersion = Read8(&r, "minor version");
  t->language = ReadInt16(&r, "language code");
  t->script = ReadInt16(&r, "script code");
  int16_t suites = 0;
  ReadCount(&r, "number of suites", &suites);
  for (int16_t s = 0; r.error.empty() && s < suites; ++s) t->suites.push_back(ReadSuite(&r));
  if (!r.error.empty()) {
    *error = r.error;
    return false;
  }
  t->trailingBytes = r.size - r.at;
  return true;
}

// ---- Agreement ------------------------------------------------------------

ScriptingKeys PellandreScriptingKeys() {
  ScriptingKeys keys;
  keys.keys = {{kKeyConversion, kConversionType},
               {kKeyBlackPoint, FourCharCode("long")},
               {kKeyWhitePoint, FourCharCode("long")},
               {kKeyGamma, FourCharCode("doub")}};
  keys.enumeration = kConversionType;
  keys.enumerators = {kToLinear, kToLog};
  return keys;
}

ModuleRegistration ReadRegistration(const ModuleFile& file) {
  ModuleRegistration reg;
  reg.propertyListResource = FindModuleResource(file, "PIPL");
  if (reg.propertyListResource == nullptr) return reg;
  const std::vector<uint8_t>& pipl = reg.propertyListResource->bytes;
  reg.propertiesParsed =
      ParsePluginProperties(pipl.data(), pipl.size(), &reg.properties, &reg.propertyListError);
  if (!reg.propertiesParsed || !reg.properties.terminology) return reg;
  reg.terminologyResource =
      FindModuleResource(file, "AETE", reg.properties.terminology->terminologyId);
  if (reg.terminologyResource == nullptr) return reg;
  const std::vector<uint8_t>& aete = reg.terminologyResource->bytes;
  reg.terminologyParsed =
      ParseTerminology(aete.data(), aete.size(), &reg.terminology, &reg.terminologyError);
  return reg;
}

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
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

bool Exported(const ModuleFile& file, const std::string& name) {
  for (const std::string& e : file.exports)
    if (e == name) return true;
  return false;
}

}  // namespace

std::string RefusalReason(const ModuleFile& file, const ModuleRegistration& reg) {
  if (reg.propertyListResource == nullptr)
    return file.path + " has no property list (no \"PIPL\" resource): it is not a plug-in module";
  if (!reg.propertiesParsed)
    return file.path + ": the property list is malformed: " + reg.propertyListError;
  if (!reg.properties.kind) return file.path + ": the property list has no 'kind'";
  if (*reg.properties.kind != kFilterKind)
    return file.path + " is not a filter module (kind " + QuotedCodeText(*reg.properties.kind) + ")";
  if (!reg.properties.entryPoint)
    return file.path + " has no entry point for x86-64 code ('8664')";
  if (!Exported(file, *reg.properties.entryPoint))
    return file.path + " does not export its entry point " + Quoted(*reg.properties.entryPoint);
  return std::string();
}

namespace {

void CheckPropertyList(const ModuleFile& file, const PluginProperties& props,
                       std::vector<std::string>* out) {
  for (const std::string& problem : props.problems) out->push_back(problem);
  if (!props.kind)
    out->push_back("no 'kind' property");
  else if (*props.kind != kFilterKind)
    out->push_back("'kind' is " + QuotedCodeText(*props.kind) + ", not a filter ('8BFM')");
  if (!props.entryPoint)
    out->push_back("no entry point for x86-64 code ('8664')");
  else if (!Exported(file, *props.entryPoint))
    out->push_back("the entry point " + Quoted(*props.entryPoint) + " is not among the exports");
}

// The suite and event 'hstm' names, or null (with the disagreement) when the
// terminology lacks them.
const TerminologyEvent* FindRecordedEvent(const TerminologyReference& ref, const Terminology& t,
                                          const TerminologySuite** suiteFound,
                                          std::vector<std::string>* out) {
  const TerminologySuite* suite = nullptr;
  for (const TerminologySuite& s : t.suites)
    if (s.id == ref.classId && suite == nullptr) suite = &s;
  if (suite == nullptr) {
    out->push_back("'hstm' class " + QuotedCodeText(ref.classId) + " is no suite ID of the terminology");
    return nullptr;
  }
  const TerminologyEvent* event = nullptr;
  for (const TerminologyEvent& e : suite->events)
    if (e.eventId == ref.eventId && event == nullptr) event = &e;
  if (event == nullptr) {
    out->push_back("'hstm' event " + QuotedCodeText(ref.eventId) + " is no event of suite " +
                   QuotedCodeText(suite->id));
    return nullptr;
  }
  if (event->eventClass != ref.classId)
    out->push_back("event " + QuotedCodeText(event->eventId) + " has class " +
                   QuotedCodeText(event->eventClass) + ", 'hstm' says " + QuotedCodeText(ref.classId));
  *suiteFound = suite;
  return event;
}

// An enumerated parameter's type names one of the suite's enumerations.
void CheckEnumeratedParameters(const TerminologySuite& suite, const TerminologyEvent& event,
                               std::vector<std::string>* out) {
  for (const TerminologyParameter& p : event.parameters) {
    bool isEnumeration = false;
    for (const TerminologyEnumeration& e : suite.enumerations)
      isEnumeration = isEnumeration || e.id == p.type;
    bool flagged = (p.flags & kParameterEnumerated) != 0;
    if (flagged && !isEnumeration)
      out->push_back("parameter " + QuotedCodeText(p.key) + " is marked enumerated but its type " +
                     QuotedCodeText(p.type) + " is no enumeration of the suite");
    if (!flagged && isEnumeration)
      out->push_back("parameter " + QuotedCodeText(p.key) + " has the enumeration type " +
                     QuotedCodeText(p.type) + " but is not marked enumerated");
  }
}

// The event's parameters against the plug-in's descriptor keys, both ways.
void CheckParameterKeys(const TerminologyEvent& event, const ScriptingKeys& keys,
                        std::vector<std::string>* out) {
  for (const ScriptingKey& k : keys.keys) {
    const TerminologyParameter* found = nullptr;
    for (const TerminologyParameter& p : event.parameters)
      if (p.key == k.key && found == nullptr) found = &p;
    if (found == nullptr)
      out->push_back("descriptor key " + QuotedCodeText(k.key) + " is no parameter of the event");
    else if (found->type != k.terminologyType)
      out->push_back("parameter " + QuotedCodeText(k.key) + " has type " + QuotedCodeText(found->type) +
                     ", the descriptor holds " + QuotedCodeText(k.terminologyType));
  }
  for (const TerminologyParameter& p : event.parameters) {
    bool known = false;
    for (const ScriptingKey& k : keys.keys) known = known || k.key == p.key;
    if (!known)
      out->push_back("parameter " + QuotedCodeText(p.key) + " is no key of the plug-in's descriptor");
  }
}

// The suite's enumeration against the enumerators the plug-in uses, both ways.
void CheckEnumerators(const TerminologySuite& suite, const ScriptingKeys& keys,
                      std::vector<std::string>* out) {
  const TerminologyEnumeration* enumeration = nullptr;
  for (const TerminologyEnumeration& e : suite.enumerations)
    if (e.id == keys.enumeration && enumeration == nullptr) enumeration = &e;
  if (enumeration == nullptr) {
    out->push_back("no enumeration " + QuotedCodeText(keys.enumeration) + " in the terminology");
    return;
  }
  for (uint32_t wanted : keys.enumerators) {
    bool present = false;
    for (const TerminologyEnumerator& e : enumeration->enumerators) present = present || e.id == wanted;
    if (!present)
      out->push_back("enumeration " + QuotedCodeText(enumeration->id) + " lacks the enumerator " +
                     QuotedCodeText(wanted));
  }
  for (const TerminologyEnumerator& e : enumeration->enumerators) {
    bool known = false;
    for (uint32_t wanted : keys.enumerators) known = known || wanted == e.id;
    if (!known)
      out->push_back("enumerator " + QuotedCodeText(e.id) + " of " + QuotedCodeText(enumeration->id) +
                     " is not one the plug-in reads or writes");
  }
}

}  // namespace

std::vector<std::string> CheckRegistration(const ModuleFile& file, const ModuleRegistration& reg,
                                           const ScriptingKeys* keys) {
  std::vector<std::string> out;
  if (reg.propertyListResource == nullptr) {
    out.push_back("no property list (\"PIPL\" resource)");
    return out;
  }
  if (!reg.propertiesParsed) {
    out.push_back("the property list is malformed: " + reg.propertyListError);
    return out;
  }
  const PluginProperties& props = reg.properties;
  CheckPropertyList(file, props, &out);

  if (!props.terminology) return out;  // a module without scripting
  const TerminologyReference& ref = *props.terminology;
  if (reg.terminologyResource == nullptr) {
    out.push_back("'hstm' names the terminology \"AETE\" " + std::to_string(ref.terminologyId) +
                  ", which the module does not have");
    return out;
  }
  if (!reg.terminologyParsed) {
    out.push_back("the terminology is malformed: " + reg.terminologyError);
    return out;
  }
  const Terminology& t = reg.terminology;
  if (t.trailingBytes != 0)
    out.push_back("the terminology has " + std::to_string(t.trailingBytes) +
                  " bytes after its last field");

  const TerminologySuite* suite = nullptr;
  const TerminologyEvent* event = FindRecordedEvent(ref, t, &suite, &out);
  if (event == nullptr) return out;
  CheckEnumeratedParameters(*suite, *event, &out);
  if (keys == nullptr) return out;
  CheckParameterKeys(*event, *keys, &out);
  CheckEnumerators(*suite, *keys, &out);
  return out;
}

// ---- Text -----------------------------------------------------------------

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%s%02x", i ? " " : "", bytes[i]);
    out += b;
  }
  return out;
}

std::string Flags(uint16_t flags) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", flags);
  return text;
}

std::string Machine(uint16_t machine) {
  switch (machine) {
    case 0x8664: return "x86-64";
    case 0x014c: return "x86";
    case 0xAA64: return "ARM64";
  }
  char text[24];
  std::snprintf(text, sizeof text, "machine 0x%04X", machine);
  return text;
}

const char* ModeDepth(const std::string& mode) {
  if (mode == "RGBMode") return "8-bit RGB";
  if (mode == "RGB48Mode") return "16-bit RGB";
  if (mode == "RGB96Mode") return "32-bit RGB";
  return nullptr;
}

std::string Modes(uint32_t stored) {
  // Stored little-endian: the first byte is the low byte.
  static const char* const names[8] = {"bitmap", "grayscale", "indexed", "RGB",
                                       "CMYK",   "HSL",       "HSB",     "multichannel"};
  uint8_t first = uint8_t(stored);
  std::string out;
  for (int bit = 0; bit < 8; ++bit)
    if (first & (0x80 >> bit)) out += (out.empty() ? "" : ", ") + std::string(names[bit]);
  if (out.empty()) out = "none";
  std::vector<uint8_t> bytes = {uint8_t(stored), uint8_t(stored >> 8), uint8_t(stored >> 16),
                                uint8_t(stored >> 24)};
  return out + " (" + Hex(bytes) + ")";
}

std::string Handling(uint8_t value) {
  return std::to_string(value) + (value == 1 ? " (straight data)" : "");
}

std::string FilterCase(const FilterCaseInfo& c) {
  char flags[8];
  std::snprintf(flags, sizeof flags, "0x%02X", c.flags);
  std::string out = "input " + Handling(c.inputHandling) + ", output " + Handling(c.outputHandling) +
                    ", flags " + flags;
  if (c.reserved != 0) out += ", reserved " + std::to_string(c.reserved);
  return out;
}

void Line(std::string* out, const std::string& label, const std::string& text) {
  char head[64];
  std::snprintf(head, sizeof head, "  %-14s", label.c_str());
  *out += head + text + "\n";
}

std::string DescribeValue(const ModuleFile& file, const ModuleRegistration& reg,
                          const PluginProperty& p) {
  const PluginProperties& props = reg.properties;
  switch (p.key) {
    case FourCharCode("kind"):
      if (props.kind)
        return QuotedCodeText(*props.kind) + (*props.kind == kFilterKind ? " (filter)" : " (not a filter)");
      break;
    case FourCharCode("name"):
      if (props.menuName) return "menu command " + Quoted(*props.menuName);
      break;
    case FourCharCode("catg"):
      if (props.category) return "category " + Quoted(*props.category);
      break;
    case FourCharCode("vers"):
      if (props.interfaceVersion)
        return "interface " + std::to_string(*props.interfaceVersion >> 16) + "." +
               std::to_string(*props.interfaceVersion & 0xFFFF);
      break;
    case FourCharCode("8664"):
      if (props.entryPoint)
        return "entry point " + Quoted(*props.entryPoint) +
               (Exported(file, *props.entryPoint) ? " (exported)" : " (NOT exported)");
      break;
    case FourCharCode("hstm"):
      if (props.terminology) {
        const TerminologyReference& ref = *props.terminology;
        return "terminology \"AETE\" " + std::to_string(ref.terminologyId) + ", class " +
               QuotedCodeText(ref.classId) + ", event " + QuotedCodeText(ref.eventId) + ", scope " +
               Quoted(ref.scope) + (ref.version != 0 ? ", version " + std::to_string(ref.version) : "");
      }
      break;
    case FourCharCode("mode"):
      if (props.modes) return "image modes " + Modes(*props.modes);
      break;
    case FourCharCode("enbl"):
      if (props.enableExpression) {
        std::string text = "enabled when " + Quoted(*props.enableExpression);
        std::vector<std::string> modes;
        if (EnabledImageModes(*props.enableExpression, &modes)) {
          std::string list;
          for (const std::string& m : modes) {
            const char* depth = ModeDepth(m);
            list += (list.empty() ? "" : ", ") + (depth ? std::string(depth) : m);
          }
          text += ": " + list;
        }
        return text;
      }
      break;
    case FourCharCode("ms32"):
      if (props.maxSizeFirst)
        return "maximum size " + std::to_string(*props.maxSizeFirst) + " x " +
               std::to_string(*props.maxSizeSecond);
      break;
    case FourCharCode("fici"):
      if (!props.filterCases.empty()) {
        bool same = true;
        for (const FilterCaseInfo& c : props.filterCases)
          same = same && std::memcmp(&c, &props.filterCases[0], sizeof c) == 0;
        if (same)
          return std::to_string(props.filterCases.size()) + " filter cases, each " +
                 FilterCase(props.filterCases[0]);
        std::string text = std::to_string(props.filterCases.size()) + " filter cases:";
        for (size_t i = 0; i < props.filterCases.size(); ++i)
          text += "\n" + std::string(18, ' ') + std::to_string(i + 1) + ": " +
                  FilterCase(props.filterCases[i]);
        return text;
      }
      break;
  }
  return Hex(p.value);
}

void DescribeTerminology(std::string* out, const Terminology& t) {
  for (const TerminologySuite& s : t.suites) {
    *out += "  suite " + Quoted(s.name) + " " + Quoted(s.description) + ", ID " + QuotedCodeText(s.id) +
            ", level " + std::to_string(s.level) + ", version " + std::to_string(s.version) + "\n";
    for (const TerminologyEvent& e : s.events) {
      *out += "    event " + Quoted(e.name) + " " + Quoted(e.description) + ", class " +
              QuotedCodeText(e.eventClass) + ", ID " + QuotedCodeText(e.eventId) + "\n";
      *out += "      reply      " + QuotedCodeText(e.replyType) + " " + Quoted(e.replyDescription) +
              ", flags " + Flags(e.replyFlags) + "\n";
      *out += "      direct     " + QuotedCodeText(e.directType) + " " + Quoted(e.directDescription) +
              ", flags " + Flags(e.directFlags) + "\n";
      for (const TerminologyParameter& p : e.parameters) {
        char name[64];
        std::snprintf(name, sizeof name, "%-22s", Quoted(p.name).c_str());
        *out += "      parameter  " + std::string(name) + " key " + QuotedCodeText(p.key) + ", type " +
                QuotedCodeText(p.type) + ", flags " + Flags(p.flags) +
                ((p.flags & kParameterEnumerated) ? " (enumerated)" : "") + ", " +
                Quoted(p.description) + "\n";
      }
    }
    for (const TerminologyClass& c : s.classes) {
      *out += "    class " + Quoted(c.name) + ", ID " + QuotedCodeText(c.id) + ", " +
              Quoted(c.description) + "\n";
      for (const TerminologyParameter& p : c.properties)
        *out += "      property   " + Quoted(p.name) + " ID " + QuotedCodeText(p.key) + ", type " +
                QuotedCodeText(p.type) + ", flags " + Flags(p.flags) + ", " + Quoted(p.description) +
                "\n";
      for (const TerminologyElement& el : c.elements) {
        *out += "      element    " + QuotedCodeText(el.type) + ", key forms";
        for (uint32_t f : el.keyForms) *out += " " + QuotedCodeText(f);
        *out += "\n";
      }
    }
    for (const TerminologyComparison& c : s.comparisons)
      *out += "    comparison " + Quoted(c.name) + ", ID " + QuotedCodeText(c.id) + ", " +
              Quoted(c.description) + "\n";
    for (const TerminologyEnumeration& n : s.enumerations) {
      *out += "    enumeration " + QuotedCodeText(n.id) + "\n";
      for (const TerminologyEnumerator& e : n.enumerators) {
        char name[64];
        std::snprintf(name, sizeof name, "%-22s", Quoted(e.name).c_str());
        *out += "      enumerator " + std::string(name) + " " + QuotedCodeText(e.id) + ", " +
                Quoted(e.description) + "\n";
      }
    }
  }
}

}  // namespace

std::string DescribeRegistration(const ModuleFile& file, const ModuleRegistration& reg,
                                 const std::vector<std::string>& disagreements) {
  std::string out = file.path + ": " + Machine(file.machine) + " module";
  if (!file.exportName.empty()) out += " " + Quoted(file.exportName);
  out += ", exports";
  if (file.exports.empty()) out += " nothing";
  for (const std::string& e : file.exports) out += " " + e;
  out += "\n";

  if (reg.propertyListResource != nullptr) {
    const ModuleResource& res = *reg.propertyListResource;
    out += "property list \"PIPL\" " + std::to_string(res.id) + ", " +
           std::to_string(res.bytes.size()) + " bytes, language " + std::to_string(res.language);
    if (reg.propertiesParsed) {
      out += ", " + std::to_string(reg.properties.properties.size()) + " properties\n";
      for (const PluginProperty& p : reg.properties.properties) {
        std::string label = p.vendor == kVendor8BIM ? QuotedCodeText(p.key)
                                                    : QuotedCodeText(p.vendor) + " " + QuotedCodeText(p.key);
        Line(&out, label, DescribeValue(file, reg, p));
      }
    } else {
      out += "\n";
    }
  }

  if (reg.terminologyResource != nullptr) {
    const ModuleResource& res = *reg.terminologyResource;
    out += "terminology \"AETE\" " + std::to_string(res.id) + ", " +
           std::to_string(res.bytes.size()) + " bytes, language " + std::to_string(res.language);
    if (reg.terminologyParsed) {
      const Terminology& t = reg.terminology;
      out += ", version " + std::to_string(t.majorVersion) + "." + std::to_string(t.minorVersion) +
             ", language code " + std::to_string(t.language) + ", script code " +
             std::to_string(t.script) + "\n";
      DescribeTerminology(&out, t);
    } else {
      out += "\n";
    }
  }

  if (disagreements.empty()) {
    out += "agreement: the entry point is exported";
    if (reg.terminologyParsed) out += "; the terminology matches 'hstm' and the descriptor keys";
    out += "\n";
  } else {
    for (const std::string& d : disagreements) out += "disagreement: " + d + "\n";
  }
  return out;
}
