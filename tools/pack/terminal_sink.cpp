#include <cstdio>

#include "tools/pack/progress_line.h"

#ifdef _WIN32
#include <windows.h>
#else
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

}  // namespace

ProgressLine::Sink terminal_sink(bool quiet) {
  if (quiet || !stderr_is_terminal()) return {};
  return [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
}

}  // namespace qor::pack
