// Helpers of the Windows-layer tests: temporary folders, the product double, the log.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/handle.h"
#include "tests/support/scratch.h"

namespace qor::test {

// How long a test waits for a state: generous, since Wine on a loaded 2-core machine can take
// seconds for what takes milliseconds alone. A wait that ends early costs nothing.
inline constexpr std::chrono::milliseconds kWaitBound = std::chrono::seconds(60);

// Polls ready until it holds or bound has passed; true when it held. Wait with this for the very
// state a test checks next, never sleep a fixed time and then look.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds bound = kWaitBound);

// The folder of the running test program, where the helper programs are built too.
std::filesystem::path module_folder();

// The shared scratch folder, its name starting with the given one (some hold a space or an
// ampersand, as user folders do).
class TempFolder : public Scratch {
 public:
  explicit TempFolder(std::wstring_view name = L"t");
};

// Copies the product double into folder under the given name (qor.exe by default).
std::filesystem::path copy_double(const std::filesystem::path& folder, std::wstring_view name = L"qor.exe");

struct Started {
  ScopedHandle process;
  uint32_t pid = 0;
};
// Starts program with a plain command line (no quoting needed by the callers).
Started start(const std::filesystem::path& program, const std::wstring& args);
// Waits until the process has a top-level window; false after the time-out.
bool wait_for_window(uint32_t pid, std::chrono::milliseconds timeout = kWaitBound);
// The exit code once the process ended within the time-out, STILL_ACTIVE otherwise.
DWORD exit_code_after(HANDLE process, std::chrono::milliseconds timeout = kWaitBound);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view data);
bool exists(const std::filesystem::path& path);

// Points the standard handles at NUL while it lives, so that a child cannot inherit them.
class NullStdHandles {
 public:
  NullStdHandles();
  ~NullStdHandles();
  NullStdHandles(const NullStdHandles&) = delete;
  NullStdHandles& operator=(const NullStdHandles&) = delete;

 private:
  ScopedHandle nul_;
  HANDLE saved_[3] = {};
};

// Sends the setup log to a temporary file for one test and reads it back.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string text() const;

 private:
  TempFolder folder_{L"log"};
};

}  // namespace qor::test
