// The built Pellandre.8bf, loaded with LoadLibrary and GetProcAddress as the
// image editor loads it, and a host window to own its windows.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "entry/instance_state.h"
#include "host_session.h"
#include "host_window.h"
#include "module_loading.h"

extern std::string ModulePath;

struct ModuleFixture : ::testing::Test {
  LoadedModule module;
  HostSession session;
  HWND hostWindow = nullptr;

  void SetUp() override {
    std::string error = LoadPluginModule(ModulePath, &module);
    ASSERT_TRUE(error.empty()) << error;
    hostWindow = static_cast<HWND>(CreateHostWindow("test host"));
  }

  void Open(const HostOptions& options = HostOptions(), int32_t width = 8, int32_t height = 4,
            int32_t depth = 8) {
    CloseSession(&session);  // a test may open a second session in place of the first
    OpenSession(&session, MakeImage(width, height, depth), options);
    session.entry = module.entry;
    session.module = module.library;
    session.platform.hwnd = hostWindow;
    ActivateSession(&session);
  }

  // The module's own record in the data slot, as it left it.
  InstanceState* State() { return reinterpret_cast<InstanceState*>(session.dataSlot); }

  void TearDown() override {
    CloseSession(&session);
    DestroyHostWindow(hostWindow);
    UnloadPluginModule(&module);
  }
};
