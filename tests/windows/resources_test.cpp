// The module's resources read back through the resource API, as a host and
// Windows read them, against bytes and texts built here from their values.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module_under_test.h"
#include "pellandre_scripting_keys.h"
#include "registration_bytes.h"
#include "registration_checks.h"

namespace {

// Checks the resources of the built module in three ways: raw bytes against expected bytes,
// Windows' own version and activation-context functions, and the host's module reader. The fixture
// opens the file as data and Resource copies one entry out; Difference, Slice and HexOf then
// compare the bytes and describe a mismatch without reading past either end. The version block is
// also parsed by hand, and three nested callbacks list the whole resource directory, which shows
// entries that a lookup by name would miss. The last test leaves the fixture aside and loads
// several modules to check which are accepted.
const WORD kUSEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033

struct ResourceFixture : ::testing::Test {
  HMODULE module = nullptr;

  void SetUp() override {
    // Opened as a data file, the module runs no code, and the handle serves the resource functions
    // only; GetProcAddress would not work on it.
    module = LoadLibraryExA(ModulePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module != nullptr) FreeLibrary(module);
  }

  // The resource in U.S. English; empty when it is not there.
  Bytes Resource(LPCSTR type, LPCSTR name) {
    HRSRC found = FindResourceExA(module, type, name, kUSEnglish);
    if (found == nullptr) return Bytes();
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    // The bytes are copied out of the mapping, so the result stays usable after FreeLibrary. A
    // failed lookup and a failed load both give an empty result, which callers check first.
    return data != nullptr ? Bytes(data, data + SizeofResource(module, found)) : Bytes();
  }
};

// Stops at the end of b, so a range running past it gives fewer pairs and one starting past it
// gives an empty string. The buffer of four holds two digits, a space and the terminator.
std::string HexOf(const Bytes& b, size_t from, size_t count) {
  std::string out;
  for (size_t i = from; i < from + count && i < b.size(); ++i) {
    char h[4];
    std::snprintf(h, sizeof h, "%02X ", b[i]);
    out += h;
  }
  return out;
}

// Where two byte strings first part, for a message that shows the field.
std::string Difference(const Bytes& got, const Bytes& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  // When one string is only the beginning of the other, the loop stops at the shorter length and
  // that offset is reported as the difference.
  if (i == got.size() && i == want.size()) return "";
  // Starts the dump up to eight bytes early for context: a difference at offset 20 shows bytes 12
  // to 35, one at offset 5 starts from 0.
  size_t from = i < 8 ? 0 : i - 8;
  return "differ at offset " + std::to_string(i) + " (of " + std::to_string(got.size()) +
         " bytes, expected " + std::to_string(want.size()) + ")\n  got  from " +
         std::to_string(from) + ": " + HexOf(got, from, 24) + "\n  want from " +
         std::to_string(from) + ": " + HexOf(want, from, 24);
}

// A bare braced list has no type that the comparison macros could deduce, so expected bytes are
// wrapped in this call.
Bytes Literal(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

// Clips the range to the string: 10 bytes from offset 16 of a 20-byte string give 4. A resource
// that is too short therefore fails a comparison instead of being read past its end.
Bytes Slice(const Bytes& b, size_t from, size_t count) {
  if (from > b.size()) return Bytes();
  return Bytes(b.begin() + from, b.begin() + std::min(b.size(), from + count));
}

// The whole resource is compared with the output of PropertyListBytes, then each property with
// bytes spelled out here, so a mistake in that builder cannot confirm itself.
TEST_F(ResourceFixture, PropertyListHasTheExpectedBytes) {
  Bytes pipl = Resource("PIPL", MAKEINTRESOURCEA(16000));
  ASSERT_FALSE(pipl.empty()) << "no \"PIPL\" 16000 in language 1033";
  EXPECT_EQ(pipl.size(), 370u);
  std::string difference = Difference(pipl, PropertyListBytes(RegistrationValues()));
  EXPECT_EQ(difference, "");
  // The last four bytes are a little-endian 11, the number of properties in the expected table
  // below; the first of them starts right after, at offset 10.
  EXPECT_EQ(Slice(pipl, 0, 10), Literal({0x01, 0x00, 0, 0, 0, 0, 0x0B, 0, 0, 0}));

  // Each property by its stored bytes, in order, as the edge cases spell them.
  struct Expected {
    const char* key;  // as stored: reversed
    Bytes value;
  };
  // The length byte 12 counts "Pellandre..." without the padding; 1 + 12 + 3 zeros make 16, a
  // multiple of four.
  Bytes name = Literal({0x0C});
  PutChars(&name, "Pellandre...");
  name.insert(name.end(), {0, 0, 0});
  Bytes enbl;
  PutChars(&enbl, "in (PSHOP_ImageMode, RGBMode, RGB48Mode, RGB96Mode)");
  // 51 characters and 5 zeros make 56. The terminator alone would already reach 52, a multiple of
  // four, so the zeros are more than the least padding.
  enbl.insert(enbl.end(), 5, 0);
  // The last two bytes are 0x3E80 in little-endian, or 16000, the ID under which the terminology
  // resource is read in the next test. With 17 characters and 5 zeros the value comes to 14 + 17 +
  // 5 = 36 bytes.
  Bytes hstm = Literal({0, 0, 0, 0, '2', 'g', 'o', 'l', '2', 'g', 'o', 'l', 0x80, 0x3E});
  PutChars(&hstm, "Quorvex Pellandre");
  hstm.insert(hstm.end(), 5, 0);
  Bytes catg = Literal({0x07});
  PutChars(&catg, "Quorvex");
  catg.insert(catg.end(), 4, 0);
  Bytes entry;
  PutChars(&entry, "PluginMain");
  entry.insert(entry.end(), 2, 0);
  Bytes fici;
  for (int i = 0; i < 7; ++i) fici.insert(fici.end(), {1, 1, 0, 0});
  const Expected expected[] = {
      {"dnik", Literal({0x4D, 0x46, 0x42, 0x38})},
      {"eman", name},
      {"gtac", catg},
      {"srev", Literal({0x00, 0x00, 0x04, 0x00})},
      {"4668", entry},
      {"mtsh", hstm},
      {"edom", Literal({0x10, 0, 0, 0})},
      {"lbne", enbl},
      {"yllf", Literal({0x80, 0, 0, 0})},
      {"23sm", Literal({0x80, 0x84, 0x1E, 0x00, 0x80, 0x84, 0x1E, 0x00})},
      {"icif", fici},
  };
  // Walks the list by its own stored lengths. The 10 header bytes, 11 property headers of 16 and
  // 184 bytes of values add up to the 370 checked above.
  size_t at = 10;
  for (const Expected& e : expected) {
    SCOPED_TRACE(std::string("property stored as \"") + e.key + "\" at offset " + std::to_string(at));
    // The 16 header bytes are indexed directly below, so they must exist. This also stops the walk
    // if a wrong length in the previous property has carried the offset past the end.
    ASSERT_LE(at + 16, pipl.size());
    EXPECT_EQ(Slice(pipl, at, 4), Literal({0x4D, 0x49, 0x42, 0x38}));  // "MIB8"
    EXPECT_EQ(std::string(pipl.begin() + at + 4, pipl.begin() + at + 8), e.key);
    EXPECT_EQ(Slice(pipl, at + 8, 4), Literal({0, 0, 0, 0}));  // property ID
    uint32_t length = pipl[at + 12] | pipl[at + 13] << 8 | pipl[at + 14] << 16 | pipl[at + 15] << 24;
    EXPECT_EQ(length, e.value.size());
    EXPECT_EQ(length % 4, 0u);
    EXPECT_EQ(Slice(pipl, at + 16, length), e.value);
    at += 16 + length;
  }
  EXPECT_EQ(at, pipl.size()) << "bytes after the last property";
}

TEST_F(ResourceFixture, TerminologyHasTheExpectedBytes) {
  Bytes aete = Resource("AETE", MAKEINTRESOURCEA(16000));
  ASSERT_FALSE(aete.empty()) << "no \"AETE\" 16000 in language 1033";
  EXPECT_EQ(aete.size(), 347u);
  std::string difference = Difference(aete, TerminologyBytes(RegistrationValues()));
  EXPECT_EQ(difference, "");

  // No alignment gaps: fields right after the Pascal strings, at odd offsets too.
  struct Stretch {
    const char* what;
    size_t offset;
    Bytes bytes;
  };
  Bytes suite = Literal({0x01, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0x01, 0x00, 0x07});
  PutChars(&suite, "Quorvex");
  Put8(&suite, 0x09);
  PutChars(&suite, "Pellandre");
  suite.insert(suite.end(), {'2', 'g', 'o', 'l', 0x01, 0x00, 0x01, 0x00, 0x01, 0x00});
  // Length byte and ten characters put the next key at 82 + 11 = 93, an odd offset, which padding
  // would have moved. The closing 0x12 is the length, 18, of the description that follows.
  Bytes conversion = Literal({0x0A});
  PutChars(&conversion, "Conversion");
  conversion.insert(conversion.end(), {'L', 'n', 'i', 'c', 'T', 'g', 'o', 'l', 0x12});
  PutChars(&conversion, "log2lin or lin2log");
  conversion.insert(conversion.end(), {0x00, 0x20});
  // One length byte and 16 characters make the 17 bytes subtracted from 347 below, so this stretch
  // starts at 330 and must reach exactly to the end.
  Bytes tail = Literal({0x10});
  PutChars(&tail, "Linear to Cineon");
  const Stretch stretches[] = {
      {"header and suite", 0, suite},
      {"reply and direct parameter, from offset 66", 66,
       Literal({'l', 'l', 'u', 'n', 0x00, 0x00, 0x00, 'R', 'm', 'I', '#', 0x00, 0x00, 0xB0, 0x04,
                0x00})},
      {"first parameter", 82, conversion},
      {"classes, comparisons, enumerations, enumeration 'logT'", 277,
       Literal({0, 0, 0, 0, 0x01, 0x00, 'T', 'g', 'o', 'l', 0x02, 0x00})},
      {"last enumerator's description, ending the resource", 347 - 17, tail},
  };
  for (const Stretch& s : stretches) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(Slice(aete, s.offset, s.bytes.size()), s.bytes)
        << "got " << HexOf(aete, s.offset, s.bytes.size());
  }
}

// A version-block node: length, value length, type, key, value, children.
struct VersionNode {
  std::wstring key;
  std::vector<VersionNode> children;
};

// Rounds up to a multiple of four: 13 becomes 16, and 16 stays. It works on offsets within the
// whole block, so the root node has to begin at an aligned offset.
size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

// Reads one node at begin and calls itself for the children, which fill the rest of the node's
// length. Values are skipped, as only the tree of keys is wanted. On success length receives the
// stored size, without the padding that may follow; on failure node may be partly filled.
bool ParseVersionNode(const Bytes& b, size_t begin, VersionNode* node, size_t* length) {
  if (begin + 6 > b.size()) return false;
  size_t total = b[begin] | b[begin + 1] << 8;
  size_t valueLength = b[begin + 2] | b[begin + 3] << 8;
  size_t type = b[begin + 4] | b[begin + 5] << 8;
  size_t end = begin + total;
  // A size below the six header bytes is refused because the caller's loop advances by it: a size
  // of zero would keep that loop at the same offset forever.
  if (total < 6 || end > b.size()) return false;
  size_t at = begin + 6;
  while (at + 1 < end && (b[at] | b[at + 1]) != 0) {
    node->key += wchar_t(b[at] | b[at + 1] << 8);
    at += 2;
  }
  // Skips the key's terminator and then the padding. For "VS_VERSION_INFO", 6 + 30 + 2 = 38 is
  // rounded up to 40, where the value begins; its 52 bytes put the first child at 92.
  at = Align4(at + 2);
  // The value length counts 16-bit characters when the type is 1 (text) and bytes otherwise.
  at = Align4(at + (type == 1 ? 2 * valueLength : valueLength));
  while (at < end) {
    VersionNode child;
    size_t childLength = 0;
    if (!ParseVersionNode(b, at, &child, &childLength)) return false;
    node->children.push_back(child);
    at = Align4(at + childLength);
  }
  *length = total;
  return true;
}

// Converts each character on its own, which is enough for the ASCII keys compared here.
std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// Queries the block through the version API first, then parses the raw resource, because the API
// answers only for paths it is asked about and would not reveal an additional table or string.
TEST_F(ResourceFixture, VersionBlockAsWindowsReadsIt) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(ModulePath.c_str(), &ignored);
  ASSERT_GT(size, 0u) << GetLastError();
  // VerQueryValueA returns pointers into this buffer, so it has to outlive all the queries below.
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(ModulePath.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize));
  ASSERT_EQ(fixedSize, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The high word is the major and the low word the minor number, so 0x00010000 is 1.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x18u);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, DWORD(VOS__WINDOWS32));
  EXPECT_EQ(fixed->dwFileOS, 4u);
  EXPECT_EQ(fixed->dwFileType, DWORD(VFT_DLL));
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  EXPECT_EQ(fixed->dwFileDateMS, 0u);
  EXPECT_EQ(fixed->dwFileDateLS, 0u);

  WORD* translation = nullptr;
  UINT translationSize = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &translationSize));
  ASSERT_EQ(translationSize, 4u) << "one language and code page pair";
  // Language 0x0409 and code page 0x04B0 (1200, Unicode), written together as hex digits, form the
  // table name "040904b0" used in the string paths below.
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04B0);

  struct Text {
    const char* key;
    const char* value;
  };
  const Text texts[] = {
      {"FileDescription", "Pellandre"}, {"FileVersion", "1.0"},
      {"InternalName", "Pellandre"},    {"ProductName", "Pellandre"},
      {"ProductVersion", "1, 0, 0, 0"},
  };
  for (const Text& t : texts) {
    SCOPED_TRACE(t.key);
    char* value = nullptr;
    UINT length = 0;
    std::string path = std::string("\\StringFileInfo\\040904b0\\") + t.key;
    ASSERT_TRUE(VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_STREQ(value, t.value);
  }

  // Exactly that table and those strings: nothing Windows would show besides.
  Bytes raw = Resource(MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1));
  ASSERT_FALSE(raw.empty()) << "no version resource 1 in language 1033";
  VersionNode root;
  size_t length = 0;
  ASSERT_TRUE(ParseVersionNode(raw, 0, &root, &length));
  EXPECT_EQ(Narrow(root.key), "VS_VERSION_INFO");
  std::vector<std::string> tables, keys, vars;
  for (const VersionNode& child : root.children) {
    if (child.key == L"StringFileInfo") {
      for (const VersionNode& table : child.children) {
        tables.push_back(Narrow(table.key));
        for (const VersionNode& s : table.children) keys.push_back(Narrow(s.key));
      }
    } else if (child.key == L"VarFileInfo") {
      for (const VersionNode& v : child.children) vars.push_back(Narrow(v.key));
    } else {
      // A third kind of block fails the test by name, without hiding what the other blocks
      // contain.
      ADD_FAILURE() << "unexpected block " << Narrow(child.key);
    }
  }
  EXPECT_EQ(tables, std::vector<std::string>{"040904b0"});
  EXPECT_EQ(keys, (std::vector<std::string>{"FileDescription", "FileVersion", "InternalName",
                                            "ProductName", "ProductVersion"}));
  EXPECT_EQ(vars, std::vector<std::string>{"Translation"});
}

