/*
 * Plays a script of steps into the plug-in's modal dialog while the call that shows it is still
 * blocked, and records what the dialog looked like. A CBT hook on the calling thread notices the
 * dialog being activated and starts a timer on it; the dialog's own message loop then delivers the
 * ticks that play the steps. Hook, timer and steps share the single Current, so one drive can run
 * at a time, and BeginDrive and EndDrive must bracket the call. Screenshots and real X input go
 * through Unix programs started from Wine.
 */
#include "dialog_driver.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr UINT_PTR kDriveTimer = 0x5E77;
// At most one step is played per tick, so this is also the pause between steps; the 120 grace
// ticks come to about 3 seconds.
constexpr UINT kTickMs = 25;
// Ticks to wait, once the steps have run out, for the dialog to close.
constexpr int kGraceTicks = 120;
// How long an Await step waits: far beyond what input takes on a loaded machine.
constexpr ULONGLONG kAwaitMs = 10000;

// The drive under way. The DialogDrive belongs to the caller and the pointer is null outside
// BeginDrive and EndDrive; the hook and the timer test for that before they act.
struct Driver {
  DialogDrive* drive = nullptr;
  HHOOK hook = nullptr;
  HWND dialog = nullptr;
  size_t next = 0;
  int idleTicks = 0;
  ULONGLONG awaitDeadline = 0;  // of the Await step under way, or 0
};

Driver Current;

std::string WindowText(HWND window) {
  char buffer[256] = {};
  GetWindowTextA(window, buffer, sizeof buffer);
  return buffer;
}

// Compares the activation context made from the module's manifest with the one active on this
// thread. The query adds no reference while GetCurrentActCtx does, so just the latter is released.
bool ModuleContextActive(HMODULE module) {
  ACTIVATION_CONTEXT_BASIC_INFORMATION ours = {};
  if (!QueryActCtxW(QUERY_ACTCTX_FLAG_ACTCTX_IS_HMODULE | QUERY_ACTCTX_FLAG_NO_ADDREF, module,
                    nullptr, ActivationContextBasicInformation, &ours, sizeof ours, nullptr))
    return false;
  HANDLE active = nullptr;
  if (!GetCurrentActCtx(&active)) return false;
  bool same = active != nullptr && active == ours.hActCtx;
  if (active != nullptr) ReleaseActCtx(active);
  return same;
}

