// The isolation-aware dialog call against a scripted set of activation-
// context functions: every way the context can be found, missing or failing,
// and what is undone on the way out. (The real functions are exercised by
// the settings dialog tests, which see the module's context active.)
#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>
#include <string>

#include "settings/isolation_aware_win32.h"

namespace {

// These handle values are made up, distinct and non-null. The fakes store and compare them without
// using what they point to, so a test can tell which context reached the activation.
HANDLE const kModuleContext = reinterpret_cast<HANDLE>(0x1100);
HANDLE const kCreatedContext = reinterpret_cast<HANDLE>(0x2200);
constexpr ULONG_PTR kCookie = 0xC00C1E;
// Neither 0 nor -1, so an answer passed through from the dialog can't be mistaken for a failed
// call.
constexpr INT_PTR kDialogAnswer = 7;

// What the fakes do when called. The defaults let every step succeed, and a test changes just the
// fields it is about. The fakes read it at each call, so replacing it between two dialog calls
// changes the second.
struct Script {
  DWORD queryFails = 0;  // 0: succeeds; else the error it leaves
  // Null means the query succeeds but reports no context, which sends the code on to creating one.
  HANDLE moduleContext = kModuleContext;
  DWORD createFails = 0;
  DWORD activateFails = 0;
  bool redirectsCommonControls = false;
  bool dialogThrows = false;
  INT_PTR dialogAnswer = kDialogAnswer;
  DWORD dialogError = 0;
};

// What the fakes saw: call counts and the arguments of the latest call. `active` differs in being
// live state, set by FakeActivate and cleared by FakeDeactivate; the `...WhileActive` fields are
// copies of it taken at the moment of a call.
struct Log {
  int queries = 0;
  int creates = 0;
  // A shallow copy, whose string pointers may not outlive the call. The source path is therefore
  // kept separately as text in `requestSource`.
  ACTCTXW request{};
  std::wstring requestSource;
  int activations = 0;
  HANDLE activated = nullptr;
  int deactivations = 0;
  ULONG_PTR deactivatedCookie = 0;
  bool active = false;
  int finds = 0;
  int loads = 0;
  std::wstring loaded;
  bool loadedWhileActive = false;
  int dialogs = 0;
  bool dialogWhileActive = false;
  HINSTANCE instance = nullptr;
  LPCSTR templateName = nullptr;
  HWND owner = nullptr;
  LPARAM initParam = 0;
};

// Globals, because the Windows signatures leave the fakes no parameter through which a test could
// pass its own data.
Script Scripted;
Log Seen;

BOOL WINAPI FakeQuery(DWORD flags, HANDLE, PVOID, ULONG infoClass, PVOID buffer, SIZE_T size,
                      SIZE_T*) {
  Seen.queries++;
  if (Scripted.queryFails != 0) {
    SetLastError(Scripted.queryFails);
    return FALSE;
  }
  // Anything but this exact request fails as an invalid parameter, so a wrong flag or information
  // class shows up as a failed dialog call. NO_ADDREF means the handle comes without a reference
  // that the caller would have to release.
  bool asked = flags == (QUERY_ACTCTX_FLAG_ACTCTX_IS_ADDRESS | QUERY_ACTCTX_FLAG_NO_ADDREF) &&
               infoClass == ActivationContextBasicInformation &&
               size >= sizeof(ACTIVATION_CONTEXT_BASIC_INFORMATION);
  if (!asked) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  static_cast<ACTIVATION_CONTEXT_BASIC_INFORMATION*>(buffer)->hActCtx = Scripted.moduleContext;
  return TRUE;
}

HANDLE WINAPI FakeCreate(PCACTCTXW request) {
  Seen.creates++;
  Seen.request = *request;
  Seen.requestSource = request->lpSource != nullptr ? request->lpSource : L"";
  if (Scripted.createFails != 0) {
    SetLastError(Scripted.createFails);
    // CreateActCtxW reports failure with this value, not with null. The two must be kept apart,
    // since null is itself accepted for activation.
    return INVALID_HANDLE_VALUE;
  }
  return kCreatedContext;
}

// A null context activates like any other and yields the same cookie; the cases without a manifest
// count on that. On failure the cookie is left unwritten and `active` unchanged.
BOOL WINAPI FakeActivate(HANDLE context, ULONG_PTR* cookie) {
  Seen.activations++;
  Seen.activated = context;
  if (Scripted.activateFails != 0) {
    SetLastError(Scripted.activateFails);
    return FALSE;
  }
  *cookie = kCookie;
  Seen.active = true;
  return TRUE;
}

BOOL WINAPI FakeDeactivate(DWORD, ULONG_PTR cookie) {
  Seen.deactivations++;
  Seen.deactivatedCookie = cookie;
  Seen.active = false;
  SetLastError(ERROR_GEN_FAILURE);  // what a caller must not see
  return TRUE;
}

BOOL WINAPI FakeFind(DWORD, const GUID*, ULONG section, LPCWSTR name,
                     PACTCTX_SECTION_KEYED_DATA) {
  Seen.finds++;
  // The redirection is visible just while a context is active, so a lookup made before activation
  // finds nothing. The name is compared without regard to case.
  bool redirected = Scripted.redirectsCommonControls && Seen.active &&
                    section == ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION &&
                    lstrcmpiW(name, L"comctl32.dll") == 0;
  if (!redirected) SetLastError(ERROR_SXS_KEY_NOT_FOUND);
  return redirected;
}

HMODULE WINAPI FakeLoadLibrary(LPCWSTR name) {
  Seen.loads++;
  Seen.loaded = name;
  Seen.loadedWhileActive = Seen.active;
  return reinterpret_cast<HMODULE>(0x3300);
}

INT_PTR WINAPI FakeDialog(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC,
                          LPARAM initParam) {
  Seen.dialogs++;
  Seen.dialogWhileActive = Seen.active;
  Seen.instance = instance;
  Seen.templateName = templateName;
  Seen.owner = owner;
  Seen.initParam = initParam;
  // Thrown after the arguments are recorded and while the context is still active, so cleanup has
  // to happen during unwinding.
  if (Scripted.dialogThrows) throw std::runtime_error("thrown from inside the dialog");
  SetLastError(Scripted.dialogError);
  return Scripted.dialogAnswer;
}

INT_PTR CALLBACK NoDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

HINSTANCE const kInstance = reinterpret_cast<HINSTANCE>(0x4400);
HWND const kOwner = reinterpret_cast<HWND>(0x5500);

INT_PTR CallDialog() {
  return IsolationAwareDialogBoxParamA(kInstance, "OUTDIALOG", kOwner, NoDialogProc, 0);
}

// Swaps the module's function table for the fakes. `saved` is initialised at construction, before
// SetUp overwrites the table.
struct IsolationAwareCall : ::testing::Test {
  ActivationContextProcs saved = IsolationAwareProcs;

