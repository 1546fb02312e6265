// download_verified with signatures made by the real minisign, through an in-process fetcher:
// every refusal, its log line and message, the limits and the progress.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fetch/download_verified.h"
#include "tests/fetch/fetch_fixture.h"

namespace qor {
namespace {

using test::fixture;
using test::LogCapture;
using test::read_file;
using test::signature_text;

// Nothing contacts this address: the fetchers in these tests ignore the URL they are given, so it
// matters only as the text the log lines must repeat.
constexpr char kUrl[] = "https://mirror.test/QOR-Setup.exe";

// Serves body in blocks of `block` bytes and counts its calls.
struct BodyFetcher {
  std::string body;
  size_t block = 65536;
  int calls = 0;
  // The returned function keeps a pointer to this object, so the BodyFetcher must outlive it. Body
  // and block size are read when the transfer runs, not when the function is made.
  Fetcher fetcher() {
    return [this](std::string_view, const Sink& sink) -> Status {
      ++calls;
      // substr shortens the last block: 4000 bytes in blocks of 1500 arrive as 1500, 1500 and
      // 1000. An empty body makes no sink call and still succeeds. The block size must be above
      // zero or the loop would not advance.
      for (size_t at = 0; at < body.size(); at += block) {
        // A sink that refuses a block ends the transfer, and its error becomes the result of the
        // fetch. The test of the announced size relies on this.
        if (Status s = sink(std::string_view(body).substr(at, block)); !s) return s;
      }
      return success();
    };
  }
};

// The variant selects only the signature; size, version and address stay those of the good file. A
// test can then spoil one thing and know what caused the refusal.
Offer small_offer(std::string variant = "good") {
  return Offer{4000, "1.2.0", kUrl, signature_text("small." + variant)};
}

std::string small_bytes() { return read_file(fixture("www/small.bin")); }

TEST(DownloadVerified, GoodSignatureGivesTheFileAndItsReadHandle) {
  LogCapture log;
  // Blocks of 1000 bytes split the file over four sink calls, so the signature has to hold over
  // data that arrives in pieces.
  BodyFetcher server{small_bytes(), 1000};
  std::filesystem::path path = test::scratch("good") / "QOR-Setup.exe";
  Outcome<File> got = download_verified(small_offer(), test::fixture_key("good"), path, 4000, server.fetcher(), {});
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(server.calls, 1);
  EXPECT_EQ(read_file(path), server.body);
  EXPECT_TRUE(log.has("downloaded https://mirror.test/QOR-Setup.exe (4000 bytes), signature good"));
  // The handle reads the verified bytes from the start.
  std::string head(10, '\0');
  // Reading without a seek shows that the returned handle stands at offset 0, although the file
  // has just been written and checked.
  ASSERT_TRUE(got->read_exact(head.data(), head.size()).ok());
  EXPECT_EQ(head, server.body.substr(0, 10));
#ifdef _WIN32
  // While the handle is open, nobody can change or replace the file.
  Result<File> writer = File::create_write(path);
  ASSERT_FALSE(writer.ok());
  // 32 is ERROR_SHARING_VIOLATION: the open handle blocks the writer, not a missing file or a lack
  // of rights.
  EXPECT_EQ(writer.error().os_code, 32u);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  EXPECT_TRUE(ec);
#endif
}

// Each case: what is changed, the reason logged, and whether the transfer ran at all.
struct Refusal {
  const char* name;
  // Receives the offer and the body to be served, so a case can spoil either side of the
  // comparison.
  std::function<void(Offer&, std::string&)> change;
  // Compared as the start of the log text after "refused: ". The "not base64" case can therefore
  // give just "signature: " and leave the decoder's wording open.
  std::string reason;
  // False when the offer alone is enough to refuse, as with a wrong key; true when the refusal
  // needs the received bytes or comes only after them.
  bool transfers;
};

// The user sees the same text in each case, and only the log tells the causes apart. The table
// therefore checks the message once for all cases and the reason case by case.
TEST(DownloadVerified, RefusalsLogTheirReasonAndShowOneMessage) {
  const std::vector<Refusal> cases = {
      {"legacy", [](Offer& o, std::string&) { o.signature = signature_text("small.legacy"); },
       "signature: Legacy mode signatures are not supported: only non-legacy (hashed) signatures are accepted", false},
      {"other key", [](Offer& o, std::string&) { o.signature = signature_text("small.otherkey"); },
       "signature: The signature was created with a different key than the one provided", false},
      {"not base64", [](Offer& o, std::string&) { o.signature = "not a signature"; }, "signature: ", false},
      {"over 2 GiB announced", [](Offer& o, std::string&) { o.size = 2147483649; },
       "announced size exceeds the local download limit", false},
      {"flipped file byte", [](Offer&, std::string& body) { body[1234] ^= 0x20; },
       "signature: The signature verification failed", true},
      {"flipped signature byte", [](Offer& o, std::string&) { o.signature = signature_text("small.flippedsig"); },
       "signature: The signature verification failed", true},
      {"flipped trusted comment", [](Offer& o, std::string&) { o.signature = signature_text("small.flippedcomment"); },
       "signature: The signature verification failed", true},
      {"no signed version", [](Offer& o, std::string&) { o.signature = signature_text("small.noversion"); },
       "signed for None, announced 1.2.0", true},
      {"another signed version", [](Offer& o, std::string&) { o.signature = signature_text("small.otherversion"); },
       "signed for Some(\"1.1.0\"), announced 1.2.0", true},
      {"shorter than announced", [](Offer& o, std::string&) { o.size = 4001; }, "4000 bytes, latest.json says 4001",
       true},
  };
  UpdaterKey key = test::fixture_key("good");
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // Offer and server are built anew in each round, so a change made by one case cannot leak into
    // the next.
    Offer offer = small_offer();
    BodyFetcher server{small_bytes()};
    c.change(offer, server.body);
    // scratch empties the folder on each call. Without that, a file left by an earlier case could
    // spoil the check below that no file exists.
    std::filesystem::path path = test::scratch("refusal") / "QOR-Setup.exe";
    Outcome<File> got = download_verified(offer, key, path, 4000, server.fetcher(), {});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.message(), kDownloadRefused);
    EXPECT_TRUE(log.has_prefix("download of https://mirror.test/QOR-Setup.exe refused: " + c.reason)) << log.text();
    // The call count shows on which side of the transfer the refusal fell, which the message and
    // the log line do not say.
    EXPECT_EQ(server.calls, c.transfers ? 1 : 0);
    // A bad signature costs no transfer and leaves no file.
    if (!c.transfers) {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

TEST(DownloadVerified, ABodyPastTheAnnouncedSizeIsCutThere) {
  LogCapture log;
  Offer offer = small_offer();
  offer.size = 1000;
  // The blocks are 400, 400 and 201 bytes. The third would bring the total to 1001, one past the
  // announced 1000, so it is refused whole and the log reports 800 bytes received.
  BodyFetcher server{small_bytes().substr(0, 1001), 400};
  Outcome<File> got = download_verified(offer, test::fixture_key("good"), test::scratch("long") / "QOR-Setup.exe", 1000,
                                        server.fetcher(), {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(),
            "QOR не скачался: больше 1000 байт. Проверьте интернет и запустите установщик ещё раз: он начнёт заново.");
  EXPECT_TRUE(log.has("download of https://mirror.test/QOR-Setup.exe failed after 800 bytes: больше 1000 байт"));
}

TEST(DownloadVerified, AnnouncedTwoGiBExactlyIsAttempted) {
  Offer offer = small_offer();
  // This is 2 GiB to the byte, one less than the size refused in the table above, so the two tests
  // together pin the limit as inclusive.
  offer.size = 2147483648;
  int calls = 0;
  // Failing at once lets the test see that the transfer was attempted without moving 2 GiB. The
  // error text must then appear in both the message and the log.
  Fetcher refused = [&](std::string_view, const Sink&) -> Status {
    ++calls;
    return Error::own(ErrorKind::Other, "HTTP 404");
  };
  LogCapture log;
  Outcome<File> got =
      download_verified(offer, test::fixture_key("good"), test::scratch("2gib") / "QOR-Setup.exe", 0, refused, {});
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(),
            "QOR не скачался: HTTP 404. Проверьте интернет и запустите установщик ещё раз: он начнёт заново.");
  EXPECT_TRUE(log.has("download of https://mirror.test/QOR-Setup.exe failed after 0 bytes: HTTP 404"));
}

TEST(DownloadVerified, ProgressStartsAtZeroAndNeverFallsBelowWhatArrived) {
  Offer offer = small_offer();
  // With no announced size, the 2000 passed below serves as the total for progress. It is only an
  // estimate: the 4000 bytes that arrive are still accepted.
  offer.size.reset();
  BodyFetcher server{small_bytes(), 1500};
  std::vector<std::pair<uint64_t, uint64_t>> told;
  // Each call is recorded, so the comparison below also fixes their number: one before any data
  // and one for each of the three blocks.
  auto progress = [&](uint64_t received, uint64_t total) { told.emplace_back(received, total); };
  Outcome<File> got = download_verified(offer, test::fixture_key("good"), test::scratch("progress") / "QOR-Setup.exe",
                                        2000, server.fetcher(), progress);
  ASSERT_TRUE(got.ok()) << got.message();
  // The caller's fallback total holds until more bytes than that have arrived.
  std::vector<std::pair<uint64_t, uint64_t>> expected = {{0, 2000}, {1500, 2000}, {3000, 3000}, {4000, 4000}};
  EXPECT_EQ(told, expected);
}

TEST(DownloadVerified, AFileChangedOnDiskBeforeTheSecondCheckIsRefused) {
  LogCapture log;
  BodyFetcher server{small_bytes()};
  // This hook runs after the received bytes have passed their signature check and before the
  // stored file is checked again. It stands for another program changing the file in between.
  auto tamper = [](const std::filesystem::path& path) {
    std::string bytes = read_file(path);
    // Flipping one bit keeps the length at 4000, so a size check could not notice the change; only
    // the signature over the stored file can.
    bytes[10] ^= 0x01;
    test::write_file(path, bytes);
  };
  Outcome<File> got = download_verified(small_offer(), test::fixture_key("good"),
                                        test::scratch("changed") / "QOR-Setup.exe", 4000, server.fetcher(), {}, tamper);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), kDownloadRefused);
  // The words "on the file kept" separate this second check from the first, whose reason starts
  // with plain "signature: ".
  EXPECT_TRUE(
      log.has("download of https://mirror.test/QOR-Setup.exe refused: signature on the file kept: "
              "The signature verification failed"));
}

TEST(DownloadVerified, AFileGoneBeforeTheSecondCheckIsNotReopened) {
  LogCapture log;
  BodyFetcher server{small_bytes()};
  std::filesystem::path path = test::scratch("gone") / "QOR-Setup.exe";
  auto remove = [](const std::filesystem::path& p) { std::filesystem::remove(p); };
  Outcome<File> got =
      download_verified(small_offer(), test::fixture_key("good"), path, 4000, server.fetcher(), {}, remove);
  ASSERT_FALSE(got.ok());
  // rfind with position 0 matches only at the very start, which leaves the system's own error text
  // after the prefix unchecked.
  EXPECT_EQ(got.message().rfind("Не открылся скачанный файл: ", 0), 0u) << got.message();
  // The success line must wait for the second check, so a file that vanished is not logged as
  // downloaded.
  EXPECT_FALSE(log.has_prefix("downloaded "));
}

#ifdef _WIN32
TEST(DownloadVerified, AFileHeldByAnotherProgramIsNotCreated) {
  std::filesystem::path path = test::scratch("locked") / "QOR-Setup.exe";
  // This handle has to stay open until the test ends, since it is what makes creating the file
  // fail.
  Result<File> other = File::create_unshared(path);
  ASSERT_TRUE(other.ok());
  BodyFetcher server{small_bytes()};
  Outcome<File> got = download_verified(small_offer(), test::fixture_key("good"), path, 4000, server.fetcher(), {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message().rfind("Не создался файл: файл занят другой программой (", 0), 0u) << got.message();
  // The target file is created before the transfer starts, so a locked path costs no network
  // traffic.
  EXPECT_EQ(server.calls, 0);
}
#endif

}  // namespace
}  // namespace qor
