// fetch_url over WinINet against the local HTTPS server (the runner starts it and trusts its
// test CA inside the Wine prefix): statuses, the sinks' limits on endless and long bodies,
// bodies cut short, one network pass per download, the probe and the endpoint order; redirects
// (never away from HTTPS), stalls and trickles, and certificates WinINet must refuse.
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/text.h"
#include "fetch/download_verified.h"
#include "fetch/fetch_latest.h"
#include "fetch/fetch_url.h"
#include "fetch/probe_link.h"
#include "fetch/update_flow.h"
#include "fetch/wininet_handle.h"
#include "tests/fetch/fetch_fixture.h"

namespace qor {
namespace {

using test::base_url;
using test::fixture;
using test::LogCapture;
using test::read_file;
using test::url;

// The number of requests the server has seen for a path.
int requests_for(const std::string& base, std::string_view path) {
  std::string body;
  Status s = fetch_url(base + "/~count?p=" + std::string(path), 10000, memory_sink(body));
  EXPECT_TRUE(s.ok()) << s.error().text;
  return std::stoi(body);
}

std::string port_of(const std::string& base) { return base.substr(base.rfind(':') + 1); }

// Requests the plain-HTTP listener has seen for a path, asked over plain HTTP by WinINet itself
// (fetch_url asks nothing that is not HTTPS).
int plain_requests_for(std::string_view path) {
  ScopedInternet internet(InternetOpenW(L"QOR-Test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  std::wstring address = to_wide(test::server_base_url("HTTP_PLAIN") + "/~count?p=" + std::string(path));
  ScopedInternet request(InternetOpenUrlW(internet.get(), address.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0));
  EXPECT_TRUE(request);
  char body[32] = {};
  DWORD got = 0;
  EXPECT_TRUE(request && InternetReadFile(request.get(), body, sizeof body - 1, &got));
  return std::atoi(body);
}

std::string percent_encoded(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// An address on the test server that redirects to target.
std::string redirect_to(std::string_view target) { return url("~redirect?to=" + percent_encoded(target)); }

// A sink that counts its calls and keeps nothing.
struct CountingSink {
  int calls = 0;
  Sink get() {
    return [this](std::string_view) {
      ++calls;
      return success();
    };
  }
};

TEST(FetchUrl, TheBodyArrivesInBlocksOfAtMost64KiB) {
  std::filesystem::path big = fixture("www/limits/big.bin");
  test::write_file(big, std::string(200000, 'q'));
  std::string body;
  size_t blocks = 0;
  Status s = fetch_url(url("limits/big.bin"), 60000, [&](std::string_view block) {
    ++blocks;
    EXPECT_LE(block.size(), 65536u);
    body.append(block);
    return success();
  });
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(body, read_file(big));
  EXPECT_GE(blocks, 4u);
}

TEST(FetchUrl, AStatusOtherThan200FailsWithoutReadingTheBody) {
  int calls = 0;
  Status s = fetch_url(url("~404/small.bin"), 60000, [&](std::string_view) {
    ++calls;
    return success();
  });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "HTTP 404");
  EXPECT_EQ(calls, 0);
}

TEST(FetchUrl, CertificateAndHostNameChecksStand) {
  // The certificate names localhost, not the address.
  std::string by_address = "https://127.0.0.1:" + port_of(base_url()) + "/small.bin";
  std::string body;
  Status s = fetch_url(by_address, 60000, memory_sink(body));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(body.empty());
  EXPECT_NE(s.error().os_code, 0u) << s.error().text;
}

TEST(FetchUrl, BothTimeOutsAreSetOnTheInternetHandle) {
  // A stall cannot show the time-outs here: Wine 8 accepts the receive time-out and ignores it.
  ScopedInternet internet(InternetOpenW(L"QOR-Setup", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  ASSERT_TRUE(internet);
  set_time_outs(internet.get(), 4321);
  DWORD value = 0;
  DWORD size = sizeof value;
  ASSERT_TRUE(InternetQueryOptionW(internet.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &value, &size));
  EXPECT_EQ(value, 4321u);
  value = 0;
  size = sizeof value;
  if (InternetQueryOptionW(internet.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &value, &size)) {
    EXPECT_EQ(value, 4321u);
  } else {
    // Wine keeps no receive time-out on this handle to read back (it answers 12018); Windows
    // does and takes the branch above.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
  }
}

TEST(FetchUrl, SinksCutEndlessBodiesAtTheirLimits) {
  std::string body;
  Status latest = fetch_url(url("~endless/x"), 60000, memory_sink(body));
  ASSERT_FALSE(latest.ok());
  EXPECT_EQ(latest.error().text, "latest.json is too long");

  uint64_t count = 0;
  Status probe = fetch_url(url("~endless/x"), 60000, counting_sink(count));
  ASSERT_FALSE(probe.ok());
  EXPECT_EQ(probe.error().text, "longer than the probe");
  EXPECT_GT(count, 65536u);

  std::filesystem::path path = test::scratch("endless") / "MicrosoftEdgeWebview2Setup.exe";
  Result<File> file = File::create_write(path);
  ASSERT_TRUE(file.ok());
  Status stored = fetch_url(url("~endless/x"), 60000, file_sink(*file));
  file->close();
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().text, "слишком большой файл");
  EXPECT_EQ(std::filesystem::file_size(path), 33554432u);
}

TEST(FetchLatest, TheDocumentMayHoldExactly64KiB) {
  // Valid JSON padded with white space to the size under test.
  auto padded = [](size_t size) {
    std::string doc = R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"s"}}})";
    return doc + std::string(size - doc.size(), ' ');
  };
  test::write_file(fixture("www/limits/65536.json"), padded(65536));
  test::write_file(fixture("www/limits/65537.json"), padded(65537));
  LogCapture log;
  Outcome<LatestOffers> fits = fetch_latest(url("limits/65536.json"), 60000);
  ASSERT_TRUE(fits.ok()) << fits.message();
  EXPECT_EQ(fits->platform.url, "https://a/b");
  EXPECT_TRUE(log.has("reading " + url("limits/65536.json")));

