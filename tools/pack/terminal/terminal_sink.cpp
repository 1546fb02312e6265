#include <algorithm>
#include <cstdio>
#include <string>

#include "tools/pack/terminal/progress_line.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace qor::pack {
namespace {

bool stderr_is_terminal() {
#ifdef _WIN32
  // Only a console: _isatty is also true for NUL, and a pipe or file has no console mode.
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
  return isatty(STDERR_FILENO) == 1;
#endif
}

// The terminal's width in characters, or 0 when it does not say.
size_t stderr_columns() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return static_cast<size_t>(std::max(0, info.srWindow.Right - info.srWindow.Left + 1));
#else
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
#endif
}

}  // namespace

ProgressLine::Sink terminal_sink(bool quiet) {
  if (quiet || !stderr_is_terminal()) return {};
  return [columns = stderr_columns()](std::string_view text) {
    std::string fitted = fit_to_width(text, columns);
    std::fwrite(fitted.data(), 1, fitted.size(), stderr);
    std::fflush(stderr);
  };
}

}  // namespace qor::pack
