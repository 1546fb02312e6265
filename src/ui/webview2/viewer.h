// The WebView2 viewer: the installed runtime's browser inside the setup's own window, showing
// the page that the setup serves on loopback. Made without Microsoft's loader library: the
// runtime is found in the registry and its browser library loaded from its own folder.
//
// Threads: everything here runs on the window's thread, which must pump messages
// (GetMessageW/DispatchMessageW): the runtime delivers its completions through that loop.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qor {

struct ViewerError {
  uint32_t hresult = 0;  // of the failing call; Win32 errors as 0x8007xxxx
  std::string text;      // English: what failed, the system's words and the code
};

// Called at most once, on the window's thread, when the viewer fails after it was opened (the
// environment or the controller not created, the page not navigated to). The viewer is then
// empty; the caller may destroy it from inside the call.
using ViewerFailed = std::function<void(const ViewerError&)>;

// "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
extern const wchar_t kViewerBrowserArguments[];

class WebView2Viewer {
 public:
  struct State;
  explicit WebView2Viewer(std::shared_ptr<State> state);
  // Closes the browser. Destroy the viewer before its window.
  ~WebView2Viewer();
  WebView2Viewer(const WebView2Viewer&) = delete;
  WebView2Viewer& operator=(const WebView2Viewer&) = delete;

  // Fits the browser to the window's client area again (WM_SIZE).
  void resize();
  // Tells the browser that the window moved, so that its pop-ups follow (WM_MOVE).
  void window_moved();
  // Gives the page the keyboard focus.
  void focus();
  // The controller exists and the page was asked for.
  bool ready() const;

 private:
  std::shared_ptr<State> state_;
};

// Either the viewer or why none could be opened.
struct OpenedViewer {
  std::unique_ptr<WebView2Viewer> viewer;  // set on success
  ViewerError error;                       // meaningful when viewer is null
  explicit operator bool() const { return viewer != nullptr; }
};

// Finds the runtime, loads its browser library, and starts creating the environment (user data
// in data_folder) and then the controller for window; returns at once. When both are made the
// browser fills the client area, gets the background colour RGB(20, 23, 29) where the runtime
// offers it, and navigates to url. Failures found before this returns are returned; later ones
// go to failed. The calling thread becomes (or stays) a single-threaded COM apartment.
OpenedViewer open_webview2_viewer(HWND window, const std::filesystem::path& data_folder, const std::u16string& url,
                                  ViewerFailed failed = {});

}  // namespace qor
