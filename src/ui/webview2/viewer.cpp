#include "ui/webview2/viewer.h"

#include <objbase.h>

#include <optional>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/handle.h"
#include "common/log.h"
#include "common/text.h"
#include "system/windows/com_ptr.h"
#include "ui/webview2/com_objects.h"
#include "ui/webview2/find_runtime.h"
#include "ui/webview2/webview2_com.h"

namespace qor {

const wchar_t kViewerBrowserArguments[] = L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

namespace {

struct ModuleTraits {
  using Value = HMODULE;
  static Value invalid() { return nullptr; }
  static bool valid(Value v) { return v != nullptr; }
  static void close(Value v) { FreeLibrary(v); }
};
using ScopedModule = ScopedGeneric<ModuleTraits>;

// One CoInitializeEx, balanced on the same thread.
class ComApartment {
 public:
  ComApartment() = default;
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (entered_) CoUninitialize();
  }
  HRESULT enter() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    entered_ = SUCCEEDED(hr);  // S_FALSE (already single-threaded here) also takes a count
    return hr;
  }
  // Stays entered until the thread ends.
  void keep() { entered_ = false; }

 private:
  bool entered_ = false;
};

// "http://127.0.0.1:{port}" of the page's address: everything before the path.
std::wstring page_origin(const std::wstring& url) {
  const size_t scheme = url.find(L"://");
  if (scheme == std::wstring::npos) return url;
  return url.substr(0, url.find(L'/', scheme + 3));
}

ViewerError hresult_error(const std::string& what, HRESULT hr) {
  const auto code = static_cast<uint32_t>(hr);
  return ViewerError{code, what + ": " + Error::from_hresult(code).text};
}

ViewerError os_error(const std::string& what, const Error& error) {
  return ViewerError{error.hresult(), what + ": " + error.text};
}

constexpr wv2::Color kBackground = {255, 20, 23, 29};

// The runtime's answer when the same data folder is in use with other options: trying again
// cannot help.
constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

}  // namespace

struct WebView2Viewer::State : std::enable_shared_from_this<WebView2Viewer::State> {
  // Members are destroyed bottom-up: the COM pointers first, then the library and the apartment
  // (released only when the runtime was never called).
  ComApartment apartment;
  ScopedModule library;
  HWND window = nullptr;
  std::wstring url;  // holds the bridge's token: never logged, never put into an error text
  ViewerFailed failed;
  bool opening = true;
  bool started = false;  // the runtime was called: its objects and threads may exist
  bool broken = false;
  std::optional<ViewerError> early_failure;
  // As Microsoft's loader does, the environment and the controller are each asked for once
  // more after a failure, unless the runtime said the data folder is in use otherwise.
  wv2::CreateEnvironmentFunction create = nullptr;
  std::filesystem::path data_folder;
  ComPtr<wv2::EnvironmentOptions> options;
  bool environment_retried = false;
  bool controller_retried = false;
  ComPtr<wv2::ICoreWebView2Environment> environment;
  ComPtr<wv2::ICoreWebView2Controller> controller;
  ComPtr<wv2::ICoreWebView2> webview;

  ~State() {
    close();
    if (!started) return;
    // The runtime's threads and objects may outlive our last reference to them, and this may run
    // inside one of its calls (a callback that destroys the viewer): leaving the apartment or
    // unloading the library under them would crash the setup. Both stay until the process ends.
    apartment.keep();
    (void)library.release();
  }

  void close() {
    if (controller) controller->Close();
    webview.reset();
    controller.reset();
    environment.reset();
  }

  static bool may_retry(HRESULT hr, bool& retried) {
    if (retried || hr == kInvalidState) return false;
    retried = true;
    return true;
  }

  // Asks the runtime for the environment; the export's own result.
  HRESULT start_environment() {
    std::weak_ptr<State> weak = weak_from_this();
    ComPtr<wv2::EnvironmentCompleted> handler;
    *handler.receive_typed() =
        new wv2::EnvironmentCompleted([weak](HRESULT result, wv2::ICoreWebView2Environment* made) {
          if (std::shared_ptr<State> alive = weak.lock()) alive->environment_created(result, made);
        });
    started = true;
    return create(true, wv2::kRuntimeInstalled, data_folder.c_str(), options.get(), handler.get());
  }

