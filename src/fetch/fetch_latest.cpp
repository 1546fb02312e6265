/*
 * Fetches latest.json into a string, parses it into offers and, where asked, tests the offered
 * version against the setup's own. Each step returns at its first failure with a message ready for
 * the user.
 */
#include "fetch/fetch_latest.h"

#include <string>

#include "common/log.h"

#ifdef _WIN32
#include "fetch/fetch_url.h"
#endif

namespace qor {

Outcome<LatestOffers> fetch_latest(std::string_view url, const Fetcher& fetcher) {
  write_log("reading " + std::string(url));
  std::string body;
  // The sink appends to body, so body must outlive the call; it is parsed only after the whole
  // transfer has succeeded.
  if (Status s = fetcher(url, memory_sink(body)); !s) {
    write_log(std::string(url) + " not read: " + s.error().text);
    return UserMessage{"Не открылся список версий QOR (" + s.error().text + "). Проверьте интернет и повторите."};
  }
  Result<LatestOffers> offers = read_latest(body);
  if (!offers) {
    write_log(offers.error().text);
    return UserMessage{latest_refusal_message(offers.error().text)};
  }
  return std::move(*offers);
}

Outcome<LatestOffers> fetch_accepted_latest(std::string_view url, std::string_view own_version,
                                            const Fetcher& fetcher) {
  Outcome<LatestOffers> offers = fetch_latest(url, fetcher);
  if (!offers) return offers;
  // Only the platform offer's version is judged. The refusal text goes to the user as it is and is
  // not logged here.
  if (Status s = accept_version(offers->platform.version, own_version); !s) return UserMessage{s.error().text};
  return offers;
}

#ifdef _WIN32
Outcome<LatestOffers> fetch_latest(std::string_view url, uint32_t timeout_ms) {
  // No stop token is passed, so this transfer cannot be stopped by request.
  return fetch_latest(url, url_fetcher(timeout_ms));
}
#endif

}  // namespace qor
