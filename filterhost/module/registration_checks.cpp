/*
 * Compares what a module declares about itself and words the differences in two ways.
 * FilterObstacles finds what keeps a host from running the module; RefusalReason turns its first
 * finding into a refusal, while CheckRegistration lists them all and goes on to the terminology.
 * There each step needs the one before it: the 'hstm' reference, the parsed terminology, the event
 * found in it, and last the plug-in's own keys. Terminology faults do not enter RefusalReason, so
 * a module that has them can still load.
 */
#include "registration_checks.h"

#include "four_char_code.h"

namespace {

// What keeps a host from running the module as a filter, worded as a loading
// host refuses it (after the module's path) and as `info` lists it; {} stands
// for the detail.
struct Obstacle {
  // Follows the path directly, so it starts with its own space or colon.
  const char* refusal;
  const char* disagreement;
  bool endsTheChecks;  // nothing past it can be read
};

const Obstacle kNoPropertyList = {
    " has no property list (no \"PIPL\" resource): it is not a plug-in module",
    "no property list (\"PIPL\" resource)", true};
const Obstacle kMalformedPropertyList = {": the property list is malformed: {}",
                                         "the property list is malformed: {}", true};
const Obstacle kNoKind = {": the property list has no 'kind'", "no 'kind' property", false};
const Obstacle kNotAFilter = {" is not a filter module (kind {})", "'kind' is {}, not a filter ('8BFM')",
                              false};
const Obstacle kNoEntryPoint = {" has no entry point for x86-64 code ('8664')",
                                "no entry point for x86-64 code ('8664')", false};
const Obstacle kEntryPointNotExported = {" does not export its entry point {}",
                                         "the entry point {} is not among the exports", false};

struct Finding {
  // Points at one of the constants above, which live as long as the program, so findings can be
  // copied freely.
  const Obstacle* obstacle;
  std::string detail;
};

// Replaces the first {} and does not search again, so braces inside the detail stay as they are. A
// wording without {} ignores its detail.
std::string Worded(const char* wording, const std::string& detail) {
  std::string text = wording;
  size_t at = text.find("{}");
  return at == std::string::npos ? text : text.replace(at, 2, detail);
}

// In the order a host meets them.
std::vector<Finding> FilterObstacles(const ModuleFile& file, const ModuleRegistration& reg) {
  // This and the next case are returned alone: without a parsed list, the missing kind and entry
  // point would be reported as well, though they merely follow from it.
  if (reg.propertyListResource == nullptr) return {{&kNoPropertyList, ""}};
  if (!reg.propertiesParsed) return {{&kMalformedPropertyList, reg.propertyListError}};
  const PluginProperties& props = reg.properties;
  // Kind and entry point are judged separately and add at most one finding each, kind first, so a
  // module wrong in both is refused for its kind.
  std::vector<Finding> found;
  if (!props.kind)
    found.push_back({&kNoKind, ""});
  else if (*props.kind != kFilterKind)
    found.push_back({&kNotAFilter, QuotedCodeText(*props.kind)});
  if (!props.entryPoint)
    found.push_back({&kNoEntryPoint, ""});
  else if (!ExportsName(file, *props.entryPoint))
    found.push_back({&kEntryPointNotExported, QuotedText(*props.entryPoint)});
  // Empty means that the kind is a filter's and that the entry point is present and exported;
  // LoadPluginModule relies on this.
  return found;
}

// The suite and event 'hstm' names, or null (with the disagreement) when the
// terminology lacks them.
const TerminologyEvent* FindRecordedEvent(const TerminologyReference& ref, const Terminology& t,
                                          const TerminologySuite** suiteFound,
                                          std::vector<std::string>* out) {
  // The 'hstm' class is compared with suite IDs here and with the event's own class further down.
  // The first match counts when an ID is repeated.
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
  // A different class is reported but does not end the search: the event was found by its ID, and
  // its parameters can still be checked.
  if (event->eventClass != ref.classId)
    out->push_back("event " + QuotedCodeText(event->eventId) + " has class " +
                   QuotedCodeText(event->eventClass) + ", 'hstm' says " + QuotedCodeText(ref.classId));
  *suiteFound = suite;
  // suiteFound is set on this path only, so callers test the event before using the suite.
  return event;
}

// An enumerated parameter's type names one of the suite's enumerations.
void CheckEnumeratedParameters(const TerminologySuite& suite, const TerminologyEvent& event,
                               std::vector<std::string>* out) {
  for (const TerminologyParameter& p : event.parameters) {
    bool isEnumeration = false;
    for (const TerminologyEnumeration& e : suite.enumerations)
      isEnumeration = isEnumeration || e.id == p.type;
    // The flag and the type are compared in both directions: a flagged parameter needs a type
    // among the suite's enumerations, and a parameter with such a type needs the flag.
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
    // The first parameter with the key is the one whose type is compared. A missing parameter and
    // a wrong type are alternatives, so a key adds at most one line in this loop.
    const TerminologyParameter* found = nullptr;
    for (const TerminologyParameter& p : event.parameters)
      if (p.key == k.key && found == nullptr) found = &p;
    if (found == nullptr)
      out->push_back("descriptor key " + QuotedCodeText(k.key) + " is no parameter of the event");
    else if (found->type != k.terminologyType)
      out->push_back("parameter " + QuotedCodeText(k.key) + " has type " + QuotedCodeText(found->type) +
                     ", the descriptor holds " + QuotedCodeText(k.terminologyType));
  }
  // The other direction finds parameters the terminology offers but the descriptor does not know;
  // types were compared above.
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
  // Without the enumeration one line says so, instead of one for each enumerator it would have
  // held.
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
  // Extra enumerators are reported too, so a value added to the terminology has to be added to the
  // plug-in's list as well.
  for (const TerminologyEnumerator& e : enumeration->enumerators) {
    bool known = false;
    for (uint32_t wanted : keys.enumerators) known = known || wanted == e.id;
    if (!known)
      out->push_back("enumerator " + QuotedCodeText(e.id) + " of " + QuotedCodeText(enumeration->id) +
                     " is not one the plug-in reads or writes");
  }
}

}  // namespace

