// The About box as a user sees it: found on screen, read, and closed.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "entry/instance_state.h"
#include "module_under_test.h"

namespace {

struct SeenBox {
  std::string caption;
  std::string text;
  HWND owner = nullptr;
  bool found = false;
};

// Waits for the box on another thread, reads it, and presses its OK button.
std::thread CloseAboutBoxWhenShown(SeenBox* seen) {
  return std::thread([seen] {
    for (int i = 0; i < 500 && !seen->found; ++i) {
      HWND box = FindWindowA("#32770", "About Pellandre");
      if (box != nullptr && IsWindowVisible(box)) {
        char buffer[512] = {};
        GetWindowTextA(box, buffer, sizeof buffer);
        seen->caption = buffer;
        // A message box keeps its text in the static control 0xFFFF.
        GetDlgItemTextA(box, 0xFFFF, buffer, sizeof buffer);
        seen->text = buffer;
        seen->owner = GetWindow(box, GW_OWNER);
        seen->found = true;
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        return;
      }
      Sleep(20);
    }
  });
}

using AboutBox = ModuleFixture;

TEST_F(AboutBox, ShowsTheTextOwnedByTheHostWindow) {
  Open();
  session.result = 42;
  SeenBox seen;
  std::thread closer = CloseAboutBoxWhenShown(&seen);
  CallAbout(&session);
  closer.join();
  ASSERT_TRUE(seen.found) << "no About box appeared";
  EXPECT_EQ(seen.caption, "About Pellandre");
  EXPECT_EQ(seen.text,
            "Pellandre 1.0\nCineon log / linear conversion for RGB images\n"
            "8-bit, 16-bit and 32-bit float documents");
  EXPECT_EQ(seen.owner, hostWindow);
  EXPECT_EQ(session.dataSlot, 0) << "About creates no state";
  EXPECT_EQ(session.result, 42) << "nor touches the result";
}

TEST_F(AboutBox, WithoutPlatformDataHasNoOwner) {
  HostOptions options;
  options.platformData = false;
  Open(options);
  SeenBox seen;
  std::thread closer = CloseAboutBoxWhenShown(&seen);
  CallAbout(&session);
  closer.join();
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.owner, nullptr);
}

TEST_F(AboutBox, LeavesAnExistingStateAlone) {
  Open();
  CallPlugin(&session, filterSelectorParameters);
  intptr_t slot = session.dataSlot;
  // The module's own record, padding included: nothing in it may change.
  std::string before(reinterpret_cast<const char*>(slot), sizeof(InstanceState));
  SeenBox seen;
  std::thread closer = CloseAboutBoxWhenShown(&seen);
  CallAbout(&session);
  closer.join();
  EXPECT_TRUE(seen.found);
  EXPECT_EQ(session.dataSlot, slot);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot), sizeof(InstanceState)), before);
}

}  // namespace
