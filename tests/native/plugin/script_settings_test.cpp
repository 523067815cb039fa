/*
 * Drives ReadScriptSettings and WriteScriptSettings against a host whose descriptor store logs the
 * calls it gets and can be told to fail. A test opens a host, lets a Prepare call create the
 * state, sets known settings, hands in a descriptor and then reads or writes. The read takes
 * settings from the descriptor, disposes of it and answers whether the dialog is wanted; the write
 * hands back a new descriptor when the result is noErr and a writer opens. Checks cover the state,
 * the host's log and the handles still live. The last tests reach the same code through the
 * Parameters and Start phases and a whole run.
 */
#include "settings/script_settings.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host_descriptors.h"
#include "host_fixture.h"
#include "test_checks.h"

namespace {

// The four settings a script can change, copied out of the state so that a test can set and
// compare them together. The points are 16 bits wide, which is why a scripted integer can lose its
// upper half.
struct Settings {
  uint8_t logToLinear;
  uint16_t blackPoint;
  uint16_t whitePoint;
  float gamma;
};

std::string Describe(const Settings& s) {
  return "logToLinear " + std::to_string(s.logToLinear) + " black " +
         std::to_string(s.blackPoint) + " white " + std::to_string(s.whitePoint) + " gamma " +
         std::to_string(s.gamma);
}

// Everything here works on the session of the last Open. Opening again inside a loop gives each
// case a new state and an empty log, which the exact call counts below depend on.
struct ScriptSettingsTest : HostFixture {
  // A host with scripting, and a plug-in whose state exists.
  void OpenScripting(DescriptorOptions descriptors = DescriptorOptions(),
                     HostOptions options = HostOptions()) {
    // Scripting is forced on, and the next line replaces whatever descriptor options the caller
    // put into options. A test that needs a host without scripting has to call Open itself.
    descriptors.offer = true;
    options.descriptors = descriptors;
    Open(options);
    // Prepare creates the state without opening a reader, so the log is still empty when the test
    // makes its own read.
    CallPlugin(&session, filterSelectorPrepare);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_NE(State(), nullptr);
    // The write looks at this result and records nothing unless it is noErr.
    session.result = noErr;
  }

  // State() is not checked for null, here or in Current: a plug-in call must have filled the data
  // slot first.
  void Set(const Settings& s) {
    State()->logToLinear = s.logToLinear;
    State()->blackPoint = s.blackPoint;
    State()->whitePoint = s.whitePoint;
    State()->gamma = s.gamma;
  }

  Settings Current() {
    return Settings{State()->logToLinear, State()->blackPoint, State()->whitePoint,
                    State()->gamma};
  }

