/*
 * Exercises the path from a latest.json body to its offers, the size cap and the version
 * acceptance. One valid document serves as the base: the refusal cases each change a small piece
 * of it or replace it, and compare the start of the error text. The tests need no network, because
 * documents and blocks are passed in as strings.
 */
#include "fetch/latest.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

// Covers three forms of size: a number, null and the largest unsigned 64-bit value. The keys
// "notes", "extra" and "linux-x86_64" must be ignored; the http url of the last would fail the
// HTTPS rule if it were read. Line breaks matter too, since refusal cases below expect exact parse
// positions.
constexpr std::string_view kDocument = R"({
  "version": "1.4.0",
  "notes": "ignored",
  "platforms": {
    "windows-x86_64": {"url": "https://a.example/QOR-1.4.0.exe", "signature": "c2ln", "size": 1000, "extra": 1},
    "linux-x86_64": {"url": "http://ignored"}
  },
  "setup": {"url": "https://a.example/QOR-Setup.exe", "signature": "c2V0dXA=", "size": null},
  "full": {"url": "https://b.example/QOR-full.exe", "signature": "ZnVsbA==", "size": 18446744073709551615}
})";

TEST(Latest, YieldsTheOffersInOrder) {
  Result<LatestOffers> offers = read_latest(kDocument);
  ASSERT_TRUE(offers.ok()) << offers.error().text;
  EXPECT_EQ(offers->platform, (Offer{1000, "1.4.0", "https://a.example/QOR-1.4.0.exe", "c2ln"}));
  EXPECT_EQ(offers->setup, (Offer{std::nullopt, "1.4.0", "https://a.example/QOR-Setup.exe", "c2V0dXA="}));
  EXPECT_EQ(offers->full, (Offer{UINT64_MAX, "1.4.0", "https://b.example/QOR-full.exe", "ZnVsbA=="}));
}

TEST(Latest, SetupAndFullAreOptional) {
  const std::string_view platforms = R"("platforms": {"windows-x86_64": {"url": "https://a/x", "signature": "s"}})";
  // Absent and null must give the same result. The platform entry has no size either, so its offer
  // must carry none.
  for (const std::string& doc : {
           R"({"version": "1", )" + std::string(platforms) + "}",
           R"({"version": "1", "setup": null, "full": null, )" + std::string(platforms) + "}",
       }) {
    Result<LatestOffers> offers = read_latest(doc);
    ASSERT_TRUE(offers.ok()) << offers.error().text;
    EXPECT_EQ(offers->platform.size, std::nullopt);
    EXPECT_EQ(offers->setup, std::nullopt);
    EXPECT_EQ(offers->full, std::nullopt);
  }
}

// Changes the first occurrence only. If from is missing, the expectation reports it and replace()
// then throws, because npos lies past the end of the string.
std::string replaced(std::string_view from, std::string_view to) {
  std::string doc(kDocument);
  size_t at = doc.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return doc.replace(at, from.size(), to);
}

