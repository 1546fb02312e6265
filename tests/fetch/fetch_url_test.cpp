// fetch_url over WinINet against the local HTTPS server (the runner starts it and trusts its
// test CA inside the Wine prefix): statuses, the sinks' limits on endless and long bodies,
// bodies cut short, one network pass per download, the probe and the endpoint order.
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file.h"
#include "fetch/download_verified.h"
#include "fetch/fetch_latest.h"
#include "fetch/fetch_url.h"
#include "fetch/probe_link.h"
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

}  // namespace
}  // namespace qor
