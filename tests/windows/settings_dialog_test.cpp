// The settings dialog of the built module: its template as it lands in the
// module, and the dialog itself, shown by Start and driven by keyboard and
// mouse input as a user drives it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "entry/instance_state.h"
#include "module_under_test.h"

namespace {

// ---- The template's bytes -------------------------------------------------

struct NameOrOrdinal {
  // A field whose first word is 0 leaves all three members at these defaults, so an absent menu,
  // class or title reads as ordinal false with an empty text.
  bool ordinal = false;
  uint16_t value = 0;
  std::string text;  // ASCII texts only
};

// The members stand in the order ParseTemplate reads them from the resource. The struct is filled
// one value at a time and never laid over the bytes, because class and title vary in length.
struct TemplateControl {
  uint32_t helpId, exStyle, style;
  int16_t x, y, cx, cy;
  uint32_t id;
  NameOrOrdinal windowClass, title;
  // Bytes of creation data after the control. The parser steps over them and keeps just the count.
  uint16_t extraCount;
};

// Holds copies only, strings included, so a parsed template stays usable after the module it was
// read from is unloaded.
struct DialogTemplate {
  uint16_t version, signature;
  uint32_t helpId, exStyle, style;
  uint16_t count;
  int16_t x, y, cx, cy;
  NameOrOrdinal menu, windowClass, title;
  uint16_t pointSize, weight;
  uint8_t italic, charset;
  std::string typeface;
  std::vector<TemplateControl> controls;
  size_t end;  // offset just past the last control
};

// A cursor over bytes it does not own. Overrun is sticky: once a read fails the flag stays set, so
// ParseTemplate can read a whole run of fields without checking each one and look at the flag
// afterwards.
struct Reader {
  const uint8_t* base;
  size_t size;
  size_t at;
  bool overrun = false;

