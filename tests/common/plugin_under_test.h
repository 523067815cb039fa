// The plug-in as each test program reaches it, under one set of names, so
// that a scenario both builds must pass is written once: the native tests
// call the core linked into them, with stand-ins for the dialog; the Windows
// tests load the built module and answer its real dialog from the keyboard.
#pragma once

#include <vector>

#include "host_session.h"

#ifdef _WIN32
#include "dialog_driver.h"
#include "module_under_test.h"
typedef ModuleFixture PluginFixture;
#else
#include "host_fixture.h"
typedef HostFixture PluginFixture;
#endif

// A settings dialog a call shows is answered as a user would: OK with what
// it shows, or Cancel.
struct DialogAnswer {
  bool cancel = false;
  int shown = 0;  // dialogs that came up
};

#ifdef _WIN32

inline DialogDrive Answering(const DialogAnswer& answer) {
  DialogDrive drive;
  drive.steps = {Press(answer.cancel ? VK_ESCAPE : VK_RETURN)};
  return drive;
}

inline int16_t CallAnswering(HostSession* session, int16_t selector, DialogAnswer* answer) {
  DialogDrive drive = Answering(*answer);
  const int16_t result = CallWithDialog(session, selector, &drive);
  answer->shown += drive.appearances;
  return result;
}

inline std::vector<PhaseReport> RunAnswering(HostSession* session, bool withParameters, DialogAnswer* answer) {
  DialogDrive drive = Answering(*answer);
  std::vector<PhaseReport> phases = RunFilterWithDialog(session, withParameters, &drive);
  answer->shown += drive.appearances;
  return phases;
}

// Unloads the module, which gives back the suites it holds.
inline void UnloadModule(ModuleFixture* fixture) { UnloadPluginModule(&fixture->module); }

#else

inline int16_t CallAnswering(HostSession* session, int16_t selector, DialogAnswer* answer) {
  StandIns.dialog.cancel = answer->cancel;
  const int before = StandIns.dialogs;
  const int16_t result = CallPlugin(session, selector);
  answer->shown += StandIns.dialogs - before;
  return result;
}

inline std::vector<PhaseReport> RunAnswering(HostSession* session, bool withParameters, DialogAnswer* answer) {
  StandIns.dialog.cancel = answer->cancel;
  const int before = StandIns.dialogs;
  std::vector<PhaseReport> phases = RunFilter(session, withParameters);
  answer->shown += StandIns.dialogs - before;
  return phases;
}

// What the module runs as it unloads: the core linked in is never unloaded.
inline void UnloadModule(HostFixture*) { ReleaseModuleAccessSuite(CurrentBasicSuite); }

#endif
