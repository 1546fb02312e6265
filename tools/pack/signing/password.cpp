/*
 * Gets a secret as UTF-8 text, first from an environment variable and then from the terminal.
 * read_secret tries variable_value, then ask_on_terminal, and turns a missing answer from both
 * into an error that names the variable to set. The terminal part switches echo off while one line
 * is read and puts the saved mode back afterwards.
 */
#include "tools/pack/signing/password.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#ifdef _WIN32
#include <windows.h>

#include "common/text.h"
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace qor::pack {
namespace {

Error no_password(const std::string& what, const char* variable) {
  return Error::own(ErrorKind::InvalidInput, what + ": set " + std::string(variable) + " or run pack on a terminal");
}

std::optional<std::string> variable_value(const char* variable) {
#ifdef _WIN32
  // The wide environment: the narrow one is in the ANSI code page, not UTF-8.
  const wchar_t* value = _wgetenv(to_wide(variable).c_str());
  if (value == nullptr) return std::nullopt;
  return from_wide(value);
#else
  const char* value = std::getenv(variable);
  // Only an unset variable leads to the prompt; one set to nothing counts as an empty secret.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

#ifdef _WIN32
// A console reads a line with echo off; anything else (a pipe, a file) is not asked.
std::optional<std::string> ask_on_terminal(const std::string& prompt) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for a pipe or a file, which is how a redirected input is told from a
  // console.
  if (in == INVALID_HANDLE_VALUE || in == nullptr || !GetConsoleMode(in, &mode)) return std::nullopt;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  SetConsoleMode(in, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::wstring line;
  wchar_t buffer[256];
  DWORD got = 0;
  bool ok = true;
  // One read gives at most 256 characters, so a longer line takes several rounds.
  while (line.find(L'\n') == std::wstring::npos) {
    if (!ReadConsoleW(in, buffer, 256, &got, nullptr) || got == 0) {
      ok = false;
      break;
    }
    line.append(buffer, got);
  }
  SetConsoleMode(in, mode);
  std::fputs("\n", stderr);
  if (!ok) return std::nullopt;
  // The loop ended with a line feed in the text, so the search finds a position to cut from.
  line.erase(line.find_first_of(L"\r\n"));
  return from_wide(line);
}
#else
std::optional<std::string> ask_on_terminal(const std::string& prompt) {
  if (!isatty(STDIN_FILENO)) return std::nullopt;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  termios before{};
  if (tcgetattr(STDIN_FILENO, &before) != 0) return std::nullopt;
  termios quiet = before;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Echoes the final line end even with ECHO off, so later output starts on a new line.
  quiet.c_lflag |= ECHONL;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string line;
  int c = 0;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
  // End of file before any character is no answer, while pressing Enter alone gives an empty
  // secret.
  if (c == EOF && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}
#endif

}  // namespace

Result<std::string> read_secret(const char* variable, const std::string& prompt, const std::string& what) {
  if (std::optional<std::string> value = variable_value(variable)) return *value;
  std::optional<std::string> typed = ask_on_terminal(prompt);
  if (!typed) return no_password(what, variable);
  return *typed;
}

Result<std::string> key_password(const std::string& key_name) {
  return read_secret(kPasswordVariable, "Password for " + key_name + ": ", key_name + " is protected by a password");
}

}  // namespace qor::pack
