#ifdef _WIN32
#include <windows.h>
#include <wininet.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "fetch/fetch_url.h"
#include "fetch/wininet_handle.h"

namespace qor {

Error wininet_error(uint32_t code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"wininet.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer != nullptr) text = trim(from_wide(std::wstring_view(buffer, n)));
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) return Error::os(code);
  return Error{kind_of_os_code(code), code, text + " (os error " + std::to_string(code) + ")"};
}

void set_time_outs(HINTERNET internet, uint32_t timeout_ms) {
  DWORD value = timeout_ms;
  InternetSetOptionW(internet, INTERNET_OPTION_CONNECT_TIMEOUT, &value, sizeof value);
  InternetSetOptionW(internet, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof value);
}

namespace {

constexpr DWORD kReadBlock = 65536;

Error last_wininet_error() { return wininet_error(GetLastError()); }

Status read_body(HINTERNET request, const Sink& sink) {
  // Zero-filled once: a block is only ever handed on up to the count that was read.
  std::vector<char> buffer(kReadBlock, '\0');
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(request, buffer.data(), kReadBlock, &got)) return last_wininet_error();
    if (got == 0) return success();
    if (got > kReadBlock) return Error::own(ErrorKind::Other, "read past the buffer");
    if (Status s = sink(std::string_view(buffer.data(), got)); !s) return s;
  }
}

}  // namespace

Status fetch_url(std::string_view url, uint32_t timeout_ms, const Sink& sink) {
  ScopedInternet internet(InternetOpenW(L"QOR-Setup", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!internet) return last_wininet_error();
  set_time_outs(internet.get(), timeout_ms);

  // Certificate and host-name checks stay as WinINet makes them: no INTERNET_FLAG_IGNORE_* flag
  // and no security option is ever set here.
  std::wstring wide_url = to_wide(url);
  ScopedInternet request(InternetOpenUrlW(internet.get(), wide_url.c_str(), nullptr, 0,
                                          INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI,
                                          0));
  if (!request) return last_wininet_error();

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
    return last_wininet_error();
  }
  if (status != 200) return Error::own(ErrorKind::Other, "HTTP " + std::to_string(status));
  // The request handle closes before the internet handle: members of one scope die in reverse.
  return read_body(request.get(), sink);
}

Fetcher url_fetcher(uint32_t timeout_ms) {
  return [timeout_ms](std::string_view url, const Sink& sink) { return fetch_url(url, timeout_ms, sink); };
}

}  // namespace qor
#endif