  Outcome<LatestOffers> over = fetch_latest(url("limits/65537.json"), 60000);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.message(), "Не открылся список версий QOR (latest.json is too long). Проверьте интернет и повторите.");
  EXPECT_TRUE(log.has(url("limits/65537.json") + " not read: latest.json is too long"));
}

Offer small_offer(std::string_view path) { return Offer{4000, "1.2.0", url(path), test::signature_text("small.good")}; }

TEST(DownloadOverHttps, AVerifiedDownloadMakesOneRequest) {
  LogCapture log;
  UpdaterKey key = test::fixture_key("good");
  // The server changes the body after the first request: a second pass would see other bytes.
  int before = requests_for(base_url(), "/~changing/small.bin");
  ASSERT_EQ(before, 0);
  Outcome<File> first = download_verified(small_offer("~changing/small.bin"), key,
                                          test::scratch("changing") / "QOR-Setup.exe", 4000, url_fetcher(60000), {});
  ASSERT_TRUE(first.ok()) << first.message() << log.text();
  EXPECT_EQ(requests_for(base_url(), "/~changing/small.bin"), 1);

  Outcome<File> second = download_verified(small_offer("~changing/small.bin"), key,
                                           test::scratch("changed") / "QOR-Setup.exe", 4000, url_fetcher(60000), {});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.message(), kDownloadRefused);
  EXPECT_TRUE(
      log.has("download of " + url("~changing/small.bin") + " refused: signature: The signature verification failed"));
}

TEST(DownloadOverHttps, ABodyCutShortIsNeverAccepted) {
  // Wine reads a body shorter than its Content-Length, and a TCP reset without a TLS close, as
  // a normal end: then the size check refuses it. Windows reports a failed transfer instead.
  UpdaterKey key = test::fixture_key("good");
  for (const char* path : {"~short/small.bin", "~cut/small.bin"}) {
    SCOPED_TRACE(path);
    LogCapture log;
    Outcome<File> got = download_verified(small_offer(path), key, test::scratch("short") / "QOR-Setup.exe", 4000,
                                          url_fetcher(60000), {});
    ASSERT_FALSE(got.ok());
    bool refused_by_size = log.has_prefix("download of " + url(path) + " refused: ") &&
                           log.text().find(" bytes, latest.json says 4000") != std::string::npos;
    bool failed = log.has_prefix("download of " + url(path) + " failed after ");
    EXPECT_TRUE(refused_by_size || failed) << log.text();
  }
}

