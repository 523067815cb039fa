/*
 * Turns a module's registration into the text a person reads: a heading for the module, its
 * properties, its terminology, and last the agreement or the disagreements. DescribeRegistration
 * sets the order and calls DescribeValue for each property and DescribeTerminology for the parsed
 * terminology. It decodes no file bytes itself but words what ReadRegistration stored, and falls
 * back to hex where no decoded value exists. The disagreements are passed in ready-made, so they
 * should come from the same file and registration as the other arguments.
 */
#include "registration_report.h"

#include <cstdio>
#include <cstring>

#include "four_char_code.h"
#include "host/host_interface.h"

namespace {

// Bytes 1 and 171 give "01 ab": the space goes before each byte but the first, so none trails.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Room for a space, two digits and the terminating null.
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

// A machine without a name here is still reported, by its number in hex.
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

// Null for a mode without a known depth; the caller then prints the mode's own name.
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
  // The names run from the highest bit down. A first byte of 0x10 equals 0x80 shifted right by 3,
  // so it picks names[3] and gives "RGB (10 00 00 00)".
  uint8_t first = uint8_t(stored);
  std::string out;
  for (int bit = 0; bit < 8; ++bit)
    if (first & (0x80 >> bit)) out += (out.empty() ? "" : ", ") + std::string(names[bit]);
  if (out.empty()) out = "none";
  // The bytes are shown in file order, low byte first, so bits beyond the eight named ones remain
  // visible.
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
  // Shown only when it is not zero, to keep the usual entry short.
  if (c.reserved != 0) out += ", reserved " + std::to_string(c.reserved);
  return out;
}

// Pads the label to 14 characters after two spaces, so values start in one column. The text is
// appended outside the fixed buffer and may be of any length or hold line breaks.
void Line(std::string* out, const std::string& label, const std::string& text) {
  char head[64];
  std::snprintf(head, sizeof head, "  %-14s", label.c_str());
  *out += head + text + "\n";
}