TEST_F(ResourceFixture, ManifestAsksForNothingButToRunAsInvoker) {
  Bytes bytes = Resource(MAKEINTRESOURCEA(24), MAKEINTRESOURCEA(2));
  ASSERT_FALSE(bytes.empty()) << "no manifest resource 2 in language 1033";
  std::string text(bytes.begin(), bytes.end());

  EXPECT_EQ(text.compare(0, 5, "<?xml"), 0) << "a byte-order mark or other text before the declaration";
  for (size_t i = 0; i < text.size(); ++i) {
    ASSERT_LT(static_cast<unsigned char>(text[i]), 0x80) << "offset " << i << " is not plain text";
    // Together the two checks below demand that carriage return and line feed occur only as a
    // pair, including at the first and last byte.
    bool lineFeed = text[i] == '\n', carriageReturn = text[i] == '\r';
    ASSERT_FALSE(lineFeed && (i == 0 || text[i - 1] != '\r')) << "bare line feed at " << i;
    ASSERT_FALSE(carriageReturn && (i + 1 == text.size() || text[i + 1] != '\n')) << "bare CR at " << i;
  }
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "the last line ends unterminated";

  const char* const inOrder[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n",
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">",
      "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">",
      "<security>",
      "<requestedPrivileges>",
      "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
      "</requestedPrivileges>",
      "</security>",
      "</trustInfo>",
      "</assembly>",
  };
  // Each search starts where the previous match ended, which is what proves the order. A part that
  // is missing leaves the position as it was, so the parts after it are still looked for.
  size_t at = 0;
  for (const char* part : inOrder) {
    size_t found = text.find(part, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << text;
    if (found != std::string::npos) at = found + std::strlen(part);
  }
  EXPECT_EQ(text.find_first_not_of("\r\n ", at), std::string::npos) << "after </assembly>: "
                                                                   << text.substr(at);
  for (const char* absent : {"assemblyIdentity", "dependency", "Common-Controls"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;

  // Windows itself takes it as the module's own manifest.
  ACTCTXA context = {};
  context.cbSize = sizeof context;
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = ModulePath.c_str();
  // ID 2 is the one Windows uses for the manifest of a library; the flag above makes it read this
  // field.
  context.lpResourceName = MAKEINTRESOURCEA(2);
  HANDLE handle = CreateActCtxA(&context);
  // CreateActCtxA reports failure with INVALID_HANDLE_VALUE, not with null.
  EXPECT_NE(handle, INVALID_HANDLE_VALUE) << "CreateActCtx: error " << GetLastError();
  if (handle != INVALID_HANDLE_VALUE) ReleaseActCtx(handle);
}

struct ResourceEntry {
  std::string type, name;
  WORD language;
};

// A resource name is either a string or a small number carried in the pointer itself, and the
// number must not be dereferenced. The ID 16000 becomes "#16000", the form used in the wanted
// table below.
std::string ResourceName(LPCSTR name) {
  return IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name))
                              : std::string(name);
}

// Innermost of three nested callbacks: AddType lists the names of a type, AddName the languages of
// a name, and this one appends an entry. The vector's address travels through all of them as the
// LONG_PTR, and returning TRUE keeps each enumeration going.
BOOL CALLBACK AddLanguage(HMODULE, LPCSTR type, LPCSTR name, WORD language, LONG_PTR list) {
  reinterpret_cast<std::vector<ResourceEntry>*>(list)->push_back(
      ResourceEntry{ResourceName(type), ResourceName(name), language});
  return TRUE;
}
BOOL CALLBACK AddName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR list) {
  EnumResourceLanguagesA(module, type, name, AddLanguage, list);
  return TRUE;
}
BOOL CALLBACK AddType(HMODULE module, LPSTR type, LONG_PTR list) {
  EnumResourceNamesA(module, type, AddName, list);
  return TRUE;
}

