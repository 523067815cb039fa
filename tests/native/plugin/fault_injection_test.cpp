// Whole filter runs in which one host procedure fails at one of the calls it
// gets: every procedure, at every index at which a fault-free run calls it.
// Each fault must end in its documented code, record nothing when the run
// fails, and leave the host with no handle it did not mean to keep.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "host_descriptors.h"
#include "host_fixture.h"
#include "plugin_cases.h"

namespace {

enum class Fault {
  StateMemory,   // the plug-in's own allocation of its state
  NewHandle,     // handleProcs->newProc
  LockHandle,    // handleProcs->lockProc
  OpenReader,    // openReadDescriptorProc
  GetValue,      // getEnumeratedProc, getIntegerProc, getFloatProc
  CloseReader,   // closeReadDescriptorProc answers an error
  OpenWriter,    // openWriteDescriptorProc
  CloseWriter,   // closeWriteDescriptorProc answers an error and no handle
  AdvanceState,  // advanceState answers a host code
  Cancel,        // abortProc answers true
};
constexpr Fault kFaults[] = {Fault::StateMemory, Fault::NewHandle,   Fault::LockHandle,
                             Fault::OpenReader,  Fault::GetValue,    Fault::CloseReader,
                             Fault::OpenWriter,  Fault::CloseWriter, Fault::AdvanceState,
                             Fault::Cancel};

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::StateMemory: return "state allocation";
    case Fault::NewHandle: return "newProc";
    case Fault::LockHandle: return "lockProc";
    case Fault::OpenReader: return "openReadDescriptorProc";
    case Fault::GetValue: return "get procedure";
    case Fault::CloseReader: return "closeReadDescriptorProc";
    case Fault::OpenWriter: return "openWriteDescriptorProc";
    case Fault::CloseWriter: return "closeWriteDescriptorProc";
    case Fault::AdvanceState: return "advanceState";
    case Fault::Cancel: return "abortProc";
  }
  return "?";
}

constexpr OSErr kHostError = -25;  // any code of the host's own

constexpr size_t kFaultCount = std::size(kFaults);

// The calls a fault-free run makes to each procedure, in the order of kFaults:
// the points at which a fault is injected, stated here so that a run that
// stops calling a procedure fails instead of leaving it untried.
typedef int32_t Calls[kFaultCount];
// The state and its parameter block come with the first run only; the
// descriptor is read at Parameters and at Start (the four settings of a
// played step once), written once at the end of Start; the 40 x 30 document
// goes in 3 x 2 tiles of 16 x 16, with a cancel check after each row.
constexpr Calls kFirstReplay = {1, 1, 1, 2, 4, 2, 1, 1, 6, 2};
constexpr Calls kNextReplay = {0, 0, 0, 2, 4, 2, 1, 1, 6, 2};
constexpr Calls kInteractive = {1, 1, 1, 2, 0, 2, 1, 1, 6, 2};
constexpr Calls kFirstUnscripted = {1, 1, 1, 0, 0, 0, 0, 0, 6, 2};
constexpr Calls kNextUnscripted = {0, 0, 0, 0, 0, 0, 0, 0, 6, 2};

struct Scenario {
  const char* name;
  bool scripting;     // the host offers descriptor procedures
  bool interactive;   // playInfo asks for the dialog; no descriptor is handed in
  std::vector<const int32_t*> runs;  // filter runs on one data slot, and their calls
};
const Scenario kScenarios[] = {
    {"action replay", true, false, {kFirstReplay}},
    {"interactive run", true, true, {kInteractive}},
    {"two replays on one slot", true, false, {kFirstReplay, kNextReplay}},
    {"host without scripting", false, false, {kFirstUnscripted, kNextUnscripted}},
};

struct Outcome {
  std::vector<PhaseReport> phases;
  bool recorded = false;
  Descriptor record;
  InstanceState settings{};
};

struct FaultInjectionTest : HostFixture {
  // Calls made so far to the procedure that a fault targets.
  int32_t CallsTo(Fault f) {
    const DescriptorLog& d = session.descriptors.log;
    switch (f) {
      case Fault::StateMemory: return StandIns.stateAllocations;
      case Fault::NewHandle: return session.handles.newCalls;
      case Fault::LockHandle: return session.handles.lockCalls;
      case Fault::OpenReader: return static_cast<int32_t>(d.openings.size());
      case Fault::GetValue: return static_cast<int32_t>(d.gets.size());
      case Fault::CloseReader: return d.readerCloses + d.badReaderCloses;
      case Fault::OpenWriter: return d.writerOpenCalls;
      case Fault::CloseWriter: return d.writerCloses + d.badWriterCloses;
      case Fault::AdvanceState: return session.tiles.log.advanceCalls;
      case Fault::Cancel: return session.tiles.log.abortCalls;
    }
    return 0;
  }

