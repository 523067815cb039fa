// A thousand runs in one process on one data slot, as a long editing
// session makes them: memory stays flat after the first run, the settings
// of the last played step carry over, and the host keeps no handle it did
// not mean to keep.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "host_descriptors.h"
#include "module_under_test.h"
#include "plugin_cases.h"

namespace {

// Bytes in busy blocks on every heap of the process: the C runtime's malloc
// and the module's allocations included. Wine reports no private bytes
// through GetProcessMemoryInfo, so the heaps are walked instead.
size_t HeapBytesInUse() {
  HANDLE heaps[64];
  DWORD count = GetProcessHeaps(64, heaps);
  size_t busy = 0;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
    HeapUnlock(heaps[i]);
  }
  return busy;
}

Descriptor Step(int run) {
  // A gamma the state holds exactly (it keeps single precision).
  return SettingsStep(run % 200 == 0, 90 + run / 100, 690, 1.0 + run / 100 * 0.25);
}

struct Endurance : ModuleFixture {};

TEST_F(Endurance, AThousandRunsOnOneSlot) {
  constexpr int kRuns = 1000;
  // Growth is measured from run 100, once the runtime's buffers and the
  // host's containers have found their size. Between there and the last run
  // the heaps were seen not to move by a byte; a leak of 64 bytes a run,
  // less than one descriptor handle, adds 57,600 over the 900 runs.
  constexpr int kSettledRun = 100;
  constexpr size_t kToleranceBytes = 4 * 1024;
  HostOptions options;
  options.tileHeight = 16;
  options.tileWidth = 16;
  options.descriptors.offer = true;
  options.descriptors.playInfo = plugInDialogDontDisplay;
  Open(options, 40, 24, 16);

  Descriptor played;
  intptr_t slot = 0;
  size_t settled = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    // Every hundredth run plays a step with new settings; the others replay
    // without one, so the plug-in's own settings carry over.
    if (run % 100 == 0) {
      played = Step(run);
      HandInDescriptor(&session, played);
    }
    std::vector<PhaseReport> phases = RunFilter(&session, false);
    // Prepare, Start and Finish: Start leaves no area for a Continue.
    ASSERT_EQ(phases.size(), 3u);
    ASSERT_EQ(phases[1].selector, filterSelectorStart);
    for (const PhaseReport& p : phases) ASSERT_EQ(p.result, noErr) << SelectorName(p.selector);
    if (run == 0) slot = session.dataSlot;
    ASSERT_EQ(session.dataSlot, slot) << "the state was made again";

    Descriptor recorded;
    ASSERT_TRUE(TakeRecordedDescriptor(&session, &recorded));
    ASSERT_EQ(recorded.items.size(), played.items.size());
    for (size_t i = 0; i < played.items.size(); ++i)
      ASSERT_TRUE(SameItem(recorded.items[i], played.items[i]))
          << DescribeItem(recorded.items[i]) << " recorded, " << DescribeItem(played.items[i])
          << " played";

    HandleStore& handles = session.handles;
    ASSERT_EQ(handles.live.size(), 1u) << "only the parameters handle stays with the host";
    ASSERT_EQ(handles.live.count(session.record.parameters), 1u);
    ASSERT_EQ(handles.badDisposals, 0);
    ASSERT_EQ(session.tiles.log.guardViolations, 0);
    ASSERT_TRUE(session.descriptors.readers.empty() && session.descriptors.writers.empty());

    // The host forgets what it logged and the master pointers it retired,
    // so its own bookkeeping does not grow with the runs.
    session.tiles.log = TileLog();
    session.descriptors.log = DescriptorLog();
    for (Handle h : handles.retired) std::free(h);
    handles.retired.clear();
    if (run + 1 == kSettledRun) settled = HeapBytesInUse();
  }
  const size_t afterLast = HeapBytesInUse();
  ASSERT_GT(settled, 0u) << "the heaps could not be walked";
  std::printf("heap bytes in use after run %d: %zu, after run %d: %zu (%+lld)\n", kSettledRun, settled,
              kRuns, afterLast, static_cast<long long>(afterLast) - static_cast<long long>(settled));
  EXPECT_LE(afterLast, settled + kToleranceBytes);
}

}  // namespace
