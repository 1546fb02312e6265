/*
 * Pins down how hosts are cut out of URLs, how the endpoint list and the probe address are built,
 * and when the list is reordered. The ordering tests use a counting probe, because not asking it
 * needlessly is part of what they check. The maker's addresses are built from the configured host,
 * so the tests hold if that host changes.
 */
#include "fetch/endpoints.h"

#include <gtest/gtest.h>

#include "common/product_config.h"
#include "common/text.h"

namespace qor {
namespace {

using List = std::vector<std::string>;
const std::string kMaker = std::string("https://") + config::kSiteHost;

TEST(UrlHost, IsTheTextAfterHttpsUpToPathQueryOrFragment) {
  // A port stays part of the host. An empty host is a value, while a wrong scheme, an upper-case
  // one or a leading space gives none.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"https://a.example/latest.json", "a.example"},
      {"https://a.example:8443/x", "a.example:8443"},
      {"https://a.example?x=/", "a.example"},
      {"https://a.example#/x", "a.example"},
      {"https://a.example", "a.example"},
      {"https://", ""},
      {"https:///x", ""},
      {"http://a.example/", std::nullopt},
      {"HTTPS://a.example/", std::nullopt},
      {" https://a.example/", std::nullopt},
  };
  for (auto [url, host] : cases) EXPECT_EQ(url_host(url), host) << url;
}

TEST(EndpointList, IsLatestThenTheMirrors) {
  Web web{"https://a/latest.json", {"https://b/l.json", "https://c/l.json"}, 10};
  EXPECT_EQ(endpoint_list(web), (List{"https://a/latest.json", "https://b/l.json", "https://c/l.json"}));
}

TEST(ProbeUrl, NamesTheFirstHostsProbe) {
  EXPECT_EQ(probe_url(kMaker + "/latest.json?x"), kMaker + "/probe.bin");
  EXPECT_EQ(probe_url("https:///latest.json"), std::nullopt);
  EXPECT_EQ(probe_url("http://a/latest.json"), std::nullopt);
}

// A probe that answers a fixed verdict and counts how often it was asked.
struct Probe {
  explicit Probe(ProbeVerdict v) : verdict(v) {}
  ProbeVerdict verdict;
  int asked = 0;
  std::string first;
  // The function holds a pointer to this object, so the Probe must outlive it; in return the
  // counts can be read here after the call.
  ProbeFn fn() {
    return [this](std::string_view url) {
      ++asked;
      first = url;
      return verdict;
    };
  }
};

TEST(OrderEndpoints, CutMovesTheMakersSiteLast) {
  // Two maker URLs stand apart so that the expected result shows both moving while each group
  // keeps its order. The plain HTTP entry has no host and stays with the others.
  const List list{kMaker + "/latest.json", "https://ru1/latest.json", kMaker + "/other.json", "http://plain/x",
                  "https://ru2/qor/latest.json"};
  const List cut{"https://ru1/latest.json", "http://plain/x", "https://ru2/qor/latest.json", kMaker + "/latest.json",
                 kMaker + "/other.json"};
  Probe whole(ProbeVerdict::Whole), cut_probe(ProbeVerdict::Cut), unused(ProbeVerdict::Whole);
  EXPECT_EQ(order_endpoints(list, OrderMode::Probe, whole.fn()), list);
  EXPECT_EQ(whole.asked, 1);
  // The probe is given the full first URL, not just its host.
  EXPECT_EQ(whole.first, list.front());
  EXPECT_EQ(order_endpoints(list, OrderMode::Probe, cut_probe.fn()), cut);
  // Always gives the order of a cut probe without asking: the unused probe would have answered
  // Whole and left the list as it was.
  EXPECT_EQ(order_endpoints(list, OrderMode::Always, unused.fn()), cut);
  EXPECT_EQ(unused.asked, 0);
}

TEST(OrderEndpoints, LeavesTheListAloneWithoutAskingTheProbe) {
  Probe probe(ProbeVerdict::Cut);
  // The maker's URL is already behind another host, so both modes return before any probe.
  const List on_other_host{"https://ru1/latest.json", kMaker + "/latest.json"};
  EXPECT_EQ(order_endpoints(on_other_host, OrderMode::Probe, probe.fn()), on_other_host);
  EXPECT_EQ(order_endpoints(on_other_host, OrderMode::Always, probe.fn()), on_other_host);
  // One URL has no other order, so a probe would be wasted.
  const List single{kMaker + "/latest.json"};
  EXPECT_EQ(order_endpoints(single, OrderMode::Probe, probe.fn()), single);
  // Same host in other letter case, or with a port, is another host.
  const List upper{"https://" + ascii_upper(config::kSiteHost) + "/l.json", "https://ru1/l.json"};
  EXPECT_EQ(order_endpoints(upper, OrderMode::Always, probe.fn()), upper);
  const List port{kMaker + ":443/l.json", "https://ru1/l.json"};
  EXPECT_EQ(order_endpoints(port, OrderMode::Always, probe.fn()), port);
  // An empty list must return before its first element is read.
  EXPECT_EQ(order_endpoints({}, OrderMode::Always, probe.fn()), List{});
  // One probe serves all the calls above, so a single zero covers them all.
  EXPECT_EQ(probe.asked, 0);
}

TEST(OrderEndpoints, BareHostCountsAsTheMakersSite) {
  Probe probe(ProbeVerdict::Cut);
  EXPECT_EQ(order_endpoints({kMaker, "https://ru1/l.json"}, OrderMode::Probe, probe.fn()),
            (List{"https://ru1/l.json", kMaker}));
  // A single URL in mode Always is still "cut", which changes nothing.
  EXPECT_EQ(order_endpoints({kMaker}, OrderMode::Always, probe.fn()), List{kMaker});
  // Only the first call asked: it was in mode Probe with two URLs.
  EXPECT_EQ(probe.asked, 1);
}

}  // namespace
}  // namespace qor
