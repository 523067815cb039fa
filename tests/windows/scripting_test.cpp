// Actions and scripts end to end: the built module records its settings into
// the host's descriptor store and takes them back when a step is played.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "entry/instance_state.h"
#include "host_descriptors.h"
#include "module_under_test.h"
#include "settings/script_settings.h"
#include "test_checks.h"

namespace {

// Counts every dialog window (message boxes included) that becomes active on
// this thread, and ends it, so that a dialog nobody expected fails the test
// instead of hanging it.
HHOOK WatchHook = nullptr;
int DialogsSeen = 0;

LRESULT CALLBACK WatchForDialogs(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND window = reinterpret_cast<HWND>(wParam);
    char name[32] = {};
    GetClassNameA(window, name, sizeof name);
    if (std::strcmp(name, "#32770") == 0) {
      DialogsSeen++;
      EndDialog(window, IDCANCEL);
    }
  }
  return CallNextHookEx(WatchHook, code, wParam, lParam);
}

struct Scripting : ModuleFixture {
  void SetUp() override {
    ModuleFixture::SetUp();
    DialogsSeen = 0;
    WatchHook = SetWindowsHookExA(WH_CBT, WatchForDialogs, nullptr, GetCurrentThreadId());
    ASSERT_NE(WatchHook, nullptr);
  }

  void TearDown() override {
    UnhookWindowsHookEx(WatchHook);
    WatchHook = nullptr;
    ModuleFixture::TearDown();
  }

  // A fresh document, and so a fresh data slot, in a host with scripting.
  void OpenScripting(int16_t playInfo = plugInDialogDontDisplay) {
    HostOptions options;
    options.descriptors.offer = true;
    options.descriptors.playInfo = playInfo;
    Open(options);
    session.descriptors.params.recordInfo = plugInDialogNone;
  }

  // The plug-in's own record, read through the data slot the host keeps.
  const InstanceState* State() const {
    return reinterpret_cast<const InstanceState*>(session.dataSlot);
  }

  bool Live(Handle h) const { return session.handles.live.count(h) != 0; }

  void ExpectSuccess(const std::vector<PhaseReport>& phases) {
    ASSERT_FALSE(phases.empty());
    for (const PhaseReport& phase : phases)
      EXPECT_EQ(phase.result, noErr) << SelectorName(phase.selector);
    EXPECT_EQ(phases.back().selector, filterSelectorFinish);
  }
};

Descriptor FourSettings(DescriptorEnumID direction, int32_t black, int32_t white, double gamma) {
  return Descriptor{{EnumeratedItem(kKeyConversion, kConversionType, direction),
                     IntegerItem(kKeyBlackPoint, black), IntegerItem(kKeyWhitePoint, white),
                     FloatItem(kKeyGamma, gamma)}};
}

void ExpectSameDescriptor(const Descriptor& actual, const Descriptor& expected) {
  ASSERT_EQ(actual.items.size(), expected.items.size())
      << DescribeDescriptor(actual) << ", expected " << DescribeDescriptor(expected);
  for (size_t i = 0; i < actual.items.size(); ++i)
    EXPECT_TRUE(SameItem(actual.items[i], expected.items[i]))
        << "item " << i << ": " << DescribeItem(actual.items[i]) << ", expected "
        << DescribeItem(expected.items[i]);
}

// The watch must be able to see a window of the module, or "no dialog"
// below would prove nothing: the About box is one.
TEST_F(Scripting, TheWatchSeesTheModulesWindows) {
  Open();
  CallAbout(&session);
  EXPECT_EQ(DialogsSeen, 1);
}

