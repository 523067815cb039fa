/*
 * Walks the bytes of a property list into records, decodes the ones a filter host uses, and
 * answers questions about image modes and sizes from the result. ParsePluginProperties works in
 * two passes: the first splits the list and fails as a whole on a broken structure, the second
 * hands the '8BIM' records to DecodeProperty, where a bad value only adds a line to problems and
 * leaves its field empty. The functions after it read those optional fields, so an empty one has
 * to have a meaning there: no enable expression enables no mode, while no maximum size admits any
 * document.
 */
#include "plugin_properties.h"

#include <algorithm>

#include "byte_reader.h"
#include "four_char_code.h"
#include "host/host_interface.h"

namespace {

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

// Numbers of fixed size are checked by ExpectLength and return at once. Texts and 'hstm' break out
// of the switch instead, so that a reader error reaches the shared test at the end and is reported
// once.
void DecodeProperty(PluginProperties* list, const PluginProperty& p) {
  ByteReader r = ReaderOf(p.value.data(), p.value.size());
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
      // Both halves are set together or not at all; the size functions and the report count on
      // that.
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
      // One test after five reads, so a reference cut short is not stored in part.
      if (r.error.empty()) list->terminology = ref;
      break;
    }
    case FourCharCode("fici"):
      if (p.value.size() % 4 != 0) {
        Problem(list, p, "value is " + std::to_string(p.value.size()) +
                             " bytes, not whole 4-byte filter cases");
        return;
      }
      // Four bytes make one entry, so a 28-byte value gives seven; an empty value gives none and
      // is no problem.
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

bool ParsePluginProperties(const uint8_t* bytes, size_t size, PluginProperties* list,
                           std::string* error) {
  *list = PluginProperties();
  ByteReader r = ReaderOf(bytes, size);
  list->leadingWord = ReadInt16(&r, "leading word");
  list->version = ReadInt32(&r, "version");
  int32_t count = ReadInt32(&r, "number of properties");
  // Without this a negative count would skip the loop and pass for an empty list.
  if (r.error.empty() && count < 0) r.error = "negative number of properties (" + std::to_string(count) + ")";
  for (int32_t i = 0; r.error.empty() && i < count; ++i) {
    PluginProperty p;
    // Taken before the vendor is read, so problem messages point at the start of the record.
    p.offset = r.at;
    p.vendor = Read32(&r, "property vendor");
    p.key = Read32(&r, "property key");
    p.id = ReadInt32(&r, "property ID");
    uint32_t length = Read32(&r, "property length");
    // Counted from one in the message. The length comes from the file, so it has to pass here
    // before the value is copied.
    if (!Take(&r, length, ("value of property " + std::to_string(i + 1)).c_str())) break;
    p.value.assign(r.data + r.at, r.data + r.at + length);
    // Hosts step over a value rounded up to 4 bytes; the last one may end
    // without its padding.
    size_t padded = (size_t(length) + 3) & ~size_t(3);
    r.at = padded <= r.size - r.at ? r.at + padded : r.size;
    list->properties.push_back(p);
  }
  // On failure the list keeps the records read so far, but none of them has been decoded.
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
    // Marked before decoding: when the first of a key is unreadable, a later good one still does
    // not replace it.
    seen.push_back(p.key);
    DecodeProperty(list, p);
  }
  return true;
}

bool EnabledImageModes(const std::string& expression, std::vector<std::string>* modes) {
  modes->clear();
  std::string compact;
  // Blanks are dropped first, so "in (PSHOP_ImageMode, RGBMode)" and the same text without spaces
  // compare alike. Letter case still counts.
  for (char c : expression)
    if (c != ' ' && c != '\t') compact += c;
  const std::string head = "in(PSHOP_ImageMode,";
  if (compact.compare(0, head.size(), head) != 0 || compact.size() <= head.size() ||
      compact.back() != ')')
    return false;
  // What lies between the head and the closing bracket, such as "RGBMode,RGB48Mode".
  std::string list = compact.substr(head.size(), compact.size() - head.size() - 1);
  size_t start = 0;
  // The test includes the end of the text, so that an empty list or a trailing comma yields an
  // empty mode and is refused. After a proper last mode, start is one past the end and the loop
  // stops.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string mode = list.substr(start, comma - start);
    if (mode.empty()) {
      modes->clear();  // a refused expression names no modes, not the ones before the fault
      return false;
    }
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
  // Rows are stored first: with 2000 and 3000 stored, a document 3000 wide and 2000 high fits, one
  // 2000 wide and 3000 high does not.
  return height <= *properties.maxSizeFirst && width <= *properties.maxSizeSecond;
}

std::string MaximumSizeText(const PluginProperties& properties) {
  if (!properties.maxSizeFirst || !properties.maxSizeSecond) return "any size";
  return std::to_string(*properties.maxSizeSecond) + " x " + std::to_string(*properties.maxSizeFirst) +
         " pixels";
}
