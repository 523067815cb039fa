// The host's reading of a module's property list and terminology, and its
// checks of them, on bytes built here field by field.
#include "plugin_properties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "four_char_code.h"
#include "host/host_interface.h"
#include "pellandre_scripting_keys.h"
#include "registration_bytes.h"
#include "registration_checks.h"
#include "registration_report.h"
#include "terminology.h"

namespace {

// Builds a module in memory from a set of registration values, reads it back through the
// property-list and terminology parsers, and compares what the parsers, the agreement checks and
// the refusal check say about it. The parser tests hand bytes straight to a parser, while the
// registration tests wrap them in a ModuleFile and pass it through ReadRegistration before
// CheckRegistration, RefusalReason and DescribeRegistration. Changes to the values must come
// before the file is built, changes to its exports or resources after it. The case tables address
// the two resources by position, property list first.
ModuleFile FileOf(const RegistrationValues& v) {
  ModuleFile file;
  file.path = "Test.8bf";
  file.machine = 0x8664;
  file.exportName = "Test.8bf";
  // Must match the entry point that the default property list names, or the module as built would
  // be refused.
  file.exports = {"PluginMain"};
  // The order matters: cases damage resources[0] as the property list and resources[1] as the
  // terminology, and pop_back drops the terminology. The ID 16000 is fixed here and does not
  // follow v.terminologyId, so changing that value makes 'hstm' point at a resource the module
  // lacks.
  file.resources = {{"PIPL", 16000, 1033, PropertyListBytes(v)},
                    {"AETE", 16000, 1033, TerminologyBytes(v)}};
  return file;
}

struct Property {
  std::string key;
  Bytes value;
};

// A list of just these properties, each value as given (no padding added).
Bytes ListOf(const std::vector<Property>& properties) {
  // The header takes 10 bytes: a 16-bit leading word, a 32-bit version and a 32-bit count. The
  // first property therefore starts at offset 10, the offset that expected messages quote.
  Bytes list;
  Put16(&list, 1);
  Put32(&list, 0);
  Put32(&list, uint32_t(properties.size()));
  // A value whose size is no multiple of 4 can only stand last here, because the parser looks for
  // the next property after the rounded-up length.
  for (const Property& p : properties) PutProperty(&list, p.key, p.value);
  return list;
}

Bytes Text(const std::string& chars) {
  Bytes b;
  PutChars(&b, chars);
  return b;
}

// Matches a part of a line, so a case can name the telling words of a message without its offsets
// or sizes.
bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Makes the text for a failed expectation, one entry to a line; an empty list prints as "(none)"
// so the failure does not look cut off.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += "\n  " + line;
  return all.empty() ? " (none)" : all;
}

TEST(PluginProperties, DecodesEveryPropertyOfTheModule) {
  Bytes bytes = PropertyListBytes(RegistrationValues());
  PluginProperties list;
  std::string error;
  // An ASSERT, because the checks below would otherwise report on a list that was never filled.
  ASSERT_TRUE(ParsePluginProperties(bytes.data(), bytes.size(), &list, &error)) << error;
  EXPECT_EQ(list.leadingWord, 1);
  EXPECT_EQ(list.version, 0);
  ASSERT_EQ(list.properties.size(), 11u);
  EXPECT_TRUE(list.problems.empty()) << Joined(list.problems);

  // The value_or fallbacks differ from the expected values, so an absent property fails its own
  // line instead of dereferencing an empty optional.
  EXPECT_EQ(list.kind.value_or(0), kFilterKind);
  EXPECT_EQ(list.menuName.value_or("?"), "Pellandre...");
  EXPECT_EQ(list.category.value_or("?"), "Quorvex");
  EXPECT_EQ(list.interfaceVersion.value_or(0), 0x00040000u);
  EXPECT_EQ(list.entryPoint.value_or("?"), "PluginMain");
  // The lines below reach through the optional with ->, which is undefined when it is empty, so
  // the test has to stop here.
  ASSERT_TRUE(list.terminology.has_value());
  EXPECT_EQ(list.terminology->classId, FourCharCode("log2"));
  EXPECT_EQ(list.terminology->eventId, FourCharCode("log2"));
  EXPECT_EQ(list.terminology->terminologyId, 16000);
  EXPECT_EQ(list.terminology->scope, "Quorvex Pellandre");
  EXPECT_EQ(list.modes.value_or(0), 0x10u);
  EXPECT_EQ(list.enableExpression.value_or("?"),
            "in (PSHOP_ImageMode, RGBMode, RGB48Mode, RGB96Mode)");
  EXPECT_EQ(list.maxSizeFirst.value_or(0), 2000000);
  EXPECT_EQ(list.maxSizeSecond.value_or(0), 2000000);
  // Seven cases of 4 bytes each make a value of 28 bytes, the size the damage table in the next
  // test counts back from.
  ASSERT_EQ(list.filterCases.size(), 7u);
  for (size_t i = 0; i < list.filterCases.size(); ++i) {
    SCOPED_TRACE("filter case " + std::to_string(i + 1));
    EXPECT_EQ(list.filterCases[i].inputHandling, 1);
    EXPECT_EQ(list.filterCases[i].outputHandling, 1);
    EXPECT_EQ(list.filterCases[i].flags, 0);
  }
}

