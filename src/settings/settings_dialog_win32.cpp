#include <windows.h>

#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>

#include "entry/module_values.h"
#include "settings/isolation_aware_win32.h"
#include "settings/settings_dialog.h"

DialogExchange SettingsExchange = {};

namespace {

// From here up a double rounds to infinity as a float (the largest float plus
// half its last step); narrowing such a value is undefined in C++.
constexpr double kFloatOverflow = 0x1.ffffffp+127;

float NarrowToFloat(double value) {
  if (value >= kFloatOverflow) return HUGE_VALF;
  if (value <= -kFloatOverflow) return -HUGE_VALF;
  return static_cast<float>(value);
}

float ReadGammaText(const char* text) { return NarrowToFloat(std::strtod(text, nullptr)); }

// "%1.1f" of a gamma from 1e29 up (or below -1e28) needs more than 31
// characters; such a value is shown in the shortest exponent form that reads
// back as the same float, which nine significant digits always do.
void FormatGammaText(float gamma, char (&text)[kGammaTextSize]) {
  int length = std::snprintf(text, sizeof text, "%1.1f", static_cast<double>(gamma));
  if (length >= 0 && length < kGammaTextSize) return;
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(gamma));
    if (ReadGammaText(text) == gamma) return;
  }
}

// The template gives the combo box 14 units in all, its closed height, which
// leaves the dropped list no room: the list would open empty and the mouse
// could not choose. Without the common controls' own sizing (the manifest
// asks for none) a combo box's window height is its dropped height, so it
// is made tall enough for both entries; the closed box looks the same.
void FitDroppedList(HWND list) {
  RECT closed;
  if (!GetWindowRect(list, &closed)) return;
  LRESULT field = SendMessageA(list, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
  LRESULT item = SendMessageA(list, CB_GETITEMHEIGHT, 0, 0);
  LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
  if (field == CB_ERR || item == CB_ERR || count == CB_ERR) return;
  int height = static_cast<int>(field + count * item) + 2 * GetSystemMetrics(SM_CYEDGE) + 4;
  if (height <= closed.bottom - closed.top) return;
  SetWindowPos(list, nullptr, 0, 0, closed.right - closed.left, height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FillConversionList(HWND dialog) {
  HWND list = GetDlgItem(dialog, kConversionList);
  SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("log2lin"));
  SendMessageA(list, CB_SETITEMDATA, 0, 1);
  if (SettingsExchange.logToLinear == 1) SendMessageA(list, CB_SETCURSEL, 0, 0);
  SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("lin2log"));
  SendMessageA(list, CB_SETITEMDATA, 1, 0);
  if (SettingsExchange.logToLinear == 0) SendMessageA(list, CB_SETCURSEL, 1, 0);
  FitDroppedList(list);
}

void ShowExchange(HWND dialog) {
  FillConversionList(dialog);
  SetDlgItemInt(dialog, kBlackPointField, SettingsExchange.blackPoint, FALSE);
  SetDlgItemInt(dialog, kWhitePointField, SettingsExchange.whitePoint, FALSE);
  char text[kGammaTextSize];
  FormatGammaText(SettingsExchange.gamma, text);
  SetDlgItemTextA(dialog, kGammaField, text);
}

// What OK will not take, since the settings could not hold it and the run
// could not be played again: a point that is no whole number up to 65535
// (70000 would keep its low 16 bits), a gamma that is no finite number. The
// field is said, and selected for typing again; any other text reads as
// ReadExchange reads it.
bool FieldsHold(HWND dialog) {
  int refused = 0;
  const char* takes = nullptr;
  for (int field : {kBlackPointField, kWhitePointField}) {
    BOOL translated = FALSE;
    const UINT value = GetDlgItemInt(dialog, field, &translated, FALSE);
    if (refused == 0 && (!translated || value > 65535)) {
      refused = field;
      takes = field == kBlackPointField ? "10-bit Black Point takes a whole number from 0 to 65535."
                                        : "10-bit White Point takes a whole number from 0 to 65535.";
    }
  }
  if (refused == 0) {
    char text[kGammaTextSize] = {};
    GetDlgItemTextA(dialog, kGammaField, text, kGammaTextSize);
    char* end = nullptr;
    const float gamma = NarrowToFloat(std::strtod(text, &end));
    if (end == text || !std::isfinite(gamma)) {
      refused = kGammaField;
      takes = "Gamma takes a number, such as 1.0.";
    }
  }
  if (refused == 0) return true;
  MessageBoxA(dialog, takes, "Pellandre", MB_OK | MB_ICONWARNING);
  HWND field = GetDlgItem(dialog, refused);
  SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
  SendMessageA(field, EM_SETSEL, 0, -1);
  return false;
}

// OK and Cancel both read the fields; only lastCommand tells them apart.
// Text that is no number reads 0, as Cancel still reads it.
void ReadExchange(HWND dialog) {
  HWND list = GetDlgItem(dialog, kConversionList);
  LRESULT selection = SendMessageA(list, CB_GETCURSEL, 0, 0);
  // With no selection CB_GETITEMDATA answers CB_ERR, which reads as log2lin.
  LRESULT data = SendMessageA(list, CB_GETITEMDATA, selection, 0);
  SettingsExchange.logToLinear = data != 0 ? 1 : 0;
  SettingsExchange.blackPoint =
      static_cast<uint16_t>(GetDlgItemInt(dialog, kBlackPointField, nullptr, FALSE));
  SettingsExchange.whitePoint =
      static_cast<uint16_t>(GetDlgItemInt(dialog, kWhitePointField, nullptr, FALSE));
  char text[kGammaTextSize] = {};
  GetDlgItemTextA(dialog, kGammaField, text, kGammaTextSize);
  SettingsExchange.gamma = ReadGammaText(text);
}

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      ShowExchange(dialog);
      return TRUE;  // the platform focuses the first tab stop, OK
    case WM_COMMAND: {
      WORD id = LOWORD(wParam);
      if (id != IDOK && id != IDCANCEL) return FALSE;
      if (id == IDOK && !FieldsHold(dialog)) return TRUE;
      SettingsExchange.lastCommand = id;
      ReadExchange(dialog);
      EndDialog(dialog, 0);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

void RunSettingsDialog(InstanceState* state) {
  SettingsExchange.logToLinear = state->logToLinear != 0 ? 1 : 0;
  SettingsExchange.blackPoint = state->blackPoint;
  SettingsExchange.whitePoint = state->whitePoint;
  SettingsExchange.gamma = state->gamma;
  SettingsExchange.lastCommand = 0;

  // A host that gives no platform data gets a dialog with no owner.
  const PlatformData* platform = state->hostRecord->platformData;
  HWND owner = platform != nullptr ? static_cast<HWND>(platform->hwnd) : nullptr;
  // The answer tells nothing lastCommand does not: a dialog that could not
  // be shown never saw a command.
  IsolationAwareDialogBoxParamA(static_cast<HINSTANCE>(ModuleInstance), kSettingsTemplate, owner,
                                SettingsDialogProc, 0);

  if (SettingsExchange.lastCommand == IDOK) {
    state->logToLinear = SettingsExchange.logToLinear;
    state->blackPoint = SettingsExchange.blackPoint;
    state->whitePoint = SettingsExchange.whitePoint;
    state->gamma = SettingsExchange.gamma;
  } else {
    *state->resultCell = userCanceledErr;
  }
}