  void Inject(Fault f, int32_t at) {
    switch (f) {
      case Fault::StateMemory: StandIns.failNextAllocations = at == 0 ? 1 : 0; break;
      case Fault::NewHandle: session.handles.faults.refuseNewAt = at; break;
      case Fault::LockHandle: session.handles.faults.refuseLockAt = at; break;
      case Fault::OpenReader: session.descriptors.faults.refuseReaderAt = at; break;
      case Fault::GetValue: session.descriptors.faults.failGetAt = at; break;
      case Fault::CloseReader: session.descriptors.faults.failReaderCloseAt = at; break;
      case Fault::OpenWriter: session.descriptors.faults.refuseWriterAt = at; break;
      case Fault::CloseWriter: session.descriptors.faults.failWriterCloseAt = at; break;
      case Fault::AdvanceState:
        session.tiles.faults.failAdvanceAt = at;
        session.tiles.faults.advanceError = kHostError;
        break;
      case Fault::Cancel: session.tiles.faults.cancelAtAbortCall = at; break;
    }
  }

  void OpenScenario(const Scenario& s) {
    HostOptions options;
    options.tileHeight = 16;
    options.tileWidth = 16;
    options.descriptors.offer = s.scripting;
    options.descriptors.playInfo = s.interactive ? plugInDialogDisplay : plugInDialogDontDisplay;
    Open(options, 40, 30, 16);
    StandIns.dialog.edit = true;
    StandIns.dialog.logToLinear = 0;
    StandIns.dialog.blackPoint = 90;
    StandIns.dialog.gamma = 1.5f;
  }

  // One run as a recording host plays it: hand in the step's descriptor
  // (replays only), run the phases, take what the plug-in recorded.
  Outcome Run(const Scenario& s, int run) {
    Outcome out;
    Handle handed = nullptr;
    if (s.scripting && !s.interactive) handed = HandInDescriptor(&session, SettingsStep(false, 100 + run, 700, 2.2));
    session.tiles.log.requested.clear();
    out.phases = RunFilter(&session, true);
    PIDescriptorHandle& left = session.descriptors.params.descriptor;
    if (left != nullptr && left == handed) {
      // Never read: the host's own descriptor, not a record.
      DisposeStoreHandle(&session.handles, left);
      left = nullptr;
    }
    if (s.scripting) out.recorded = TakeRecordedDescriptor(&session, &out.record);
    if (State() != nullptr) out.settings = *State();
    return out;
  }

  // What must hold after every run, faulted or not.
  void ExpectSoundHost() {
    const HandleStore& h = session.handles;
    for (const auto& live : h.live)
      EXPECT_EQ(live.first, session.record.parameters) << "a handle of " << live.second
                                                       << " bytes left behind";
    EXPECT_EQ(h.badDisposals, 0);
    const DescriptorStore& d = session.descriptors;
    EXPECT_TRUE(d.readers.empty()) << "a reader left open";
    EXPECT_TRUE(d.writers.empty()) << "a writer left open";
    EXPECT_EQ(d.log.badReaderCloses + d.log.badWriterCloses + d.log.badCalls, 0);
    EXPECT_EQ(session.tiles.log.guardViolations, 0);
    EXPECT_EQ(session.tiles.log.badRequests, 0);
    const VRect out = session.big.outRect32;
    EXPECT_TRUE(out.top == 0 && out.left == 0 && out.bottom == 0 && out.right == 0);
    if (InstanceState* state = State()) {
      EXPECT_LE(state->logToLinear, 1);
      EXPECT_LE(state->dialogRequested, 1);
    }
  }
};

int16_t RunResult(const Outcome& o) {
  for (const PhaseReport& p : o.phases)
    if (p.result != noErr) return p.result;
  return noErr;
}

bool SameSettings(const InstanceState& a, const InstanceState& b) {
  return a.logToLinear == b.logToLinear && a.blackPoint == b.blackPoint &&
         a.whitePoint == b.whitePoint && std::memcmp(&a.gamma, &b.gamma, sizeof a.gamma) == 0;
}