// These lists lose the parser's place: a count or a length is wrong or cut off, so nothing after
// it can be found. The parse must return false and name the field it stopped at, unlike a bad
// value inside a sound list, which is only noted.
TEST(PluginProperties, RefusesListsItCannotWalk) {
  const Bytes good = PropertyListBytes(RegistrationValues());
  struct Case {
    const char* name;
    // Works on a fresh copy of the good list, so the damage of one case does not reach the next.
    std::function<void(Bytes*)> damage;
    const char* error;
  };
  // Offsets follow the layout: the count is at bytes 6 to 9, lowest byte first, so 0xFF in byte 9
  // makes it negative and 12 in byte 6 asks for one property more than the 11 present. A property
  // header holds vendor, key, ID and length, 4 bytes each; cutting at 20 splits the first
  // property's ID, which starts at 18. The last value has 28 bytes with its length just before it,
  // and 29 reaches one byte too far. 0xFF in the top byte of a length would be negative if read as
  // signed.
  const Case cases[] = {
      {"empty", [](Bytes* b) { b->clear(); }, "leading word"},
      {"header cut short", [](Bytes* b) { b->resize(8); }, "number of properties"},
      {"negative count", [](Bytes* b) { (*b)[9] = 0xFF; }, "negative number of properties"},
      {"count beyond the properties", [](Bytes* b) { (*b)[6] = 12; }, "property vendor"},
      {"cut inside a property header", [](Bytes* b) { b->resize(10 + 10); }, "property ID"},
      {"last value longer than the list",
       [](Bytes* b) { (*b)[b->size() - 28 - 4] = 29; }, "value of property 11"},
      {"length near 4 GB", [](Bytes* b) { (*b)[10 + 12 + 3] = 0xFF; }, "value of property 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = good;
    c.damage(&bytes);
    PluginProperties list;
    std::string error;
    EXPECT_FALSE(ParsePluginProperties(bytes.data(), bytes.size(), &list, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// The list can still be walked here, so parsing succeeds; the unusable value is left unset and a
// line in problems says why. A host check then sees the property as absent.
TEST(PluginProperties, NotesValuesAHostCannotUse) {
  struct Case {
    const char* name;
    std::vector<Property> properties;
    const char* problem;
    std::function<bool(const PluginProperties&)> holds;  // what the list still says
  };
  // The Pascal string claims 16 characters but has 3. "PluginMa" fills 8 bytes exactly, so not
  // even padding could end it. The 12 zero bytes of 'hstm' stop before the terminology ID. Filter
  // cases take 4 bytes each, so 6 bytes are one and a half. For the repeated 'kind' the first
  // value stands, and its bytes M, F, B, 8 read as '8BFM' because codes are stored lowest byte
  // first.
  const Case cases[] = {
      {"Pascal string longer than its value", {{"name", {0x10, 'a', 'b', 'c'}}}, "Pascal string",
       [](const PluginProperties& l) { return !l.menuName; }},
      {"entry point without its terminating zero", {{"8664", Text("PluginMa")}},
       "no terminating zero", [](const PluginProperties& l) { return !l.entryPoint; }},
      {"kind of two bytes", {{"kind", {'M', 'F'}}}, "value is 2 bytes",
       [](const PluginProperties& l) { return !l.kind; }},
      {"reference without its scope", {{"hstm", Bytes(12, 0)}}, "terminology ID",
       [](const PluginProperties& l) { return !l.terminology; }},
      {"filter cases not whole", {{"fici", {1, 1, 0, 0, 1, 1}}}, "not whole",
       [](const PluginProperties& l) { return l.filterCases.empty(); }},
      {"kind given twice", {{"kind", {'M', 'F', 'B', '8'}}, {"kind", {'M', 'F', 'B', 'X'}}},
       "repeats", [](const PluginProperties& l) { return l.kind == kFilterKind; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = ListOf(c.properties);
    PluginProperties list;
    std::string error;
    // Must succeed although the value is bad; a false return would mean that one odd property
    // makes the whole list unreadable.
    ASSERT_TRUE(ParsePluginProperties(bytes.data(), bytes.size(), &list, &error)) << error;
    EXPECT_TRUE(Contains(list.problems, c.problem)) << Joined(list.problems);
    EXPECT_TRUE(c.holds(list));
  }
}

// Hosts step over each value rounded up to 4 bytes, whatever its length says.
TEST(PluginProperties, StepsOverValuesRoundedUpToFourBytes) {
  // One length byte, 12 characters and the zero make 14 bytes, which round up to 16.
  Bytes name;
  PutPascal(&name, "Pellandre...");
  Put8(&name, 0);  // 14 bytes: the length field says 14, two padding bytes follow
  Bytes list;
  Put16(&list, 1);
  Put32(&list, 0);
  Put32(&list, 2);
  PutProperty(&list, "name", name);
  // The two padding bytes that the length of 14 leaves out. A parser that stepped by the bare
  // length would read the next vendor 2 bytes early.
  list.insert(list.end(), {0, 0});
  // 11 bytes round up to 12, one past the end of the list. The rounded step must not be held
  // against the last value, whose own bytes are all there.
  PutProperty(&list, "8664", Text(std::string("PluginMain") + '\0'));  // the last, unpadded
  PluginProperties parsed;
  std::string error;
  ASSERT_TRUE(ParsePluginProperties(list.data(), list.size(), &parsed, &error)) << error;
  EXPECT_EQ(parsed.menuName.value_or("?"), "Pellandre...");
  EXPECT_EQ(parsed.entryPoint.value_or("?"), "PluginMain");
}

TEST(PluginProperties, ReadsTheModesAnEnableExpressionNames) {
  struct Case {
    const char* expression;
    bool understood;
    std::vector<std::string> modes;
  };
  // Only the form "in (PSHOP_ImageMode, mode, ...)" with at least one mode is understood, and
  // spaces are optional. A trailing comma, an absent closing bracket, another operator or another
  // subject is refused outright rather than read in part.
  const Case cases[] = {
      {"in (PSHOP_ImageMode, RGBMode, RGB48Mode, RGB96Mode)", true,
       {"RGBMode", "RGB48Mode", "RGB96Mode"}},
      {"in(PSHOP_ImageMode,RGBMode)", true, {"RGBMode"}},
      {"in (PSHOP_ImageMode, RGBMode, )", false, {}},
      {"in (PSHOP_ImageMode, RGBMode", false, {}},
      {"in (PSHOP_ImageMode)", false, {}},
      {"PSHOP_ImageMode == RGBMode", false, {}},
      {"in (PSHOP_ImageDepth, 8)", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    // A list from before is replaced; a refused expression names no modes.
    std::vector<std::string> modes = {"GrayscaleMode"};
    EXPECT_EQ(EnabledImageModes(c.expression, &modes), c.understood);
    EXPECT_EQ(modes, c.modes);
  }
}

// Both commands decide by these, so a document refused by one is refused by
// the other.
TEST(PluginProperties, EnablesOnlyNamedModesWithinTheMaximumSize) {
  struct Case {
    const char* name;
    std::optional<std::string> expression;
    const char* mode;
    bool enabled;
  };
  // An expression that is absent or cannot be read enables nothing, even where it mentions the
  // mode, so doubt ends in a refusal.
  const Case modes[] = {
      {"named", std::string("in (PSHOP_ImageMode, RGBMode, RGB48Mode)"), "RGB48Mode", true},
      {"not named", std::string("in (PSHOP_ImageMode, RGBMode, RGB48Mode)"), "RGB96Mode", false},
      {"unreadable expression", std::string("PSHOP_ImageMode == RGBMode"), "RGBMode", false},
      {"no expression", std::nullopt, "RGBMode", false},
  };
  for (const Case& c : modes) {
    PluginProperties properties;
    properties.enableExpression = c.expression;
    EXPECT_EQ(EnabledForMode(properties, c.mode), c.enabled) << c.name;
  }

  struct Size {
    int32_t width, height;
    bool within;
  };
  PluginProperties properties;
  // First limits the height and second the width, the reverse of the argument order of
  // WithinMaximumSize. Unequal limits are used so that a swap shows: 500 x 300 would fail if the
  // two were exchanged.
  properties.maxSizeFirst = 300;   // rows
  properties.maxSizeSecond = 500;  // columns
  // The limits are inclusive, and one pixel more on either side is refused. 400 x 400 fits the
  // width of 500 but not the height of 300, and it has to fail although it covers little more area
  // than the maximum.
  const Size sizes[] = {{500, 300, true}, {501, 300, false}, {500, 301, false}, {400, 400, false},
                        {1, 1, true}};
  for (const Size& c : sizes)
    EXPECT_EQ(WithinMaximumSize(properties, c.width, c.height), c.within) << c.width << " x " << c.height;
  EXPECT_EQ(MaximumSizeText(properties), "500 x 300 pixels");
  EXPECT_TRUE(WithinMaximumSize(PluginProperties(), 1 << 30, 1 << 30)) << "no 'ms32', no limit";
}

TEST(Terminology, DecodesTheEventItsParametersAndTheEnumeration) {
  const RegistrationValues v;
  Bytes bytes = TerminologyBytes(v);
  Terminology t;
  std::string error;
  ASSERT_TRUE(ParseTerminology(bytes.data(), bytes.size(), &t, &error)) << error;
  EXPECT_EQ(t.leadingWord, 1);
  EXPECT_EQ(t.majorVersion, 1);
  EXPECT_EQ(t.minorVersion, 0);
  // Zero here means that the walk ended exactly on the last byte, so no field was read too short.
  EXPECT_EQ(t.trailingBytes, 0u);
  // Stops before suites[0] is taken; the same guard stands before the other indexed lists below.
  ASSERT_EQ(t.suites.size(), 1u);
  const TerminologySuite& suite = t.suites[0];
  EXPECT_EQ(suite.name, "Quorvex");
  EXPECT_EQ(suite.description, "Pellandre");
  EXPECT_EQ(suite.id, FourCharCode("log2"));
  EXPECT_EQ(suite.level, 1);
  EXPECT_EQ(suite.version, 1);
  ASSERT_EQ(suite.events.size(), 1u);
  const TerminologyEvent& event = suite.events[0];
  EXPECT_EQ(event.name, "Pellandre");
  EXPECT_EQ(event.eventClass, FourCharCode("log2"));
  EXPECT_EQ(event.eventId, FourCharCode("log2"));
  EXPECT_EQ(event.replyType, FourCharCode("null"));
  EXPECT_EQ(event.replyDescription, "");
  EXPECT_EQ(event.directType, FourCharCode("#ImR"));
  EXPECT_EQ(event.directFlags, 0xB000);
  // The loop below indexes the parsed parameters by the count of the expected ones, so the sizes
  // must agree first.
  ASSERT_EQ(event.parameters.size(), v.parameters.size());
  for (size_t i = 0; i < v.parameters.size(); ++i) {
    SCOPED_TRACE(v.parameters[i].name);
    const TerminologyParameter& p = event.parameters[i];
    EXPECT_EQ(p.name, v.parameters[i].name);
    // The expected key is text and the parsed one a number, so the comparison goes through the
    // quoted form; it also shows that the characters come back in their order.
    EXPECT_EQ(QuotedCodeText(p.key), "'" + v.parameters[i].key + "'");
    EXPECT_EQ(QuotedCodeText(p.type), "'" + v.parameters[i].type + "'");
    EXPECT_EQ(p.description, v.parameters[i].description);
    EXPECT_EQ(p.flags, v.parameters[i].flags);
  }
  EXPECT_TRUE(suite.classes.empty());
  EXPECT_TRUE(suite.comparisons.empty());
  ASSERT_EQ(suite.enumerations.size(), 1u);
  EXPECT_EQ(suite.enumerations[0].id, FourCharCode("logT"));
  ASSERT_EQ(suite.enumerations[0].enumerators.size(), 2u);
  EXPECT_EQ(suite.enumerations[0].enumerators[1].name, "lin2log");
  EXPECT_EQ(suite.enumerations[0].enumerators[1].id, FourCharCode("2log"));
  EXPECT_EQ(suite.enumerations[0].enumerators[1].description, "Linear to Cineon");
}

// Every field has a bound check: a terminology cut anywhere is an error.
TEST(Terminology, ReportsACutAtEveryLength) {
  Bytes bytes = TerminologyBytes(RegistrationValues());
  // Stops one byte short of the full size, since the whole terminology parses. Size 0 is included,
  // where data() may be null and the parser has to look at the size before it reads.
  for (size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
    Bytes cut(bytes.begin(), bytes.begin() + size);  // its own buffer, so a stray read shows
    Terminology t;
    std::string error;
    EXPECT_FALSE(ParseTerminology(cut.data(), cut.size(), &t, &error));
    EXPECT_NE(error.find("runs past the end"), std::string::npos) << error;
  }
}

// The built terminology has no classes or comparisons, so this one is laid out by hand to take the
// parser through those branches, with one entry of each kind.
TEST(Terminology, ReadsClassesAndComparisons) {
  Bytes t;
  Put16(&t, 1);
  Put8(&t, 1);
  Put8(&t, 0);
  // This word and the next have to be present for the count of suites to land at offset 8: 2 + 1 +
  // 1 + 2 + 2.
  Put16(&t, 0);
  Put16(&t, 0);
  Put16(&t, 1);  // suites
  PutPascal(&t, "S");
  PutPascal(&t, "");
  // Fields are packed without alignment: the suite starts at offset 10, "S" takes 2 bytes and the
  // empty string 1, so this code begins at the odd offset 13.
  PutCode(&t, "suit");
  Put16(&t, 1);
  Put16(&t, 1);
  Put16(&t, 0);  // events
  Put16(&t, 1);  // classes
  PutPascal(&t, "image");
  PutCode(&t, "imag");
  PutPascal(&t, "an image");
  Put16(&t, 1);  // properties
  PutPascal(&t, "width");
  PutCode(&t, "wdth");
  PutCode(&t, "long");
  PutPascal(&t, "in pixels");
  Put16(&t, 0x8000);
  Put16(&t, 1);  // elements
  // An element is a class code, a count of key forms and then that many codes, here two. Both have
  // to be consumed or the comparison count after them is misread.
  PutCode(&t, "layr");
  Put16(&t, 2);
  PutCode(&t, "indx");
  PutCode(&t, "name");
  Put16(&t, 1);  // comparison operators
  PutPascal(&t, "equals");
  PutCode(&t, "=   ");
  PutPascal(&t, "the same");
  Put16(&t, 0);  // enumerations
  Terminology parsed;
  std::string error;
  ASSERT_TRUE(ParseTerminology(t.data(), t.size(), &parsed, &error)) << error;
  // The hand-made layout is used up to its last byte, so the parser and the Put calls above agree
  // on each field's width.
  EXPECT_EQ(parsed.trailingBytes, 0u);
  ASSERT_EQ(parsed.suites.size(), 1u);
  const TerminologySuite& s = parsed.suites[0];
  ASSERT_EQ(s.classes.size(), 1u);
  EXPECT_EQ(s.classes[0].name, "image");
  ASSERT_EQ(s.classes[0].properties.size(), 1u);
  EXPECT_EQ(s.classes[0].properties[0].key, FourCharCode("wdth"));
  EXPECT_EQ(s.classes[0].properties[0].flags, 0x8000);
  ASSERT_EQ(s.classes[0].elements.size(), 1u);
  EXPECT_EQ(s.classes[0].elements[0].keyForms,
            (std::vector<uint32_t>{FourCharCode("indx"), FourCharCode("name")}));
  ASSERT_EQ(s.comparisons.size(), 1u);
  EXPECT_EQ(s.comparisons[0].description, "the same");
}

TEST(Terminology, RefusesANegativeCount) {
  Bytes bytes = TerminologyBytes(RegistrationValues());
  // Both bytes of the 16-bit count at offset 8 become 0xFF, which is -1. Taken as "no suites" it
  // would pass unnoticed, so the refusal must name the count itself.
  bytes[8] = 0xFF;  // number of suites
  bytes[9] = 0xFF;
  Terminology t;
  std::string error;
  EXPECT_FALSE(ParseTerminology(bytes.data(), bytes.size(), &t, &error));
  EXPECT_NE(error.find("number of suites"), std::string::npos) << error;
}

// The baseline for the tables below: with the default values no check has anything to say, so a
// disagreement there comes from the change the case makes.
TEST(Registration, AgreesForTheModuleAsBuilt) {
  ModuleFile file = FileOf(RegistrationValues());
  ModuleRegistration reg = ReadRegistration(file);
  ASSERT_NE(reg.terminologyResource, nullptr);
  EXPECT_TRUE(reg.terminologyParsed) << reg.terminologyError;
  EXPECT_EQ(RefusalReason(file, reg), "");
  ScriptingKeys keys = PellandreScriptingKeys();
  std::vector<std::string> disagreements = CheckRegistration(file, reg, &keys);
  EXPECT_TRUE(disagreements.empty()) << Joined(disagreements);
  std::string report = DescribeRegistration(file, reg, disagreements);
  EXPECT_NE(report.find("agreement: "), std::string::npos) << report;
  // Needed beside the line above, because "agreement: " is also found inside "disagreement: ".
  EXPECT_EQ(report.find("disagreement"), std::string::npos) << report;
}

// Each case breaks one thing and expects the matching line both from CheckRegistration and, behind
// "disagreement: ", in the report. Other lines may come with it, so the list is searched rather
// than compared whole.
TEST(Registration, FlagsEachDisagreement) {
  struct Case {
    const char* name;
    std::function<void(RegistrationValues*)> values;
    std::function<void(ModuleFile*)> file;
    const char* disagreement;
  };
  // Does nothing; it fills the column of cases that change only the file, since calling an empty
  // std::function throws. The next one does the same for cases that change only the values.
  auto none = [](RegistrationValues*) {};
  auto same = [](ModuleFile*) {};
  // Several changes are a mere change of case or order, such as 'cinl' for 'cinL', "PlugInMain"
  // for "PluginMain" or '2lgo' for '2log', because names and codes must match exactly. Parameters
  // are picked by position: 0 is 'cinL' with the enumeration type 'logT', 1 is 'cinB' and 3, the
  // last, is 'cinG'. The flag 0x2000 marks a parameter as enumerated, and it has to agree with the
  // type in both directions.
  const Case cases[] = {
      {"'hstm' names another terminology", [](RegistrationValues* v) { v->terminologyId = 16001; },
       same, "'hstm' names the terminology \"AETE\" 16001, which the module does not have"},
      {"'hstm' class is not the suite", [](RegistrationValues* v) { v->hstmClass = "log3"; }, same,
       "'hstm' class 'log3' is no suite ID"},
      {"'hstm' event is not the event", [](RegistrationValues* v) { v->hstmEvent = "log3"; }, same,
       "'hstm' event 'log3' is no event of suite 'log2'"},
      {"event of another class", [](RegistrationValues* v) { v->eventClass = "logX"; }, same,
       "event 'log2' has class 'logX', 'hstm' says 'log2'"},
      {"entry point not exported", [](RegistrationValues* v) { v->entryPoint = "PlugInMain"; },
       same, "the entry point \"PlugInMain\" is not among the exports"},
      {"exports without the entry point", none, [](ModuleFile* f) { f->exports = {"Main"}; },
       "the entry point \"PluginMain\" is not among the exports"},
      {"not a filter", [](RegistrationValues* v) { v->kind = "MFB8"; }, same,
       "'kind' is 'MFB8', not a filter"},
      {"a key the descriptor lacks", [](RegistrationValues* v) { v->parameters[0].key = "cinl"; },
       same, "parameter 'cinl' is no key of the plug-in's descriptor"},
      {"a descriptor key the terminology lacks", [](RegistrationValues* v) { v->parameters.pop_back(); },
       same, "descriptor key 'cinG' is no parameter of the event"},
      {"a parameter of the wrong type", [](RegistrationValues* v) { v->parameters[3].type = "long"; },
       same, "parameter 'cinG' has type 'long', the descriptor holds 'doub'"},
      {"enumerated parameter not marked", [](RegistrationValues* v) { v->parameters[0].flags = 0; },
       same, "parameter 'cinL' has the enumeration type 'logT' but is not marked enumerated"},
      {"integer marked enumerated", [](RegistrationValues* v) { v->parameters[1].flags = 0x2000; },
       same, "parameter 'cinB' is marked enumerated but its type 'long' is no enumeration"},
      {"enumeration under another ID", [](RegistrationValues* v) { v->enumeration = "logt"; }, same,
       "no enumeration 'logT' in the terminology"},
      {"an enumerator missing", [](RegistrationValues* v) { v->enumerators[1].id = "2lgo"; }, same,
       "enumeration 'logT' lacks the enumerator '2log'"},
      {"an enumerator too many", [](RegistrationValues* v) { v->enumerators.push_back({"x", "2xyz", ""}); },
       same, "enumerator '2xyz' of 'logT' is not one the plug-in reads or writes"},
      {"bytes after the terminology", none,
       [](ModuleFile* f) { f->resources[1].bytes.insert(f->resources[1].bytes.end(), {0, 0}); },
       "the terminology has 2 bytes after its last field"},
      {"terminology cut short", none, [](ModuleFile* f) { f->resources[1].bytes.resize(100); },
       "the terminology is malformed"},
      {"property list cut short", none, [](ModuleFile* f) { f->resources[0].bytes.resize(100); },
       "the property list is malformed"},
      {"no property list", none, [](ModuleFile* f) { f->resources.clear(); },
       "no property list (\"PIPL\" resource)"},
  };
  ScriptingKeys keys = PellandreScriptingKeys();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrationValues v;
    // Runs before FileOf turns the values into bytes; a later change to v would not reach the
    // file.
    c.values(&v);
    ModuleFile file = FileOf(v);
    c.file(&file);
    ModuleRegistration reg = ReadRegistration(file);
    std::vector<std::string> disagreements = CheckRegistration(file, reg, &keys);
    EXPECT_TRUE(Contains(disagreements, c.disagreement)) << Joined(disagreements);
    std::string report = DescribeRegistration(file, reg, disagreements);
    EXPECT_NE(report.find(std::string("disagreement: ") + c.disagreement), std::string::npos)
        << report;
  }
}

// Refusal is narrower than disagreement: a module without a terminology still runs, while a fault
// in the property list, kind or entry point stops it.
TEST(Registration, RefusesWhatAHostWouldNotRun) {
  // The code '8BFM' as it lies in the list, lowest byte first, so this is a proper filter that
  // lacks only its entry point.
  Bytes kindOnly = ListOf({{"kind", {'M', 'F', 'B', '8'}}});
  struct Case {
    const char* name;
    std::function<void(ModuleFile*)> change;
    const char* refusal;  // empty: runs
  };
  const Case cases[] = {
      {"the module as built", [](ModuleFile*) {}, ""},
      {"without a terminology", [](ModuleFile* f) { f->resources.pop_back(); }, ""},
      {"no property list", [](ModuleFile* f) { f->resources.clear(); },
       "Test.8bf has no property list (no \"PIPL\" resource)"},
      {"malformed property list", [](ModuleFile* f) { f->resources[0].bytes.resize(5); },
       "Test.8bf: the property list is malformed"},
      {"not a filter",
       [](ModuleFile* f) {
         // A new property list is built from changed values, because the file already holds its
         // bytes by the time the case runs.
         RegistrationValues v;
         v.kind = "8BAM";
         f->resources[0].bytes = PropertyListBytes(v);
       },
       "Test.8bf is not a filter module (kind '8BAM')"},
      {"no entry point", [&](ModuleFile* f) { f->resources[0].bytes = kindOnly; },
       "Test.8bf has no entry point for x86-64 code ('8664')"},
      {"entry point not exported", [](ModuleFile* f) { f->exports.clear(); },
       "Test.8bf does not export its entry point \"PluginMain\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleFile file = FileOf(RegistrationValues());
    c.change(&file);
    ModuleRegistration reg = ReadRegistration(file);
    std::string refusal = RefusalReason(file, reg);
    // The other branch compares only the opening of the message, and an empty opening matches any
    // text, so "runs" needs its own exact check.
    if (*c.refusal == '\0')
      EXPECT_EQ(refusal, "");
    else
      EXPECT_EQ(refusal.compare(0, std::strlen(c.refusal), c.refusal), 0) << refusal;
  }
}

// A loading host and `info` run the same checks: the refusal is the first of
// what `info` lists, each in its own words, and the list's own problems come
// first in `info` alone.
TEST(Registration, RefusesWithTheFirstOfTheDisagreements) {
  // 13 bytes, not a multiple of 4, which is accepted because it is the only and so the last
  // property.
  Bytes name;
  PutPascal(&name, "Pellandre...");
  struct Case {
    const char* name;
    std::function<void(RegistrationValues*)> values;
    std::function<void(ModuleFile*)> file;
    const char* refusal;
    std::vector<std::string> disagreements;
  };
  auto none = [](RegistrationValues*) {};
  // Cut to 5 bytes, the version at offset 2 would need bytes up to 6. The two-byte 'kind' is first
  // noted as a list problem and then counted as absent, but the refusal mentions only the absence.
  // Where kind and export are both wrong, the refusal stops at the kind while the list has both.
  // Quotes and control bytes in names are written as \x22 and \x01, so they cannot end the quoted
  // text early.
  const Case cases[] = {
      {"no property list", none, [](ModuleFile* f) { f->resources.clear(); },
       "Test.8bf has no property list (no \"PIPL\" resource): it is not a plug-in module",
       {"no property list (\"PIPL\" resource)"}},
      {"property list cut short", none, [](ModuleFile* f) { f->resources[0].bytes.resize(5); },
       "Test.8bf: the property list is malformed: version at offset 2 runs past the end (5 bytes)",
       {"the property list is malformed: version at offset 2 runs past the end (5 bytes)"}},
      {"neither kind nor entry point", none,
       [&](ModuleFile* f) { f->resources[0].bytes = ListOf({{"name", name}}); },
       "Test.8bf: the property list has no 'kind'",
       {"no 'kind' property", "no entry point for x86-64 code ('8664')"}},
      {"a kind it cannot read", none,
       [](ModuleFile* f) { f->resources[0].bytes = ListOf({{"kind", {'M', 'F'}}}); },
       "Test.8bf: the property list has no 'kind'",
       {"property 'kind' at offset 10: value is 2 bytes, a host expects 4", "no 'kind' property",
        "no entry point for x86-64 code ('8664')"}},
      {"a filter without an entry point", none,
       [](ModuleFile* f) { f->resources[0].bytes = ListOf({{"kind", {'M', 'F', 'B', '8'}}}); },
       "Test.8bf has no entry point for x86-64 code ('8664')", {"no entry point for x86-64 code ('8664')"}},
      {"not a filter, entry point not exported", [](RegistrationValues* v) { v->kind = "8BAM"; },
       [](ModuleFile* f) { f->exports = {"Main"}; }, "Test.8bf is not a filter module (kind '8BAM')",
       {"'kind' is '8BAM', not a filter ('8BFM')", "the entry point \"PluginMain\" is not among the exports"}},
      {"an entry point named with a quote and a control byte",
       [](RegistrationValues* v) { v->entryPoint = "Plug\"in\x01"; }, [](ModuleFile*) {},
       "Test.8bf does not export its entry point \"Plug\\x22in\\x01\"",
       {"the entry point \"Plug\\x22in\\x01\" is not among the exports"}},
  };
  ScriptingKeys keys = PellandreScriptingKeys();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrationValues v;
    c.values(&v);
    ModuleFile file = FileOf(v);
    c.file(&file);
    ModuleRegistration reg = ReadRegistration(file);
    EXPECT_EQ(RefusalReason(file, reg), c.refusal);
    // Compares the whole list, so an extra line or a changed order fails too. The terminology
    // stays in the module in these cases, yet without 'hstm' it adds no line.
    EXPECT_EQ(CheckRegistration(file, reg, &keys), c.disagreements);
  }
}

TEST(Registration, WritesCodesAsTextOrHex) {
  struct Case {
    uint32_t code;
    const char* text;
  };
  // The first character is the highest byte: "it's" is 0x69, 0x74, 0x27, 0x73. One character that
  // cannot stand between quotes turns the whole code into eight hex digits.
  const Case cases[] = {
      {FourCharCode("8BFM"), "'8BFM'"},
      {FourCharCode("#ImR"), "'#ImR'"},
      {0x00000001, "0x00000001"},
      {FourCharCode("it's"), "0x69742773"},  // a quote would end the text early
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedCodeText(c.code), c.text) << c.text;
}

}  // namespace
