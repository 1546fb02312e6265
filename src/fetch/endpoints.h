// The endpoints of a web setup (the latest.json addresses of its Web record) and the order in
// which they are tried.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "payload/index.h"

namespace qor {

// The text after "https://" (exact, case-sensitive) up to the first '/', '?' or '#'; none for
// a URL that does not begin with "https://". The host may be empty.
std::optional<std::string_view> url_host(std::string_view url);

// The Web record's "latest" first, then its mirrors in their stored order.
std::vector<std::string> endpoint_list(const Web& web);

// Whether "/probe.bin" on the first endpoint's host arrived whole (65536 bytes) or was cut.
enum class ProbeVerdict { Whole, Cut };

// Probe: the update flow; the probe decides. Always: the newer-setup check; as if cut.
enum class OrderMode { Probe, Always };

// Gives the probe verdict for the first URL; asked only when the verdict matters.
using ProbeFn = std::function<ProbeVerdict(std::string_view first_url)>;

// The probe's address: "https://" + the host of the first URL + "/probe.bin"; none when that
// URL has no host or an empty one (the verdict is then "cut" without a request).
std::optional<std::string> probe_url(std::string_view first_url);

// Unless the first URL is on the maker's site host (and, in mode Probe, the list holds two or
// more URLs and the probe says "cut"), the list is returned unchanged. Otherwise the URLs on
// the first URL's host move, in their order, behind all the others: the hosts in Russia first.
std::vector<std::string> order_endpoints(std::vector<std::string> list, OrderMode mode, const ProbeFn& probe);

}  // namespace qor
