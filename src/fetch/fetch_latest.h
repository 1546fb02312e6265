// Reading one endpoint: latest.json fetched into memory, read strictly, turned into offers.
#pragma once

#include <cstdint>
#include <string_view>

#include "fetch/latest.h"
#include "fetch/outcome.h"
#include "fetch/transfer.h"

namespace qor {

// Logs "reading {url}", fetches the document (at most 65536 bytes) and reads its offers. A
// failure is logged and given as the user's message.
Outcome<LatestOffers> fetch_latest(std::string_view url, const Fetcher& fetcher);

// fetch_latest, then the version acceptance against the setup's own version.
Outcome<LatestOffers> fetch_accepted_latest(std::string_view url, std::string_view own_version, const Fetcher& fetcher);

#ifdef _WIN32
// fetch_latest over fetch_url with the given time-out.
Outcome<LatestOffers> fetch_latest(std::string_view url, uint32_t timeout_ms);
#endif

}  // namespace qor
