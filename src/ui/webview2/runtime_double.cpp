// Plays the WebView2 runtime's browser library for the viewer's tests: the same export, the same
// interfaces (as declared in webview2_com.h), completions posted through the calling thread's
// message loop as the runtime delivers them. It checks our side of the contract only: that the
// viewer calls, counts references and reacts as it should. Whether the real runtime agrees with
// webview2_com.h is not something it can tell (see README.md).
//
// QOR_RUNTIME_DOUBLE picks a behaviour when the environment is asked for: "" (all succeeds),
// "refuse" (the export fails), "fail_at_once" (the handler is called with a failure before the
// export returns), "environment_fails", "controller_fails" (every time), "environment_fails_once",
// "controller_fails_once" (the first time only), "environment_invalid_state",
// "controller_invalid_state" (ERROR_INVALID_STATE, every time), "no_environment_interface" (the
// object handed over does not answer for ICoreWebView2Environment), "navigate_fails".
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "ui/webview2/webview2_com.h"

namespace {

using namespace qor::wv2;

// The record the tests read: one line per event, in the order things happened. It only grows, so a
// test that looks for new events has to remember how far it had read. The pointer from
// runtime_double_journal points into this string and may dangle after the next note.
std::string g_journal;
LONG g_live = 0;  // objects of this library still referenced
// Message-only window made by the first post and kept from then on. Its thread is the one that
// made that first call, so all posted work runs there, and only while that thread pumps messages.
HWND g_poster = nullptr;

// Appends without a lock, so the calls that end up here are expected on one thread.
void note(const std::string& line) { g_journal += line + "\n"; }

// Keeps the journal plain ASCII: each UTF-16 unit from 128 up becomes one '?', so a character
// outside the basic plane gives two. A null pointer gives an empty string, which lets callers pass
// optional arguments straight in.
std::string narrow(const wchar_t* text) {
  std::string out;
  for (; text != nullptr && *text != L'\0'; ++text) out += *text < 128 ? static_cast<char>(*text) : '?';
  return out;
}

// Work handed to the message loop, as the runtime hands its completions.
LRESULT CALLBACK poster_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    // The message carries ownership of a heap-allocated function. It is deleted only after it has
    // run, so what it captured stays valid for the whole call, even if the task pumps messages
    // itself and other tasks run inside it.
    auto* task = reinterpret_cast<std::function<void()>*>(lparam);
    (*task)();
    delete task;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Queues a task and returns before it runs. This gives the viewer the ordering it must cope with:
// the create call returns first, and the handler is called later from the message loop.
void post(std::function<void()> task) {
  if (g_poster == nullptr) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = poster_proc;
    // The class is registered under the executable's module handle, and CreateWindowExW below must
    // pass the same one to find it.
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"qor_runtime_double";
    RegisterClassW(&window_class);
    // HWND_MESSAGE makes a window that is never shown and gets no broadcasts, so it takes part in
    // nothing but the delivery of posted tasks.
    g_poster = CreateWindowExW(0, L"qor_runtime_double", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  }
  // The allocated copy now belongs to the message, and poster_proc deletes it. Posting rather than
  // sending is what delays the task: a sent message would run it before this call returned.
  PostMessageW(g_poster, WM_APP, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// Reference counting for the objects this library hands out; each derived class supplies its own
// QueryInterface. The extra virtual, released, comes after the inherited slots in the vtable, so
// callers that go through the interface see the layout they expect.
template <class Interface>
class Counted : public Interface {
 public:
  // Paired with the decrement in Release when the count reaches zero, so g_live tells how many
  // objects somebody still holds, not how many are in memory.
  Counted() { InterlockedIncrement(&g_live); }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    // With one reference, a first Release goes from 1 to 0 and runs released; a second goes from 0
    // to -1 and leaves this line in the journal. The count can still be read then because the
    // object is not deleted.
    if (left < 0) note("over-released");
    if (left == 0) {
      // Runs before this object leaves g_live, so an object that owns another, as Controller owns
      // its WebView, gives up that reference first.
      released();
      InterlockedDecrement(&g_live);
    }
    return static_cast<ULONG>(left);
  }
  // Objects are kept (never freed) so that a use after the last Release reads a zero count
  // rather than freed memory; the journal then shows it.
  virtual void released() {}

 protected:
  // The success half of QueryInterface. self arrives as void*, so no conversion happens here: the
  // caller must pass a pointer that is already valid as the interface asked for. The added
  // reference belongs to whoever asked.
  HRESULT answer(void* self, void** out) {
    *out = self;
    AddRef();
    return S_OK;
  }

 private:
  // The creation reference belongs to the code that called new. It is either handed to the caller,
  // as in get_Settings, or dropped after the handler's Invoke.
  LONG references_ = 1;
};

// Each put is journalled and succeeds, but the value is not stored, and the getters answer
// E_NOTIMPL. A test therefore checks what the viewer set, and in which order, by reading the
// journal.
class Settings final : public Counted<ICoreWebView2Settings3> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // One pointer serves both settings interfaces because ICoreWebView2Settings3 extends
    // ICoreWebView2Settings. An id that is not listed here gets a null pointer and E_NOINTERFACE.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidSettings) || IsEqualIID(iid, kIidSettings3)) {
      return answer(static_cast<ICoreWebView2Settings3*>(this), out);
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return set("script", v); }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return set("web messages", v); }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override { return set("script dialogs", v); }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set("status bar", v); }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set("devtools", v); }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return set("context menus", v); }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override { return set("host objects", v); }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set("zoom control", v); }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) override { return set("error page", v); }
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) override { return E_NOTIMPL; }
  // Records only that a user agent was set; the text itself does not reach the journal.
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override { return set("user agent", 1); }
  HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override { return set("accelerator keys", v); }

 private:
  // Shared by all the setters, so the lines have one form: put_IsScriptEnabled(FALSE) writes
  // "setting script 0". The number is the BOOL as passed, not reduced to 0 or 1.
  static HRESULT set(const char* what, BOOL value) {
    note(std::string("setting ") + what + " " + std::to_string(value));
    return S_OK;
  }
};

