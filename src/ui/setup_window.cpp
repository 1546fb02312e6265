#include "ui/setup_window.h"

#include <dwmapi.h>

#include <future>

#include "common/log.h"
#include "system/windows/folder_picker.h"

namespace qor {
namespace {

constexpr wchar_t kClassName[] = L"QorSetupWindow";
constexpr UINT kOpMessage = WM_APP + 1;    // wParam: WindowOp
constexpr UINT kJobsMessage = WM_APP + 2;  // jobs wait in the queue
constexpr UINT kExitMessage = WM_APP + 3;
// Not in every SDK's headers: DWMWA_WINDOW_CORNER_PREFERENCE and DWMWCP_ROUND.
constexpr DWORD kCornerPreference = 33;
constexpr DWORD kRoundCorners = 2;

// The system's DPI where Windows can tell it (Windows 10 1607 and later); 96 otherwise, and
// always for a process that is not DPI-aware, where Windows scales the window itself.
UINT system_dpi() {
  using GetDpi = UINT(WINAPI*)();
  HMODULE user = GetModuleHandleW(L"user32.dll");
  auto get =
      user ? reinterpret_cast<GetDpi>(reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForSystem"))) : nullptr;
  const UINT dpi = get ? get() : 96;
  return dpi ? dpi : 96;
}

}  // namespace

std::optional<WindowOp> window_op_named(std::string_view name) {
  if (name == "show") return WindowOp::Show;
  if (name == "focus") return WindowOp::Focus;
  if (name == "minimize") return WindowOp::Minimize;
  if (name == "close") return WindowOp::Close;
  if (name == "start_dragging") return WindowOp::StartDragging;
  return std::nullopt;
}

SetupWindow::SetupWindow(WindowHooks hooks, HBRUSH background) : hooks_(std::move(hooks)), background_(background) {}

Result<std::unique_ptr<SetupWindow>> SetupWindow::create(const std::wstring& title, WindowHooks hooks) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HBRUSH background = CreateSolidBrush(kWindowBackground);
  if (background == nullptr) return Error::last_os();
  std::unique_ptr<SetupWindow> self(new SetupWindow(std::move(hooks), background));

  WNDCLASSEXW klass{};
  klass.cbSize = sizeof klass;
  klass.style = CS_HREDRAW | CS_VREDRAW;
  klass.lpfnWndProc = &SetupWindow::procedure;
  klass.hInstance = instance;
  klass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  klass.hbrBackground = background;
  klass.lpszClassName = kClassName;
  if (RegisterClassExW(&klass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return Error::last_os();

  // A popup without caption or frame: the client area is the whole window, and the page's own
  // title bar is the only one. The minimise box and system menu keep the taskbar's minimise,
  // restore and close working.
  const DWORD style = WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD ex_style = WS_EX_APPWINDOW;
  const UINT dpi = system_dpi();
  RECT frame{0, 0, MulDiv(kWindowWidth, static_cast<int>(dpi), 96), MulDiv(kWindowHeight, static_cast<int>(dpi), 96)};
  AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = work.left + std::max(0L, (work.right - work.left - width) / 2);
  const int y = work.top + std::max(0L, (work.bottom - work.top - height) / 2);

  HWND window = CreateWindowExW(ex_style, kClassName, title.c_str(), style, x, y, width, height, nullptr, nullptr,
                                instance, self.get());
  if (window == nullptr) return Error::last_os();
  return self;
}

SetupWindow::~SetupWindow() {
  viewer_.reset();
  if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
  if (background_ != nullptr) DeleteObject(background_);
}

bool SetupWindow::request_round_corners() {
  const DWORD preference = kRoundCorners;
  return SUCCEEDED(DwmSetWindowAttribute(window_, kCornerPreference, &preference, sizeof preference));
}

void SetupWindow::attach_viewer(std::unique_ptr<WebView2Viewer> viewer) { viewer_ = std::move(viewer); }
void SetupWindow::drop_viewer() { viewer_.reset(); }

void SetupWindow::apply(WindowOp op) { PostMessageW(window_, kOpMessage, static_cast<WPARAM>(op), 0); }

bool SetupWindow::visible() const { return IsWindowVisible(window_) != FALSE; }

void SetupWindow::request_exit() { PostMessageW(window_, kExitMessage, 0, 0); }

std::optional<std::filesystem::path> SetupWindow::pick_folder(const std::filesystem::path& start) {
  auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  std::future<std::optional<std::filesystem::path>> picked = answer->get_future();
  const bool posted = post_job([this, answer, start] {
    // The picker's own message loop may run a second request: one dialog at a time.
    if (picking_) {
      answer->set_value(std::nullopt);
      return;
    }
    picking_ = true;
    std::optional<std::filesystem::path> chosen = qor::pick_folder(start, window_);
    picking_ = false;
    answer->set_value(std::move(chosen));
  });
  if (!posted) return std::nullopt;
  try {
    return picked.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the window went before the picker ran
  }
}

bool SetupWindow::post_job(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> hold(jobs_lock_);
    if (jobs_closed_) return false;
    jobs_.push_back(std::move(job));
  }
  PostMessageW(window_, kJobsMessage, 0, 0);
  return true;
}

void SetupWindow::run_jobs() {
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard<std::mutex> hold(jobs_lock_);
    ready.swap(jobs_);
  }
  for (auto& job : ready) job();
}

void SetupWindow::abandon_jobs() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> hold(jobs_lock_);
    jobs_closed_ = true;
    dropped.swap(jobs_);
  }
}

void SetupWindow::close_if_allowed() {
  if (hooks_.may_close && !hooks_.may_close()) return;
  viewer_.reset();  // the browser goes before its window
  DestroyWindow(window_);
}

void SetupWindow::perform(WindowOp op) {
  switch (op) {
    case WindowOp::Show:
      ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
      break;
    case WindowOp::Focus:
      if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
      SetForegroundWindow(window_);
      if (viewer_) {
        viewer_->focus();
      } else {
        SetFocus(window_);
      }
      break;
    case WindowOp::Minimize:
      ShowWindow(window_, SW_MINIMIZE);
      break;
    case WindowOp::Close:
      close_if_allowed();
      break;
    case WindowOp::StartDragging: {
      // The system's move loop, as if the caption had been pressed; it ends when the button
      // that the page saw go down comes up. Started only while that button is still down: a
      // loop started after it came up would hold the mouse until the next click.
      const int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
      if ((GetAsyncKeyState(primary) & 0x8000) == 0) break;
      ReleaseCapture();
      SendMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      break;
    }
  }
}

LRESULT CALLBACK SetupWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<SetupWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<SetupWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, w, l);
  return self->handle_message(message, w, l);
}

LRESULT SetupWindow::handle_message(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case kOpMessage:
      perform(static_cast<WindowOp>(w));
      return 0;
    case kJobsMessage:
      run_jobs();
      return 0;
    case kExitMessage:
    case WM_CLOSE:
      close_if_allowed();
      return 0;
    case WM_SIZE:
      if (viewer_) viewer_->resize();
      break;
    case WM_MOVE:
      if (viewer_) viewer_->window_moved();
      break;
    case WM_DESTROY:
      viewer_.reset();
      if (hooks_.on_exit) hooks_.on_exit();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(window_, message, w, l);
}

}  // namespace qor