  // Store and Params return references, so a test can set faults or fields on the host already
  // open and the next call meets them.
  DescriptorStore& Store() { return session.descriptors; }
  PIDescriptorParameters& Params() { return session.descriptors.params; }
  // The handle serves only as a key and is not dereferenced, so it is fine to ask about one
  // already disposed of.
  bool Live(Handle h) { return session.handles.live.count(h) != 0; }
};

// The standard four, as a host that plays the step hands them in.
Descriptor FourSettings(DescriptorEnumID direction, int32_t black, int32_t white, double gamma) {
  // The order is the one the write must produce, since the write tests compare item by item. Gamma
  // is a double here but a float in the state: 2.2 is read as 2.2f, which is written back as
  // 2.2000000476837158.
  return Descriptor{{EnumeratedItem(kKeyConversion, kConversionType, direction),
                     IntegerItem(kKeyBlackPoint, black), IntegerItem(kKeyWhitePoint, white),
                     FloatItem(kKeyGamma, gamma)}};
}

// The type by which a key must be asked for, chosen by the key alone. The 0 for other keys lets
// the caller detect a get that should not have been made.
DescriptorTypeID TypeReadFor(DescriptorKeyID key) {
  switch (key) {
    case kKeyConversion: return kTypeEnumerated;
    case kKeyBlackPoint:
    case kKeyWhitePoint: return kTypeInteger;
    case kKeyGamma: return kTypeFloat;
  }
  return 0;
}

// Every kind of descriptor a host may play. Missing expectations mean "as it
// was", and each case runs from two different starting settings so that a
// setting reset to a default or to the other start shows.
TEST_F(ScriptSettingsTest, DescriptorsOfEveryShape) {
  const DescriptorKeyID L = kKeyConversion, B = kKeyBlackPoint, W = kKeyWhitePoint,
                        G = kKeyGamma;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    Descriptor descriptor;
    std::optional<uint8_t> logToLinear;
    std::optional<uint16_t> blackPoint;
    std::optional<uint16_t> whitePoint;
    std::optional<float> gamma;
    // Called once the host is open and before the read; left empty where the host behaves
    // normally.
    std::function<void(DescriptorStore*)> host = nullptr;  // faults or leniency
  };
  // Integers keep their low 16 bits: 70000 - 65536 = 4464, -70000 + 2 * 65536 = 61072, INT32_MIN
  // gives 0 and INT32_MAX gives 65535. Gamma is narrowed from double to float, so 1e300 becomes
  // infinity, 1e-50 becomes 0 and 1e-40 survives as a subnormal. A black point of 999 inside a
  // nested object must not reach the state: the 120 at the top level holds.
  const Case cases[] = {
      {"all four", FourSettings(kToLog, 100, 700, 2.2), 0, 100, 700, 2.2f},
      {"all four in reverse order",
       Descriptor{{FloatItem(G, 0.45), IntegerItem(W, 1000), IntegerItem(B, 5),
                   EnumeratedItem(L, kConversionType, kToLinear)}},
       1, 5, 1000, 0.45f},
      {"empty", Descriptor{}, {}, {}, {}, {}},
      {"black point only", Descriptor{{IntegerItem(B, 300)}}, {}, 300, {}, {}},
      {"direction and gamma only",
       Descriptor{{EnumeratedItem(L, kConversionType, kToLog), FloatItem(G, 1.8)}},
       0, {}, {}, 1.8f},
      {"extra keys around the known ones",
       Descriptor{{IntegerItem(FourCharCode("xtra"), 7), IntegerItem(B, 120),
                   TextItem(FourCharCode("name"), "Pellandre"),
                   BooleanItem(FourCharCode("cinl"), true), IntegerItem(W, 800),
                   FloatItem(FourCharCode("gama"), 9.0),
                   ObjectItem(FourCharCode("objc"), FourCharCode("cls "),
                              Descriptor{{IntegerItem(B, 999)}}),
                   UnitFloatItem(FourCharCode("wdth"), FourCharCode("#Pxl"), 3.0)}},
       {}, 120, 800, {}},
      {"repeated keys: the last value holds",
       Descriptor{{IntegerItem(B, 1), EnumeratedItem(L, kConversionType, kToLog),
                   FloatItem(G, 3.0), IntegerItem(B, 2),
                   EnumeratedItem(L, kConversionType, kToLinear), FloatItem(G, 0.5)}},
       1, 2, {}, 0.5f},
      {"2log", Descriptor{{EnumeratedItem(L, kConversionType, kToLog)}}, 0, {}, {}, {}},
      {"2lin", Descriptor{{EnumeratedItem(L, kConversionType, kToLinear)}}, 1, {}, {}, {}},
      {"another enumerator means log2lin",
       Descriptor{{EnumeratedItem(L, kConversionType, FourCharCode("xxxx"))}}, 1, {}, {}, {}},
      {"enumerator 0 means log2lin", Descriptor{{EnumeratedItem(L, kConversionType, 0)}}, 1, {},
       {}, {}},
      {"the enumeration type is not examined",
       Descriptor{{EnumeratedItem(L, FourCharCode("othr"), kToLog)}}, 0, {}, {}, {}},
      {"70000 keeps its low 16 bits", Descriptor{{IntegerItem(B, 70000)}}, {}, 4464, {}, {}},
      {"-1 keeps its low 16 bits", Descriptor{{IntegerItem(B, -1)}}, {}, 65535, {}, {}},
      {"65536", Descriptor{{IntegerItem(W, 65536)}}, {}, {}, 0, {}},
      {"-70000", Descriptor{{IntegerItem(W, -70000)}}, {}, {}, 61072, {}},
      {"INT32_MIN and INT32_MAX",
       Descriptor{{IntegerItem(B, INT32_MIN), IntegerItem(W, INT32_MAX)}}, {}, 0, 65535, {}},
      {"no range: 0 black, 1023 white kept as they come",
       Descriptor{{IntegerItem(B, 1023), IntegerItem(W, 0)}}, {}, 1023, 0, {}},
      {"gamma 1e300 overflows to infinity", Descriptor{{FloatItem(G, 1e300)}}, {}, {}, {}, inf},
      {"gamma -1e300", Descriptor{{FloatItem(G, -1e300)}}, {}, {}, {}, -inf},
      {"gamma DBL_MAX", Descriptor{{FloatItem(G, DBL_MAX)}}, {}, {}, {}, inf},
      {"gamma just above FLT_MAX rounds to it",
       Descriptor{{FloatItem(G, 3.4028235e38)}}, {}, {}, {}, FLT_MAX},
      {"gamma NaN", Descriptor{{FloatItem(G, nan)}}, {}, {}, {}, std::nanf("")},
      {"gamma 1e-50 underflows to 0", Descriptor{{FloatItem(G, 1e-50)}}, {}, {}, {}, 0.0f},
      {"gamma 1e-40 becomes subnormal", Descriptor{{FloatItem(G, 1e-40)}}, {}, {}, {}, 1e-40f},
      {"gamma -0", Descriptor{{FloatItem(G, -0.0)}}, {}, {}, {}, -0.0f},
      {"gamma -1.5 is not clamped", Descriptor{{FloatItem(G, -1.5)}}, {}, {}, {}, -1.5f},
      {"wrong types leave every setting",
       Descriptor{{IntegerItem(L, static_cast<int32_t>(kToLog)), FloatItem(B, 100.0),
                   TextItem(W, "700"), IntegerItem(G, 2)}},
       {}, {}, {}, {}},
      {"boolean, unit float and class under known keys",
       Descriptor{{BooleanItem(L, false), UnitFloatItem(G, FourCharCode("#Prc"), 2.0),
                   ClassItem(B, 100)}},
       {}, {}, {}, {}},
      {"a lenient host widens an integer gamma", Descriptor{{IntegerItem(G, 2)}}, {}, {}, {},
       2.0f, [](DescriptorStore* s) { s->options.integersAsFloats = true; }},
      {"every get fails without storing", FourSettings(kToLog, 100, 700, 2.2), {}, {}, {}, {},
       [](DescriptorStore* s) { s->faults.failGetsOf = {kKeyConversion, kKeyBlackPoint,
                                                        kKeyWhitePoint, kKeyGamma}; }},
      {"only the gamma get fails", FourSettings(kToLog, 100, 700, 2.2), 0, 100, 700, {},
       [](DescriptorStore* s) { s->faults.failGetsOf = {kKeyGamma}; }},
      // The get's code is not examined: a value it stored is taken.
      {"gets that store and then fail", FourSettings(kToLog, 100, 700, 2.2), 0, 100, 700, 2.2f,
       [](DescriptorStore* s) {
         // The same four failures as in the case where nothing is stored, with the opposite
         // outcome: what decides is whether a value arrived, not the code that came with it.
         s->faults.failGetsOf = {kKeyConversion, kKeyBlackPoint, kKeyWhitePoint, kKeyGamma};
         s->faults.storeBeforeFailing = true;
       }},
  };
  // The two starts differ in all four settings. A case that expects logToLinear 0, for example,
  // proves a change only from the first start, and one that expects 1 only from the second.
  const Settings starts[] = {{1, 11, 22, 0.5f}, {0, 1023, 0, 3.0f}};