// Record with the defaults, then play that record in a new document.
TEST_F(Scripting, RecordAndReplayTheDefaults) {
  OpenScripting();
  ExpectSuccess(RunFilter(&session, true));
  EXPECT_EQ(DialogsSeen, 0);
  ASSERT_EQ(session.descriptors.log.handedBack.size(), 1u);
  ExpectSameDescriptor(session.descriptors.log.handedBack[0],
                       FourSettings(kToLinear, 95, 685, 1.0));
  EXPECT_EQ(session.descriptors.params.recordInfo, plugInDialogOptional);
  Descriptor recorded;
  ASSERT_TRUE(TakeRecordedDescriptor(&session, &recorded));
  ExpectSameDescriptor(recorded, FourSettings(kToLinear, 95, 685, 1.0));
  EXPECT_EQ(session.handles.badDisposals, 0);
  CloseSession(&session);

  OpenScripting();
  Handle played = HandInDescriptor(&session, recorded);
  ExpectSuccess(RunFilter(&session, true));
  EXPECT_EQ(DialogsSeen, 0) << "a played step shows no dialog";
  ASSERT_NE(State(), nullptr);
  EXPECT_EQ(State()->logToLinear, 1);
  EXPECT_EQ(State()->blackPoint, 95);
  EXPECT_EQ(State()->whitePoint, 685);
  EXPECT_EQ(State()->gamma, 1.0f);
  EXPECT_EQ(State()->dialogRequested, 0);
  ASSERT_FALSE(session.descriptors.log.openings.empty());
  EXPECT_EQ(session.descriptors.log.openings[0].handle, played);
  EXPECT_FALSE(Live(played));
  EXPECT_EQ(session.handles.disposeCalls, 1) << "the played descriptor, once";
  EXPECT_EQ(session.handles.badDisposals, 0);
  EXPECT_TRUE(session.descriptors.readers.empty());
  EXPECT_TRUE(session.descriptors.writers.empty());
  ASSERT_EQ(session.descriptors.log.handedBack.size(), 1u);
  ExpectSameDescriptor(session.descriptors.log.handedBack[0], recorded);
}

// Settings other than the defaults, played in a new document: the state
// takes them, the run records them as the module holds them, and playing
// that record in another new document gives the same state and record.
TEST_F(Scripting, ReplayedSettingsSurviveARecord) {
  struct Settings {
    uint8_t logToLinear;
    uint16_t blackPoint, whitePoint;
    float gamma;
  };
  struct Case {
    const char* name;
    Descriptor played;
    Settings expected;
    Descriptor recorded;
  } cases[] = {
      {"lin2log 100 700 2.2", FourSettings(kToLog, 100, 700, 2.2), {0, 100, 700, 2.2f},
       FourSettings(kToLog, 100, 700, 2.2000000476837158)},
      {"wide integers and a huge gamma", FourSettings(FourCharCode("odd "), 70000, -1, 1e300),
       {1, 4464, 65535, std::numeric_limits<float>::infinity()},
       FourSettings(kToLinear, 4464, 65535, std::numeric_limits<double>::infinity())},
      {"extra keys around two known ones",
       Descriptor{{TextItem(FourCharCode("note"), "x"), EnumeratedItem(kKeyConversion,
                   kConversionType, kToLog), BooleanItem(FourCharCode("flag"), true),
                   FloatItem(kKeyGamma, 0.45)}},
       {0, 95, 685, 0.45f}, FourSettings(kToLog, 95, 685, 0.44999998807907104)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Descriptor play = c.played;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "played" : "its record, played again");
      OpenScripting();
      Handle handed = HandInDescriptor(&session, play);
      ExpectSuccess(RunFilter(&session, true));
      EXPECT_EQ(DialogsSeen, 0);
      ASSERT_NE(State(), nullptr);
      EXPECT_EQ(State()->logToLinear, c.expected.logToLinear);
      EXPECT_EQ(State()->blackPoint, c.expected.blackPoint);
      EXPECT_EQ(State()->whitePoint, c.expected.whitePoint);
      EXPECT_TRUE(SameFloat(State()->gamma, c.expected.gamma)) << State()->gamma;
      EXPECT_FALSE(Live(handed));
      EXPECT_EQ(session.handles.badDisposals, 0);
      ASSERT_TRUE(TakeRecordedDescriptor(&session, &play));
      ExpectSameDescriptor(play, c.recorded);
      CloseSession(&session);
    }
  }
}

