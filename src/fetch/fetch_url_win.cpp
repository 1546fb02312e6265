#ifdef _WIN32
#include <windows.h>
#include <wininet.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "fetch/fetch_url.h"
#include "fetch/transfer_pump.h"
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

bool is_https(std::string_view url) { return ascii_upper(url.substr(0, 8)) == "HTTPS://"; }

namespace {

constexpr DWORD kReadBlock = 65536;

Error last_wininet_error() { return wininet_error(GetLastError()); }
Error own_error(std::string text) { return Error::own(ErrorKind::Other, std::move(text)); }

bool is_redirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The scheme and the host of an address, for messages: what it leads to, without its path or query.
std::string origin_of(std::string_view url) {
  size_t scheme_end = url.find("://");
  size_t end = scheme_end == std::string_view::npos ? std::string_view::npos : url.find_first_of("/?#", scheme_end + 3);
  std::string_view origin = url.substr(0, std::min<size_t>(end, 200));
  std::string text;
  for (char c : origin) text += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return text;
}

// The answer's Location, made absolute against the address that answered.
std::optional<std::string> redirect_target(HINTERNET request, const std::wstring& from) {
  std::wstring location(2048, L'\0');
  DWORD size = static_cast<DWORD>(location.size() * sizeof(wchar_t));
  if (!HttpQueryInfoW(request, HTTP_QUERY_LOCATION, location.data(), &size, nullptr)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    location.assign(size / sizeof(wchar_t) + 1, L'\0');
    if (!HttpQueryInfoW(request, HTTP_QUERY_LOCATION, location.data(), &size, nullptr)) return std::nullopt;
  }
  location.resize(size / sizeof(wchar_t));
  std::wstring combined(4096, L'\0');
  DWORD length = static_cast<DWORD>(combined.size());
  if (!InternetCombineUrlW(from.c_str(), location.c_str(), combined.data(), &length, ICU_NO_ENCODE)) {
    return std::nullopt;
  }
  combined.resize(length);
  return from_wide(combined);
}

void receive_body(HINTERNET request, TransferChannel& channel) {
  for (;;) {
    // A read waits until its whole buffer is filled (or the body ends): on a slow link that is
    // minutes of silence for 64 KiB. Asking first what has arrived hands on every byte as it
    // comes, so that the watchdog sees a slow transfer move. At the end the answer is 0 and
    // the read below finds the end.
    DWORD available = 0;
    if (!InternetQueryDataAvailable(request, &available, 0, 0)) return channel.finish(last_wininet_error());
    const DWORD ask = available == 0 || available > kReadBlock ? kReadBlock : available;
    // Zero-filled: a block is only ever handed on up to the count that was read.
    std::string block(ask, '\0');
    DWORD got = 0;
    if (!InternetReadFile(request, block.data(), ask, &got)) return channel.finish(last_wininet_error());
    if (got == 0) return channel.finish(success());
    if (got > ask) return channel.finish(own_error("read past the buffer"));
    block.resize(got);
    if (!channel.deliver(std::move(block))) return;  // the caller has gone: close and stop
  }
}

// One GET, redirects followed here and only from HTTPS to HTTPS, on the receiving thread. Every
// handle is opened and closed on this thread alone: a handle closed from another thread while
// this one might still use its value could meet that value again in the next transfer.
void receive_url(TransferChannel& channel, const std::string& url, uint32_t timeout_ms) {
  if (!is_https(url)) return channel.finish(own_error("not an HTTPS address: " + origin_of(url)));
  ScopedInternet internet(InternetOpenW(L"QOR-Setup", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!internet) return channel.finish(last_wininet_error());
  set_time_outs(internet.get(), timeout_ms);

  std::string address = url;
  for (int redirects = 0;; ++redirects) {
    // Certificate and host-name checks stay as WinINet makes them: no INTERNET_FLAG_IGNORE_*
    // flag and no security option is ever set here. WinINet would follow a redirect anywhere,
    // plain HTTP included: redirects are followed below instead.
    const std::wstring wide = to_wide(address);
    ScopedInternet request(InternetOpenUrlW(
        internet.get(), wide.c_str(), nullptr, 0,
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTO_REDIRECT, 0));
    if (!request) return channel.finish(last_wininet_error());
    if (channel.abandoned()) return;

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
      return channel.finish(last_wininet_error());
    }
    channel.answered();
    if (is_redirect(status)) {
      std::optional<std::string> target = redirect_target(request.get(), wide);
      if (!target) return channel.finish(own_error("HTTP " + std::to_string(status) + " without a usable Location"));
      if (!is_https(*target)) {
        return channel.finish(own_error("redirected to " + origin_of(*target) + ", not an HTTPS address"));
      }
      if (redirects == kMaxRedirects) {
        return channel.finish(own_error("more than " + std::to_string(kMaxRedirects) + " redirects"));
      }
      address = std::move(*target);
      continue;  // the request closes before the next opens
    }
    if (status != 200) return channel.finish(own_error("HTTP " + std::to_string(status)));
    // The request handle closes before the internet handle: members of one scope die in reverse.
    return receive_body(request.get(), channel);
  }
}

#ifdef QOR_TEST_HOOKS
// The test build may shorten every time-out, so that runs of the whole setup against a
// stalling server end in seconds.
uint32_t test_timeout(uint32_t timeout_ms) {
  wchar_t value[16] = {};
  DWORD n = GetEnvironmentVariableW(L"QOR_TEST_TRANSFER_TIMEOUT_MS", value, 16);
  if (n == 0 || n >= 16) return timeout_ms;
  std::optional<uint64_t> parsed = parse_decimal_u64(from_wide(std::wstring_view(value, n)));
  return parsed && *parsed > 0 && *parsed < timeout_ms ? static_cast<uint32_t>(*parsed) : timeout_ms;
}
#else
uint32_t test_timeout(uint32_t timeout_ms) { return timeout_ms; }
#endif

}  // namespace

Status fetch_url(std::string_view url, const TransferLimits& limits, const Sink& sink, std::stop_token stop) {
  return pump_transfer([address = std::string(url), timeout = limits.timeout_ms](
                           TransferChannel& channel) { receive_url(channel, address, timeout); },
                       limits, std::move(stop), sink);
}

Status fetch_url(std::string_view url, uint32_t timeout_ms, const Sink& sink) {
  return fetch_url(url, limits_for(test_timeout(timeout_ms)), sink, {});
}

Fetcher url_fetcher(uint32_t timeout_ms, std::stop_token stop) {
  return [timeout_ms, stop](std::string_view url, const Sink& sink) {
    return fetch_url(url, limits_for(test_timeout(timeout_ms)), sink, stop);
  };
}

}  // namespace qor
#endif
