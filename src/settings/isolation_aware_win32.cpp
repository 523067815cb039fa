#include "settings/isolation_aware_win32.h"

ActivationContextProcs IsolationAwareProcs = {nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, DialogBoxParamA};
IsolationAwareState IsolationAware = {};

namespace {

// A library looks for its own manifest under resource 2; when the loader
// built no context from it, a manifest under 3 is the next place to look.
constexpr WORD kFallbackManifestId = 3;

bool MeansNoActivationContexts(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_MOD_NOT_FOUND ||
         error == ERROR_PROC_NOT_FOUND;
}

bool MeansNoSuchManifest(DWORD error) {
  return error == ERROR_RESOURCE_DATA_NOT_FOUND || error == ERROR_RESOURCE_TYPE_NOT_FOUND ||
         error == ERROR_RESOURCE_NAME_NOT_FOUND || error == ERROR_RESOURCE_LANG_NOT_FOUND;
}

template <typename Proc>
bool Resolve(HMODULE kernel, const char* name, Proc* proc) {
  if (*proc != nullptr) return true;
  // GetProcAddress leaves ERROR_PROC_NOT_FOUND when the function is missing.
  *proc = reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
  return *proc != nullptr;
}

bool ResolveProcs() {
  ActivationContextProcs& p = IsolationAwareProcs;
  if (p.queryActCtx && p.createActCtx && p.activateActCtx && p.deactivateActCtx &&
      p.findActCtxSectionString && p.loadLibrary)
    return true;
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return false;  // ERROR_MOD_NOT_FOUND
  return Resolve(kernel, "QueryActCtxW", &p.queryActCtx) &&
         Resolve(kernel, "CreateActCtxW", &p.createActCtx) &&
         Resolve(kernel, "ActivateActCtx", &p.activateActCtx) &&
         Resolve(kernel, "DeactivateActCtx", &p.deactivateActCtx) &&
         Resolve(kernel, "FindActCtxSectionStringW", &p.findActCtxSectionString) &&
         Resolve(kernel, "LoadLibraryW", &p.loadLibrary);
}

// The module this code is linked into, whatever the host says it is.
HMODULE OwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&IsolationAware), &module);
  return module;
}

// Leaves the reason of a failure in the thread's last error.
bool DetermineContext() {
  if (IsolationAware.determined) return true;
  if (!ResolveProcs()) return false;

  ACTIVATION_CONTEXT_BASIC_INFORMATION info = {};
  if (!IsolationAwareProcs.queryActCtx(
          QUERY_ACTCTX_FLAG_ACTCTX_IS_ADDRESS | QUERY_ACTCTX_FLAG_NO_ADDREF, &IsolationAware,
          nullptr, ActivationContextBasicInformation, &info, sizeof info, nullptr))
    return false;
  HANDLE context = info.hActCtx;

  if (context == nullptr) {
    HMODULE module = OwnModule();
    WCHAR path[MAX_PATH + 1] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    ACTCTXW request = {};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID | ACTCTX_FLAG_HMODULE_VALID;
    request.lpSource = path;
    request.lpResourceName = MAKEINTRESOURCEW(kFallbackManifestId);
    request.hModule = module;
    context = IsolationAwareProcs.createActCtx(&request);
    if (context == INVALID_HANDLE_VALUE) {
      if (!MeansNoSuchManifest(GetLastError())) return false;
      context = nullptr;  // no manifest there either: no context of our own
    }
  }
  IsolationAware.context = context;
  IsolationAware.determined = true;
  return true;
}

// Controls of a redirected common-controls library register their classes
// when it loads; it has to be loaded with our context active.
void LoadRedirectedCommonControls() {
  if (IsolationAware.commonControlsChecked || IsolationAware.context == nullptr) return;
  IsolationAware.commonControlsChecked = true;
  DWORD error = GetLastError();
  ACTCTX_SECTION_KEYED_DATA data = {};
  data.cbSize = sizeof data;
  if (IsolationAwareProcs.findActCtxSectionString(0, nullptr,
                                                  ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION,
                                                  L"Comctl32.dll", &data))
    IsolationAwareProcs.loadLibrary(L"Comctl32.dll");
  SetLastError(error);
}

struct ActiveContext {
  bool active;
  ULONG_PTR cookie;
};

// Runs on every way out of the dialog call, unwinding included; the caller
// still sees the dialog call's own last error.
void DeactivateContext(ActiveContext* frame) {
  if (!frame->active) return;
  DWORD error = GetLastError();
  IsolationAwareProcs.deactivateActCtx(0, frame->cookie);
  SetLastError(error);
}

}  // namespace

INT_PTR IsolationAwareDialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                                      DLGPROC dialogProc, LPARAM initParam) {
  __attribute__((cleanup(DeactivateContext))) ActiveContext frame = {false, 0};
  if (!IsolationAware.unavailable) {
    if (DetermineContext() &&
        IsolationAwareProcs.activateActCtx(IsolationAware.context, &frame.cookie)) {
      frame.active = true;
      LoadRedirectedCommonControls();
    } else if (MeansNoActivationContexts(GetLastError())) {
      IsolationAware.unavailable = true;
    } else {
      return -1;
    }
  }
  return IsolationAwareProcs.dialogBoxParam(instance, templateName, owner, dialogProc, initParam);
}