// The Parameters phase on hosts of every kind: whether it marks the dialog,
// and what it does with the host's descriptor. Start is not called here: a
// marked dialog would open.
TEST_F(Scripting, ParametersPhaseOnOldAndOddHosts) {
  struct Case {
    const char* name;
    void (*shape)(DescriptorOptions*);
    bool available;
    bool dialog;
  } cases[] = {
      {"current host, playInfo 0", [](DescriptorOptions*) {}, true, false},
      {"playInfo 1", [](DescriptorOptions* o) { o->playInfo = plugInDialogDisplay; }, true, true},
      {"playInfo 2", [](DescriptorOptions* o) { o->playInfo = plugInDialogSilent; }, true, false},
      {"no scripting", [](DescriptorOptions* o) { o->offer = false; }, false, true},
      {"parameters version 1", [](DescriptorOptions* o) { o->parametersVersion = 1; }, false,
       true},
      {"read version 1", [](DescriptorOptions* o) { o->readVersion = 1; }, false, true},
      {"write version 2", [](DescriptorOptions* o) { o->writeVersion = 2; }, false, true},
      {"17 read procedures", [](DescriptorOptions* o) { o->numRead = 17; }, false, true},
      {"null getKeyProc", [](DescriptorOptions* o) { o->nullReadSlot = 2; }, false, true},
      {"null getPinnedUnitFloatProc", [](DescriptorOptions* o) { o->nullReadSlot = 17; }, false,
       true},
      {"null putEnumeratedProc", [](DescriptorOptions* o) { o->nullWriteSlot = 8; }, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions options;
    options.descriptors.offer = true;
    c.shape(&options.descriptors);
    Open(options);
    Handle played = HandInDescriptor(&session, FourSettings(kToLog, 100, 700, 2.2));

    EXPECT_EQ(CallPlugin(&session, filterSelectorParameters), noErr);
    EXPECT_EQ(DialogsSeen, 0) << "Parameters never shows the dialog";
    ASSERT_NE(State(), nullptr);
    EXPECT_EQ(State()->dialogRequested, c.dialog ? 1 : 0);
    EXPECT_EQ(State()->blackPoint, c.available ? 100 : 95);
    EXPECT_EQ(State()->logToLinear, c.available ? 0 : 1);
    EXPECT_EQ(session.descriptors.log.openings.size(), c.available ? 1u : 0u);
    EXPECT_EQ(session.descriptors.params.descriptor, c.available ? nullptr : played);
    EXPECT_EQ(Live(played), !c.available);
    EXPECT_EQ(session.descriptors.log.writersOpened, 0);
    EXPECT_EQ(session.handles.badDisposals, 0);
    CloseSession(&session);
  }
}

// A Start that fails (here: no memory for the parameter block when it
// creates the state) still plays the descriptor but records nothing.
TEST_F(Scripting, AFailedRunRecordsNothing) {
  OpenScripting();
  session.handles.faults.refuseAllNew = true;
  Handle played = HandInDescriptor(&session, FourSettings(kToLog, 100, 700, 2.2));
  EXPECT_EQ(CallPlugin(&session, filterSelectorStart), memFullErr);
  EXPECT_EQ(DialogsSeen, 0);
  ASSERT_NE(State(), nullptr);
  EXPECT_EQ(State()->whitePoint, 700);
  EXPECT_FALSE(Live(played));
  EXPECT_EQ(session.descriptors.params.descriptor, nullptr);
  EXPECT_EQ(session.descriptors.log.writersOpened, 0);
  EXPECT_TRUE(session.descriptors.log.handedBack.empty());
  EXPECT_EQ(session.descriptors.params.recordInfo, plugInDialogNone);
}

}  // namespace