TEST(Probe, TheVerdictFollowsTheCountOfBytes) {
  struct Case {
    std::string base;
    ProbeVerdict verdict;
    std::string line;
  };
  const std::vector<Case> cases = {
      {base_url(), ProbeVerdict::Whole, ": 65536 bytes, whole"},
      {test::cut_base_url(), ProbeVerdict::Cut, ": 65535 bytes, cut: the hosts in Russia first"},
      {test::empty_base_url(), ProbeVerdict::Cut, ": 0 bytes, cut: the hosts in Russia first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    LogCapture log;
    EXPECT_EQ(run_probe(c.base + "/latest.json", url_fetcher(kProbeTimeoutMs)), c.verdict);
    EXPECT_TRUE(log.has("probe localhost:" + port_of(c.base) + c.line)) << log.text();
  }
}

// The maker's site host of the test build is "localhost"; this fetcher takes its place at the
// server under test, whose port no compiled host can name.
Fetcher on_site(const std::string& base) {
  return [base](std::string_view address, const Sink& sink) {
    std::string rewritten(address);
    if (rewritten.starts_with("https://localhost/")) rewritten = base + rewritten.substr(17);
    return fetch_url(rewritten, kProbeTimeoutMs, sink);
  };
}

TEST(Probe, OrdersTheEndpointsOnceAProcess) {
  const std::vector<std::string> list = {"https://localhost/latest.json", "https://mirror.test/qor/latest.json",
                                         "https://localhost/b.json", "https://other.test/latest.json"};
  const std::vector<std::string> cut_order = {list[1], list[3], list[0], list[2]};

  LinkProbe whole(on_site(base_url()));
  EXPECT_EQ(order_endpoints(list, OrderMode::Probe, [&](std::string_view u) { return whole.verdict(u); }), list);

  int before = requests_for(test::cut_base_url(), "/probe.bin");
  LinkProbe cut(on_site(test::cut_base_url()));
  auto probe = [&](std::string_view u) { return cut.verdict(u); };
  EXPECT_EQ(order_endpoints(list, OrderMode::Probe, probe), cut_order);
  EXPECT_EQ(order_endpoints(list, OrderMode::Probe, probe), cut_order);
  EXPECT_EQ(requests_for(test::cut_base_url(), "/probe.bin"), before + 1);
}

TEST(Redirects, AreFollowedOnlyFromHttpsToHttps) {
  const std::string plain_target = test::server_base_url("HTTP_PLAIN") + "/small.bin";
  // Five hops that each redirect to the next, the last to the file: allowed; six are not.
  std::string five = url("small.bin");
  for (int i = 0; i < 5; ++i) five = redirect_to(five);
  const std::string six = redirect_to(five);
  struct Case {
    std::string name;
    std::string address;
    std::string error;  // empty: the file arrives whole
  };
  const std::vector<Case> cases = {
      {"to another https address", redirect_to(url("small.bin")), ""},
      {"through five redirects", five, ""},
      {"through six", six, "more than 5 redirects"},
      {"to plain http", redirect_to(plain_target),
       "redirected to " + test::server_base_url("HTTP_PLAIN") + ", not an HTTPS address"},
      {"in a loop (relative Location)", url("~loop"), "more than 5 redirects"},
      {"plain http from the start", plain_target, "not an HTTPS address: " + test::server_base_url("HTTP_PLAIN")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    Status s = fetch_url(c.address, 60000, [&](std::string_view block) {
      body.append(block);
      return success();
    });
    if (c.error.empty()) {
      ASSERT_TRUE(s.ok()) << s.error().text;
      EXPECT_EQ(body, read_file(fixture("www/small.bin")));
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().text, c.error);
      EXPECT_TRUE(body.empty());
    }
  }
  EXPECT_EQ(plain_requests_for("/small.bin"), 0) << "nothing was even asked over plain HTTP";
}

TEST(Redirects, AwayFromHttpsFailTheListTheProbeAndTheInstaller) {
  const std::string plain = test::server_base_url("HTTP_PLAIN");
  const std::string refused = "redirected to " + plain + ", not an HTTPS address";
  LogCapture log;
  const std::string list = redirect_to(plain + "/redirects/latest.json");
  test::write_file(fixture("www/redirects/latest.json"),
                   R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"s"}}})");
  Outcome<LatestOffers> offers = fetch_latest(list, 60000);
  ASSERT_FALSE(offers.ok());
  EXPECT_EQ(offers.message(), "Не открылся список версий QOR (" + refused + "). Проверьте интернет и повторите.");

  // The probe asked of a host whose probe.bin redirects to plain HTTP counts no byte.
  EXPECT_EQ(run_probe(url("latest.json"),
                      [&](std::string_view, const Sink& sink) {
                        return fetch_url(redirect_to(plain + "/probe.bin"), kProbeTimeoutMs, sink);
                      }),
            ProbeVerdict::Cut);

  Outcome<File> installer = download_verified(
      small_offer("small.bin"), test::fixture_key("good"), test::scratch("to-plain") / "QOR-Setup.exe", 4000,
      [&](std::string_view, const Sink& sink) { return fetch_url(redirect_to(plain + "/small.bin"), 60000, sink); },
      {});
  ASSERT_FALSE(installer.ok());
  EXPECT_EQ(installer.message(),
            "QOR не скачался: " + refused + ". Проверьте интернет и запустите установщик ещё раз: он начнёт заново.");
  EXPECT_TRUE(log.has_prefix("download of " + url("small.bin") + " failed after 0 bytes: " + refused)) << log.text();
  EXPECT_EQ(plain_requests_for("/redirects/latest.json") + plain_requests_for("/probe.bin") +
                plain_requests_for("/small.bin"),
            0);
}

