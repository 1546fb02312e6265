/*
 * Turns a failed file operation into the Russian sentence shown to the user. An error from the
 * system is judged by its kind and, on Windows, by its numeric code; an error of the program's own
 * is judged by kind alone. Whatever matches no special case falls back to the operation's name
 * followed by the error's text.
 */
#include "common/user_message.h"

#include "common/product_config.h"
#include "common/text.h"

namespace qor {

std::string download_link() { return config::kDownloadLink; }

std::string damaged_installer_message(std::string_view error_text) {
  return "Установщик повреждён (" + std::string(error_text) + "). Скачайте его заново: " + download_link();
}

namespace {

constexpr char kDiskFull[] = "На диске кончилось место.";

std::string no_access(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + ": нет доступа к " + path_text(path) + ".";
}

std::string generic(std::string_view what, const Error& error) { return std::string(what) + ": " + error.text; }

#ifdef _WIN32
constexpr bool kWin32Codes = true;
#else
constexpr bool kWin32Codes = false;  // errno values mean something else; the kinds decide
#endif

// Always false outside Windows, so the numeric tests below drop out there.
bool has_code(const Error& e, uint32_t code) { return kWin32Codes && e.os_code == code; }

}  // namespace

std::string describe_file_error(std::string_view what, const std::filesystem::path& path, const Error& error) {
  if (error.is_os()) {
    if (error.kind == ErrorKind::StorageFull || has_code(error, 39) || has_code(error, 112)) return kDiskFull;
    if (error.kind == ErrorKind::InvalidData) return damaged_installer_message(error.text);
    // Must stay ahead of the access test: an error with code 32 or 33 whose kind is
    // PermissionDenied would otherwise be reported as missing access, without the advice to wait
    // and retry.
    if (has_code(error, 32) || has_code(error, 33)) {
      return std::string(what) + ": файл занят другой программой (" + path_text(path) +
             "). Так бывает, пока антивирус проверяет новый файл: подождите минуту и повторите.";
    }
    if (error.kind == ErrorKind::PermissionDenied || has_code(error, 5)) return no_access(what, path);
    return generic(what, error);
  }
  switch (error.kind) {
    case ErrorKind::PermissionDenied:
      return no_access(what, path);
    case ErrorKind::InvalidData:
      return damaged_installer_message(error.text);
    case ErrorKind::StorageFull:
      return kDiskFull;
    default:
      return generic(what, error);
  }
}

}  // namespace qor
