/*
 * Decodes a flat byte buffer into the nested Terminology structs in one forward pass.
 * ParseTerminology reads the header fields, and control then goes down through suites to events,
 * classes and enumerations, with one ByteReader handed along by pointer. No offsets are stored, so
 * the order of the calls is the format: moving one misreads what follows. The reader's error
 * string is the other shared state; the loops stop once it is set, and ParseTerminology turns it
 * into its answer.
 */
#include "terminology.h"

#include "byte_reader.h"

namespace {

// An event's parameter and a class's property share one layout.
TerminologyParameter ReadParameter(ByteReader* r, const char* name, const char* key,
                                   const char* type, const char* description, const char* flags) {
  // One statement per field keeps the reads in layout order; as arguments of a single call their
  // order would be unspecified.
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
  // Zero until read, so the loop has a defined bound even if no count gets stored.
  int16_t parameters = 0;
  ReadCount(r, "number of parameters", &parameters);
  // Testing the error before each entry keeps a large count in a short buffer from appending
  // thousands of blanks: with a count of 30000 and bytes for two, the third entry fails, is still
  // appended, and ends the loop.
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
  // Key forms are counted per element. An error in the inner loop ends this one too, since both
  // test the same string.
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

// Four lists follow the fixed fields, each with its own count directly before its entries, so an
// empty list still takes up its count.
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

// The target is reset first, so nothing of an earlier parse survives. On false it may hold what
// was decoded up to the failure.
bool ParseTerminology(const uint8_t* bytes, size_t size, Terminology* t, std::string* error) {
  *t = Terminology();
  ByteReader r = ReaderOf(bytes, size);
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
  // Bytes left over are reported rather than refused: 120 bytes whose last field ends at 118 give
  // 2.
  t->trailingBytes = r.size - r.at;
  return true;
}