  template <typename T>
  T Get() {
    // The zero value is what a failed read returns. Text takes it for a terminator and Field for
    // an absent entry, so both stop by themselves at the end of the data.
    T value{};
    // The test comes before the copy and leaves the position where it was. With size 10 and at 8,
    // a 16-bit read succeeds and a 32-bit one sets overrun.
    if (at + sizeof(T) > size) {
      overrun = true;
      return value;
    }
    // Copying bytes makes no demand on the alignment of the source, which a cast to a wider
    // pointer would.
    std::memcpy(&value, base + at, sizeof(T));
    at += sizeof(T);
    return value;
  }
  // Reads 16-bit units up to the terminating 0 and consumes that too, leaving the position on the
  // next field. A unit outside ASCII becomes '?', so it cannot pass for one of the plain letters
  // the test expects.
  std::string Text() {
    std::string text;
    for (uint16_t c; (c = Get<uint16_t>()) != 0 && !overrun;)
      text += c < 0x80 ? static_cast<char>(c) : '?';
    return text;
  }
  // Reads an entry that takes one of three forms, told apart by its first word: 0 alone for
  // nothing, 0xFFFF followed by an ordinal, or else the first character of a string. The words
  // FFFF 0080 give ordinal 0x80.
  NameOrOrdinal Field() {
    NameOrOrdinal field;
    uint16_t first = Get<uint16_t>();
    if (first == 0xFFFF) {
      field.ordinal = true;
      field.value = Get<uint16_t>();
    } else if (first != 0) {
      // The word just read was already the string's first character, so step back over it and let
      // Text read it again. Without this "OK" would come out as "K".
      at -= 2;
      field.text = Text();
    }
    return field;
  }
  // Rounds the offset up to a multiple of 4: 29 becomes 32, and 32 stays. It counts from the start
  // of the template, not from an address, which is how the extended dialog format places its
  // controls.
  void AlignToDword() { at = (at + 3) & ~size_t(3); }
};

// Reads the header, then the controls, strictly in stored order, since each variable-length entry
// decides where the next one starts. A reordered or skipped read would shift everything after it.
DialogTemplate ParseTemplate(const void* data, size_t size) {
  Reader r{static_cast<const uint8_t*>(data), size, 0};
  DialogTemplate t{};
  t.version = r.Get<uint16_t>();
  t.signature = r.Get<uint16_t>();
  t.helpId = r.Get<uint32_t>();
  t.exStyle = r.Get<uint32_t>();
  t.style = r.Get<uint32_t>();
  t.count = r.Get<uint16_t>();
  t.x = r.Get<int16_t>();
  t.y = r.Get<int16_t>();
  t.cx = r.Get<int16_t>();
  t.cy = r.Get<int16_t>();
  t.menu = r.Field();
  t.windowClass = r.Field();
  t.title = r.Field();
  // An extended template carries these font entries only if its style has DS_SETFONT (0x40). They
  // are read unconditionally here, which fits the expected style 0x80C808C8, where that bit is
  // set.
  t.pointSize = r.Get<uint16_t>();
  t.weight = r.Get<uint16_t>();
  t.italic = r.Get<uint8_t>();
  t.charset = r.Get<uint8_t>();
  t.typeface = r.Text();
  // Stopping at an overrun keeps a wrong count from adding thousands of zeroed controls. The
  // control that ran out is still appended, so the size of the list alone does not prove that the
  // parse was complete; the end offset does.
  for (int i = 0; i < t.count && !r.overrun; ++i) {
    r.AlignToDword();
    TemplateControl c{};
    c.helpId = r.Get<uint32_t>();
    c.exStyle = r.Get<uint32_t>();
    c.style = r.Get<uint32_t>();
    c.x = r.Get<int16_t>();
    c.y = r.Get<int16_t>();
    c.cx = r.Get<int16_t>();
    c.cy = r.Get<int16_t>();
    c.id = r.Get<uint32_t>();
    c.windowClass = r.Field();
    c.title = r.Field();
    c.extraCount = r.Get<uint16_t>();
    // This may move past the data without setting overrun. A following control then fails on its
    // first read, and after the last control the end offset itself exceeds the size.
    r.at += c.extraCount;
    t.controls.push_back(c);
  }
  // One more than the size can never satisfy the test's check that the end lies within the
  // resource, so a truncated template fails there even if its controls look right.
  t.end = r.overrun ? size + 1 : r.at;
  return t;
}

TEST(SettingsTemplate, BytesInTheModule) {
  // Loading as a data file maps the module for its resources without running its entry point, so
  // this test needs no host session.
  HMODULE module = LoadLibraryExA(ModulePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr) << GetLastError();
  // The language is part of the lookup: English is 9 and the US sublanguage 1, which combine to 1
  // * 1024 + 9 = 1033.
  HRSRC found = FindResourceExA(module, MAKEINTRESOURCEA(5), "OUTDIALOG",
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  ASSERT_NE(found, nullptr) << "no dialog OUTDIALOG in language 1033";
  DWORD size = SizeofResource(module, found);
  // The pointer leads into the mapped module, so it must not be used after the FreeLibrary at the
  // end.
  const void* data = LockResource(LoadResource(module, found));
  ASSERT_NE(data, nullptr);
  DialogTemplate t = ParseTemplate(data, size);

  EXPECT_EQ(t.version, 1);
  EXPECT_EQ(t.signature, 0xFFFF);
  EXPECT_EQ(t.helpId, 0u);
  EXPECT_EQ(t.exStyle, 0u);
  EXPECT_EQ(t.style, 0x80C808C8u);
  EXPECT_EQ(t.x, 0);
  EXPECT_EQ(t.y, 0);
  EXPECT_EQ(t.cx, 181);
  EXPECT_EQ(t.cy, 136);
  EXPECT_FALSE(t.menu.ordinal);
  EXPECT_EQ(t.menu.text, "") << "no menu";
  EXPECT_FALSE(t.windowClass.ordinal);
  EXPECT_EQ(t.windowClass.text, "") << "the default dialog class";
  EXPECT_EQ(t.title.text, "Pellandre");
  EXPECT_EQ(t.pointSize, 8);
  EXPECT_EQ(t.weight, 400);
  EXPECT_EQ(t.italic, 0);
  EXPECT_EQ(t.charset, 1);
  EXPECT_EQ(t.typeface, "MS Shell Dlg");

  // The rows are compared by position, not by id, as the four labels share the id 0xFFFFFFFF. The
  // order matters to users as well: Tab follows it, which is why fields 4, 5 and 6 stand next to
  // each other.
  struct Expected {
    uint32_t id;
    uint16_t classOrdinal;
    const char* text;
    int16_t x, y, cx, cy;
    uint32_t style, exStyle;
  } expected[] = {
      {1, 0x80, "OK", 124, 115, 50, 14, 0x50010001, 0},
      {2, 0x80, "Cancel", 66, 115, 50, 14, 0x50010000, 0},
      {3, 0x85, "", 79, 16, 54, 14, 0x50210003, 0},
      {0xFFFFFFFF, 0x82, "Conversion:", 25, 16, 48, 12, 0x50020202, 0x1000},
      {4, 0x81, "", 79, 40, 40, 14, 0x50810080, 0},
      {5, 0x81, "", 79, 61, 40, 14, 0x50810080, 0},
      {6, 0x81, "", 79, 82, 40, 14, 0x50810080, 0},
      {0xFFFFFFFF, 0x82, "10-bit Black Point:", 15, 42, 58, 8, 0x50020002, 0},
      {0xFFFFFFFF, 0x82, "10-bit White Point:", 12, 63, 61, 8, 0x50020002, 0},
      {0xFFFFFFFF, 0x82, "Gamma:", 46, 84, 27, 8, 0x50020002, 0},
  };
  // These two are assertions rather than expectations because the loop below indexes ten controls
  // without further checks.
  ASSERT_EQ(t.count, 10);
  ASSERT_EQ(t.controls.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    const Expected& e = expected[i];
    const TemplateControl& c = t.controls[i];
    SCOPED_TRACE(testing::Message() << "control " << i + 1 << " \"" << e.text << "\"");
    EXPECT_EQ(c.id, e.id);
    EXPECT_TRUE(c.windowClass.ordinal) << "class stored as the name " << c.windowClass.text;
    EXPECT_EQ(c.windowClass.value, e.classOrdinal);
    EXPECT_FALSE(c.title.ordinal);
    EXPECT_EQ(c.title.text, e.text);
    EXPECT_EQ(c.x, e.x);
    EXPECT_EQ(c.y, e.y);
    EXPECT_EQ(c.cx, e.cx);
    EXPECT_EQ(c.cy, e.cy);
    EXPECT_EQ(c.style, e.style);
    EXPECT_EQ(c.exStyle, e.exStyle);
    EXPECT_EQ(c.helpId, 0u);
    EXPECT_EQ(c.extraCount, 0) << "no creation data";
  }
  // Nothing follows the last control but padding.
  EXPECT_LE(t.end, size_t(size));
  // Together with the check above this allows at most three bytes after the last control. An end
  // of 700 passes with sizes 700 to 703 and fails with 704.
  EXPECT_GT(t.end + 4, size_t(size));
  FreeLibrary(module);
}

// ---- The dialog, shown by Start -------------------------------------------

struct Settings {
  // Nonzero means log2lin and 0 means lin2log. The state may hold another nonzero value, such as
  // 7, which OK turns into 1.
  uint8_t logToLinear;
  uint16_t blackPoint;
  uint16_t whitePoint;
  float gamma;
};

// Tests that call no Preset compare with this too, so it has to equal the values the module gives
// a fresh state by itself.
const Settings kDefaults = {1, 95, 685, 1.0f};

// Used for failure messages and trace labels. Nine significant digits are enough to tell any two
// finite floats apart, so two gammas that differ only in the last bit still print differently.
std::string Describe(const Settings& s) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %u %u %.9g", s.logToLinear ? "log2lin" : "lin2log",
                s.blackPoint, s.whitePoint, static_cast<double>(s.gamma));
  return text;
}

