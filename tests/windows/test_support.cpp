/*
 * Does the chores that the Windows tests share: laying out files, starting the double, waiting for
 * its window or its end, and capturing the log. A state is polled through wait_until, while the
 * end of a process is waited for on its handle. The standard handles and the log belong to the
 * whole process, so NullStdHandles and LogCapture change them in the constructor and undo that in
 * the destructor.
 */
#include "tests/windows/test_support.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "common/log.h"
#include "common/text.h"

namespace qor::test {

std::filesystem::path module_folder() {
  std::wstring buffer(4096, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // The call returns the length without the closing NUL, so this cuts the buffer to the path
  // itself; a failed call returns 0 and leaves an empty path.
  buffer.resize(n);
  return std::filesystem::path(buffer).parent_path();
}

TempFolder::TempFolder(std::wstring_view name) : Scratch("qor-wi-" + path_text(std::filesystem::path(name))) {}

std::filesystem::path copy_double(const std::filesystem::path& folder, std::wstring_view name) {
  std::filesystem::path to = folder / name;
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(module_folder() / L"qor_double.exe", to,
                             std::filesystem::copy_options::overwrite_existing);
  return to;
}

Started start(const std::filesystem::path& program, const std::wstring& args) {
  // CreateProcessW may write into the command line, so it gets a local, writable string. Only the
  // program is quoted here; args is appended as it stands.
  std::wstring line = L"\"" + program.native() + L"\" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  Started started;
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    // The thread's handle is not needed and would leak; the process handle passes to started.
    // After a failed start, pid stays 0.
    CloseHandle(info.hThread);
    started.process.reset(info.hProcess);
    started.pid = info.dwProcessId;
  }
  return started;
}

namespace {
struct WindowSearch {
  DWORD pid;
  bool found;
};
BOOL CALLBACK find_window_of(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->pid) search->found = true;
  // FALSE ends the enumeration at the first match. EnumWindows then returns FALSE as well, so the
  // caller looks at found and not at that result.
  return !search->found;
}
}  // namespace

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // The state is asked before the clock, so a bound of zero still gives one look, and the last
    // sleep is always followed by another.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool wait_for_window(uint32_t pid, std::chrono::milliseconds timeout) {
  return wait_until(
      [pid] {
        WindowSearch search{pid, false};
        EnumWindows(find_window_of, reinterpret_cast<LPARAM>(&search));
        return search.found;
      },
      timeout);
}

DWORD exit_code_after(HANDLE process, std::chrono::milliseconds timeout) {
  // A time-out and a failed wait both end here, with the value a running process would give.
  if (WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process, &code);
  return code;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

bool exists(const std::filesystem::path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

namespace {
constexpr DWORD kStdHandles[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
}

NullStdHandles::NullStdHandles()
    : nul_(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr)) {
  for (int i = 0; i < 3; ++i) {
    saved_[i] = GetStdHandle(kStdHandles[i]);
    SetStdHandle(kStdHandles[i], nul_.get());
  }
}

NullStdHandles::~NullStdHandles() {
  // This body runs before nul_ is destroyed, so the standard handles no longer point at NUL when
  // its handle goes.
  for (int i = 0; i < 3; ++i) SetStdHandle(kStdHandles[i], saved_[i]);
}

LogCapture::LogCapture() { open_log_at(folder_.path() / L"setup.log"); }
// The log is closed while folder_ still exists, since members are destroyed after this body.
LogCapture::~LogCapture() { close_log(); }
std::string LogCapture::text() const { return read_file(folder_.path() / L"setup.log"); }

}  // namespace qor::test