  for (const Case& c : cases) {
    for (const Settings& start : starts) {
      SCOPED_TRACE(testing::Message() << c.name << ", from " << Describe(start) << ": "
                                      << DescribeDescriptor(c.descriptor));
      OpenScripting();
      // Faults are set after the opening, so the Prepare call inside it still meets a sound host.
      if (c.host) c.host(&Store());
      Set(start);
      Handle played = HandInDescriptor(&session, c.descriptor);
      // Counted after the hand-in, so that the difference checked below belongs to the read alone.
      int32_t disposals = session.handles.disposeCalls;

      EXPECT_FALSE(ReadScriptSettings(State())) << "playInfo 0 shows no dialog";

      Settings after = Current();
      // An empty optional falls back to the start's value, which makes "unchanged" a checked
      // outcome and not a skipped one.
      EXPECT_EQ(after.logToLinear, c.logToLinear.value_or(start.logToLinear));
      EXPECT_EQ(after.blackPoint, c.blackPoint.value_or(start.blackPoint));
      EXPECT_EQ(after.whitePoint, c.whitePoint.value_or(start.whitePoint));
      // A plain comparison would fail on the NaN case, since NaN is not equal to itself, and would
      // take 0 for -0.
      EXPECT_TRUE(SameFloat(after.gamma, c.gamma.value_or(start.gamma)))
          << "gamma " << after.gamma;
      EXPECT_EQ(session.result, noErr) << "the read never changes the result";

      ASSERT_EQ(Store().log.openings.size(), 1u);
      EXPECT_EQ(Store().log.openings[0].handle, played);
      EXPECT_TRUE(Store().log.openings[0].keys.empty()) << "an empty key list";
      // Unknown keys, repeated keys and keys whose get fails are counted as well, so none of them
      // may end the walk early.
      EXPECT_EQ(Store().log.keysDelivered.size(), c.descriptor.items.size()) << "every key walked";
      for (const GetCall& get : Store().log.gets) {
        SCOPED_TRACE(CodeText(get.key));
        EXPECT_NE(TypeReadFor(get.key), 0u) << "nothing is read for other keys";
        // The procedure follows the key and not the item's own type. An integer 2 under the gamma
        // key is therefore asked for as a float, which a strict host refuses and a lenient one
        // answers with 2.0.
        EXPECT_EQ(get.asked, TypeReadFor(get.key)) << "read with the wrong procedure";
      }
      EXPECT_EQ(Store().log.readerCloses, 1);
      EXPECT_TRUE(Store().readers.empty());
      // Once a reader was opened the plug-in has to dispose of the descriptor and also clear the
      // field, or the host would be left holding a dead handle.
      EXPECT_EQ(Params().descriptor, nullptr);
      EXPECT_FALSE(Live(played));
      EXPECT_EQ(session.handles.disposeCalls, disposals + 1) << "disposed exactly once";
      EXPECT_EQ(session.handles.badDisposals, 0);
    }
  }
}