// Bit for bit, so that NaN and the sign of zero count.
bool SameSettings(const Settings& a, const Settings& b) {
  // Member by member, because a comparison of the whole struct would take in the padding byte
  // between logToLinear and blackPoint, whose content means nothing.
  return a.logToLinear == b.logToLinear && a.blackPoint == b.blackPoint &&
         a.whitePoint == b.whitePoint && std::memcmp(&a.gamma, &b.gamma, sizeof a.gamma) == 0;
}

// Opens a host session for every test. Show goes through Start to the module's Start call with a
// scripted dialog, and State, Current and Preset look past the protocol straight into the module's
// own state to set up and check the outcome.
struct SettingsDialog : ModuleFixture {
  void SetUp() override {
    ModuleFixture::SetUp();
    Open();
  }

  // The slot is read afresh on each call. While it is 0 this returns a null pointer, and Current
  // reads through it unchecked, so a Prepare or Start call has to come first.
  InstanceState* State() { return reinterpret_cast<InstanceState*>(session.dataSlot); }

  Settings Current() {
    InstanceState* s = State();
    return Settings{s->logToLinear, s->blackPoint, s->whitePoint, s->gamma};
  }

  // What a script or an earlier run left in the state.
  void Preset(const Settings& s) {
    // A slot of 0 means that no state exists yet, so a Prepare call has the module create one.
    // Later calls in the same session just overwrite the settings, which lets a loop start every
    // case from known values.
    if (session.dataSlot == 0) CallPlugin(&session, filterSelectorPrepare);
    InstanceState* state = State();
    state->logToLinear = s.logToLinear;
    state->blackPoint = s.blackPoint;
    state->whitePoint = s.whitePoint;
    state->gamma = s.gamma;
  }