DialogLook TakeLook(HWND dialog) {
  DialogLook look;
  look.title = WindowText(dialog);
  HWND list = GetDlgItem(dialog, 3);
  LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    char entry[64] = {};
    // An entry of 64 characters or more would overrun the buffer; it is recorded as an empty
    // string so that indexes still match the list.
    if (SendMessageA(list, CB_GETLBTEXTLEN, i, 0) < static_cast<LRESULT>(sizeof entry))
      SendMessageA(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry));
    look.entries.push_back(entry);
  }
  look.selection = static_cast<int>(SendMessageA(list, CB_GETCURSEL, 0, 0));
  look.listDropped = SendMessageA(list, CB_GETDROPPEDSTATE, 0, 0) != 0;
  RECT dropped = {};
  SendMessageA(list, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
  look.listHeight = dropped.bottom - dropped.top;
  look.entryHeight = static_cast<int>(SendMessageA(list, CB_GETITEMHEIGHT, 0, 0));
  look.blackPoint = WindowText(GetDlgItem(dialog, 4));
  look.whitePoint = WindowText(GetDlgItem(dialog, 5));
  look.gamma = WindowText(GetDlgItem(dialog, 6));
  HWND focus = GetFocus();
  look.focusId = focus != nullptr && IsChild(dialog, focus) ? GetDlgCtrlID(focus) : 0;
  if (look.focusId >= 4 && look.focusId <= 6) {
    DWORD start = 0, end = 0;
    SendMessageA(focus, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    look.focusSelected = start == 0 && end == static_cast<DWORD>(GetWindowTextLengthA(focus));
  }
  // A message box is a dialog the dialog owns; its text is the static 0xFFFF.
  struct Found {
    HWND owner, box;
  } found = {dialog, nullptr};
  // The API takes a plain function pointer, so the lambda captures nothing and gets Found through
  // the LPARAM; returning FALSE stops at the first match.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM context) -> BOOL {
        Found* f = reinterpret_cast<Found*>(context);
        char className[32] = {};
        GetClassNameA(window, className, sizeof className);
        if (GetWindow(window, GW_OWNER) != f->owner || std::strcmp(className, "#32770") != 0 ||
            !IsWindowVisible(window))
          return TRUE;
        f->box = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  if (found.box != nullptr) {
    look.message = WindowText(GetDlgItem(found.box, 0xFFFF));
    look.messageTitle = WindowText(found.box);
  }
  look.owner = GetWindow(dialog, GW_OWNER);
  look.ownerEnabled = look.owner != nullptr && IsWindowEnabled(look.owner);
  look.visible = IsWindowVisible(dialog) != 0;
  look.moduleContextActive = ModuleContextActive(Current.drive->module);
  return look;
}

// Turns Z:\build\shots into /build/shots; without a drive letter the answer is empty.
std::string UnixWorkingDirectory() {
  char directory[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof directory, directory);
  std::string unix = directory;
  if (unix.size() < 2 || unix[1] != ':') return "";
  unix = unix.substr(2);  // Wine maps Z: to the Unix root
  for (char& c : unix)
    if (c == '\\') c = '/';
  return unix;
}

// Wine starts Unix programs too, but gives no handle to wait on: the shell
// command ends by creating `file`, which is waited for.
bool RunUnixCommand(const std::string& shellCommand, const std::string& file) {
  // A file left from an earlier run would end the wait at once.
  DeleteFileA(file.c_str());
  std::string command = "/bin/sh -c \"" + shellCommand + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Waits up to 500 times 20 ms, about 10 seconds; a command that fails before creating the file
  // uses all of it. The calling thread reads no messages meanwhile.
  for (int i = 0; i < 500; ++i) {
    if (GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(20);
  }
  return false;
}

// ImageMagick grabs the dialog with its frame, under a temporary name then
// renamed, so a file that exists is complete.
bool SaveScreenshot(HWND dialog, const std::string& file) {
  std::string path = UnixWorkingDirectory() + "/" + file;
  RECT r;
  GetWindowRect(dialog, &r);
  const int margin = 40;  // the window manager's frame lies outside the window
  // Clamped at the screen edge. A window from (100, 30) to (500, 330) gives left 60 and top 0, so
  // the crop is 480x370+60+0.
  int left = r.left > margin ? r.left - margin : 0;
  int top = r.top > margin ? r.top - margin : 0;
  char crop[64];
  std::snprintf(crop, sizeof crop, "%ldx%ld+%d+%d", r.right + margin - left,
                r.bottom + margin - top, left, top);
  // The desktop around the frame trimmed off: the README shows this picture.
  return RunUnixCommand("import -window root -crop " + std::string(crop) + " +repage -trim +repage '" + path +
                            ".tmp.png' && mv '" + path + ".tmp.png' '" + path + "'",
                        file);
}

bool SendXInput(const std::string& arguments) {
  const std::string marker = "xinput.done";
  // The marker is touched after xdotool succeeds, so it means the input was sent, not that the
  // dialog has handled it; an Await step covers that.
  bool done = RunUnixCommand("xdotool " + arguments + " && touch '" + UnixWorkingDirectory() +
                                 "/" + marker + "'",
                             marker);
  DeleteFileA(marker.c_str());
  return done;
}

// Screen coordinates are the X root window's: Wine maps them one to one.
bool SendXClick(HWND dialog, int control, int entry) {
  HWND window = GetDlgItem(dialog, control);
  RECT r;
  // A negative entry clicks the control itself. Otherwise entry is a row of the combo box's list,
  // counted from 0, whose rectangle is in list coordinates and must be mapped to the screen.
  if (entry < 0) {
    GetWindowRect(window, &r);
  } else {
    COMBOBOXINFO info = {};
    info.cbSize = sizeof info;
    if (!GetComboBoxInfo(window, &info) ||
        SendMessageA(info.hwndList, LB_GETITEMRECT, entry, reinterpret_cast<LPARAM>(&r)) == LB_ERR)
      return false;
    MapWindowPoints(info.hwndList, nullptr, reinterpret_cast<POINT*>(&r), 2);
  }
  char arguments[96];
  std::snprintf(arguments, sizeof arguments, "mousemove %ld %ld click 1", (r.left + r.right) / 2,
                (r.top + r.bottom) / 2);
  return SendXInput(arguments);
}

// Posted rather than sent, because the modal loop acts on Tab, Enter and Escape as it takes them
// from the queue. In lParam the low word is the repeat count, the scan code starts at bit 16, and
// bits 30 and 31 mark a release.
void PostKey(HWND target, WORD key) {
  UINT scan = MapVirtualKeyA(key, MAPVK_VK_TO_VSC);
  PostMessageA(target, WM_KEYDOWN, key, 1 | (scan << 16));
  PostMessageA(target, WM_KEYUP, key, 1 | (scan << 16) | (3u << 30));
}

void PostClick(HWND control) {
  RECT r;
  GetClientRect(control, &r);
  LPARAM at = MAKELPARAM((r.right - r.left) / 2, (r.bottom - r.top) / 2);
  PostMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageA(control, WM_LBUTTONUP, 0, at);
}

void PlayStep(HWND dialog, const DialogStep& step) {
  DialogDrive* drive = Current.drive;
  switch (step.kind) {
    case kLook:
      drive->looks.push_back(TakeLook(dialog));
      break;
    case kFocus:
      // Moves the focus as the dialog manager does, which also selects an edit field's text and
      // updates the default button; plain SetFocus would not.
      SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, step.control)),
                   TRUE);
      break;
    case kType:
      for (unsigned char c : step.text) PostMessageA(GetFocus(), WM_CHAR, c, 1);
      break;
    case kPress:
      PostKey(GetFocus(), step.key);
      break;
    case kClick:
      PostClick(GetDlgItem(dialog, step.control));
      break;
    case kNoChoice:
      SendMessageA(GetDlgItem(dialog, 3), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
      break;
    case kCloseBox:
      // What the window manager's close button turns into for the window.
      PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case kScreenshot:
      drive->screenshotSaved = SaveScreenshot(dialog, step.text);
      break;
    case kXInput:
    case kXClick:
      if (!(step.kind == kXInput ? SendXInput(step.text)
                                 : SendXClick(dialog, step.control, step.entry)))
        drive->xInputFailed = true;
      Current.idleTicks = 0;
      break;
    case kAwait:
      break;  // DriveTick holds the script here
  }
}