// The answer is whether playInfo asks for the dialog, whatever the read found.
TEST_F(ScriptSettingsTest, AnswerFollowsPlayInfo) {
  // The values index sourceNames and bound the loop below, so a new source needs its name at the
  // same position and the loop's last value adjusted.
  enum Source { kPlayed, kNullDescriptor, kReaderRefused, kNullNotOpened };
  const char* sourceNames[] = {"a played descriptor", "a null descriptor",
                               "the host refuses a reader", "a null descriptor opens nothing"};
  // 3 and -1 are none of the named modes. They must count as a no, so the test is for equality
  // with plugInDialogDisplay and not for any nonzero value.
  const int16_t playInfos[] = {plugInDialogDontDisplay, plugInDialogDisplay, plugInDialogSilent,
                               3, -1};
  for (int source = kPlayed; source <= kNullNotOpened; ++source) {
    for (int16_t playInfo : playInfos) {
      SCOPED_TRACE(testing::Message() << sourceNames[source] << ", playInfo " << playInfo);
      DescriptorOptions descriptors;
      descriptors.playInfo = playInfo;
      // Two sources hand in null: with this option on the host opens a reader even on null, with
      // it off it opens none.
      descriptors.nullOpensReader = source != kNullNotOpened;
      OpenScripting(descriptors);
      Store().faults.refuseReader = source == kReaderRefused;
      Set(Settings{1, 11, 22, 0.5f});
      Handle played = source == kNullDescriptor || source == kNullNotOpened
                          ? nullptr
                          : HandInDescriptor(&session, FourSettings(kToLog, 100, 700, 2.2));

      // The answer is reduced to true or false first, as any nonzero value means yes.
      EXPECT_EQ(ReadScriptSettings(State()) != 0, playInfo == plugInDialogDisplay);

      bool opened = source == kPlayed || source == kNullDescriptor;
      // A refused opening is logged too, so exactly one attempt is expected even where no reader
      // results.
      ASSERT_EQ(Store().log.openings.size(), 1u);
      EXPECT_EQ(Store().log.openings[0].handle, played);
      EXPECT_EQ(Store().log.readerCloses, opened ? 1 : 0) << "closed only when opened";
      // Only the played descriptor carries a black point; the other sources must leave the 11 set
      // above.
      EXPECT_EQ(Current().blackPoint, source == kPlayed ? 100 : 11);
      if (source == kReaderRefused) {
        EXPECT_EQ(Params().descriptor, played) << "without a reader the host's handle stays";
        EXPECT_TRUE(Live(played));
      } else {
        EXPECT_EQ(Params().descriptor, nullptr);
        if (played != nullptr) {
          EXPECT_FALSE(Live(played));
        }
      }
      // Null gives nothing to dispose of, and a refused reader leaves the handle with the host, so
      // one disposal is right for the played source alone.
      EXPECT_EQ(session.handles.disposeCalls, source == kPlayed ? 1 : 0);
      EXPECT_EQ(session.handles.badDisposals, 0);
      EXPECT_EQ(session.result, noErr);
    }
  }
}