  // Runs the dialog without judging how it went. Tests that expect no dialog at all call this
  // directly, since Show would fail them for not seeing exactly one appearance.
  int16_t Start(DialogDrive* drive) {
    drive->module = static_cast<HMODULE>(module.library);
    return CallWithDialog(&session, filterSelectorStart, drive);
  }

  // One showing with the given steps; the dialog must have appeared and
  // been ended by the steps themselves.
  int16_t Show(std::vector<DialogStep> steps, DialogDrive* drive) {
    drive->steps = std::move(steps);
    int16_t result = Start(drive);
    // Expectations, not assertions: gtest's ASSERT macros return without a value, which a function
    // with a result cannot do.
    EXPECT_EQ(drive->appearances, 1);
    EXPECT_FALSE(drive->leftOpen) << "the steps did not end the dialog";
    return result;
  }
};

TEST_F(SettingsDialog, FirstShowingWithTheDefaults) {
  DialogDrive drive;
  // Activated is not yet shown: a fresh prefix's first dialog maps a moment later.
  int16_t result = Show({Await("the dialog shown", [](const DialogLook& l) { return l.visible; }), Look(),
                         Screenshot("settings_dialog_defaults.png"), Press(VK_RETURN)},
                        &drive);
  EXPECT_TRUE(drive.neverSeen.empty()) << "the dialog never showed";
  // Checked before looks[0] is used: without a recorded look the indexing below would read past an
  // empty vector.
  ASSERT_EQ(drive.looks.size(), 1u);
  const DialogLook& look = drive.looks[0];
  EXPECT_EQ(look.title, "Pellandre");
  EXPECT_EQ(look.entries, (std::vector<std::string>{"log2lin", "lin2log"}));
  EXPECT_EQ(look.selection, 0);
  EXPECT_EQ(look.blackPoint, "95");
  EXPECT_EQ(look.whitePoint, "685");
  EXPECT_EQ(look.gamma, "1.0");
  EXPECT_EQ(look.focusId, IDOK);
  EXPECT_EQ(look.owner, hostWindow);
  EXPECT_FALSE(look.ownerEnabled) << "a modal dialog disables its owner";
  EXPECT_TRUE(look.visible);
  EXPECT_FALSE(IsWindowVisible(hostWindow)) << "no blank host window behind the dialog";
  EXPECT_TRUE(look.moduleContextActive) << "runs inside the module's activation context";
  EXPECT_TRUE(drive.screenshotSaved);

  EXPECT_EQ(result, noErr);
  EXPECT_TRUE(SameSettings(Current(), kDefaults)) << Describe(Current());
  EXPECT_TRUE(IsWindowEnabled(hostWindow)) << "the owner is enabled again";
  // "#32770" is the system's window class for dialogs. If no such window is left FindWindowA
  // returns null, for which IsWindow answers false.
  EXPECT_FALSE(IsWindow(FindWindowA("#32770", "Pellandre"))) << "the dialog is gone";
}

