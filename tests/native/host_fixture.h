// A host session whose entry point is the core linked into the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "entry/instance_state.h"
#include "entry/module_values.h"
#include "entry/plugin_main.h"
#include "host/host_access.h"
#include "host_session.h"
#include "stand_ins.h"

struct HostFixture : ::testing::Test {
  HostSession session;

  void Open(const HostOptions& options = HostOptions(), int32_t width = 8, int32_t height = 4,
            int32_t depth = 8) {
    Release();  // a test may open a second session in place of the first
    // Module-level values live as long as the module; each test starts as a
    // freshly loaded one.
    CurrentFilterRecord = nullptr;
    CurrentBasicSuite = nullptr;
    ModuleInstance = nullptr;
    ReleaseModuleAccessSuite(nullptr);  // with no basic suite: forgets it without a call
    LoadedInstance = reinterpret_cast<ModuleHandle>(0x1000);
    StandIns = StandInLog();
    OpenSession(&session, MakeImage(width, height, depth), options);
    session.entry = PluginMain;
    session.module = reinterpret_cast<ModuleHandle>(0x2000);
    ActivateSession(&session);
  }

  void TearDown() override {
    Release();
    // The module's unload would otherwise release the suite through this
    // test's basic suite, long gone by then.
    CurrentBasicSuite = nullptr;
    ReleaseModuleAccessSuite(nullptr);
  }

  void Release() {
    if (session.dataSlot != 0) std::free(reinterpret_cast<void*>(session.dataSlot));
    session.dataSlot = 0;
    CloseSession(&session);
  }

  InstanceState* State() { return reinterpret_cast<InstanceState*>(session.dataSlot); }
};
