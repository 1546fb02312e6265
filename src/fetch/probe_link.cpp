/*
 * Judges a link by the byte count of one probe transfer. LinkProbe keeps the first answer, so a
 * later call with another first_url gets the same verdict.
 */
#include "fetch/probe_link.h"

#include <string>

#include "common/log.h"

#ifdef _WIN32
#include "fetch/fetch_url.h"
#endif

namespace qor {

ProbeVerdict run_probe(std::string_view first_url, const Fetcher& fetcher) {
  std::optional<std::string> url = probe_url(first_url);
  if (!url) return ProbeVerdict::Cut;
  uint64_t count = 0;
  Status fetched = fetcher(*url, counting_sink(count));
  // Both conditions matter: a transfer that ends well after 65535 bytes is still Cut, and a byte
  // too many fails in the sink.
  ProbeVerdict verdict = fetched && count == kProbeSize ? ProbeVerdict::Whole : ProbeVerdict::Cut;
  write_log("probe " + std::string(*url_host(first_url)) + ": " + std::to_string(count) + " bytes" +
            (verdict == ProbeVerdict::Whole ? ", whole" : ", cut: the hosts in Russia first"));
  return verdict;
}

ProbeVerdict LinkProbe::verdict(std::string_view first_url) {
  std::call_once(once_, [&] { verdict_ = run_probe(first_url, fetcher_); });
  return verdict_;
}

#ifdef _WIN32
ProbeVerdict probe_link(std::string_view first_url) {
  static LinkProbe probe(url_fetcher(kProbeTimeoutMs));
  return probe.verdict(first_url);
}
#endif

}  // namespace qor