// Called from the modal loop. A message box's own loop dispatches the timer as well, so steps go
// on while one is open.
void CALLBACK DriveTick(HWND dialog, UINT, UINT_PTR, DWORD) {
  if (dialog != Current.dialog || Current.drive == nullptr) return;
  DialogDrive* drive = Current.drive;
  if (Current.next < drive->steps.size() && drive->steps[Current.next].kind == kAwait) {
    // The events reach the window only as the modal loop reads them.
    const DialogStep& step = drive->steps[Current.next];
    const ULONGLONG now = GetTickCount64();
    // Set on the first tick of the wait; later ticks look again until the condition holds or the
    // time is up. A miss is noted in neverSeen and the script goes on.
    if (Current.awaitDeadline == 0) Current.awaitDeadline = now + kAwaitMs;
    const bool seen = step.holds(TakeLook(dialog));
    if (!seen && now < Current.awaitDeadline) return;
    if (!seen) drive->neverSeen.push_back(step.text);
    Current.awaitDeadline = 0;
    Current.next++;
    return;
  }
  if (Current.next < drive->steps.size()) {
    // The index advances before the step runs: a message the step sends may open a nested modal
    // loop, whose ticks must not play the same step twice.
    PlayStep(dialog, drive->steps[Current.next++]);
    return;
  }
  // On idle tick 121, about 3 seconds after the last step, the dialog is ended with result 0.
  if (++Current.idleTicks > kGraceTicks) {
    // A script that does not end the dialog would hang the test run.
    drive->leftOpen = true;
    KillTimer(dialog, kDriveTimer);
    EndDialog(dialog, 0);
  }
}

