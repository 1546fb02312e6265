/*
 * Finds the running copies of one executable, gets them to end and starts the product again.
 * close_running takes the ids from find_product_processes, posts WM_CLOSE to the windows of all
 * copies, then waits for them one by one and terminates those that stay. Its error can go to
 * close_failure_message, which picks the user's text by the error's kind and origin. Starting ends
 * in launch_product_as, which chooses between Explorer and a direct start. The ids are one
 * snapshot: a copy started later is not seen.
 */
#include "system/windows/running_product.h"

#include <tlhelp32.h>

#include "common/handle.h"
#include "common/log.h"
#include "common/path.h"
#include "common/text.h"
#include "common/windows_names.h"
#include "system/windows/spawn_process.h"

namespace qor {
namespace {

constexpr DWORD kWaitAfterTerminate = 5000;

HANDLE open_process_default(DWORD access, uint32_t pid) { return OpenProcess(access, FALSE, pid); }

// The limited query right is enough for the path and is granted for many processes that refuse
// more. A process that has ended, refuses the query or has a path too long for the buffer gives
// none.
std::optional<std::filesystem::path> image_path(uint32_t pid) {
  ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  std::wstring buffer(4096, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) return std::nullopt;
  buffer.resize(size);
  return std::filesystem::path(buffer);
}

// Lives on the caller's stack and travels as the LPARAM; EnumWindows returns only after its last
// callback, so the pointer stays valid.
struct CloseRequest {
  DWORD pid;
};

BOOL CALLBACK post_close_to_windows_of(HWND window, LPARAM param) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Posted, never sent: a hung copy cannot block the setup.
  if (owner == reinterpret_cast<const CloseRequest*>(param)->pid) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

// Whole seconds are written as seconds, so 0 gives 0s; the rest stays in milliseconds, so nothing
// is rounded.
std::string format_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

std::vector<uint32_t> find_product_processes(const std::filesystem::path& exe) {
  std::vector<uint32_t> pids;
  // Both names pass through name_key before they are compared; an exe path without a file name
  // matches nothing.
  const std::string name = name_key(path_text(exe.filename()));
  if (name.empty()) return pids;
  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return pids;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    const size_t length = std::wstring_view(entry.szExeFile, MAX_PATH).find(L'\0');
    const std::wstring_view exe_name(entry.szExeFile, length == std::wstring_view::npos ? MAX_PATH : length);
    if (name_key(from_wide(exe_name)) != name) continue;
    // The name only narrows the search: copies in other folders are not ours to close.
    std::optional<std::filesystem::path> image = image_path(entry.th32ProcessID);
    // A process whose path cannot be read is left out, so close_running does not touch it.
    if (image && same_place(*image, exe)) pids.push_back(entry.th32ProcessID);
  }
  return pids;
}

Result<CloseOutcome> close_running(const std::filesystem::path& exe) { return close_running(exe, CloseOptions{}); }

// The result is false when no copy was found. An error returns at once: later copies have been
// sent WM_CLOSE by then, but are neither waited for nor terminated.
Result<CloseOutcome> close_running(const std::filesystem::path& exe, const CloseOptions& options) {
  // An empty function means OpenProcess. The replacement serves the waiting loop only; image_path
  // opens processes by itself.
  const auto open = options.open_process ? options.open_process : open_process_default;
  const std::vector<uint32_t> pids = find_product_processes(exe);
  if (pids.empty()) return CloseOutcome{false};

  // All copies are asked before the first wait, so they close side by side.
  for (uint32_t pid : pids) {
    CloseRequest request{pid};
    EnumWindows(post_close_to_windows_of, reinterpret_cast<LPARAM>(&request));
  }

  // One deadline for all copies: a copy that takes its time shortens the wait of the next.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  for (uint32_t pid : pids) {
    ScopedHandle process(open(SYNCHRONIZE | PROCESS_TERMINATE, pid));
    if (process) {
      // With a limit of 40 s, a first copy that takes 30 s leaves the second 10 s. Past the
      // deadline the wait is 0, which still notices a copy that has already ended.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
      if (WaitForSingleObject(process.get(), wait) == WAIT_OBJECT_0) continue;
      write_log("overlay " + std::to_string(pid) + " did not close in " + format_limit(options.timeout) +
                ", ending it");
      if (!TerminateProcess(process.get(), kTerminateExitCode)) return Error::last_os();
      // TerminateProcess returns before the process is gone, so its end is awaited for up to 5 s.
      WaitForSingleObject(process.get(), kWaitAfterTerminate);
      continue;
    }
    // Not openable for termination: gone, or running with rights the setup lacks.
    ScopedHandle query(open(PROCESS_QUERY_LIMITED_INFORMATION, pid));
    // A process that cannot even be queried is taken as gone.
    if (!query) continue;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(query.get(), &code) && code == STILL_ACTIVE;
    if (running) {
      write_log("overlay " + std::to_string(pid) + " cannot be ended from here, it runs as administrator");
      // Made as the setup's own error, not a system one, because close_failure_message tells the
      // two apart by that.
      return Error::own(ErrorKind::PermissionDenied, "the overlay runs as administrator");
    }
  }
  return CloseOutcome{true};
}

std::string close_failure_message(const Error& error) {
  write_log("overlay not closed: " + error.text);
  // Only the setup's own refusal: a Win32 "access denied" from TerminateProcess is a plain
  // failure to close.
  if (error.kind == ErrorKind::PermissionDenied && !error.is_os()) {
    return "QOR запущен от имени администратора, и установщику его не закрыть. Закройте QOR из меню значка в "
           "трее и повторите.";
  }
  return "QOR не закрылся. Закройте его из меню значка в трее и повторите.";
}

// A failed query counts as not elevated, and launch_product then starts the product directly.
bool is_elevated() {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
  return elevation.TokenIsElevated != 0;
}

std::filesystem::path explorer_path() {
  wchar_t buffer[260];
  // Returns 0 on failure and the needed size when the buffer is too small; both fall outside 1 to
  // 259 and lead to the fixed path.
  UINT n = GetWindowsDirectoryW(buffer, 260);
  std::filesystem::path windows =
      n >= 1 && n <= 259 ? std::filesystem::path(std::wstring_view(buffer, n)) : std::filesystem::path(L"C:\\Windows");
  return windows / L"explorer.exe";
}

Status launch_product(const std::filesystem::path& exe, const std::vector<std::u16string>& args) {
  return launch_product_as(exe, args, args.empty() && is_elevated());
}

// Explorer gets the product's path as its single argument, so this way is taken only without
// arguments. With arguments the product starts directly, even from an elevated setup. A bare file
// name has no parent folder to pass on.
Status launch_product_as(const std::filesystem::path& exe, const std::vector<std::u16string>& args, bool elevated) {
  Result<ScopedHandle> process =
      args.empty() && elevated
          ? spawn_process(explorer_path(), std::vector<std::u16string>{std::u16string(as_u16(exe.native()))},
                          std::nullopt)
          : spawn_process(
                exe, args,
                exe.has_parent_path() ? std::optional<std::filesystem::path>(exe.parent_path()) : std::nullopt);
  if (!process) return std::move(process).error();
  return success();  // the handle closes here: the setup never waits for the product
}

}  // namespace qor
