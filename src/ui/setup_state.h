// `Setup`: the window's shared state, built once before the window and shared by every page
// command for the life of the window. Fields that commands change each have their own lock,
// held only while a value is read or replaced; `busy` and `outcome` are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "args/args.h"
#include "common/mode.h"
#include "fetch/newer_setup.h"
#include "fetch/update_flow.h"
#include "payload/payload.h"
#include "ui/close_gate.h"
#include "ui/operation_record.h"
#include "uninstall/uninstall.h"

namespace qor {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard<std::mutex> hold(lock_);
    return value_;
  }
  // Puts value in and gives back what was there, so that it is released outside the lock.
  T replace(T value) {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(value_, std::move(value));
  }
  T take() { return replace(T{}); }
  // Changes the value in place under the lock; change must not block.
  template <class F>
  void update(F&& change) {
    std::lock_guard<std::mutex> hold(lock_);
    change(value_);
  }

 private:
  mutable std::mutex lock_;
  T value_{};
};

// The exit code the window returns when nothing finished.
inline constexpr uint8_t kNothingFinished = 1;

struct Setup {
  Args args;
  Mode mode = Mode::Install;
  const Payload* payload = nullptr;  // the own payload, read-only; outlives the window
  std::filesystem::path dir;
  std::optional<std::filesystem::path> installed;  // a copy that really holds qor.exe
  std::optional<std::string> installed_version;

  Locked<KeptAnswer> kept_answer{KeptAnswer::Undecided};
  std::atomic<bool> newer_setup_once{false};
  Locked<std::optional<NewerSetup>> pending_newer_setup;
  Locked<std::optional<std::filesystem::path>> last_install_folder;
  Locked<std::optional<UninstallOutcome>> uninstall_leftovers;
  std::atomic<bool> busy{false};
  std::atomic<uint8_t> outcome{kNothingFinished};
  // The current or last install or uninstall, for a page that is loaded again meanwhile.
  Locked<std::optional<OperationRecord>> operation;
  bool round = false;  // set before the first command can arrive

  // The window is going: no install or uninstall may start any more, and the newer-setup
  // wait gives up. Set and checked against `busy` so that one of the two always wins.
  std::atomic<bool> closing{false};
  // Decides a close against the install's step: a download is stopped, a transaction is not.
  CloseGate close_gate;
};

// The folder rules: in uninstall mode the uninstaller's own folder; in install mode the
// recorded copy when it holds qor.exe, else "/D=", the recorded location, the default folder
// or C:\QOR.
void choose_folders(Setup& setup);

}  // namespace qor
