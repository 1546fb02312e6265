// Every HTTPS transfer of the setup: one streaming GET over WinINet (Windows only).
#pragma once
#ifdef _WIN32

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "common/error.h"
#include "fetch/transfer.h"

namespace qor {

// Redirects followed, each from HTTPS to HTTPS, before a transfer fails.
inline constexpr int kMaxRedirects = 5;

// GET url with the agent "QOR-Setup" and the system's proxy settings. Only an https:// address
// is asked, and a redirect is followed only to another ("redirected to {origin}, not an HTTPS
// address" otherwise), at most kMaxRedirects times. Only status 200 is read ("HTTP {status}"
// otherwise); the body goes to sink in blocks of at most 64 KiB, on the calling thread, while a
// thread of its own receives (transfer_pump.h: the time-out, the progress floor and the stop
// are enforced there). No retries: the callers decide what to try next.
Status fetch_url(std::string_view url, const TransferLimits& limits, const Sink& sink, std::stop_token stop);
// The same with the limits that follow from one time-out.
Status fetch_url(std::string_view url, uint32_t timeout_ms, const Sink& sink);

// fetch_url with a fixed time-out, as the flows take it; a stop request ends its transfers.
Fetcher url_fetcher(uint32_t timeout_ms, std::stop_token stop = {});

bool is_https(std::string_view url);

}  // namespace qor

#endif