std::string DescribeValue(const ModuleFile& file, const ModuleRegistration& reg,
                          const PluginProperty& p) {
  const PluginProperties& props = reg.properties;
  // The cases word the decoded fields of reg.properties. A case whose field is empty breaks out to
  // the hex dump at the end, so a value that could not be decoded is still shown byte by byte.
  switch (p.key) {
    case FourCharCode("kind"):
      if (props.kind)
        return QuotedCodeText(*props.kind) + (*props.kind == kFilterKind ? " (filter)" : " (not a filter)");
      break;
    case FourCharCode("name"):
      if (props.menuName) return "menu command " + QuotedText(*props.menuName);
      break;
    case FourCharCode("catg"):
      if (props.category) return "category " + QuotedText(*props.category);
      break;
    case FourCharCode("vers"):
      // The high half is the major number and the low half the minor: 0x0004000D reads "interface
      // 4.13".
      if (props.interfaceVersion)
        return "interface " + std::to_string(*props.interfaceVersion >> 16) + "." +
               std::to_string(*props.interfaceVersion & 0xFFFF);
      break;
    case FourCharCode("8664"):
      if (props.entryPoint)
        return "entry point " + QuotedText(*props.entryPoint) +
               (ExportsName(file, *props.entryPoint) ? " (exported)" : " (NOT exported)");
      break;
    case FourCharCode("hstm"):
      if (props.terminology) {
        const TerminologyReference& ref = *props.terminology;
        return "terminology \"AETE\" " + std::to_string(ref.terminologyId) + ", class " +
               QuotedCodeText(ref.classId) + ", event " + QuotedCodeText(ref.eventId) + ", scope " +
               QuotedText(ref.scope) + (ref.version != 0 ? ", version " + std::to_string(ref.version) : "");
      }
      break;
    case FourCharCode("mode"):
      if (props.modes) return "image modes " + Modes(*props.modes);
      break;
    case FourCharCode("enbl"):
      if (props.enableExpression) {
        std::string text = "enabled when " + QuotedText(*props.enableExpression);
        std::vector<std::string> modes;
        // The quoted expression is printed in any case; the readable list follows only for the
        // form EnabledImageModes accepts. RGBMode and RGB48Mode add ": 8-bit RGB, 16-bit RGB".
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
      // Testing the first is enough because DecodeProperty sets both together. They are printed as
      // stored, rows first, the reverse of the order in MaximumSizeText.
      if (props.maxSizeFirst)
        return "maximum size " + std::to_string(*props.maxSizeFirst) + " x " +
               std::to_string(*props.maxSizeSecond);
      break;
    case FourCharCode("fici"):
      if (!props.filterCases.empty()) {
        // Entries are compared as raw bytes, which works because FilterCaseInfo is four single
        // bytes with no padding. A wider field could bring padding bytes, and equal entries might
        // then compare as different.
        bool same = true;
        for (const FilterCaseInfo& c : props.filterCases)
          same = same && std::memcmp(&c, &props.filterCases[0], sizeof c) == 0;
        // Equal entries share one line; otherwise they are listed one below the other, counted
        // from one.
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

// Follows the nesting of the terminology, with deeper indentation at each level: suites, then
// their events, classes, comparisons and enumerations, then the parts of those. Empty lists print
// nothing.
void DescribeTerminology(std::string* out, const Terminology& t) {
  for (const TerminologySuite& s : t.suites) {
    *out += "  suite " + QuotedText(s.name) + " " + QuotedText(s.description) + ", ID " +
            QuotedCodeText(s.id) + ", level " + std::to_string(s.level) + ", version " +
            std::to_string(s.version) + "\n";
    for (const TerminologyEvent& e : s.events) {
      *out += "    event " + QuotedText(e.name) + " " + QuotedText(e.description) + ", class " +
              QuotedCodeText(e.eventClass) + ", ID " + QuotedCodeText(e.eventId) + "\n";
      *out += "      reply      " + QuotedCodeText(e.replyType) + " " + QuotedText(e.replyDescription) +
              ", flags " + Flags(e.replyFlags) + "\n";
      *out += "      direct     " + QuotedCodeText(e.directType) + " " + QuotedText(e.directDescription) +
              ", flags " + Flags(e.directFlags) + "\n";
      for (const TerminologyParameter& p : e.parameters) {
        char name[64];
        // Pads short names to 22 characters so that the keys line up. A longer name pushes the
        // rest of its line to the right, and the buffer keeps at most 63 characters of it.
        std::snprintf(name, sizeof name, "%-22s", QuotedText(p.name).c_str());
        *out += "      parameter  " + std::string(name) + " key " + QuotedCodeText(p.key) + ", type " +
                QuotedCodeText(p.type) + ", flags " + Flags(p.flags) +
                ((p.flags & kParameterEnumerated) ? " (enumerated)" : "") + ", " +
                QuotedText(p.description) + "\n";
      }
    }
    for (const TerminologyClass& c : s.classes) {
      *out += "    class " + QuotedText(c.name) + ", ID " + QuotedCodeText(c.id) + ", " +
              QuotedText(c.description) + "\n";
      for (const TerminologyParameter& p : c.properties)
        *out += "      property   " + QuotedText(p.name) + " ID " + QuotedCodeText(p.key) + ", type " +
                QuotedCodeText(p.type) + ", flags " + Flags(p.flags) + ", " + QuotedText(p.description) +
                "\n";
      for (const TerminologyElement& el : c.elements) {
        *out += "      element    " + QuotedCodeText(el.type) + ", key forms";
        for (uint32_t f : el.keyForms) *out += " " + QuotedCodeText(f);
        *out += "\n";
      }
    }
    for (const TerminologyComparison& c : s.comparisons)
      *out += "    comparison " + QuotedText(c.name) + ", ID " + QuotedCodeText(c.id) + ", " +
              QuotedText(c.description) + "\n";
    for (const TerminologyEnumeration& n : s.enumerations) {
      *out += "    enumeration " + QuotedCodeText(n.id) + "\n";
      for (const TerminologyEnumerator& e : n.enumerators) {
        char name[64];
        // The same padding as for parameter names, so the IDs form a column.
        std::snprintf(name, sizeof name, "%-22s", QuotedText(e.name).c_str());
        *out += "      enumerator " + std::string(name) + " " + QuotedCodeText(e.id) + ", " +
                QuotedText(e.description) + "\n";
      }
    }
  }
}

}  // namespace

std::string DescribeRegistration(const ModuleFile& file, const ModuleRegistration& reg,
                                 const std::vector<std::string>& disagreements) {
  std::string out = file.path + ": " + Machine(file.machine) + " module";
  if (!file.exportName.empty()) out += " " + QuotedText(file.exportName);
  out += ", exports";
  if (file.exports.empty()) out += " nothing";
  for (const std::string& e : file.exports) out += " " + e;
  out += "\n";

  // A missing resource gets no heading here; the disagreements at the end speak of it where it
  // matters.
  if (reg.propertyListResource != nullptr) {
    const ModuleResource& res = *reg.propertyListResource;
    out += "property list \"PIPL\" " + std::to_string(res.id) + ", " +
           std::to_string(res.bytes.size()) + " bytes, language " + std::to_string(res.language);
    if (reg.propertiesParsed) {
      out += ", " + std::to_string(reg.properties.properties.size()) + " properties\n";
      for (const PluginProperty& p : reg.properties.properties) {
        // The vendor is named only when it is not the usual '8BIM'.
        std::string label = p.vendor == kVendor8BIM ? QuotedCodeText(p.key)
                                                    : QuotedCodeText(p.vendor) + " " + QuotedCodeText(p.key);
        Line(&out, label, DescribeValue(file, reg, p));
      }
    } else {
      // The heading line still has to be ended; the parse error itself comes with the
      // disagreements.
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
      // As above: a terminology that could not be parsed shows its size and language only.
      out += "\n";
    }
  }

  // An empty list is taken as agreement, so a caller has to run CheckRegistration first and pass
  // on what it found.
  if (disagreements.empty()) {
    out += "agreement: the entry point is exported";
    // Added only for a parsed terminology, so a module without scripting is not said to match one.
    if (reg.terminologyParsed) out += "; the terminology matches 'hstm' and the descriptor keys";
    out += "\n";
  } else {
    for (const std::string& d : disagreements) out += "disagreement: " + d + "\n";
  }
  return out;
}
