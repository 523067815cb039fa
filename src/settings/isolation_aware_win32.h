// DialogBoxParamA inside the module's own activation context, so that the
// dialog's controls come from the libraries the module's manifest names
// rather than from whatever the host process activated.
#pragma once

#include <windows.h>

// The activation-context functions, looked up in kernel32 on first use (a
// kernel32 without them answers ERROR_PROC_NOT_FOUND, which means plain
// calls), and the dialog call itself. A test may fill the table first.
struct ActivationContextProcs {
  BOOL(WINAPI* queryActCtx)(DWORD, HANDLE, PVOID, ULONG, PVOID, SIZE_T, SIZE_T*);
  HANDLE(WINAPI* createActCtx)(PCACTCTXW);
  BOOL(WINAPI* activateActCtx)(HANDLE, ULONG_PTR*);
  BOOL(WINAPI* deactivateActCtx)(DWORD, ULONG_PTR);
  BOOL(WINAPI* findActCtxSectionString)(DWORD, const GUID*, ULONG, LPCWSTR,
                                        PACTCTX_SECTION_KEYED_DATA);
  HMODULE(WINAPI* loadLibrary)(LPCWSTR);
  INT_PTR(WINAPI* dialogBoxParam)(HINSTANCE, LPCSTR, HWND, DLGPROC, LPARAM);
};

// What the first use found out; zero at load.
struct IsolationAwareState {
  bool determined;       // context below is the module's
  bool unavailable;      // the platform has no activation contexts: plain calls from now on
  bool commonControlsChecked;
  HANDLE context;        // null: none of the module's own
};

extern ActivationContextProcs IsolationAwareProcs;
extern IsolationAwareState IsolationAware;

// As DialogBoxParamA; answers -1 without a dialog when the context cannot be
// determined or activated for any reason other than the platform lacking
// activation contexts altogether.
INT_PTR IsolationAwareDialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                                      DLGPROC dialogProc, LPARAM initParam);
