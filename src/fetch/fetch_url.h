// Every HTTPS transfer of the setup: one streaming GET over WinINet (Windows only).
#pragma once
#ifdef _WIN32

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "fetch/transfer.h"

namespace qor {

// GET url with the agent "QOR-Setup", the system's proxy settings and time-out_ms for connecting
// and for each receive. Only status 200 is read ("HTTP {status}" otherwise); the body goes to
// sink in blocks of at most 64 KiB. No retries: the callers decide what to try next.
Status fetch_url(std::string_view url, uint32_t timeout_ms, const Sink& sink);

// fetch_url with a fixed time-out, as the flows take it.
Fetcher url_fetcher(uint32_t timeout_ms);

}  // namespace qor

#endif