  // Asks the environment for the controller of the window; the call's own result.
  HRESULT start_controller() {
    std::weak_ptr<State> weak = weak_from_this();
    ComPtr<wv2::ControllerCompleted> handler;
    *handler.receive_typed() = new wv2::ControllerCompleted([weak](HRESULT result, wv2::ICoreWebView2Controller* made) {
      if (std::shared_ptr<State> state = weak.lock()) {
        state->controller_created(result, made);
      } else if (SUCCEEDED(result) && made != nullptr) {
        made->Close();  // the viewer went away while the browser was being made
      }
    });
    return environment->CreateCoreWebView2Controller(window, handler.get());
  }

  // Reported once; the caller may destroy the viewer from inside the callback, while the
  // completion handler still holds this state.
  void fail(ViewerError error) {
    close();
    if (broken) return;
    broken = true;
    if (opening) {
      early_failure = std::move(error);
      return;
    }
    ViewerFailed report = std::move(failed);
    if (report) report(error);
  }

  void fit() {
    RECT client{};
    if (controller && GetClientRect(window, &client)) controller->put_Bounds(client);
  }

  void environment_created(HRESULT hr, wv2::ICoreWebView2Environment* created) {
    if (broken) return;
    if (FAILED(hr) || created == nullptr) {
      if (!FAILED(hr)) hr = E_POINTER;
      if (may_retry(hr, environment_retried)) {
        const HRESULT again = start_environment();
        if (SUCCEEDED(again)) return;
        hr = again;
      }
      fail(hresult_error("the WebView2 environment was not created", hr));
      return;
    }
    // The object handed over is asked for the interface, as the loader does, rather than
    // taken to be it.
    hr = created->QueryInterface(wv2::kIidEnvironment, environment.receive());
    if (FAILED(hr) || !environment) {
      environment.reset();
      fail(hresult_error("the WebView2 environment has no ICoreWebView2Environment", FAILED(hr) ? hr : E_NOINTERFACE));
      return;
    }
    hr = start_controller();
    if (FAILED(hr) && may_retry(hr, controller_retried)) hr = start_controller();
    if (FAILED(hr)) fail(hresult_error("the WebView2 controller was not started", hr));
  }

  void controller_created(HRESULT hr, wv2::ICoreWebView2Controller* created) {
    if (broken) {
      if (SUCCEEDED(hr) && created != nullptr) created->Close();
      return;
    }
    if (FAILED(hr) || created == nullptr) {
      if (!FAILED(hr)) hr = E_POINTER;
      if (environment && may_retry(hr, controller_retried)) {
        const HRESULT again = start_controller();
        if (SUCCEEDED(again)) return;
        hr = again;
      }
      fail(hresult_error("the WebView2 controller was not created", hr));
      return;
    }
    created->AddRef();
    *controller.receive_typed() = created;
    ComPtr<wv2::ICoreWebView2Controller2> with_colour;
    if (SUCCEEDED(controller->QueryInterface(wv2::kIidController2, with_colour.receive())) && with_colour) {
      with_colour->put_DefaultBackgroundColor(kBackground);  // cosmetic: the page paints the same colour
    }
    fit();
    controller->put_IsVisible(TRUE);
    hr = controller->get_CoreWebView2(webview.receive_typed());
    if (FAILED(hr) || !webview) {
      fail(hresult_error("the WebView2 webview was not given", FAILED(hr) ? hr : E_POINTER));
      return;
    }
    keep_to_one_page();
    hr = webview->Navigate(url.c_str());
    if (FAILED(hr)) fail(hresult_error("the setup page was not opened", hr));
  }