TEST(Latest, UnreadableDocumentsAreRefused) {
  struct Case {
    std::string document;
    std::string reason;  // the start of the error text
  };
  const Case cases[] = {
      {replaced(R"("notes")", R"("version")"), "latest.json не читается: duplicate key \"version\""},
      {replaced(R"("extra": 1)", R"("url": "https://x/y")"), "latest.json не читается: duplicate key \"url\""},
      {replaced(R"("version": "1.4.0",)", ""), "latest.json не читается: latest.json lacks \"version\""},
      {replaced(R"("windows-x86_64")", R"("windows-arm64")"),
       "latest.json не читается: \"platforms\" lacks \"windows-x86_64\""},
      {replaced(R"("signature": "c2ln", )", ""), "latest.json не читается: windows-x86_64 lacks \"signature\""},
      {replaced(R"("1.4.0")", "140"), "latest.json не читается: \"version\" must be a string, not an unsigned"},
      {replaced(R"("size": 1000)", R"("size": "1000")"), "latest.json не читается: \"size\" must be an unsigned"},
      {replaced(R"("size": 1000)", R"("size": -1)"), "latest.json не читается: \"size\" must be an unsigned"},
      {replaced(R"("size": 1000)", R"("size": 1.5)"), "latest.json не читается: \"size\" must be an unsigned"},
      {replaced("18446744073709551615", "18446744073709551616"),
       "latest.json не читается: \"size\" must be an unsigned"},
      {replaced(R"("setup": {)", R"("setup": ["x"], "x": {)"), "latest.json не читается: \"setup\" must be an object"},
      {replaced(R"("full": {)", R"("full": false, "y": {)"), "latest.json не читается: \"full\" must be an object"},
      {"[]", "latest.json не читается: latest.json must be an object"},
      {std::string(kDocument) + " {}", "latest.json не читается: parse error at line 10, column 3"},
      {std::string(kDocument.substr(0, 40)), "latest.json не читается: parse error at line 3"},
      {"", "latest.json не читается: "},
      // Exact and case-sensitive; the first offer in order that fails is named.
      {replaced("https://b.example", "http://b.example"),
       "latest.json называет не HTTPS-адрес: http://b.example/QOR-full.exe"},
      {replaced("https://a.example/QOR-Setup", "HTTPS://a.example/QOR-Setup"),
       "latest.json называет не HTTPS-адрес: HTTPS://a.example/QOR-Setup.exe"},
  };
  for (const Case& c : cases) {
    Result<LatestOffers> offers = read_latest(c.document);
    ASSERT_FALSE(offers.ok()) << c.document;
    // Compares only the start, so the JSON reader may add detail; the empty document checks just
    // the fixed lead.
    EXPECT_TRUE(offers.error().text.starts_with(c.reason)) << offers.error().text;
  }
  EXPECT_EQ(latest_refusal_message("latest.json не читается: x"), "latest.json не читается: x. Повторите позже.");
}

TEST(Latest, BodyIsCappedAt64KiB) {
  // A document of exactly the limit is read; one byte more is refused by the sink.
  std::string padded(kDocument);
  // The spaces go in before the closing brace, so the document stays valid while growing to
  // exactly 65536 bytes.
  padded.insert(padded.size() - 1, std::string(kLatestLimit - padded.size(), ' '));
  ASSERT_EQ(padded.size(), kLatestLimit);
  std::string body;
  // Seven blocks: six of 10000 bytes and a last one of 5536, which substr shortens by itself.
  for (size_t at = 0; at < padded.size(); at += 10000) {
    ASSERT_TRUE(append_latest_block(body, std::string_view(padded).substr(at, 10000)).ok());
  }
  EXPECT_TRUE(read_latest(body).ok());
  Status over = append_latest_block(body, " ");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text, "latest.json is too long");
  // White space after the document is otherwise allowed, so this failure comes from parse_latest's
  // own length check at 65537 bytes.
  EXPECT_FALSE(read_latest(padded + " ").ok());
}

TEST(Latest, OlderOrUnparseableVersionsAreRefused) {
  EXPECT_TRUE(accept_version("1.4.0", "1.4.0").ok());
  EXPECT_TRUE(accept_version("1.4.1", "1.4.0").ok());
  // The first row fixes the pair type for the rest. The last three rows have higher numbers on the
  // offered side, yet must be refused because one of the two texts does not parse. Each row
  // expects the same user message.
  for (auto [version, own] : {std::pair{"1.3.9", "1.4.0"},
                              {"1.4", "1.4.1"},  // a shorter core is not equal
                              {"1.4.0-rc.1", "1.4.0"},
                              {"v1.5.0", "1.4.0"},
                              {"1.5.0+build", "1.4.0"},
                              {"1.5.0", "latest"}}) {
    Status s = accept_version(version, own);
    ASSERT_FALSE(s.ok()) << version;
    EXPECT_EQ(s.error().text, std::string("Сервер предлагает QOR ") + version + ", а этот установщик новее (" + own +
                                  "). Повторите позже.");
  }
}

}  // namespace
}  // namespace qor