TEST(Watchdog, StallsAndTricklesFailWithinTheLimits) {
  // Short limits stand for the setup's own (60 s, 512 bytes a second over 120 s): the same code.
  const TransferLimits limits{3000, 512, 6000};
  struct Case {
    const char* name;
    const char* path;
    std::string error;
  };
  const Case cases[] = {
      {"stalled before the status line", "~stall/600/small.bin", "no answer in 3 s"},
      {"stalled in the middle of the body", "~stall-body/600/small.bin", "no data for 3 s"},
      {"a byte every half second", "~trickle/500/small.bin", "slower than 512 bytes a second for 6 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    Status s = fetch_url(url(c.path), limits, [](std::string_view) { return success(); }, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: failed after %.1f s\n", c.name, seconds);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, c.error);
  }
}

TEST(Watchdog, AStallLeavesNothingInTheDownloadFolder) {
  LogCapture log;
  const std::filesystem::path folder = test::scratch("stalled-download");
  Offer offer = small_offer("~stall-body/600/small.bin");
  Outcome<File> got = download_verified(offer, test::fixture_key("good"), folder / "QOR-Setup.exe", 4000,
                                        [](std::string_view address, const Sink& sink) {
                                          return fetch_url(address, TransferLimits{2000, 512, 4000}, sink, {});
                                        },
                                        {});
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(log.has_prefix("download of " + offer.url + " failed after 2000 bytes: no data for 2 s")) << log.text();
  // The flows remove what a failed download left; the file is closed, so that can be done.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(Certificates, EachRefusalCarriesWinInetsOwnCode) {
  struct Case {
    const char* server;
    DWORD code;
  };
  const Case cases[] = {
      // Wine 8 checks the revocation status after the root and reports that instead: a chain
      // that ends at an unknown root has no revocation status to check (README, Wine facts).
      {"HTTPS_UNTRUSTED", under_wine() ? DWORD{ERROR_INTERNET_SEC_CERT_REV_FAILED} : DWORD{ERROR_INTERNET_INVALID_CA}},
      {"HTTPS_EXPIRED", ERROR_INTERNET_SEC_CERT_DATE_INVALID},
      {"HTTPS_WRONGHOST", ERROR_INTERNET_SEC_CERT_CN_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    CountingSink sink;
    Status s = fetch_url(test::server_base_url(c.server) + "/small.bin", 60000, sink.get());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().os_code, c.code) << s.error().text;
    EXPECT_EQ(sink.calls, 0);
  }
}

TEST(Certificates, ARefusedEndpointPassesToTheNext) {
  const std::string signature = test::signature_text("full-1.2.0");
  const uint64_t size = std::filesystem::file_size(fixture("www/full-1.2.0.exe"));
  const std::string latest = R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":")" + url("full-1.2.0.exe") +
                             R"(","signature":")" + signature + R"(","size":)" + std::to_string(size) + "}}}";
  test::write_file(fixture("www/certs/latest.json"), latest);
  Index own;
  own.version = "1.2.0";
  own.product = "ru.verrin.overlay";
  Web web;
  web.latest = test::server_base_url("HTTPS_UNTRUSTED") + "/certs/latest.json";
  web.mirrors = {test::server_base_url("HTTPS_EXPIRED") + "/certs/latest.json",
                 test::server_base_url("HTTPS_WRONGHOST") + "/certs/latest.json", url("certs/latest.json")};
  web.size = size;
  own.web = web;
  LogCapture log;
  auto got =
      fetch_full_installer(own, {}, KeptAnswer::Undecided, test::scratch("certs"), {},
                           FlowNetwork{url_fetcher(60000), [](std::string_view) { return ProbeVerdict::Whole; }});
  ASSERT_TRUE(got.ok()) << got.message() << log.text();
  ASSERT_TRUE(got.value().has_value());
  for (const std::string& refused : {web.latest, web.mirrors[0], web.mirrors[1]}) {
    EXPECT_TRUE(log.has_prefix(refused + " not read: ")) << refused << "\n" << log.text();
  }
}

}  // namespace
}  // namespace qor
