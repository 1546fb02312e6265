// Plays the WebView2 runtime's browser library for the viewer's tests: the same export, the same
// interfaces (as declared in webview2_com.h), completions posted through the calling thread's
// message loop as the runtime delivers them. It checks our side of the contract only: that the
// viewer calls, counts references and reacts as it should. Whether the real runtime agrees with
// webview2_com.h is not something it can tell (see README.md).
//
// QOR_RUNTIME_DOUBLE picks a behaviour when the environment is asked for: "" (all succeeds),
// "refuse" (the export fails), "fail_at_once" (the handler is called with a failure before the
// export returns), "environment_fails", "controller_fails", "navigate_fails".
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

#include "ui/webview2/webview2_com.h"

namespace {

using namespace qor::wv2;

std::string g_journal;
LONG g_live = 0;  // objects of this library still referenced
HWND g_poster = nullptr;

void note(const std::string& line) { g_journal += line + "\n"; }

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; text != nullptr && *text != L'\0'; ++text) out += *text < 128 ? static_cast<char>(*text) : '?';
  return out;
}

// Work handed to the message loop, as the runtime hands its completions.
LRESULT CALLBACK poster_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    auto* task = reinterpret_cast<std::function<void()>*>(lparam);
    (*task)();
    delete task;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void post(std::function<void()> task) {
  if (g_poster == nullptr) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = poster_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"qor_runtime_double";
    RegisterClassW(&window_class);
    g_poster = CreateWindowExW(0, L"qor_runtime_double", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  }
  PostMessageW(g_poster, WM_APP, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

template <class Interface>
class Counted : public Interface {
 public:
  Counted() { InterlockedIncrement(&g_live); }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left < 0) note("over-released");
    if (left == 0) {
      released();
      InterlockedDecrement(&g_live);
    }
    return static_cast<ULONG>(left);
  }
  // Objects are kept (never freed) so that a use after the last Release reads a zero count
  // rather than freed memory; the journal then shows it.
  virtual void released() {}

 protected:
  HRESULT answer(void* self, void** out) {
    *out = self;
    AddRef();
    return S_OK;
  }

 private:
  LONG references_ = 1;
};

class WebView final : public Counted<ICoreWebView2> {
 public:
  explicit WebView(bool refuse) : refuse_(refuse) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidWebView)) return answer(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE get_Settings(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    note("navigate " + narrow(uri));
    return refuse_ ? E_INVALIDARG : S_OK;
  }

 private:
  bool refuse_;
};

class Controller final : public Counted<ICoreWebView2Controller2> {
 public:
  explicit Controller(bool refuse_navigation) : webview_(new WebView(refuse_navigation)) {}
  void released() override {
    note("controller released");
    webview_->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidController) || IsEqualIID(iid, kIidController2)) {
      return answer(static_cast<ICoreWebView2Controller2*>(this), out);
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
    note("close");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    webview_->AddRef();
    *webview = webview_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color c) override {
    note("background " + std::to_string(c.A) + " " + std::to_string(c.R) + " " + std::to_string(c.G) + " " +
         std::to_string(c.B));
    return S_OK;
  }

 private:
  WebView* webview_;
};

class Environment final : public Counted<ICoreWebView2Environment> {
 public:
  explicit Environment(std::string mode) : mode_(std::move(mode)) {}
  void released() override { note("environment released"); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidEnvironment)) return answer(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    note(std::string("controller for ") + (IsWindow(parent) ? "a window" : "no window"));
    handler->AddRef();
    const bool fails = mode_ == "controller_fails";
    const bool refuse_navigation = mode_ == "navigate_fails";
    post([handler, fails, refuse_navigation] {
      if (fails) {
        handler->Invoke(E_ABORT, nullptr);
      } else {
        auto* controller = new Controller(refuse_navigation);
        handler->Invoke(S_OK, controller);
        controller->Release();
      }
      handler->Release();
      note("controller handler done");
    });
    return S_OK;
  }

 private:
  std::string mode_;
};

std::string mode() {
  wchar_t value[64] = {};
  GetEnvironmentVariableW(L"QOR_RUNTIME_DOUBLE", value, 64);
  return narrow(value);
}

std::string read_option(ICoreWebView2EnvironmentOptions* options,
                        HRESULT (ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR value = nullptr;
  if (FAILED((options->*get)(&value))) return "(failed)";
  std::string text = narrow(value);
  CoTaskMemFree(value);
  return text;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool check_running_instance, int runtime_type, PCWSTR user_data_folder,
                                                IUnknown* options_unknown,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const std::string how = mode();
  note("create " + std::to_string(check_running_instance) + " " + std::to_string(runtime_type) + " " +
       narrow(user_data_folder));
  ICoreWebView2EnvironmentOptions* options = nullptr;
  if (options_unknown != nullptr &&
      SUCCEEDED(options_unknown->QueryInterface(kIidEnvironmentOptions, reinterpret_cast<void**>(&options)))) {
    note("arguments " + read_option(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments));
    note("target " + read_option(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion));
    void* newer = nullptr;  // the runtime asks for newer options interfaces; ours has none
    const IID options2 = {0xff85c98a, 0x1ba7, 0x4a6b, {0x90, 0xc8, 0x2b, 0x75, 0x2c, 0x89, 0xe9, 0xe2}};
    note(options_unknown->QueryInterface(options2, &newer) == E_NOINTERFACE && newer == nullptr ? "no options2"
                                                                                                : "options2 answered");
    options->Release();
  }
  if (how == "refuse") return E_ACCESSDENIED;
  if (how == "fail_at_once") {
    handler->Invoke(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), nullptr);
    return S_OK;
  }
  handler->AddRef();
  post([handler, how] {
    if (how == "environment_fails") {
      handler->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
    } else {
      auto* environment = new Environment(how);
      handler->Invoke(S_OK, environment);
      environment->Release();
    }
    handler->Release();
    note("environment handler done");
  });
  return S_OK;
}

// For the tests: what happened, and how many objects are still referenced.
extern "C" __declspec(dllexport) const char* runtime_double_journal() { return g_journal.c_str(); }
extern "C" __declspec(dllexport) long runtime_double_live() { return g_live; }