bool RecordHolds(const Descriptor& d, const InstanceState& s) {
  double gamma = s.gamma;
  return d.items.size() == 4 &&
         d.items[0].word == (s.logToLinear ? FourCharCode("2lin") : FourCharCode("2log")) &&
         static_cast<int32_t>(d.items[1].word) == s.blackPoint &&
         static_cast<int32_t>(d.items[2].word) == s.whitePoint && d.items[3].number == gamma;
}

TEST_F(FaultInjectionTest, EveryProcedureFailingAtEveryCall) {
  int32_t injected = 0;
  for (const Scenario& scenario : kScenarios) {
    const int runs = static_cast<int>(scenario.runs.size());
    // Where each run's calls to each procedure begin and end, counted over
    // the runs on the slot.
    std::vector<std::vector<int32_t>> before(runs), after(runs);
    for (int run = 0; run < runs; ++run)
      for (size_t fi = 0; fi < kFaultCount; ++fi) {
        before[run].push_back(run == 0 ? 0 : after[run - 1][fi]);
        after[run].push_back(before[run][fi] + scenario.runs[run][fi]);
      }

    // The fault-free runs make exactly the calls stated.
    OpenScenario(scenario);
    std::vector<Outcome> clean;
    for (int run = 0; run < runs; ++run) {
      SCOPED_TRACE(testing::Message() << scenario.name << ", fault-free run " << run);
      clean.push_back(Run(scenario, run));
      ASSERT_EQ(RunResult(clean.back()), noErr);
      for (size_t fi = 0; fi < kFaultCount; ++fi)
        EXPECT_EQ(CallsTo(kFaults[fi]), after[run][fi]) << "calls to " << FaultName(kFaults[fi]);
      ExpectSoundHost();
    }

    for (size_t fi = 0; fi < kFaultCount; ++fi) {
      const Fault fault = kFaults[fi];
      const int32_t calls = after[runs - 1][fi];
      for (int32_t at = 0; at < calls; ++at) {
        SCOPED_TRACE(testing::Message() << scenario.name << ": " << FaultName(fault)
                                        << " fails at call " << at);
        OpenScenario(scenario);
        Inject(fault, at);
        ++injected;
        for (int run = 0; run < runs; ++run) {
          const bool faulted = before[run][fi] <= at && at < after[run][fi];
          const Handle parametersBefore = session.record.parameters;
          const Outcome o = Run(scenario, run);
          SCOPED_TRACE(testing::Message() << "run " << run << (faulted ? " (faulted)" : ""));
          ExpectSoundHost();
          if (!faulted) {
            // Before the fault a run is the fault-free one; after it, any
            // run on the same slot must still succeed.
            EXPECT_EQ(RunResult(o), noErr);
            continue;
          }
          EXPECT_GT(CallsTo(fault), at) << "the fault point was never reached";
          const int16_t result = RunResult(o);
          switch (fault) {
            case Fault::StateMemory:
              EXPECT_EQ(result, memFullErr);
              EXPECT_EQ(session.dataSlot, 0);
              break;
            case Fault::NewHandle:
              EXPECT_EQ(result, memFullErr);
              EXPECT_EQ(session.record.parameters, nullptr);
              break;
            case Fault::AdvanceState:
              EXPECT_EQ(result, kHostError);
              break;
            case Fault::Cancel:
              EXPECT_EQ(result, userCanceledErr);
              break;
            default:
              // The host's descriptor and lock failures are never errors.
              EXPECT_EQ(result, noErr);
              break;
          }
          if (result != noErr) {
            EXPECT_FALSE(o.recorded) << "a failed run recorded its settings";
            EXPECT_EQ(o.phases.back().result, result) << "the host went on after a failure";
          }
          if (fault == Fault::OpenWriter || fault == Fault::CloseWriter) {
            EXPECT_FALSE(o.recorded) << "recorded without a writer";
          }
          if (fault == Fault::LockHandle && parametersBefore == nullptr &&
              session.record.parameters != nullptr) {
            const uint8_t* block = reinterpret_cast<uint8_t*>(*session.record.parameters);
            EXPECT_EQ(block[0], 0xA5) << "written without a lock";
          }
          if (result == noErr && fault != Fault::GetValue && o.recorded) {
            EXPECT_TRUE(SameSettings(o.settings, clean[run].settings));
          }
          if (o.recorded) {
            EXPECT_TRUE(RecordHolds(o.record, o.settings)) << DescribeDescriptor(o.record);
          }
        }
      }
    }
  }
  std::printf("fault injection: %d faults injected into whole runs\n", injected);
}

}  // namespace
