// Running copies of the product: found by their full image path, asked to close with
// WM_CLOSE, ended when they do not; starting the product again after an install.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "system/windows/installed_product.h"

namespace qor {

struct CloseOutcome {
  bool closed_any = false;  // at least one copy ran and all of them have ended
};

// How close_running reaches the processes. Production uses the defaults; tests shorten the
// deadline and play a copy that runs with administrator rights.
struct CloseOptions {
  std::chrono::milliseconds timeout = kCloseTimeout;
  // OpenProcess(access, FALSE, pid); returns nullptr with the thread's last error on failure.
  std::function<HANDLE(DWORD access, uint32_t pid)> open_process;
};

// The ids of processes whose image is exe (compared by place, not by name), in snapshot order.
std::vector<uint32_t> find_product_processes(const std::filesystem::path& exe);
// WM_CLOSE to every top-level window of every copy, one deadline for all, then
// TerminateProcess for those still running. Fails for a copy that runs as administrator.
Result<CloseOutcome> close_running(const std::filesystem::path& exe);
Result<CloseOutcome> close_running(const std::filesystem::path& exe, const CloseOptions& options);
// The user message for a failed close_running (and its log line).
std::string close_failure_message(const Error& error);
bool is_elevated();
// Starts the product and does not wait for it. Without arguments an elevated setup has
// Explorer start it, so that it runs with the user's ordinary rights.
// The arguments are exact UTF-16: "/ARGS" texts pass through unchanged.
Status launch_product(const std::filesystem::path& exe, const std::vector<std::u16string>& args);
// launch_product with the elevation given rather than asked.
Status launch_product_as(const std::filesystem::path& exe, const std::vector<std::u16string>& args, bool elevated);
// {Windows folder}\explorer.exe.
std::filesystem::path explorer_path();

// "40s", "1500ms": a limit as the log writes it.
std::string format_limit(std::chrono::milliseconds limit);

}  // namespace qor
