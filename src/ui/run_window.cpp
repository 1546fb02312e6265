#include "ui/run_window.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "common/log.h"
#include "common/product_config.h"
#include "common/text.h"
#include "fetch/newer_setup.h"
#include "fetch/webview2_setup.h"
#include "system/windows/cleanup_after_exit.h"
#include "system/windows/known_folder.h"
#include "system/windows/message_box.h"
#include "system/windows/webview2.h"
#include "ui/bridge_handlers.h"
#include "ui/event_hub.h"
#include "ui/loopback_server.h"
#include "ui/page_address.h"
#include "ui/page_commands.h"
#include "ui/progress_throttle.h"
#include "ui/setup_state.h"
#include "ui/setup_window.h"
#include "ui/show_watchdog.h"
#include "ui/task_pool.h"
#include "ui/window_lock.h"

namespace qor {
namespace {

constexpr int kExitFailure = 2;
// The bridge's context is built on a thread with eight times the main thread's 1 MiB.
constexpr SIZE_T kContextStack = 8388608;
// Commands at once: an install or uninstall, info (which may wait for the newer-setup check),
// the folder picker and the quick ones.
constexpr size_t kCommandThreads = 4;

struct Folders {
  std::filesystem::path webview_data;  // "qor-setup-{pid}"
  std::filesystem::path web_setup;     // "qor-web-setup-{pid}"
  std::filesystem::path newer_setup;   // "qor-setup-newer-{pid}"
};

Folders temporary_folders() {
  const std::filesystem::path temp = temp_folder().value_or(std::filesystem::path());
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  return Folders{temp / (L"qor-setup-" + pid), temp / (L"qor-web-setup-" + pid), temp / (L"qor-setup-newer-" + pid)};
}

// What outlives the window.
struct ExitCells {
  uint8_t outcome = kNothingFinished;
  std::optional<NewerSetup> pending_newer_setup;
  std::optional<std::string> window_error;  // the window or the page's viewer was not built
};

bool webview2_ready() {
  if (webview2_installed()) return true;
  write_log("WebView2 missing");
  if (!message_box("QOR и его установщику нужен компонент Windows «WebView2», а его на этом компьютере нет.\n\n"
                   "Скачать и установить его сейчас? Нужен интернет; Microsoft покажет своё окно установки.",
                   MB_YESNO | MB_ICONQUESTION)) {
    return false;
  }
  if (std::optional<std::string> failed = install_webview2(false)) {
    write_log("WebView2 not installed: " + *failed);
    message_box(*failed + ".\n\nПоставьте WebView2 с сайта Microsoft (" + config::kWebView2Link +
                    ") и запустите установщик снова.",
                MB_ICONERROR);
    return false;
  }
  return true;
}

struct ContextJob {
  std::shared_ptr<EventHub> events;
  std::optional<Result<std::unique_ptr<LoopbackServer>>> server;
};

DWORD WINAPI build_context_thread(LPVOID param) {
  auto* job = static_cast<ContextJob*>(param);
  job->server.emplace(LoopbackServer::open(job->events));
  return 0;
}

// The bridge (token, listening socket) is built on a thread of its own with an 8 MiB stack
// reservation, then handed to the main thread.
Result<std::unique_ptr<LoopbackServer>> build_context(std::shared_ptr<EventHub> events) {
  ContextJob job{std::move(events), std::nullopt};
  ScopedHandle thread(
      CreateThread(nullptr, kContextStack, build_context_thread, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return Error::last_os();
  WaitForSingleObject(thread.get(), INFINITE);
  if (!job.server) return Error::own(ErrorKind::Other, "the bridge's thread ended without a result");
  return std::move(*job.server);
}

ProgressReceiver progress_events(std::shared_ptr<EventHub> events) {
  auto sender = std::make_shared<ProgressSender>([events](std::string_view step, uint64_t done, uint64_t total) {
    events->publish(event_frame("setup://progress", progress_event_data(step, done, total)));
  });
  return [sender](std::string_view step, uint64_t done, uint64_t total) { sender->report(step, done, total); };
}

WindowHooks window_hooks(Setup& setup, ExitCells& cells) {
  WindowHooks hooks;
  hooks.may_close = [&setup] {
    switch (setup.close_gate.ask(setup.closing, setup.busy)) {
      case CloseAnswer::Close:
        return true;
      case CloseAnswer::CloseAndStopDownload:
        write_log("the window closes during the download: the download stops, nothing was installed");
        return true;
      case CloseAnswer::StayOpen:
        break;
    }
    write_log("the window stays open while an install or uninstall runs");
    return false;
  };
  hooks.on_exit = [&setup, &cells] {
    cells.outcome = setup.outcome;
    cells.pending_newer_setup = setup.pending_newer_setup.take();
  };
  return hooks;
}

// Puts the page into the window: the WebView2 viewer, or in a test build the address file
// for the test's own client. The error when neither could be done.
std::optional<std::string> show_page(SetupWindow& window, const BridgeAddress& address,
                                     const std::filesystem::path& data_folder, ExitCells& cells) {
  if (std::optional<std::filesystem::path> file = test_page_address_file()) {
    if (Status wrote = write_page_address(*file, address.page_url()); !wrote) return wrote.error().text;
    write_log("the page's address is written for a test; no viewer");
    return std::nullopt;
  }
  OpenedViewer opened = open_webview2_viewer(window.handle(), data_folder, utf8_to_utf16(address.page_url()),
                                             [&window, &cells](const ViewerError& error) {
                                               write_log("window not built: " + error.text);
                                               cells.window_error = error.text;
                                               window.request_exit();
                                             });
  if (!opened) return opened.error.text;
  window.attach_viewer(std::move(opened.viewer));
  return std::nullopt;
}

void run_event_loop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Builds the bridge and the window, runs the loop, and tears both down; the cells say how
// the window ended.
ExitCells run_page_window(Setup& setup, const Folders& folders) {
  ExitCells cells;
  auto events = std::make_shared<EventHub>();
  Result<std::unique_ptr<LoopbackServer>> server = build_context(events);
  if (!server) {
    cells.window_error = server.error().text;
    write_log("window not built: " + *cells.window_error);
    return cells;
  }
  const std::wstring_view title = setup.mode == Mode::Uninstall ? kUninstallTitle : kInstallTitle;
  Result<std::unique_ptr<SetupWindow>> made = SetupWindow::create(std::wstring(title), window_hooks(setup, cells));
  if (!made) {
    cells.window_error = made.error().text;
    write_log("window not built: " + *cells.window_error);
    return cells;
  }
  SetupWindow& window = **made;
  setup.round = window.request_round_corners();

  TaskPool pool(kCommandThreads);
  CommandContext commands{
      setup,
      window,
      progress_events(events),
      folders.web_setup,
      folders.newer_setup,
      [events](std::string_view name, const std::string& data) { events->publish(event_frame(name, data)); }};
  (*server)->start(bridge_handlers(page_assets(), commands, pool, window));
  {
    ShowWatchdog watchdog(window);
    if (std::optional<std::string> failed = show_page(window, (*server)->address(), folders.webview_data, cells)) {
      write_log("window not built: " + *failed);
      cells.window_error = failed;
      window.request_exit();
    }
    run_event_loop();
  }
  // Nothing may wait on the window any more; queued commands are dropped, running ones end
  // (no install or uninstall can run: the window stays open while one does).
  setup.closing = true;
  window.abandon_jobs();
  pool.stop();
  (*server)->stop();
  return cells;
}

}  // namespace

int run_window(const Payload& payload, Mode mode, const Args& args) {
  std::optional<WindowLock> lock = take_window_lock();
  if (!lock) {
    bring_running_window_forward();
    return 0;
  }
  if (!webview2_ready()) return kExitFailure;

  const Folders folders = temporary_folders();
  ExitCells cells;
  std::optional<UninstallOutcome> leftovers;
  {
    Setup setup;
    setup.args = args;
    setup.mode = mode;
    setup.payload = &payload;
    choose_folders(setup);
    cells = run_page_window(setup, folders);
    leftovers = setup.uninstall_leftovers.take();
  }
  lock.reset();

  if (cells.window_error) message_box("Окно установщика не открылось: " + *cells.window_error, MB_ICONERROR);

  UninstallOutcome after = leftovers.value_or(UninstallOutcome{});
  after.after_exit_trees.push_back(folders.webview_data);
  after.after_exit_trees.push_back(folders.web_setup);
  // A check still downloading when the window closed leaves its folder; nothing will run from it.
  if (!cells.pending_newer_setup) after.after_exit_trees.push_back(folders.newer_setup);
  cleanup_after_exit(after.after_exit_files, after.after_exit_folders, after.after_exit_trees);

  if (cells.window_error) return kExitFailure;
  if (cells.pending_newer_setup) {
    if (std::optional<int> code = run_newer_setup(std::move(*cells.pending_newer_setup))) return *code;
    message_box("Новая версия установщика не запустилась. Открой установщик ещё раз или скачай свежую версию с сайта.",
                MB_ICONERROR);
    return kExitFailure;
  }
  write_log("window closed, outcome " + std::to_string(cells.outcome));
  return cells.outcome;
}

}  // namespace qor