LRESULT CALLBACK WatchActivation(int code, WPARAM wParam, LPARAM lParam) {
  // Forgetting the destroyed window makes the next showing count as new even if its handle is
  // reused.
  if (code == HCBT_DESTROYWND && reinterpret_cast<HWND>(wParam) == Current.dialog)
    Current.dialog = nullptr;
  // The hook hears of an activation before it happens, so it plays nothing itself and leaves the
  // steps to the timer.
  if (code == HCBT_ACTIVATE && Current.drive != nullptr) {
    HWND window = reinterpret_cast<HWND>(wParam);
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    // A message box the dialog shows is not another showing of it.
    if (window != Current.dialog && std::strcmp(className, "#32770") == 0 && WindowText(window) == "Pellandre" &&
        (Current.dialog == nullptr || GetWindow(window, GW_OWNER) != Current.dialog)) {
      Current.dialog = window;
      Current.next = 0;
      Current.idleTicks = 0;
      Current.drive->appearances++;
      SetTimer(window, kDriveTimer, kTickMs, DriveTick);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void BeginDrive(DialogDrive* drive) {
  Current = Driver();
  Current.drive = drive;
  // Watches this thread alone, so the dialog must be shown from the thread that called BeginDrive.
  Current.hook = SetWindowsHookExA(WH_CBT, WatchActivation, nullptr, GetCurrentThreadId());
}

void EndDrive() {
  if (Current.hook != nullptr) UnhookWindowsHookEx(Current.hook);
  Current = Driver();
}

}  // namespace

static DialogStep MakeStep(DialogStepKind kind, int control, const std::string& text, WORD key,
                           int entry = -1) {
  DialogStep s;
  s.kind = kind;
  s.control = control;
  s.entry = entry;
  s.text = text;
  s.key = key;
  return s;
}

DialogStep Look() { return MakeStep(kLook, 0, "", 0); }
DialogStep Focus(int control) { return MakeStep(kFocus, control, "", 0); }
DialogStep Type(const std::string& text) { return MakeStep(kType, 0, text, 0); }
DialogStep Press(WORD key) { return MakeStep(kPress, 0, "", key); }
DialogStep Click(int control) { return MakeStep(kClick, control, "", 0); }
DialogStep CloseBox() { return MakeStep(kCloseBox, 0, "", 0); }
DialogStep Screenshot(const std::string& file) { return MakeStep(kScreenshot, 0, file, 0); }
DialogStep XInput(const std::string& arguments) { return MakeStep(kXInput, 0, arguments, 0); }
DialogStep XClick(int control, int entry) { return MakeStep(kXClick, control, "", 0, entry); }
DialogStep NoChoice() { return MakeStep(kNoChoice, 0, "", 0); }
// The condition is tested against a fresh look on each tick of the wait; the text is what
// neverSeen reports if it stays false.
DialogStep Await(const std::string& what, bool (*holds)(const DialogLook&)) {
  DialogStep s = MakeStep(kAwait, 0, what, 0);
  s.holds = holds;
  return s;
}

// The call blocks while the dialog is up, so the looks and flags are complete when it returns; the
// drive must live at least that long.
int16_t CallWithDialog(HostSession* session, int16_t selector, DialogDrive* drive) {
  BeginDrive(drive);
  int16_t result = CallPlugin(session, selector);
  EndDrive();
  return result;
}

// The hook stays in place for the whole run, so a dialog shown more than once replays the script
// from its first step and adds to appearances.
std::vector<PhaseReport> RunFilterWithDialog(HostSession* session, bool withParameters, DialogDrive* drive) {
  BeginDrive(drive);
  std::vector<PhaseReport> phases = RunFilter(session, withParameters);
  EndDrive();
  return phases;
}