std::string RefusalReason(const ModuleFile& file, const ModuleRegistration& reg) {
  std::vector<Finding> found = FilterObstacles(file, reg);
  // An empty answer means no obstacle, which is how LoadPluginModule reads it.
  if (found.empty()) return std::string();
  return file.path + Worded(found[0].obstacle->refusal, found[0].detail);
}

std::vector<std::string> CheckRegistration(const ModuleFile& file, const ModuleRegistration& reg,
                                           const ScriptingKeys* keys) {
  std::vector<std::string> out;
  std::vector<Finding> found = FilterObstacles(file, reg);
  // Only the findings that are returned alone have endsTheChecks set, so looking at the first is
  // enough.
  if (!found.empty() && found[0].obstacle->endsTheChecks) {
    out.push_back(Worded(found[0].obstacle->disagreement, found[0].detail));
    return out;
  }
  const PluginProperties& props = reg.properties;
  // Unreadable values come before the findings they may cause: an '8664' that cannot be read is
  // listed as a problem and then as a missing entry point.
  out = props.problems;
  for (const Finding& f : found) out.push_back(Worded(f.obstacle->disagreement, f.detail));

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
  // Extra bytes are reported without stopping, since the terminology itself was parsed.
  if (t.trailingBytes != 0)
    out.push_back("the terminology has " + std::to_string(t.trailingBytes) +
                  " bytes after its last field");

  const TerminologySuite* suite = nullptr;
  const TerminologyEvent* event = FindRecordedEvent(ref, t, &suite, &out);
  // FindRecordedEvent has already added the reason.
  if (event == nullptr) return out;
  CheckEnumeratedParameters(*suite, *event, &out);
  // The enumerated flags above are checked within the terminology alone; the remaining checks need
  // the plug-in's keys.
  if (keys == nullptr) return out;
  CheckParameterKeys(*event, *keys, &out);
  CheckEnumerators(*suite, *keys, &out);
  return out;
}