// The event arguments that the tests' navigations and window requests hand to the handlers.
class NavigationArgs final : public Counted<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidNavigationStartingArgs)) return answer(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    // Counts the terminator and converts characters to bytes: a URI of 20 characters needs 21 * 2
    // = 42 bytes. The block comes from CoTaskMemAlloc because, by COM convention, the caller frees
    // a returned string with CoTaskMemFree.
    const size_t bytes = (uri_.size() + 1) * sizeof(wchar_t);
    *uri = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(*uri, uri_.c_str(), bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    // Only stored here; runtime_double_navigate reads it once the handler has returned.
    cancel_ = cancel;
    return S_OK;
  }
  BOOL cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  BOOL cancel_ = FALSE;
};

// Carries the viewer's answer to a window request back to runtime_double_new_window. get_Uri is
// not implemented, so a handler has to decide without knowing the address.
class NewWindowArgs final : public Counted<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidNewWindowRequestedArgs)) return answer(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    // Leaves a trace in the journal only: the window passed in is not kept, and handled_ does not
    // change.
    note("new window given");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  BOOL handled() const { return handled_; }

 private:
  BOOL handled_ = FALSE;
};

// The handlers the viewer registered last, for the tests to call as the browser would.
ICoreWebView2NavigationStartingEventHandler* g_navigation_handler = nullptr;
// Like the slot above, it is global rather than a member of WebView, so the exported test
// functions can reach it without a web view. Each filled slot holds one reference of its own until
// another registration replaces it.
ICoreWebView2NewWindowRequestedEventHandler* g_new_window_handler = nullptr;

// The new handler gains its reference before the old one loses its own. If the same handler is
// registered twice, its count goes from 1 to 2 and back to 1; in the other order it would reach 0
// and the handler would be destroyed while still in use. A null handler empties the slot.
template <class Handler>
void keep_handler(Handler*& slot, Handler* handler) {
  if (handler != nullptr) handler->AddRef();
  if (slot != nullptr) slot->Release();
  slot = handler;
}

// Implements only what is needed to configure a page, start a navigation and register the two
// handlers; the other methods answer E_NOTIMPL. refuse is fixed at construction and makes each
// Navigate fail.
class WebView final : public Counted<ICoreWebView2> {
 public:
  explicit WebView(bool refuse) : refuse_(refuse) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidWebView)) return answer(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Makes a new object for each call and gives its creation reference to the caller, so a missing
  // Release by the viewer shows in g_live.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = new Settings();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // Written before the result is chosen, so a refused navigation is in the journal too. No event
    // is raised from here: the registered handler runs only when a test calls
    // runtime_double_navigate.
    note("navigate " + narrow(uri));
    return refuse_ ? E_INVALIDARG : S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventToken* token) override {
    note("navigation handler");
    keep_handler(g_navigation_handler, handler);
    // Differs from the 2 that add_NewWindowRequested gives, so the two registrations can be told
    // apart. Nothing here takes a token back, since the remove methods are not implemented.
    token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CapturePreview(int, IUnknown*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventToken* token) override {
    note("new window handler");
    keep_handler(g_new_window_handler, handler);
    token->value = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventToken) override { return E_NOTIMPL; }

 private:
  bool refuse_;
};

