// Fuzzes the latest.json reader: every input is either read into offers that hold only HTTPS
// addresses and the document's version, or refused with one of the reader's two reasons.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fetch/latest.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void check_offer(const qor::Offer& offer, const std::string& version) {
  require(offer.url.starts_with("https://"));
  require(offer.version == version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  qor::Result<qor::LatestOffers> offers = qor::read_latest(body);
  if (!offers) {
    const std::string& reason = offers.error().text;
    require(reason.starts_with("latest.json не читается: ") ||
            reason.starts_with("latest.json называет не HTTPS-адрес: "));
    require(offers.error().kind == qor::ErrorKind::InvalidData || offers.error().kind == qor::ErrorKind::UnexpectedEnd);
    return 0;
  }
  require(size <= qor::kLatestLimit);
  const std::string& version = offers->platform.version;
  check_offer(offers->platform, version);
  if (offers->setup) check_offer(*offers->setup, version);
  if (offers->full) check_offer(*offers->full, version);
  // The same document read twice gives the same offers.
  qor::Result<qor::LatestOffers> again = qor::read_latest(body);
  require(again.ok() && *again == *offers);
  return 0;
}