TEST_F(ResourceFixture, EveryResourceIsInUSEnglish) {
  std::vector<ResourceEntry> entries;
  EnumResourceTypesA(module, AddType, reinterpret_cast<LONG_PTR>(&entries));
  for (const ResourceEntry& e : entries)
    EXPECT_EQ(e.language, 1033) << e.type << " " << e.name;
  // Needed besides the language loop, which would pass on an empty list if the enumeration found
  // nothing.
  const char* const wanted[][2] = {{"PIPL", "#16000"}, {"AETE", "#16000"}, {"#16", "#1"}, {"#24", "#2"}};
  for (const auto& w : wanted) {
    bool present = false;
    for (const ResourceEntry& e : entries) present = present || (e.type == w[0] && e.name == w[1]);
    EXPECT_TRUE(present) << "no resource " << w[0] << " " << w[1];
  }
}

// The host's own reading of the module file, through the same resource API.
TEST_F(ResourceFixture, HostReadsTheModuleAsBuilt) {
  ModuleFile file;
  std::string error;
  ASSERT_TRUE(ReadModuleFile(ModulePath, &file, &error)) << error;
  EXPECT_EQ(file.machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(file.exportName, "Pellandre.8bf");
  EXPECT_EQ(file.exports, std::vector<std::string>{"PluginMain"});
  for (const char* type : {"PIPL", "AETE"}) {
    SCOPED_TRACE(type);
    const ModuleResource* found = FindModuleResource(file, type, 16000);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->language, 1033);
    // Compares the host reader's copy with the bytes Windows returns for the same resource.
    EXPECT_EQ(found->bytes, Resource(type, MAKEINTRESOURCEA(16000)));
  }
  ModuleRegistration reg = ReadRegistration(file);
  ScriptingKeys keys = PellandreScriptingKeys();
  std::vector<std::string> disagreements = CheckRegistration(file, reg, &keys);
  // Joined into one text so that a single failure shows every disagreement.
  std::string all;
  for (const std::string& d : disagreements) all += "\n  " + d;
  EXPECT_TRUE(disagreements.empty()) << all;
}

