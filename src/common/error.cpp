/*
 * Turns system error codes into Error values, with one set of functions for Windows and one for
 * the other platforms. Each os() pairs the kind from kind_of_os_code with the system's message and
 * keeps the raw code. last_os() feeds it the thread's last error, so it must run before another
 * call overwrites that value.
 */
#include "common/error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

#include <cstdio>

#include "common/text.h"

namespace qor {

#ifdef _WIN32

ErrorKind kind_of_os_code(uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
      return ErrorKind::PermissionDenied;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return ErrorKind::StorageFull;
    case ERROR_INVALID_DATA:
      return ErrorKind::InvalidData;
    case ERROR_HANDLE_EOF:
      return ErrorKind::UnexpectedEnd;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
      return ErrorKind::InvalidInput;
    default:
      return ErrorKind::Other;
  }
}

namespace {
std::string system_text(uint32_t code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in `buffer`, hence the
  // cast; LocalFree releases it below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are passed.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // The US English text may not be installed; language 0 lets the system pick one it has.
  if (n == 0) {
    n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  std::string text;
  if (n != 0 && buffer != nullptr) {
    text = trim(from_wide(std::wstring_view(buffer, n)));
  }
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}
}  // namespace

Error Error::os(uint32_t code) {
  std::string text = system_text(code);
  if (text.empty()) text = "system error";
  return Error{kind_of_os_code(code), code, text + " (os error " + std::to_string(code) + ")"};
}

// 0x80070005 becomes os(5), so its kind is PermissionDenied. 0x80004005 is not wrapped: it gets
// kind Other and code 0, and the number survives only in the text.
Error Error::from_hresult(uint32_t hr) {
  // HRESULTs that wrap a Win32 code (facility 7) are reported as that code.
  if ((hr & 0xFFFF0000u) == 0x80070000u) return os(hr & 0xFFFFu);
  std::string text = system_text(hr);
  char hex[16];
  snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
  return Error{ErrorKind::Other, 0, text.empty() ? std::string("HRESULT ") + hex : text + " (" + hex + ")"};
}

Error Error::last_os() { return os(GetLastError()); }

#else

// InvalidData and UnexpectedEnd never result here, unlike on Windows.
ErrorKind kind_of_os_code(uint32_t code) {
  switch (static_cast<int>(code)) {
    case ENOENT:
    case ENOTDIR:  // a file where a folder of the path belongs: Windows says "path not found"
      return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return ErrorKind::PermissionDenied;
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::StorageFull;
    case EINVAL:
      return ErrorKind::InvalidInput;
    default:
      return ErrorKind::Other;
  }
}

Error Error::os(uint32_t code) {
  return Error{kind_of_os_code(code), code,
               std::string(std::strerror(static_cast<int>(code))) + " (os error " + std::to_string(code) + ")"};
}

// Nothing is unwrapped here: the kind is Other for every value, and the number is written in
// decimal.
Error Error::from_hresult(uint32_t hr) { return Error{ErrorKind::Other, 0, "HRESULT " + std::to_string(hr)}; }

Error Error::last_os() { return os(static_cast<uint32_t>(errno)); }

#endif

}  // namespace qor