  // Clears the module's remembered state as well as the script and log. Without that, the second
  // case of a loop would reuse the context found by the first and make no query.
  void Reset(const Script& script) {
    IsolationAware = IsolationAwareState{};
    IsolationAwareProcs = ActivationContextProcs{FakeQuery, FakeCreate,      FakeActivate, FakeDeactivate,
                                                 FakeFind,  FakeLoadLibrary, FakeDialog};
    Scripted = script;
    Seen = Log();
  }
  void SetUp() override { Reset(Script()); }
  // Puts the real functions back and drops the remembered state, so that no made-up handle is
  // handed to them by a later test.
  void TearDown() override {
    IsolationAwareProcs = saved;
    IsolationAware = IsolationAwareState{};
  }
};

// Follows the search order. With 0x1100 from the query, nothing is created; with null, a context
// is requested and 0x2200 is activated; if the resource is missing in one of four ways, null is
// activated and the dialog still appears.
TEST_F(IsolationAwareCall, FindingTheContext) {
  struct Case {
    const char* name;
    HANDLE moduleContext;  // what the loader built from manifest 2
    DWORD createFails;
    bool creates;          // asked for a context from manifest 3
    HANDLE activated;
  } cases[] = {
      {"the loader's context from manifest 2", kModuleContext, 0, false, kModuleContext},
      {"none from 2: one from manifest 3", nullptr, 0, true, kCreatedContext},
      {"no manifest 3 (type)", nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND, true, nullptr},
      {"no manifest 3 (name)", nullptr, ERROR_RESOURCE_NAME_NOT_FOUND, true, nullptr},
      {"no manifest 3 (language)", nullptr, ERROR_RESOURCE_LANG_NOT_FOUND, true, nullptr},
      {"no manifest 3 (data)", nullptr, ERROR_RESOURCE_DATA_NOT_FOUND, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.moduleContext = c.moduleContext;
    script.createFails = c.createFails;
    Reset(script);

    EXPECT_EQ(CallDialog(), kDialogAnswer);
    EXPECT_EQ(Seen.queries, 1);
    EXPECT_EQ(Seen.creates, c.creates ? 1 : 0);
    if (c.creates) {
      EXPECT_EQ(Seen.request.dwFlags, DWORD(ACTCTX_FLAG_RESOURCE_NAME_VALID | ACTCTX_FLAG_HMODULE_VALID));
      // A small integer carried in a pointer, so comparing the pointers compares the resource
      // numbers.
      EXPECT_EQ(Seen.request.lpResourceName, MAKEINTRESOURCEW(3));
      // The code is linked into this program, so its own file is the source.
      EXPECT_EQ(Seen.request.hModule, GetModuleHandleA(nullptr));
      wchar_t path[MAX_PATH] = {};
      GetModuleFileNameW(nullptr, path, MAX_PATH);
      EXPECT_EQ(Seen.requestSource, std::wstring(path));
    }
    EXPECT_EQ(Seen.activations, 1);
    EXPECT_EQ(Seen.activated, c.activated);
    EXPECT_EQ(Seen.dialogs, 1);
    EXPECT_TRUE(Seen.dialogWhileActive);
    EXPECT_EQ(Seen.deactivations, 1);
    EXPECT_EQ(Seen.deactivatedCookie, kCookie);
    EXPECT_EQ(Seen.instance, kInstance);
    EXPECT_STREQ(Seen.templateName, "OUTDIALOG");
    EXPECT_EQ(Seen.owner, kOwner);
    EXPECT_EQ(Seen.initParam, 0);

    // Found once: a later call only activates it again.
    EXPECT_EQ(CallDialog(), kDialogAnswer);
    EXPECT_EQ(Seen.queries, 1);
    // Still one after two calls, even where creation failed: finding no manifest is remembered
    // just as a found context is.
    EXPECT_EQ(Seen.creates, c.creates ? 1 : 0);
    EXPECT_EQ(Seen.activations, 2);
    EXPECT_EQ(Seen.activated, c.activated);
    EXPECT_EQ(Seen.deactivations, 2);
  }
}

// Sorts errors into two outcomes. Those saying that the platform lacks the feature lead to a plain
// dialog from then on; the others make the call return -1 with the error kept, and leave the next
// call free to retry.
TEST_F(IsolationAwareCall, FailuresByErrorCode) {
  enum Step { kQuery, kCreate, kActivate };
  struct Case {
    Step fails;
    DWORD error;
    bool plainFromNowOn;  // the platform has no activation contexts
  } cases[] = {
      {kQuery, ERROR_INVALID_FUNCTION, true},     {kQuery, ERROR_NOT_SUPPORTED, true},
      {kQuery, ERROR_CALL_NOT_IMPLEMENTED, true}, {kQuery, ERROR_MOD_NOT_FOUND, true},
      {kQuery, ERROR_PROC_NOT_FOUND, true},       {kCreate, ERROR_PROC_NOT_FOUND, true},
      {kActivate, ERROR_CALL_NOT_IMPLEMENTED, true},
      {kActivate, ERROR_NOT_SUPPORTED, true},
      {kQuery, ERROR_ACCESS_DENIED, false},       {kCreate, ERROR_OUTOFMEMORY, false},
      {kCreate, ERROR_SXS_CANT_GEN_ACTCTX, false}, {kActivate, ERROR_INVALID_PARAMETER, false},
  };
  const char* steps[] = {"query", "create", "activate"};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << steps[c.fails] << " fails with " << c.error);
    Script script;
    if (c.fails == kQuery) script.queryFails = c.error;
    if (c.fails == kCreate) {
      // Creation is reached when the query reports no context, so a failing create needs this too.
      script.moduleContext = nullptr;
      script.createFails = c.error;
    }
    if (c.fails == kActivate) script.activateFails = c.error;
    Reset(script);

    INT_PTR answer = CallDialog();
    EXPECT_EQ(Seen.deactivations, 0) << "nothing was activated";
    if (c.plainFromNowOn) {
      EXPECT_EQ(answer, kDialogAnswer);
      EXPECT_EQ(Seen.dialogs, 1) << "shown without a context";
      EXPECT_FALSE(Seen.dialogWhileActive);
      // How many calls were made depends on the step that failed, so the second call is compared
      // with the counts taken here. With a failed query, for instance, no activation took place.
      int queries = Seen.queries, activations = Seen.activations;
      // Even once the failing function would work.
      Scripted = Script();
      EXPECT_EQ(CallDialog(), kDialogAnswer);
      EXPECT_EQ(Seen.dialogs, 2);
      EXPECT_EQ(Seen.queries, queries) << "never asked again";
      EXPECT_EQ(Seen.activations, activations);
    } else {
      EXPECT_EQ(answer, -1);
      EXPECT_EQ(Seen.dialogs, 0) << "no dialog";
      EXPECT_EQ(GetLastError(), c.error) << "the caller sees why";
      // A later call tries again from where it failed.
      Scripted = Script();
      EXPECT_EQ(CallDialog(), kDialogAnswer);
      EXPECT_EQ(Seen.dialogs, 1);
      EXPECT_TRUE(Seen.dialogWhileActive);
    }
  }
}