// Each row sets either entry or refusal, and that decides which half of the loop body applies. The
// second row expects a name other than "PluginMain", so a loader with a fixed entry name would
// fail it.
TEST(ModuleLoading, RunsOnlyFiltersWhoseEntryPointResolves) {
  struct Case {
    const char* path;
    const char* entry;    // the name resolved, when it loads
    const char* refusal;  // part of the reason, when it does not
  };
  const Case cases[] = {
      {"Pellandre.8bf", "PluginMain", nullptr},
      {"fixtures\\renamed_entry.8bf", "FilterEntry", nullptr},
      {"fixtures\\unresolved_entry.8bf", nullptr, "does not export its entry point \"PluginMain\""},
      {"fixtures\\not_a_filter.8bf", nullptr, "is not a filter module (kind 'MFB8')"},
      {"filterhost.exe", nullptr, "has no property list (no \"PIPL\" resource)"},
      {"no_such_module.8bf", nullptr, "no_such_module.8bf does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LoadedModule module;
    std::string error = LoadPluginModule(c.path, &module);
    if (c.refusal != nullptr) {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
      // A refusal must leave neither a library nor an entry behind, which is why this branch goes
      // on without unloading.
      EXPECT_EQ(module.library, nullptr);
      EXPECT_EQ(module.entry, nullptr);
      continue;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(module.entryName, c.entry);
    FARPROC resolved = GetProcAddress(static_cast<HMODULE>(module.library), c.entry);
    EXPECT_NE(resolved, nullptr);
    // The entry is looked up again independently; both pointers are cast to void* because their
    // function types differ.
    EXPECT_EQ(reinterpret_cast<void*>(module.entry), reinterpret_cast<void*>(resolved));
    UnloadPluginModule(&module);
  }
}

}  // namespace
