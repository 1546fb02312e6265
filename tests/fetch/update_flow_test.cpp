// The update flow over the fixtures' installers, signed by the real minisign with the test
// updater key: natively through the in-process fetcher, under Wine through the local HTTPS
// server (the runner starts it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fetch/download_verified.h"
#include "fetch/update_flow.h"
#include "payload/sha256.h"
#include "tests/fetch/fetch_fixture.h"

namespace qor {
namespace {

using test::base_url;
using test::fixture;
using test::LogCapture;
using test::read_file;
using test::signature_text;
using test::url;

// These cases drive fetch_full_installer along its two routes. An Index with a lean record names
// the full installer's addresses directly, while one with a web record names endpoints whose
// latest.json has to be read first to learn the installer's address. The helpers build those Index
// values and publish the JSON documents, and Network records the addresses requested. A LogCapture
// has to exist before the call it observes, since the cases compare log lines, returned messages
// and request order together.
constexpr char kVersion[] = "1.2.0";

// Read from disk, so the expected size follows the fixture when it is rebuilt. file_size throws if
// the fixture is missing.
uint64_t size_of(std::string_view www_name) {
  return std::filesystem::file_size(fixture("www/" + std::string(www_name)));
}

// The digest of the kept file's content "kept".
std::string kept_digest() {
  std::filesystem::path file = test::scratch("kept-digest") / "w.bin";
  test::write_file(file, "kept");
  Result<std::string> digest = sha256_of_file(file);
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. On
  // failure the test is already marked failed and an empty digest lets it run on.
  EXPECT_TRUE(digest.ok());
  return digest.ok() ? *digest : std::string();
}

// A lean update whose full installer is `name`, tried at each of `paths` in turn.
Index lean_update(std::string_view name, std::vector<std::string> paths) {
  // `paths` must hold at least one entry, because front() on an empty vector is undefined.
  Index own;
  own.version = kVersion;
  own.product = "ru.verrin.overlay";
  Full full;
  full.url = url(paths.front());
  // Starts at 1 because paths[0] is already the main url. With {"a", "b", "c"}, a becomes the url
  // and b and c become the mirrors, in that order.
  for (size_t i = 1; i < paths.size(); ++i) full.mirrors.push_back(url(paths[i]));
  // `name` has no extension here; ".exe" is added only for the size lookup. The signature and size
  // therefore belong to `name` even when `paths` point somewhere else.
  full.signature = signature_text(name);
  full.size = size_of(std::string(name) + ".exe");
  // 4 is the byte length of "kept". The length, the digest and the text that the tests write to
  // model/w.bin must change together.
  own.lean = Lean{{Kept{"model/w.bin", 4, kept_digest()}}, full};
  return own;
}

// Stands in for the flow's network and counts what the flow does with it. The callables from get()
// hold pointers into this object, so it must stay in place and outlive the call that uses them.
// The probe ignores its address and reports Whole.
struct Network {
  std::vector<std::string> asked;
  int probes = 0;
  FlowNetwork get() {
    return FlowNetwork{test::test_fetcher(&asked), [this](std::string_view) {
                         ++probes;
                         return ProbeVerdict::Whole;
                       }};
  }
};

// Gives each test its own parent folder by name. The inner folder is the one handed to the flow to
// prepare and download into.
std::filesystem::path download_folder(std::string_view name) { return test::scratch(name) / "qor-web-setup-1"; }

TEST(UpdateFlow, ALeanUpdateThatTheCopyCanTakeFetchesNothing) {
  std::filesystem::path copy = test::scratch("copy");
  test::write_file(copy / "model" / "w.bin", "kept");
  Index own = lean_update("full-1.2.0", {"full-1.2.0.exe"});
  // Yes is the caller's word that the copy fits. Undecided gives no such word, and the matching
  // model/w.bin written above is what makes a download needless. Both must give success with an
  // empty optional.
  for (KeptAnswer answer : {KeptAnswer::Yes, KeptAnswer::Undecided}) {
    // A new Network for each answer, so a request made in one round cannot show up in the other.
    Network net;
    auto got = fetch_full_installer(own, copy, answer, download_folder("nothing"), {}, net.get());
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_FALSE(got.value().has_value());
    EXPECT_TRUE(net.asked.empty());
  }
  // With the lean record removed and no web record set, nothing is left to fetch, so even
  // KeptAnswer::No must end in an empty success.
  Index full_installer = own;
  full_installer.lean.reset();
  Network net;
  auto got = fetch_full_installer(full_installer, copy, KeptAnswer::No, download_folder("nothing"), {}, net.get());
  // ok() is tested first so that value() is not reached on a failed result.
  ASSERT_TRUE(got.ok() && !got.value().has_value());
  EXPECT_TRUE(net.asked.empty());
}

TEST(UpdateFlow, ALeanUpdateFallsBackFromA404ToAMirror) {
  LogCapture log;
  std::filesystem::path folder = download_folder("lean");
  // Left in the folder beforehand, to show that the flow clears old contents before it downloads.
  test::write_file(folder / "left-over.txt", "from an earlier run");
  Index own = lean_update("full-1.2.0", {"~404/full-1.2.0.exe", "full-1.2.0.exe"});
  // The copy holds the kept file, but the caller's "no" is taken without looking.
  std::filesystem::path copy = test::scratch("copy-no");
  test::write_file(copy / "model" / "w.bin", "kept");
  Network net;
  auto got = fetch_full_installer(own, copy, KeptAnswer::No, folder, {}, net.get());
  ASSERT_TRUE(got.ok()) << got.message();
  ASSERT_TRUE(got.value().has_value());
  const FetchedInstaller& fetched = *got.value();
  EXPECT_EQ(fetched.payload.index.version, kVersion);
  EXPECT_GT(fetched.payload.data_length, 0u);
  EXPECT_EQ(fetched.payload.file, folder / "QOR-Setup.exe");
  // The result carries an open file as well as its path.
  EXPECT_TRUE(fetched.file.is_open());
  EXPECT_FALSE(std::filesystem::exists(folder / "left-over.txt"));
  // The exact list pins both order and count: the main url once, then the first mirror once, with
  // no retry in between.
  EXPECT_EQ(net.asked, (std::vector<std::string>{own.lean->full.url, own.lean->full.mirrors[0]}));
  EXPECT_TRUE(log.has("the copy installed does not hold what this update keeps, fetching the full installer"));
  EXPECT_EQ(log.count_prefix("the full 1.2.0 not from "), 1u);
  EXPECT_TRUE(log.has("the full 1.2.0 not from " + own.lean->full.url +
                      ": QOR не скачался: HTTP 404. Проверьте интернет и запустите установщик ещё раз: он начнёт "
                      "заново."));
}

TEST(UpdateFlow, AVerifiedInstallerWithTheWrongPayloadIsRefused) {
  struct Case {
    const char* name;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"full-0.9.0", "it holds 0.9.0"},
      {"other-product", "it is Some(\"com.example.other\"), not ru.verrin.overlay"},
      {"no-product", "it is None, not ru.verrin.overlay"},
      {"small-1.2.0", "no payload in it"},
      {"lean-1.2.0", "a lean update, not a full installer"},  // signed and whole, but it is no full installer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    std::filesystem::path folder = download_folder("wrong");
    // Each installer is paired with its own valid signature, so the refusal has to come from the
    // payload check. The "?again" query makes a second, distinct address for the same file.
    Index own = lean_update(c.name, {std::string(c.name) + ".exe", std::string(c.name) + ".exe?again"});
    Network net;
    // The copy holds no model/w.bin, so Undecided leads to a download here, unlike in the first
    // test.
    auto got = fetch_full_installer(own, test::scratch("empty-copy"), KeptAnswer::Undecided, folder, {}, net.get());
    ASSERT_FALSE(got.ok());
    // The caller gets one general message whatever the cause; the specific reason appears in the
    // log.
    EXPECT_EQ(got.message(), kDownloadRefused);
    // Each address is tried, and each refused file is deleted before the next attempt.
    EXPECT_EQ(net.asked.size(), 2u);
    EXPECT_EQ(log.count_prefix("download of "), 2u);
    EXPECT_TRUE(log.has("download of " + own.lean->full.url + " refused: " + c.reason)) << log.text();
    EXPECT_FALSE(std::filesystem::exists(folder / "QOR-Setup.exe"));
  }
}

// Writes www/{dir}/latest.json and gives its address.
std::string publish_latest(std::string_view dir, std::string_view json) {
  // Written into the shared www tree, so each document needs its own `dir` or it would overwrite
  // another test's.
  test::write_file(fixture("www/" + std::string(dir) + "/latest.json"), json);
  return url(std::string(dir) + "/latest.json");
}

// `size` is pasted in as raw JSON: the default becomes a JSON null and "1234" becomes a number,
// not a string. The path and signature are not escaped, so they must not contain quotes,
// backslashes or line breaks.
std::string entry(std::string_view path, std::string_view sig, std::string size = "null") {
  return "{\"url\":\"" + url(path) + "\",\"signature\":\"" + std::string(sig) + "\",\"size\":" + size + "}";
}

// Needs at least one endpoint: the first becomes `latest` and the rest become mirrors in order.
// With a single endpoint, begin() + 1 equals end() and the mirrors stay empty.
Index web_setup(std::vector<std::string> endpoints, uint64_t size = 777) {
  Index own;
  own.version = kVersion;
  own.product = "ru.verrin.overlay";
  Web web;
  web.latest = endpoints.front();
  web.mirrors.assign(endpoints.begin() + 1, endpoints.end());
  web.size = size;
  own.web = web;
  return own;
}

TEST(UpdateFlow, AWebSetupTakesThePlatformEntryWhenThereIsNoFullOne) {
  LogCapture log;
  std::string sig = signature_text("full-1.2.0");
  std::string endpoint = publish_latest(
      "web-platform", R"({"version":"1.2.0","platforms":{"windows-x86_64":)" + entry("full-1.2.0.exe", sig) + "}}");
  // Keeps every progress report as step, bytes done and total, so the first one can be checked
  // after the call.
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> told;
  ProgressReceiver progress = [&](std::string_view step, uint64_t done, uint64_t total) {
    told.emplace_back(std::string(step), done, total);
  };
  Network net;
  auto got = fetch_full_installer(web_setup({endpoint}), {}, KeptAnswer::Undecided, download_folder("web"), progress,
                                  net.get());
  ASSERT_TRUE(got.ok()) << got.message();
  ASSERT_TRUE(got.value().has_value());
  EXPECT_EQ(got.value()->payload.index.version, kVersion);
  // No size announced: the Web record's size is the expected total.
  ASSERT_FALSE(told.empty());
  // entry() wrote a null size, so the total falls back to the 777 that web_setup puts in the Web
  // record.
  EXPECT_EQ(told.front(), std::make_tuple(std::string("download"), uint64_t{0}, uint64_t{777}));
  EXPECT_TRUE(log.has("downloading 1.2.0 from " + url("full-1.2.0.exe")));
}

TEST(UpdateFlow, AWebSetupPrefersTheFullEntryAndMovesOnFromFailedEndpoints) {
  LogCapture log;
  std::string sig = signature_text("full-1.2.0");
  // This address answers 404, so choosing the platform entry over the full one would make the
  // download fail.
  std::string platform = entry("~404/platform.exe", sig);
  std::string missing = url("~404/latest.json");
  // The installer it names can be downloaded; the 0.9.0 version alone must rule this endpoint out.
  std::string older = publish_latest(
      "web-older", R"({"version":"0.9.0","platforms":{"windows-x86_64":)" + entry("full-1.2.0.exe", sig) + "}}");
  std::string broken = publish_latest("web-broken", R"({"version":"1.2.0","platforms":{"windows-x86_64":)" + platform +
                                                        R"(},"full":)" + entry("~404/full.exe", sig) + "}");
  std::string size = std::to_string(size_of("full-1.2.0.exe"));
  std::string good = publish_latest("web-good", R"({"version":"1.2.0","platforms":{"windows-x86_64":)" + platform +
                                                    R"(},"full":)" + entry("full-1.2.0.exe", sig, size) + "}");
  Network net;
  // The order matters: each of the first three fails at a different stage, namely reading the
  // document, comparing versions and downloading the installer. Only the fourth can succeed.
  Index own = web_setup({missing, older, broken, good});
  auto got = fetch_full_installer(own, {}, KeptAnswer::Undecided, download_folder("web-order"), {}, net.get());
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_TRUE(log.has(missing + " not read: HTTP 404"));
  EXPECT_TRUE(log.has("latest.json names 0.9.0, older than this installer's 1.2.0; refused"));
  EXPECT_TRUE(log.has(broken + ": its installer did not come, trying the next address"));
  // One for the broken endpoint's full entry and one for the good endpoint's. A third would mean
  // that a platform entry was tried after a full one failed, or that the older document was
  // accepted.
  EXPECT_EQ(log.count_prefix("downloading 1.2.0 from "), 2u);
  EXPECT_TRUE(log.has("downloading 1.2.0 from " + url("full-1.2.0.exe")));
  EXPECT_EQ(net.asked.back(), url("full-1.2.0.exe"));
  EXPECT_EQ(net.probes, 0);  // the first endpoint is not on the maker's site
}

TEST(UpdateFlow, AnEndpointsRefusalIsTheMessageWhenNoOtherServes) {
  std::string sig = signature_text("full-1.2.0");
  struct Case {
    std::string name;
    std::string json;
    std::string log_start;
    std::string message_start;
  };
  // The first document repeats the "version" key. The second has a usable platform entry, yet its
  // plain-HTTP full entry must refuse the whole document. In the third, 1.2.0-rc.1 is a
  // pre-release and so ranks below 1.2.0.
  const std::vector<Case> cases = {
      {"unreadable", R"({"version":"1.2.0","version":"1.2.0"})",
       "latest.json не читается: ", "latest.json не читается: "},
      {"plain-http",
       R"({"version":"1.2.0","platforms":{"windows-x86_64":)" + entry("full-1.2.0.exe", sig) +
           R"(},"full":{"url":"http://mirror.test/QOR-Setup.exe","signature":"x"}})",
       "latest.json называет не HTTPS-адрес: http://mirror.test/QOR-Setup.exe",
       "latest.json называет не HTTPS-адрес: http://mirror.test/QOR-Setup.exe. Повторите позже."},
      {"older", R"({"version":"1.2.0-rc.1","platforms":{"windows-x86_64":)" + entry("full-1.2.0.exe", sig) + "}}",
       "latest.json names 1.2.0-rc.1, older than this installer's 1.2.0; refused",
       "Сервер предлагает QOR 1.2.0-rc.1, а этот установщик новее (1.2.0). Повторите позже."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Network net;
    Index own = web_setup({publish_latest("refused-" + c.name, c.json)});
    auto got = fetch_full_installer(own, {}, KeptAnswer::Undecided, download_folder("refused"), {}, net.get());
    ASSERT_FALSE(got.ok());
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // parser's own detail free to vary.
    EXPECT_EQ(got.message().rfind(c.message_start, 0), 0u) << got.message();
    EXPECT_TRUE(got.message().ends_with(". Повторите позже.")) << got.message();
    EXPECT_TRUE(log.has_prefix(c.log_start)) << log.text();
    EXPECT_EQ(net.asked.size(), 1u);  // nothing downloaded
  }
}

TEST(UpdateFlow, AnUnpreparedFolderStopsALeanUpdateButNotAWebSetup) {
  // A file where the folder's parent should be: the folder cannot be made.
  std::filesystem::path blocker = test::scratch("blocked") / "not-a-folder";
  test::write_file(blocker, "x");
  std::filesystem::path folder = blocker / "qor-web-setup-1";

  Network lean_net;
  // Two addresses, so that an empty request list proves the folder failure ends the attempt before
  // either is tried.
  Index lean = lean_update("full-1.2.0", {"full-1.2.0.exe", "full-1.2.0.exe?mirror"});
  auto stopped = fetch_full_installer(lean, {}, KeptAnswer::No, folder, {}, lean_net.get());
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.message().rfind("Не создалась папка", 0), 0u) << stopped.message();
  EXPECT_TRUE(lean_net.asked.empty());

  LogCapture log;
  Network web_net;
  std::string sig = signature_text("full-1.2.0");
  std::string doc = R"({"version":"1.2.0","platforms":{"windows-x86_64":)" + entry("full-1.2.0.exe", sig) + "}}";
  // Both endpoints serve the same valid document, so the folder is the only thing that can fail.
  Index web = web_setup({publish_latest("unprepared-a", doc), publish_latest("unprepared-b", doc)});
  auto moved_on = fetch_full_installer(web, {}, KeptAnswer::Undecided, folder, {}, web_net.get());
  ASSERT_FALSE(moved_on.ok());
  // The folder error, not a general download message, is what reaches the caller after the last
  // endpoint.
  EXPECT_EQ(moved_on.message().rfind("Не создалась папка", 0), 0u) << moved_on.message();
  EXPECT_EQ(web_net.asked.size(), 2u);  // both documents read, no installer fetched
  EXPECT_TRUE(log.has(web.web->latest + ": its installer did not come, trying the next address"));
  EXPECT_TRUE(log.has(web.web->mirrors[0] + ": its installer did not come, trying the next address"));
}

TEST(UpdateFlow, AWebSetupWithNoReachableEndpointGivesTheLastMessage) {
  Network net;
  Index own = web_setup({url("~404/a/latest.json"), url("~404/b/latest.json")});
  auto got = fetch_full_installer(own, {}, KeptAnswer::Undecided, download_folder("web-none"), {}, net.get());
  ASSERT_FALSE(got.ok());
  // The user sees this sentence with the HTTP status in it, while the log uses the shorter "not
  // read: HTTP 404" form.
  EXPECT_EQ(got.message(), "Не открылся список версий QOR (HTTP 404). Проверьте интернет и повторите.");
  // One request for each endpoint: a 404 moves the flow on without a retry.
  EXPECT_EQ(net.asked.size(), 2u);
}

}  // namespace
}  // namespace qor