// FakeDeactivate leaves ERROR_GEN_FAILURE behind. The dialog's own error survives only if it is
// saved before deactivation and restored afterwards.
TEST_F(IsolationAwareCall, AFailedDialogKeepsItsLastError) {
  Script script;
  script.dialogAnswer = -1;
  script.dialogError = ERROR_RESOURCE_NAME_NOT_FOUND;
  Reset(script);
  EXPECT_EQ(CallDialog(), -1);
  EXPECT_EQ(Seen.deactivations, 1);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
}

// The exception must reach the caller with the context already deactivated; otherwise the thread
// would go on running under it.
TEST_F(IsolationAwareCall, DeactivatedWhenTheDialogThrows) {
  Script script;
  script.dialogThrows = true;
  Reset(script);
  EXPECT_THROW(CallDialog(), std::runtime_error);
  EXPECT_EQ(Seen.deactivations, 1);
  EXPECT_EQ(Seen.deactivatedCookie, kCookie);
  EXPECT_FALSE(Seen.active);
}

// Each case makes two calls, so one load in the first case means the second call did not repeat
// it. In the last case a null context is activated and FakeFind would report a redirection, so
// zero loads shows that the code itself holds back without a context of its own.
TEST_F(IsolationAwareCall, CommonControlsLoadedOnceWhenRedirected) {
  struct Case {
    const char* name;
    HANDLE moduleContext;
    DWORD createFails;
    bool redirects;
    int loads;
  } cases[] = {
      {"redirected by the module's context", kModuleContext, 0, true, 1},
      {"not redirected", kModuleContext, 0, false, 0},
      {"no context of our own", nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.moduleContext = c.moduleContext;
    script.createFails = c.createFails;
    script.redirectsCommonControls = c.redirects;
    Reset(script);
    CallDialog();
    CallDialog();
    EXPECT_EQ(Seen.loads, c.loads);
    if (c.loads > 0) {
      EXPECT_EQ(Seen.loaded, L"Comctl32.dll");
      EXPECT_TRUE(Seen.loadedWhileActive);
    }
    // Both dialogs appear in every case: a lookup that finds no redirection is not a failure.
    EXPECT_EQ(Seen.dialogs, 2);
  }
}

}  // namespace