// Edits in every field, then each way of ending the dialog.
TEST_F(SettingsDialog, EachWayOfEnding) {
  // The steps end with the focus in the gamma field, so the first case's Enter is pressed there.
  // The look at the end is taken before the dialog closes and shows the edits even for the endings
  // that discard them.
  const std::vector<DialogStep> edits = {
      Focus(3), Press(VK_DOWN),   // lin2log
      Focus(4), Type("100"), Focus(5), Type("700"), Focus(6), Type("1.7"), Look()};
  const Settings edited = {0, 100, 700, 1.7f};
  struct Case {
    const char* name;
    std::vector<DialogStep> ending;
    int16_t result;
    bool keepsEdits;
  } cases[] = {
      {"Enter in the gamma field", {Press(VK_RETURN)}, noErr, true},
      {"Enter in the black point field", {Focus(4), Press(VK_RETURN)}, noErr, true},
      {"the OK button", {Click(IDOK)}, noErr, true},
      {"Space on the focused OK button", {Focus(IDOK), Press(VK_SPACE)}, noErr, true},
      {"the Cancel button", {Click(IDCANCEL)}, userCanceledErr, false},
      {"Escape", {Press(VK_ESCAPE)}, userCanceledErr, false},
      {"the close box", {CloseBox()}, userCanceledErr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one session, so without this the values kept by one OK would be the starting
    // point of the next case.
    Preset(kDefaults);
    std::vector<DialogStep> steps = edits;
    steps.insert(steps.end(), c.ending.begin(), c.ending.end());
    DialogDrive drive;
    EXPECT_EQ(Show(steps, &drive), c.result);
    ASSERT_EQ(drive.looks.size(), 1u);
    EXPECT_EQ(drive.looks[0].selection, 1) << "the list took the choice";
    EXPECT_EQ(drive.looks[0].gamma, "1.7") << "the typing replaced the field's text";
    const Settings& expected = c.keepsEdits ? edited : kDefaults;
    EXPECT_TRUE(SameSettings(Current(), expected))
        << Describe(Current()) << ", expected " << Describe(expected);
    // Preset never touches this flag, so it is the module that has it at 0 after OK and after
    // Cancel alike.
    EXPECT_EQ(State()->dialogRequested, 0);
  }
}

// OK without an edit keeps what the dialog showed: the direction as 0 or 1,
// the points as they were, the gamma as its one-decimal text.
TEST_F(SettingsDialog, OkWithoutEditsKeepsWhatWasShown) {
  // The gamma is rounded by being shown: 0.45f is stored slightly below 0.45, so its text is "0.4"
  // and OK reads back 0.4f, while 1.96f shows as "2.0" and becomes 2.0f. A black point above the
  // white point passes unchanged.
  struct Case {
    Settings before;
    int selection;
    const char* blackPoint;
    const char* gamma;  // nullptr: the "%1.1f" text of the gamma
    Settings after;
  } cases[] = {
      {{0, 100, 700, 0.45f}, 1, "100", "0.4", {0, 100, 700, 0.4f}},
      {{7, 65535, 0, 1.96f}, 0, "65535", "2.0", {1, 65535, 0, 2.0f}},
      {{1, 2000, 10, -0.06f}, 0, "2000", "-0.1", {1, 2000, 10, -0.1f}},
      {{1, 0, 1023, 0.0f}, 0, "0", "0.0", {1, 0, 1023, 0.0f}},
      // The longest "%1.1f" texts that fit the 31 characters, both signs.
      {{1, 95, 685, 9.9e27f}, 0, "95", nullptr, {1, 95, 685, 9.9e27f}},
      {{1, 95, 685, -1e28f}, 0, "95", nullptr, {1, 95, 685, -1e28f}},
      // Longer ones are shown in exponent form, which reads back the same.
      {{1, 95, 685, 1e29f}, 0, "95", "1e+29", {1, 95, 685, 1e29f}},
      {{1, 95, 685, 1.234567e35f}, 0, "95", "1.234567e+35", {1, 95, 685, 1.234567e35f}},
      {{1, 95, 685, -3.0e28f}, 0, "95", "-3e+28", {1, 95, 685, -3.0e28f}},
      {{1, 95, 685, std::numeric_limits<float>::max()}, 0, "95", "3.4028235e+38",
       {1, 95, 685, std::numeric_limits<float>::max()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.before));
    Preset(c.before);
    DialogDrive drive;
    EXPECT_EQ(Show({Look(), Press(VK_RETURN)}, &drive), noErr);
    ASSERT_EQ(drive.looks.size(), 1u);
    const DialogLook& look = drive.looks[0];
    EXPECT_EQ(look.selection, c.selection);
    EXPECT_EQ(look.blackPoint, c.blackPoint);
    // A std::string must not be built from a null pointer, so that case starts out empty and gets
    // its text from the same format just below.
    std::string gamma = c.gamma != nullptr ? c.gamma : "";
    if (c.gamma == nullptr) {
      char text[64];
      std::snprintf(text, sizeof text, "%1.1f", static_cast<double>(c.before.gamma));
      gamma = text;
    }
    EXPECT_EQ(look.gamma, gamma);
    // The float -1e28f lies just below 1e28 in size, so it has 28 digits, which with the sign and
    // ".0" make exactly 31 characters. -3.0e28f has 29 digits, would need 32, and so appears in
    // exponent form.
    EXPECT_LE(look.gamma.size(), 31u);
    EXPECT_TRUE(SameSettings(Current(), c.after))
        << Describe(Current()) << ", expected " << Describe(c.after);
  }
}

// Whatever a field holds that OK takes becomes the setting, reduced only by
// the conversions: no range checks beyond what the settings hold.
TEST_F(SettingsDialog, WhatTheFieldsRead) {
  // As a whole this is 2e39, too large for a float. Its first 31 characters are a 2 and thirty
  // zeros, or 2e30, so the expected result shows that the rest was not read.
  const std::string forty = "2" + std::string(39, '0');
  struct Case {
    const char* name;
    int field;
    std::string typed;  // empty: the field is cleared
    Settings after;
  } cases[] = {
      {"leading spaces", 4, "   123", {1, 123, 685, 1.0f}},
      {"the largest the settings hold", 5, "65535", {1, 95, 65535, 1.0f}},
      {"above 1023 and above the white point", 4, "1500", {1, 1500, 685, 1.0f}},
      {"a decimal comma ends the number", 6, "2,2", {1, 95, 685, 2.0f}},
      {"1e-50 is below a float", 6, "1e-50", {1, 95, 685, 0.0f}},
      {"a negative gamma", 6, "-2.5", {1, 95, 685, -2.5f}},
      {"leading spaces in the gamma", 6, "  0.45", {1, 95, 685, 0.45f}},
      {"the hexadecimal form", 6, "0x1.8p1", {1, 95, 685, 3.0f}},
      {"trailing text", 6, "1.5abc", {1, 95, 685, 1.5f}},
      {"40 characters read as their first 31", 6, forty, {1, 95, 685, 2e30f}},
      {"only the first 31 characters count", 6, "1" + std::string(30, '0') + "e-30",
       {1, 95, 685, 1e30f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Preset(kDefaults);
    std::vector<DialogStep> steps = {Focus(c.field)};
    if (c.typed.empty())
      steps.push_back(Press(VK_DELETE));
    else
      steps.push_back(Type(c.typed));
    steps.push_back(Look());
    steps.push_back(Press(VK_RETURN));
    DialogDrive drive;
    EXPECT_EQ(Show(steps, &drive), noErr) << "nothing is refused";
    ASSERT_EQ(drive.looks.size(), 1u);
    const DialogLook& look = drive.looks[0];
    const std::string& shown = c.field == 4 ? look.blackPoint
                               : c.field == 5 ? look.whitePoint
                                              : look.gamma;
    // Even the 40 characters are all shown, so the cut to 31 happens when OK reads the field and
    // not while the user types.
    EXPECT_EQ(shown, c.typed) << "the field holds what was typed, with no length limit";
    EXPECT_TRUE(SameSettings(Current(), c.after))
        << Describe(Current()) << ", expected " << Describe(c.after);
  }
}

// The same through the X server, keyboard events as a keyboard sends them,
// to whichever window has the focus.
TEST_F(SettingsDialog, RealKeyboardInput) {
  Preset(kDefaults);
  DialogDrive drive;
  // Input through the X server arrives some time after it is sent, so each burst is followed by an
  // Await before the Look that records it. BackSpace has to remove the whole selected "95" for the
  // field to end up as "80".
  EXPECT_EQ(Show({Focus(6), XInput("type --delay 20 2.2"),
                  Await("gamma 2.2", [](const DialogLook& l) { return l.gamma == "2.2"; }), Look(),
                  Focus(4), XInput("key --delay 20 BackSpace 8 0 Tab"),
                  Await("black point 80, focus moved on",
                        [](const DialogLook& l) { return l.blackPoint == "80" && l.focusId != 4; }),
                  Look(), XInput("key Return")},
                 &drive),
            noErr);
  EXPECT_FALSE(drive.xInputFailed) << "xdotool did not run";
  // gtest evaluates the streamed message only when the check fails, so front() is never called on
  // an empty list.
  EXPECT_TRUE(drive.neverSeen.empty()) << "never seen: " << drive.neverSeen.front();
  ASSERT_EQ(drive.looks.size(), 2u);
  EXPECT_EQ(drive.looks[0].gamma, "2.2");
  EXPECT_EQ(drive.looks[1].blackPoint, "80");
  EXPECT_EQ(drive.looks[1].focusId, 5) << "Tab moves on to the white point";
  EXPECT_TRUE(SameSettings(Current(), Settings{1, 80, 685, 2.2f})) << Describe(Current());
}

// The list opens tall enough for both entries, so the mouse can choose.
TEST_F(SettingsDialog, ChoosingWithTheMouse) {
  Preset(kDefaults);
  DialogDrive drive;
  // The second click picks entry 1 and so needs the list to be open already, which the first Await
  // makes sure of. The later one waits for both the closed list and the new selection before the
  // look is taken.
  EXPECT_EQ(Show({XClick(3), Await("the list dropped", [](const DialogLook& l) { return l.listDropped; }),
                  Look(), Screenshot("settings_dialog_list.png"), XClick(3, 1),
                  Await("the list closed on lin2log",
                        [](const DialogLook& l) { return !l.listDropped && l.selection == 1; }),
                  Look(), XClick(IDOK)},
                 &drive),
            noErr);
  EXPECT_FALSE(drive.xInputFailed);
  EXPECT_TRUE(drive.neverSeen.empty()) << "never seen: " << drive.neverSeen.front();
  ASSERT_EQ(drive.looks.size(), 2u);
  EXPECT_TRUE(drive.looks[0].listDropped);
  EXPECT_GE(drive.looks[0].listHeight, 2 * drive.looks[0].entryHeight);
  EXPECT_FALSE(drive.looks[1].listDropped);
  EXPECT_EQ(drive.looks[1].selection, 1);
  EXPECT_TRUE(SameSettings(Current(), Settings{0, 95, 685, 1.0f})) << Describe(Current());
}

// The list's error answer for "no selection" is not 0, so it reads log2lin.
TEST_F(SettingsDialog, NoDirectionChosenReadsLog2lin) {
  // Starting from lin2log means that the 1 found at the end must come from OK reading the empty
  // selection and cannot be a leftover.
  Preset(Settings{0, 95, 685, 1.0f});
  DialogDrive drive;
  EXPECT_EQ(Show({NoChoice(), Look(), Press(VK_RETURN)}, &drive), noErr);
  ASSERT_EQ(drive.looks.size(), 1u);
  EXPECT_EQ(drive.looks[0].selection, CB_ERR);
  EXPECT_EQ(Current().logToLinear, 1);
}

// OK with a field the settings cannot hold keeps the dialog open, says what
// the field takes and selects it; the value typed over it is then taken.
// Cancel reads the fields as ever.
TEST_F(SettingsDialog, OkRefusesWhatTheSettingsCannotHold) {
  const char* const point = "takes a whole number from 0 to 65535.";
  // Cutting to 16 bits would turn 70000 into 4464 and 4294967296 into 0, both of which look like
  // valid points. For the gamma, 1e39 is above the largest float, about 3.4e38.
  struct Case {
    const char* name;
    int field;
    std::string typed;  // empty: the field is cleared
    const char* says;
  } cases[] = {
      {"letters", 4, "abc", point},
      {"an empty field", 4, "", point},
      {"70000 would keep its low 16 bits", 4, "70000", point},
      {"2^32 is beyond 32 bits", 4, "4294967296", point},
      {"white point letters", 5, "white", point},
      {"white point 65536", 5, "65536", point},
      {"gamma letters", 6, "gamma", "Gamma takes a number, such as 1.0."},
      {"an empty gamma", 6, "", "Gamma takes a number, such as 1.0."},
      {"1e39 is beyond a float", 6, "1e39", "Gamma takes a number, such as 1.0."},
      {"-1e39", 6, "-1e39", "Gamma takes a number, such as 1.0."},
      {"infinity spelled out", 6, "infinity", "Gamma takes a number, such as 1.0."},
      {"not a number", 6, "nan", "Gamma takes a number, such as 1.0."},
  };
  // The first Enter presses OK and brings up the message, the second dismisses it, and the last
  // presses OK again. "200" is typed without a Focus step, so it reaches the refused field only if
  // the dialog has put the focus back there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Preset(kDefaults);
    // Delete removes the selected text, so clearing a field depends on the focus having selected
    // all of it. Otherwise "95" would shrink to "5", which OK accepts.
    std::vector<DialogStep> steps = {Focus(c.field), c.typed.empty() ? Press(VK_DELETE) : Type(c.typed),
                                     // The focus goes on to OK first, as a user's click takes it.
                                     Focus(IDOK), Press(VK_RETURN),
                                     Await("the message", [](const DialogLook& l) { return !l.message.empty(); }),
                                     Look(), Press(VK_RETURN),
                                     Await("the message gone", [](const DialogLook& l) { return l.message.empty(); }),
                                     Look(), Type("200"), Press(VK_RETURN)};
    DialogDrive drive;
    EXPECT_EQ(Show(steps, &drive), noErr);
    EXPECT_TRUE(drive.neverSeen.empty()) << "never seen: " << drive.neverSeen.front();
    ASSERT_EQ(drive.looks.size(), 2u);
    // The two points share the wording and differ by the label in front, as in "10-bit Black Point
    // takes a whole number from 0 to 65535." The gamma's message is complete as listed.
    const std::string label = c.field == 4 ? "10-bit Black Point " : c.field == 5 ? "10-bit White Point " : "";
    EXPECT_EQ(drive.looks[0].message, c.field == 6 ? std::string(c.says) : label + c.says);
    EXPECT_EQ(drive.looks[0].messageTitle, "Pellandre");
    EXPECT_TRUE(drive.looks[0].visible) << "the dialog stays open";
    EXPECT_EQ(drive.looks[1].focusId, c.field) << "the field is given the focus";
    EXPECT_TRUE(drive.looks[1].focusSelected) << "with its text selected, to type over";
    Settings after = kDefaults;
    if (c.field == 4) after.blackPoint = 200;
    if (c.field == 5) after.whitePoint = 200;
    if (c.field == 6) after.gamma = 200.0f;
    EXPECT_TRUE(SameSettings(Current(), after)) << Describe(Current()) << ", expected " << Describe(after);
  }
  // Cancel is not refused, and leaves the settings.
  Preset(kDefaults);
  DialogDrive drive;
  EXPECT_EQ(Show({Focus(4), Type("70000"), Press(VK_ESCAPE)}, &drive), userCanceledErr);
  EXPECT_TRUE(SameSettings(Current(), kDefaults)) << Describe(Current());
}

TEST_F(SettingsDialog, WithoutPlatformDataHasNoOwner) {
  // SetUp has already opened a session with the usual options, so that one is closed before
  // another is opened without platform data.
  CloseSession(&session);
  HostOptions options;
  options.platformData = false;
  Open(options);
  DialogDrive drive;
  EXPECT_EQ(Show({Look(), Focus(4), Type("200"), Press(VK_RETURN)}, &drive), noErr);
  ASSERT_EQ(drive.looks.size(), 1u);
  EXPECT_EQ(drive.looks[0].owner, nullptr);
  EXPECT_EQ(Current().blackPoint, 200);
}

// A dialog that cannot be shown never saw OK: the run is cancelled and the
// settings stay, even right after a run that ended with OK.
TEST_F(SettingsDialog, InvalidOwnerAfterAnEarlierOk) {
  DialogDrive first;
  ASSERT_EQ(Show({Focus(4), Type("100"), Press(VK_RETURN)}, &first), noErr);
  ASSERT_EQ(Current().blackPoint, 100);

  // The run before ended with OK, so an outcome remembered from it would give noErr here instead
  // of the cancellation.
  session.platform.hwnd = reinterpret_cast<void*>(static_cast<uintptr_t>(0xBAD0BAD0));
  DialogDrive second;
  second.steps = {Press(VK_RETURN)};
  EXPECT_EQ(Start(&second), userCanceledErr);
  EXPECT_EQ(second.appearances, 0);
  EXPECT_TRUE(SameSettings(Current(), Settings{1, 100, 685, 1.0f})) << Describe(Current());
  EXPECT_EQ(State()->dialogRequested, 0);

  // The next run with a real owner shows the dialog again.
  session.platform.hwnd = hostWindow;
  DialogDrive third;
  EXPECT_EQ(Show({Look(), Press(VK_ESCAPE)}, &third), userCanceledErr);
  ASSERT_EQ(third.looks.size(), 1u);
  EXPECT_EQ(third.looks[0].blackPoint, "100");
}

// The host names the module whose resources hold the template; a module
// without it (here the test program itself) gives no dialog.
TEST_F(SettingsDialog, TemplateMissing) {
  session.module = GetModuleHandleA(nullptr);
  // The second run shows that a failed attempt leaves nothing behind that changes the answer or
  // the settings of the next.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run + 1);
    DialogDrive drive;
    drive.steps = {Press(VK_RETURN)};
    EXPECT_EQ(Start(&drive), userCanceledErr);
    EXPECT_EQ(drive.appearances, 0);
    EXPECT_TRUE(SameSettings(Current(), kDefaults)) << Describe(Current());
  }
}

}  // namespace
