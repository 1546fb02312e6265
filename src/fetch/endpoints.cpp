/*
 * Collects the endpoint addresses of a web setup and puts them in the order to try. Ordering
 * compares hosts as exact text and asks the probe only when its answer could change the list.
 */
#include "fetch/endpoints.h"

#include <algorithm>

#include "common/product_config.h"

namespace qor {

std::optional<std::string_view> url_host(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  // Without a delimiter the position is npos and the whole rest is the host. The view points into
  // the caller's text.
  return url.substr(0, url.find_first_of("/?#"));
}

std::vector<std::string> endpoint_list(const Web& web) {
  std::vector<std::string> list{web.latest};
  list.insert(list.end(), web.mirrors.begin(), web.mirrors.end());
  return list;
}

std::optional<std::string> probe_url(std::string_view first_url) {
  std::optional<std::string_view> host = url_host(first_url);
  if (!host || host->empty()) return std::nullopt;
  return "https://" + std::string(*host) + "/probe.bin";
}

std::vector<std::string> order_endpoints(std::vector<std::string> list, OrderMode mode, const ProbeFn& probe) {
  if (list.empty()) return list;
  std::optional<std::string_view> first_host = url_host(list.front());
  if (!first_host || *first_host != config::kSiteHost) return list;
  if (mode == OrderMode::Probe) {
    if (list.size() < 2) return list;
    if (probe(list.front()) == ProbeVerdict::Whole) return list;
  }
  const std::string maker_host(*first_host);  // list.front() moves below
  std::stable_partition(list.begin(), list.end(), [&](const std::string& url) { return url_host(url) != maker_host; });
  return list;
}

}  // namespace qor