// Owns one WebView through its creation reference, from construction until its own last Release.
// The viewer may hold the web view longer through references of its own.
class Controller final : public Counted<ICoreWebView2Controller4> {
 public:
  explicit Controller(bool refuse_navigation) : webview_(new WebView(refuse_navigation)) {}
  // Does the work of a destructor, which would not run because these objects are not deleted.
  // Without the Release here the WebView would stay counted in g_live after a correct shutdown.
  void released() override {
    note("controller released");
    webview_->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The one object answers for the base interface and two later ones, so a viewer that asks for
    // either optional interface gets it and its calls there can be checked.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidController) || IsEqualIID(iid, kIidController2) ||
        IsEqualIID(iid, kIidController4)) {
      return answer(static_cast<ICoreWebView2Controller4*>(this), out);
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    note("visible " + std::to_string(visible));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    // Large enough for the longest line: "bounds", four spaces and four 32-bit numbers of up to 11
    // characters make 54, or 55 with the terminator.
    char line[80];
    std::snprintf(line, sizeof line, "bounds %ld %ld %ld %ld", r.left, r.top, r.right, r.bottom);
    note(line);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override {
    note("focus " + std::to_string(reason));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    note("moved");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Closing leaves the reference count alone. The viewer still has to release the controller,
    // and the separate "controller released" line lets a test check that the two happen in that
    // order.
    note("close");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    // The caller gets a reference of its own; the one held in webview_ stays with the controller.
    webview_->AddRef();
    *webview = webview_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(IUnknown*, EventToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BoundsMode(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_BoundsMode(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override {
    note("external drop " + std::to_string(allow));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color c) override {
    // Alpha comes first: A 255, R 16, G 32, B 48 is written as "background 255 16 32 48".
    note("background " + std::to_string(c.A) + " " + std::to_string(c.R) + " " + std::to_string(c.G) + " " +
         std::to_string(c.B));
    return S_OK;
  }

 private:
  WebView* webview_;
};

// Keeps the mode it was created with, so changing the environment variable later does not affect
// the controllers made from this object.
class Environment final : public Counted<ICoreWebView2Environment> {
 public:
  explicit Environment(std::string mode) : mode_(std::move(mode)) {}
  void released() override { note("environment released"); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, kIidEnvironment)) {
      // Written before the mode is looked at, so the journal shows the request even when it is
      // turned down. In that mode IUnknown is still answered, so only this particular query fails.
      note("asked for ICoreWebView2Environment");
      if (mode_ == "no_environment_interface") {
        *out = nullptr;
        return E_NOINTERFACE;
      }
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidEnvironment)) return answer(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    note(std::string("controller for ") + (IsWindow(parent) ? "a window" : "no window"));
    // The task runs after this method has returned, when the caller may already have released its
    // own reference. This one keeps the handler alive until the task releases it.
    handler->AddRef();
    HRESULT failure = S_OK;
    // The memory of a first failure belongs to this environment. In "controller_fails_once" the
    // first call finds failed_once_ false and fails with E_ABORT, the flag is set below, and the
    // second call succeeds; a new environment in the same mode would fail once again.
    if (mode_ == "controller_fails" || (mode_ == "controller_fails_once" && !failed_once_)) failure = E_ABORT;
    if (mode_ == "controller_invalid_state") failure = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    failed_once_ = failed_once_ || FAILED(failure);
    const bool refuse_navigation = mode_ == "navigate_fails";
    // Captures plain values and the handler, not this object, so the task does not depend on the
    // environment still being referenced when the message arrives.
    post([handler, failure, refuse_navigation] {
      if (FAILED(failure)) {
        handler->Invoke(failure, nullptr);
      } else {
        auto* controller = new Controller(refuse_navigation);
        handler->Invoke(S_OK, controller);
        // Drops the creation reference once the handler has seen the controller. If the handler
        // took a reference the controller lives on; if not, "controller released" appears in the
        // journal before "controller handler done".
        controller->Release();
      }
      handler->Release();
      // Comes after the Release, so this line means that the library has let go of the handler as
      // well as called it.
      note("controller handler done");
    });
    return S_OK;
  }

 private:
  std::string mode_;
  bool failed_once_ = false;
};

std::string mode() {
  // Starts zeroed, so an unset variable reads as an empty mode, which matches none of the failure
  // cases. The size includes the terminator and leaves ample room: the longest mode name,
  // "environment_invalid_state", has 25 characters.
  wchar_t value[64] = {};
  GetEnvironmentVariableW(L"QOR_RUNTIME_DOUBLE", value, 64);
  return narrow(value);
}

// Takes the getter as a member pointer so that one function reads any string option. "(failed)"
// keeps a getter that failed apart from one that returned an empty string.
std::string read_option(ICoreWebView2EnvironmentOptions* options,
                        HRESULT (ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR value = nullptr;
  if (FAILED((options->*get)(&value))) return "(failed)";
  std::string text = narrow(value);
  // The string returned by a getter belongs to the caller. CoTaskMemFree accepts null, so an
  // option without a value needs no special case.
  CoTaskMemFree(value);
  return text;
}

}  // namespace

// Journals the arguments and options first and only then picks the outcome, so a failing call can
// be checked as fully as a successful one. Exported with C linkage, so that it can be looked up by
// its plain name.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool check_running_instance, int runtime_type, PCWSTR user_data_folder,
                                                IUnknown* options_unknown,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Read afresh on each call, so a test can change the behaviour between two attempts in one
  // process.
  const std::string how = mode();
  note("create " + std::to_string(check_running_instance) + " " + std::to_string(runtime_type) + " " +
       narrow(user_data_folder));
  ICoreWebView2EnvironmentOptions* options = nullptr;
  // With no options object, or one that does not answer for the interface, the option lines are
  // simply absent from the journal and creation goes on.
  if (options_unknown != nullptr &&
      SUCCEEDED(options_unknown->QueryInterface(kIidEnvironmentOptions, reinterpret_cast<void**>(&options)))) {
    note("arguments " + read_option(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments));
    note("target " + read_option(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion));
    void* newer = nullptr;  // the runtime asks for newer options interfaces; ours has none
    const IID options2 = {0xff85c98a, 0x1ba7, 0x4a6b, {0x90, 0xc8, 0x2b, 0x75, 0x2c, 0x89, 0xe9, 0xe2}};
    // Checks both halves of the QueryInterface contract: an unknown id must return E_NOINTERFACE
    // and must leave the out pointer null.
    note(options_unknown->QueryInterface(options2, &newer) == E_NOINTERFACE && newer == nullptr ? "no options2"
                                                                                                : "options2 answered");
    // Gives back the reference that the QueryInterface above added.
    options->Release();
  }
  // The only outcome reported through the return value; the handler is not called at all.
  if (how == "refuse") return E_ACCESSDENIED;
  if (how == "fail_at_once") {
    // Runs the handler inside the export, on the caller's stack, so the viewer must be ready for
    // its completion before this call returns. No extra reference is needed because the handler is
    // not used afterwards.
    handler->Invoke(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), nullptr);
    return S_OK;
  }
  HRESULT failure = S_OK;
  if (how == "environment_fails" || how == "environment_fails_once") failure = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (how == "environment_invalid_state") failure = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  // Once: the next environment asked for in this process succeeds.
  if (how == "environment_fails_once") SetEnvironmentVariableW(L"QOR_RUNTIME_DOUBLE", nullptr);
  // Held for the posted task, which releases it after Invoke, just as for the controller's
  // handler.
  handler->AddRef();
  post([handler, how, failure] {
    if (FAILED(failure)) {
      handler->Invoke(failure, nullptr);
    } else {
      auto* environment = new Environment(how);
      handler->Invoke(S_OK, environment);
      // From here the environment lives only through references the handler took. If it took none,
      // "environment released" is journalled before "environment handler done".
      environment->Release();
    }
    handler->Release();
    note("environment handler done");
  });
  // Means only that the request was accepted: a failure chosen above reaches the viewer later,
  // through the handler.
  return S_OK;
}

// For the tests, as the browser would: a navigation to uri (1 when the viewer cancelled it, 0
// when it let it go, -1 with no handler), and a page asking for a new window (1 when the viewer
// handled it without giving one, 0 otherwise, -1 with no handler).
extern "C" __declspec(dllexport) int runtime_double_navigate(const wchar_t* uri) {
  if (g_navigation_handler == nullptr) return -1;
  auto* args = new NavigationArgs(uri);
  // Called directly, so the viewer's decision is already in args when this returns. The sender is
  // null, so a handler must not rely on being given the web view.
  g_navigation_handler->Invoke(nullptr, args);
  // Turns whatever BOOL the handler stored into exactly 0 or 1, so it cannot be confused with the
  // -1 for a missing handler.
  const int cancelled = args->cancelled() ? 1 : 0;
  args->Release();
  return cancelled;
}
extern "C" __declspec(dllexport) int runtime_double_new_window() {
  if (g_new_window_handler == nullptr) return -1;
  auto* args = new NewWindowArgs();
  // Synchronous and without a sender, as for navigations. A handler that postponed its answer
  // would be seen as not having handled the request.
  g_new_window_handler->Invoke(nullptr, args);
  const int handled = args->handled() ? 1 : 0;
  args->Release();
  return handled;
}
// For the tests: what happened, and how many objects are still referenced.
extern "C" __declspec(dllexport) const char* runtime_double_journal() { return g_journal.c_str(); }
// Once the viewer has shut down and the posted tasks have run, 0 means that every object was
// released, and a positive number is how many are still held. The viewer's own handlers are not
// counted, since they are not made by this library.
extern "C" __declspec(dllexport) long runtime_double_live() { return g_live; }
