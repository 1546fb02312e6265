// The setup's real Win32 window: hidden at first, 780 x 500 logical pixels of client area on a
// dark background, no system frame (the page draws its own). The window operations that the
// page asks for and the folder picker run on the window's thread; other threads post to it.
#pragma once

#include <windows.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "ui/page_commands.h"
#include "ui/webview2/viewer.h"

namespace qor {

inline constexpr int kWindowWidth = 780;
inline constexpr int kWindowHeight = 500;
inline constexpr COLORREF kWindowBackground = RGB(20, 23, 29);

enum class WindowOp { Show, Focus, Minimize, Close, StartDragging };

// "show", "focus", "minimize", "close", "start_dragging".
std::optional<WindowOp> window_op_named(std::string_view name);

struct WindowHooks {
  // On the window's thread, when a close is asked for (the page, the taskbar, Alt+F4, the exit
  // request): false keeps the window open.
  std::function<bool()> may_close;
  // Once, on the window's thread, as the window goes (before the event loop ends).
  std::function<void()> on_exit;
};

class SetupWindow final : public WindowLink {
 public:
  // Registers the class and creates the window, hidden, centred on the work area.
  static Result<std::unique_ptr<SetupWindow>> create(const std::wstring& title, WindowHooks hooks);
  ~SetupWindow() override;
  SetupWindow(const SetupWindow&) = delete;
  SetupWindow& operator=(const SetupWindow&) = delete;

  HWND handle() const { return window_; }
  // Asks Windows for rounded corners; true when it accepted.
  bool request_round_corners();
  // The viewer lives inside the window and goes before it. Window's thread only.
  void attach_viewer(std::unique_ptr<WebView2Viewer> viewer);
  void drop_viewer();

  // Any thread.
  void apply(WindowOp op);
  bool visible() const;
  void request_exit() override;
  std::optional<std::filesystem::path> pick_folder(const std::filesystem::path& start) override;
  // After the event loop: jobs still waiting are dropped (their waiters get none) and no
  // more are taken.
  void abandon_jobs();

 private:
  SetupWindow(WindowHooks hooks, HBRUSH background);
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle_message(UINT message, WPARAM w, LPARAM l);
  void perform(WindowOp op);
  void close_if_allowed();
  bool post_job(std::function<void()> job);
  void run_jobs();

  WindowHooks hooks_;
  HBRUSH background_ = nullptr;
  HWND window_ = nullptr;
  std::unique_ptr<WebView2Viewer> viewer_;
  bool picking_ = false;
  std::mutex jobs_lock_;
  std::deque<std::function<void()>> jobs_;
  bool jobs_closed_ = false;
};

}  // namespace qor
