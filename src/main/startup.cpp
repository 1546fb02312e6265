/*
 * Takes the process from its start to either the silent run or the window. run_setup loads
 * uxtheme, opens the log, reads the arguments, finds its own executable and reads the payload from
 * it. It then checks the product name and picks the mode. The order matters: the arguments come
 * before the first step that can fail, because they decide whether tell_user may show a box. A
 * failed step ends the run with exit code 2, except for uxtheme, whose failure is ignored.
 */
#include "main/startup.h"

#include <windows.h>

#include "common/log.h"
#include "common/product.h"
#include "common/text.h"
#include "common/user_message.h"
#include "main/log_location.h"
#include "main/silent_run.h"
#include "main/user_dialogs.h"
#include "ui/run_window.h"

namespace qor {

std::string_view mode_name(Mode mode) { return mode == Mode::Install ? "Install" : "Uninstall"; }

Mode choose_mode(const Payload& payload) {
  return !payload.index.web && payload.data_length == 0 ? Mode::Uninstall : Mode::Install;
}

namespace {

constexpr int kExitFailure = 2;

// Only the copy in System32 may be loaded, never one planted beside the setup. The library
// stays loaded for the whole run. The log is not open yet, so the line is dropped.
void preload_uxtheme() {
  if (LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) == nullptr) {
    write_log("uxtheme.dll not loaded from System32: " + Error::last_os().text);
  }
}

Result<std::filesystem::path> own_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // When the path does not fit, Windows cuts it and returns the full buffer size, so only a
    // smaller result is a whole path. The buffer starts at 260 characters and doubles to 520, 1040
    // and so on; the last try is made with 33280, the first size past the limit below.
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Error::last_os();
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return Error::os(ERROR_INSUFFICIENT_BUFFER);
    buffer.resize(buffer.size() * 2);
  }
}

int run_mode(const Args& args, const Payload& payload, Mode mode) {
  if (args.silent) return run_silent(payload, mode, args);
  return run_window(payload, mode, args);
}

}  // namespace

int run_setup() {
  preload_uxtheme();
  open_log_file();
  const Args args = parse_args();

  Result<std::filesystem::path> self = own_executable();
  if (!self) {
    tell_user(args.silent, "Не понять, где лежит установщик: " + self.error().text);
    return kExitFailure;
  }

  Result<std::optional<Payload>> read = read_payload(*self);
  if (!read) {
    tell_user(args.silent, damaged_installer_message(read.error().text));
    return kExitFailure;
  }
  // Reading went well but found no payload, which is a different case from a damaged one and gets
  // its own message.
  if (!read->has_value()) {
    tell_user(args.silent, "В этом файле нет QOR. Скачайте установщик: " + download_link());
    return kExitFailure;
  }
  const Payload payload = std::move(**read);

  // A payload that records no product name passes; only a recorded name that differs is refused.
  if (payload.index.product && !is_our_product(*payload.index.product)) {
    tell_user(args.silent, "Этот установщик собран неправильно (" + *payload.index.product +
                               "). Скачайте его заново: " + download_link());
    return kExitFailure;
  }

  const Mode mode = choose_mode(payload);
  write_log(std::string(mode_name(mode)) + " " + payload.index.version + " as " + path_text(*self) + ": " +
            args_text(args));
  return run_mode(args, payload, mode);
}

}  // namespace qor