  // The view shows the setup's page and nothing else: no other address (a link, a script, a
  // dropped file), no new window, nothing dropped on it, and none of the browser's own keys
  // (reload, print, find, zoom), menus, status bar or developer tools. A runtime too old for
  // an interface does without that part; the navigation check holds on every runtime.
  void keep_to_one_page() {
    ComPtr<wv2::ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview->get_Settings(settings.receive_typed())) && settings) {
      settings->put_AreDefaultContextMenusEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      ComPtr<wv2::ICoreWebView2Settings3> keys;
      if (SUCCEEDED(settings->QueryInterface(wv2::kIidSettings3, keys.receive())) && keys) {
        keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
      }
    }
    ComPtr<wv2::ICoreWebView2Controller4> drops;
    if (SUCCEEDED(controller->QueryInterface(wv2::kIidController4, drops.receive())) && drops) {
      drops->put_AllowExternalDrop(FALSE);
    }
    wv2::EventToken token{};
    const std::wstring own = page_origin(url) + L"/";
    ComPtr<wv2::NavigationStarting> navigation;
    *navigation.receive_typed() =
        new wv2::NavigationStarting([own](wv2::ICoreWebView2NavigationStartingEventArgs* args) {
          CoTaskText uri;
          if (SUCCEEDED(args->get_Uri(uri.receive())) && uri.get() != nullptr &&
              std::wstring_view(uri.get()).starts_with(own)) {
            return;
          }
          args->put_Cancel(TRUE);
          write_log("the view refused to leave the setup's page");
        });
    webview->add_NavigationStarting(navigation.get(), &token);
    ComPtr<wv2::NewWindowRequested> new_window;
    *new_window.receive_typed() = new wv2::NewWindowRequested([](wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
      // Handled without a window given: the request is refused.
      args->put_Handled(TRUE);
      write_log("the view refused to open a new window");
    });
    webview->add_NewWindowRequested(new_window.get(), &token);
  }
};

WebView2Viewer::WebView2Viewer(std::shared_ptr<State> state) : state_(std::move(state)) {}

WebView2Viewer::~WebView2Viewer() {
  state_->failed = nullptr;
  state_->broken = true;
  state_->close();
}

void WebView2Viewer::resize() { state_->fit(); }

void WebView2Viewer::window_moved() {
  if (state_->controller) state_->controller->NotifyParentWindowPositionChanged();
}

void WebView2Viewer::focus() {
  if (state_->controller) state_->controller->MoveFocus(wv2::kMoveFocusProgrammatic);
}

bool WebView2Viewer::ready() const { return !state_->broken && state_->webview; }

OpenedViewer open_webview2_viewer(HWND window, const std::filesystem::path& data_folder, const std::u16string& url,
                                  ViewerFailed failed) {
  auto refuse = [](ViewerError error) { return OpenedViewer{nullptr, std::move(error)}; };
  if (!data_folder.is_absolute()) {
    return refuse({static_cast<uint32_t>(E_INVALIDARG), "the WebView2 data folder is not an absolute path"});
  }
  auto state = std::make_shared<WebView2Viewer::State>();
  HRESULT hr = state->apartment.enter();
  if (FAILED(hr)) return refuse(hresult_error("the window's thread cannot host WebView2 (COM apartment)", hr));

  Result<WebView2Runtime> runtime = find_webview2_runtime();
  if (!runtime) return refuse({static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), runtime.error().text});

  // Its own folder and System32 only: nothing beside the setup can stand in for a dependency.
  state->library.reset(LoadLibraryExW(runtime->library.c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!state->library) {
    const Error error = Error::last_os();  // before any other call can change it
    return refuse(os_error("the WebView2 browser library did not load: " + path_text(runtime->library), error));
  }
  auto create = reinterpret_cast<wv2::CreateEnvironmentFunction>(
      reinterpret_cast<void*>(GetProcAddress(state->library.get(), wv2::kCreateEnvironmentExport)));
  if (create == nullptr) {
    const Error error = Error::last_os();
    return refuse(os_error("the WebView2 browser library has no " + std::string(wv2::kCreateEnvironmentExport) + ": " +
                               path_text(runtime->library),
                           error));
  }

  state->window = window;
  state->url = std::wstring(as_wide(url));
  state->failed = std::move(failed);
  state->create = create;
  state->data_folder = data_folder;
  *state->options.receive_typed() = new wv2::EnvironmentOptions(kViewerBrowserArguments);
  hr = state->start_environment();
  if (FAILED(hr) && !state->broken && WebView2Viewer::State::may_retry(hr, state->environment_retried)) {
    hr = state->start_environment();
  }
  state->opening = false;
  if (FAILED(hr)) {
    state->close();
    return refuse(hresult_error("the WebView2 environment was not started", hr));
  }
  if (state->early_failure) return refuse(std::move(*state->early_failure));
  return OpenedViewer{std::make_unique<WebView2Viewer>(std::move(state)), {}};
}

}  // namespace qor