// A host whose tables are missing, of another version or too short counts as
// one without scripting: the read asks for the dialog, the write records
// nothing, and the host's descriptor is left alone.
TEST_F(ScriptSettingsTest, TablesThatDoNotQualify) {
  struct Case {
    std::string name;
    DescriptorOptions options;
    bool available;
  };
  std::vector<Case> cases;
  auto add = [&](const std::string& name, std::function<void(DescriptorOptions*)> shape,
                 bool available) {
    // Each case starts from options that qualify and then departs from them. The offer is switched
    // on before shape runs, because the first case has to be able to switch it off again.
    Case c{name, DescriptorOptions(), available};
    c.options.offer = true;
    shape(&c.options);
    cases.push_back(c);
  };
  add("no descriptorParameters", [](DescriptorOptions* o) { o->offer = false; }, false);
  add("parameters version 1", [](DescriptorOptions* o) { o->parametersVersion = 1; }, false);
  add("parameters version -1", [](DescriptorOptions* o) { o->parametersVersion = -1; }, false);
  add("read version 1", [](DescriptorOptions* o) { o->readVersion = 1; }, false);
  add("write version 1", [](DescriptorOptions* o) { o->writeVersion = 1; }, false);
  add("17 read procedures", [](DescriptorOptions* o) { o->numRead = 17; }, false);
  add("15 write procedures", [](DescriptorOptions* o) { o->numWrite = 15; }, false);
  add("0 read procedures", [](DescriptorOptions* o) { o->numRead = 0; }, false);
  add("no read table", [](DescriptorOptions* o) { o->readTable = false; }, false);
  add("no write table", [](DescriptorOptions* o) { o->writeTable = false; }, false);
  // 18 read and 16 write procedures are the shortest tables that qualify, as the counts of 17 and
  // 15 above fall one short. A null in any of these slots rules out scripting as a whole: a
  // missing write procedure also stops the read.
  for (int slot = 0; slot < 18; ++slot)
    add("null read slot " + std::to_string(slot),
        [slot](DescriptorOptions* o) { o->nullReadSlot = slot; }, false);
  for (int slot = 0; slot < 16; ++slot)
    add("null write slot " + std::to_string(slot),
        [slot](DescriptorOptions* o) { o->nullWriteSlot = slot; }, false);
  // Longer tables are fine; so is a count that is large only when unsigned.
  add("30 read and 20 write procedures",
      [](DescriptorOptions* o) { o->numRead = 30; o->numWrite = 20; }, true);
  add("count -1 read as 65535", [](DescriptorOptions* o) { o->numRead = -1; }, true);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions options;
    options.descriptors = c.options;
    // OpenScripting would switch the offer back on and spoil the first case, so its steps are
    // repeated here without that.
    Open(options);
    CallPlugin(&session, filterSelectorPrepare);
    session.result = noErr;
    Set(Settings{1, 11, 22, 0.5f});
    // Differs from the plugInDialogOptional that a successful write sets, so an untouched field
    // can be told from a written one.
    Params().recordInfo = plugInDialogNone;
    Handle played = HandInDescriptor(&session, FourSettings(kToLog, 100, 700, 2.2));

    EXPECT_EQ(ReadScriptSettings(State()) != 0, !c.available);
    EXPECT_EQ(Store().log.openings.size(), c.available ? 1u : 0u);
    EXPECT_EQ(Current().blackPoint, c.available ? 100 : 11);
    EXPECT_EQ(Params().descriptor, c.available ? nullptr : played);
    EXPECT_EQ(Live(played), !c.available);

    // Runs on the same host straight after the read. With good tables the read has already cleared
    // the descriptor, so the write starts from null; otherwise it must still find the host's
    // handle in place and leave it there.
    WriteScriptSettings(State());
    EXPECT_EQ(Store().log.writersOpened, c.available ? 1 : 0);
    EXPECT_EQ(Store().log.handedBack.size(), c.available ? 1u : 0u);
    EXPECT_EQ(Params().recordInfo, c.available ? plugInDialogOptional : plugInDialogNone);
    if (!c.available) {
      EXPECT_EQ(Params().descriptor, played);
    }
    EXPECT_EQ(session.result, noErr);
  }
}

