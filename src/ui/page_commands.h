// The six page commands (`info`, `install`, `uninstall`, `choose_dir`, `show_overlay`,
// `open_log`) over the shared `Setup`. Every command runs on the task pool, never on the
// window's thread; what needs the window's thread goes through WindowLink.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/progress.h"
#include "ui/bridge_answer.h"
#include "ui/setup_state.h"
#include "ui/task_pool.h"

namespace qor {

// What the commands ask of the window.
class WindowLink {
 public:
  virtual ~WindowLink() = default;
  // Runs the folder picker on the window's thread, owned by the window, and waits for it;
  // none when nothing was chosen or the window is gone.
  virtual std::optional<std::filesystem::path> pick_folder(const std::filesystem::path& start) = 0;
  // Ends the application: the window closes and the event loop ends.
  virtual void request_exit() = 0;
};

struct CommandContext {
  Setup& setup;
  WindowLink& window;
  ProgressReceiver progress;           // reports become "setup://progress" events
  std::filesystem::path web_folder;    // "qor-web-setup-{pid}": a fetched full installer
  std::filesystem::path newer_folder;  // "qor-setup-newer-{pid}": a newer web setup
  // Sends an event (name, one line of JSON) to every page.
  std::function<void(std::string_view name, const std::string& data)> announce;
};

struct Invocation {
  int status = 200;  // 400 for an unknown command or malformed arguments
  CommandAnswer answer;
};

// Reads the arguments of `command` from its JSON body, runs it on the pool and waits for it.
Invocation invoke_command(CommandContext& context, TaskPool& pool, std::string_view command, std::string_view body);

}  // namespace qor