// The host's handle goes back through disposeProc only when the handle
// procedures pass their test; `descriptor` is cleared either way.
TEST_F(ScriptSettingsTest, DisposalNeedsUsableHandleProcs) {
  struct Case {
    const char* name;
    void (*spoil)(HandleProcs*);
    bool disposed;
  } cases[] = {
      {"usable", [](HandleProcs*) {}, true},
      {"version 2", [](HandleProcs* p) { p->handleProcsVersion = 2; }, false},
      {"7 procedures", [](HandleProcs* p) { p->numHandleProcs = 7; }, false},
      {"no setSizeProc", [](HandleProcs* p) { p->setSizeProc = nullptr; }, false},
      {"no table", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenScripting();
    // A null spoil stands for the case in which the record has no handle table at all.
    if (c.spoil != nullptr)
      c.spoil(&session.handleProcs);
    else
      session.record.handleProcs = nullptr;
    // The hand-in works on the host's side and does not need the procedures just spoiled.
    Handle played = HandInDescriptor(&session, FourSettings(kToLog, 100, 700, 2.2));
    ReadScriptSettings(State());
    EXPECT_EQ(Params().descriptor, nullptr);
    // The field is cleared even where the handle stays live, so the copy in played is what the
    // test has left to ask with.
    EXPECT_EQ(Live(played), !c.disposed);
    EXPECT_EQ(session.handles.disposeCalls, c.disposed ? 1 : 0);
    EXPECT_EQ(Current().blackPoint, 100) << "the settings are read all the same";
  }
}

// What a successful pass hands back: the four keys in order, with the types
// the terminology declares, whether or not an old descriptor was there.
TEST_F(ScriptSettingsTest, WritesTheFourSettingsInOrder) {
  // The gamma expected is the double that the state's float widens to exactly: 1.7f becomes
  // 1.7000000476837158, not 1.7.
  struct Case {
    const char* name;
    Settings settings;
    DescriptorEnumID direction;
    int32_t black, white;
    double gamma;
  } cases[] = {
      {"defaults", {1, 95, 685, 1.0f}, kToLinear, 95, 685, 1.0},
      {"lin2log", {0, 100, 700, 2.2f}, kToLog, 100, 700, 2.2000000476837158},
      {"points zero-extended", {1, 65535, 0, 1.7f}, kToLinear, 65535, 0, 1.7000000476837158},
      {"gamma NaN", {0, 1023, 1024, std::nanf("")}, kToLog, 1023, 1024,
       std::numeric_limits<double>::quiet_NaN()},
      {"gamma -infinity", {1, 0, 1, -std::numeric_limits<float>::infinity()}, kToLinear, 0, 1,
       -std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    for (bool oldDescriptor : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (oldDescriptor ? ", over an old one" : ""));
      OpenScripting();
      Set(c.settings);
      // Starts at a value other than the one expected afterwards, so the check shows that the
      // write set it.
      Params().recordInfo = plugInDialogRequired;
      // The old descriptor holds one item under a key that is none of the four. If the write added
      // to it or kept it, the item count or the first item would be wrong.
      Handle old = oldDescriptor ? HandInDescriptor(&session, Descriptor{{IntegerItem(1, 2)}})
                                 : nullptr;

      WriteScriptSettings(State());

      EXPECT_EQ(session.result, noErr);
      EXPECT_EQ(Params().recordInfo, plugInDialogOptional);
      ASSERT_EQ(Store().log.handedBack.size(), 1u);
      const Descriptor& written = Store().log.handedBack[0];
      Descriptor expected = FourSettings(c.direction, c.black, c.white, c.gamma);
      ASSERT_EQ(written.items.size(), 4u) << DescribeDescriptor(written);
      for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(SameItem(written.items[i], expected.items[i]))
            << "item " << i << ": " << DescribeItem(written.items[i]) << ", expected "
            << DescribeItem(expected.items[i]);
      EXPECT_TRUE(Store().writers.empty()) << "the writer is closed";

      ASSERT_NE(Params().descriptor, nullptr);
      EXPECT_NE(Params().descriptor, old);
      Descriptor recorded;
      // The log shows what the writer collected; this reads the handle the host is left with, so
      // that both must hold the same items.
      ASSERT_TRUE(ReadDescriptorHandle(&session.handles, Params().descriptor, &recorded));
      EXPECT_EQ(DescribeDescriptor(recorded), DescribeDescriptor(written));
      if (old != nullptr) {
        EXPECT_FALSE(Live(old)) << "the old descriptor is disposed of";
      }
      // Without an old descriptor there is nothing to dispose of, and the new one has to stay live
      // for the host.
      EXPECT_EQ(session.handles.disposeCalls, oldDescriptor ? 1 : 0);
      EXPECT_EQ(session.handles.badDisposals, 0);
    }
  }
}

// Nothing is recorded after a failed or cancelled pass, nor when the host
// opens no writer; what the host had stays as it was.
TEST_F(ScriptSettingsTest, NothingIsRecordedWithoutSuccessAndAWriter) {
  struct Case {
    const char* name;
    // The positive code is here because any result other than noErr must stop the recording, not
    // just the negative ones.
    int16_t result;
    bool refuseWriter;
  } cases[] = {
      {"cancelled", userCanceledErr, false},
      {"out of memory", memFullErr, false},
      {"bad parameters", filterBadParameters, false},
      {"a host's own code", -1, false},
      {"a positive code", 1, false},
      {"no writer", noErr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenScripting();
    // In the last case the result is noErr, so the refused writer is the only thing that can
    // prevent a record.
    Store().faults.refuseWriter = c.refuseWriter;
    Params().recordInfo = plugInDialogNone;
    Handle old = HandInDescriptor(&session, FourSettings(kToLog, 100, 700, 2.2));
    // Set after OpenScripting, which resets the result to noErr.
    session.result = c.result;

    WriteScriptSettings(State());

    EXPECT_EQ(session.result, c.result);
    EXPECT_EQ(Store().log.writersOpened, 0);
    EXPECT_TRUE(Store().log.handedBack.empty());
    // The old handle may be given up only once a writer is open. Disposing of it earlier would
    // leave the host with neither its own descriptor nor a new one.
    EXPECT_EQ(Params().descriptor, old);
    EXPECT_TRUE(Live(old));
    EXPECT_EQ(Params().recordInfo, plugInDialogNone);
  }
}

// Failures of the put and close procedures, and unusable handle procedures,
// never reach the result; the close still happens and recordInfo is set.
TEST_F(ScriptSettingsTest, HostFailuresWhileRecording) {
  struct Case {
    const char* name;
    // Takes the fixture, because the cases change different parts of the host: the descriptor
    // store's faults or the handle table.
    std::function<void(ScriptSettingsTest*)> host;
    // Three separate outcomes: failed puts still yield a new handle, with 0 items in it; a failed
    // close has collected all 4 items but yields no handle; unusable handle procedures yield the
    // new handle and leave the old one undisposed.
    size_t itemsHandedBack;
    bool newHandle;
    bool oldDisposed;
  } cases[] = {
      {"puts fail", [](ScriptSettingsTest* t) { t->Store().faults.failPuts = true; }, 0, true,
       true},
      {"the close fails",
       [](ScriptSettingsTest* t) { t->Store().faults.failWriterClose = true; }, 4, false, true},
      {"handle procedures unusable",
       [](ScriptSettingsTest* t) { t->session.handleProcs.handleProcsVersion = 0; }, 4, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenScripting();
    Handle old = HandInDescriptor(&session, Descriptor{});
    Params().recordInfo = plugInDialogNone;
    // Comes after the hand-in, so that the fault meets only the write.
    c.host(this);

    WriteScriptSettings(State());

    EXPECT_EQ(session.result, noErr);
    // The writer is closed once in each case, even after failed puts, since the close is what ends
    // the writer and yields the handle.
    EXPECT_EQ(Store().log.writerCloses, 1);
    ASSERT_EQ(Store().log.handedBack.size(), 1u);
    EXPECT_EQ(Store().log.handedBack[0].items.size(), c.itemsHandedBack);
    // When the close yields no handle the field must be null: the old descriptor is disposed of in
    // that case, and its handle may not remain there.
    EXPECT_EQ(Params().descriptor != nullptr, c.newHandle);
    EXPECT_NE(Params().descriptor, old);
    EXPECT_EQ(Live(old), !c.oldDisposed);
    EXPECT_EQ(Params().recordInfo, plugInDialogOptional);
    EXPECT_EQ(session.handles.badDisposals, 0);
  }
}

TEST_F(ScriptSettingsTest, ReaderCloseFailureIsIgnored) {
  OpenScripting();
  // The close answers only after the settings have been taken. Its error undoes nothing: the white
  // point of 700 stays, and the descriptor is still disposed of and cleared.
  Store().faults.readerCloseResult = kDescriptorFault;
  Handle played = HandInDescriptor(&session, FourSettings(kToLog, 100, 700, 2.2));
  EXPECT_FALSE(ReadScriptSettings(State()));
  EXPECT_EQ(Current().whitePoint, 700);
  EXPECT_FALSE(Live(played));
  EXPECT_EQ(Params().descriptor, nullptr);
  EXPECT_EQ(session.result, noErr);
}

// The Parameters phase sets dialogRequested on a yes and never clears it.
TEST_F(ScriptSettingsTest, ParametersPhaseTakesTheSettingsAndMarksTheDialog) {
  DescriptorOptions descriptors;
  descriptors.playInfo = plugInDialogDisplay;
  // The Prepare call in here does not look at playInfo; the first Parameters call below is the one
  // that marks the dialog.
  OpenScripting(descriptors);
  HandInDescriptor(&session, FourSettings(kToLog, 100, 700, 2.2));
  EXPECT_EQ(CallPlugin(&session, filterSelectorParameters), noErr);
  EXPECT_EQ(State()->dialogRequested, 1) << "playInfo 1 asks for the dialog after loading";
  EXPECT_EQ(State()->logToLinear, 0);
  EXPECT_EQ(State()->gamma, 2.2f);

  // The second call meets the same state with a mode that answers no, and a descriptor with a
  // single key. It shows what one script leaves behind for the next.
  Params().playInfo = plugInDialogSilent;
  HandInDescriptor(&session, Descriptor{{IntegerItem(kKeyBlackPoint, 42)}});
  EXPECT_EQ(CallPlugin(&session, filterSelectorParameters), noErr);
  EXPECT_EQ(State()->blackPoint, 42);
  EXPECT_EQ(State()->whitePoint, 700) << "a missing key keeps the earlier script's value";
  EXPECT_EQ(State()->dialogRequested, 1) << "a no leaves the request standing";
  // One disposal for each of the two descriptors handed in.
  EXPECT_EQ(session.handles.disposeCalls, 2);
}

// A played run: Parameters consumes the descriptor, Start opens a reader on
// the null it left, the pass records what was played.
TEST_F(ScriptSettingsTest, APlayedRunRecordsWhatItPlayed) {
  OpenScripting();
  Handle played = HandInDescriptor(&session, FourSettings(kToLog, 100, 700, 2.2));
  // Any value but plugInDialogOptional would do; the run has to change it.
  Params().recordInfo = plugInDialogNone;

  std::vector<PhaseReport> phases = RunFilter(&session, true);
  for (const PhaseReport& phase : phases)
    EXPECT_EQ(phase.result, noErr) << SelectorName(phase.selector);
  EXPECT_EQ(State()->dialogRequested, 0);

  // One opening by Parameters on the played handle and one by Start on null. The second finds no
  // keys, so the settings of the first carry through to the pass.
  ASSERT_EQ(Store().log.openings.size(), 2u);
  EXPECT_EQ(Store().log.openings[0].handle, played);
  EXPECT_EQ(Store().log.openings[1].handle, nullptr);
  EXPECT_EQ(Store().log.readerCloses, 2);
  EXPECT_FALSE(Live(played));
  EXPECT_EQ(session.handles.disposeCalls, 1);

  // One record for the whole run: neither the read in Parameters nor the one in Start writes
  // anything back.
  ASSERT_EQ(Store().log.handedBack.size(), 1u);
  EXPECT_EQ(DescribeDescriptor(Store().log.handedBack[0]),
            DescribeDescriptor(FourSettings(kToLog, 100, 700, 2.2000000476837158)));
  EXPECT_EQ(Params().recordInfo, plugInDialogOptional);
  Descriptor recorded;
  // Takes the recorded descriptor away from the host's side first; otherwise its handle would
  // count among the live ones below.
  ASSERT_TRUE(TakeRecordedDescriptor(&session, &recorded));
  EXPECT_EQ(DescribeDescriptor(recorded), DescribeDescriptor(Store().log.handedBack[0]));
  EXPECT_EQ(session.handles.live.size(), 1u) << "only the parameter block is left";
  EXPECT_TRUE(Store().readers.empty());
  EXPECT_TRUE(Store().writers.empty());
  EXPECT_EQ(session.handles.badDisposals, 0);
}

// A Start that arrives with a code already in the result (the state was
// created without its parameter block) still reads, but records nothing.
TEST_F(ScriptSettingsTest, AFailedStartRecordsNothing) {
  // OpenScripting is not used, because its Prepare call would create the state and its parameter
  // block before the fault is set. Here Start itself has to create the state and meet the refusal.
  DescriptorOptions descriptors;
  descriptors.offer = true;
  HostOptions options;
  options.descriptors = descriptors;
  Open(options);
  session.handles.faults.refuseAllNew = true;
  Params().recordInfo = plugInDialogNone;
  // The played handle comes from the host's side, not from newProc.
  Handle played = HandInDescriptor(&session, FourSettings(kToLog, 100, 700, 2.2));
  ASSERT_NE(played, nullptr);

  // The memFullErr comes from the parameter block. The state exists all the same, so the phase
  // goes on to read the descriptor with that code already in the result.
  EXPECT_EQ(CallPlugin(&session, filterSelectorStart), memFullErr);
  EXPECT_EQ(State()->blackPoint, 100) << "the read still runs";
  EXPECT_FALSE(Live(played));
  EXPECT_EQ(Store().log.writersOpened, 0);
  // The read has consumed the played descriptor and no record took its place, so the host is left
  // with null and an unchanged recordInfo.
  EXPECT_EQ(Params().descriptor, nullptr);
  EXPECT_EQ(Params().recordInfo, plugInDialogNone);
}

}  // namespace
