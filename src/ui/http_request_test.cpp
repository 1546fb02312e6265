/*
 * Feeds literal byte strings to the parser and checks the state, the status and the number of
 * bytes consumed. The cases cover pipelining, partial arrival, connection reuse, refusals and both
 * size limits. Each limit is tried at its exact value and one byte above, so an off-by-one change
 * in a comparison shows up.
 */
#include "ui/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace qor {
namespace {

// Two requests share one buffer. The first must stop exactly at the end of its 7-byte body, or the
// second parse would begin in the wrong place.
TEST(ParseHttpRequest, PostWithBodyAndPipelinedNext) {
  const std::string first =
      "POST /t/invoke/install HTTP/1.1\r\nHost: 127.0.0.1:5\r\nContent-Type: application/json\r\n"
      "Content-Length: 7\r\n\r\n{\"a\":1}";
  const std::string buffer = first + "GET /t/setup.html HTTP/1.1\r\nHost: x\r\n\r\n";
  ParsedRequest parsed = parse_http_request(buffer);
  ASSERT_EQ(parsed.state, ParseState::Done);
  EXPECT_EQ(parsed.consumed, first.size());
  EXPECT_EQ(parsed.request.method, "POST");
  EXPECT_EQ(parsed.request.target, "/t/invoke/install");
  EXPECT_EQ(parsed.request.body, "{\"a\":1}");
  // Sent as "Content-Type"; the lookup uses the lower-case form in which names are stored.
  EXPECT_EQ(parsed.request.header("content-type"), "application/json");
  EXPECT_TRUE(parsed.request.keep_alive);

  ParsedRequest next = parse_http_request(std::string_view(buffer).substr(parsed.consumed));
  ASSERT_EQ(next.state, ParseState::Done);
  EXPECT_EQ(next.request.method, "GET");
  EXPECT_EQ(next.request.header("host"), "x");
}

TEST(ParseHttpRequest, IncompleteHeadOrBodyWaitsForMore) {
  const std::string whole = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nabcd";
  // Tries each proper prefix, from the empty buffer to a body of "abc" where four bytes were
  // announced. None may be taken for complete or refused early.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_EQ(parse_http_request(std::string_view(whole).substr(0, cut)).state, ParseState::NeedMore) << cut;
  }
  EXPECT_EQ(parse_http_request(whole).state, ParseState::Done);
}

TEST(ParseHttpRequest, KeepAliveByVersionAndConnection) {
  struct Case {
    const char* head;
    bool keep_alive;
  };
  // Covers both version defaults, an option in another letter case and an option that is not first
  // in its list.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: upgrade, close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET / HTTP/1.1\nHost: a\n\n", true},  // bare line feeds are read too
  };
  for (const Case& c : cases) {
    ParsedRequest parsed = parse_http_request(c.head);
    ASSERT_EQ(parsed.state, ParseState::Done) << c.head;
    EXPECT_EQ(parsed.request.keep_alive, c.keep_alive) << c.head;
  }
}

TEST(ParseHttpRequest, BadRequestsAndTheirStatus) {
  struct Case {
    std::string text;
    int status;
  };
  // The reasons differ behind equal statuses. "HTTP/1.1 extra" makes "extra" the version, yet "
  // HTTP/1." occurs in the line, so it is 400 and not 505. "Host : a" has a blank in its name, and
  // the folded line has no colon. Twenty nines overflow 64 bits. Literals with \x7f and \x01 are
  // split because the following b is a hex digit.
  const Case cases[] = {
      {"GET /\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / HTTP/1.1 extra\r\n\r\n", 400},
      {"G@T / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nOrigin: http://a\r\nOrigin: http://a\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\x7f"
       "b\r\n\r\n",
       400},
      {"POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\nx", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1 1\r\n\r\nx", 400},
      {"GET / HTTP/1.1\r\nX: a\x01"
       "b\r\n\r\n",
       400},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\nx", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"GET /" + std::string(kMaxHeadBytes, 'a') + " HTTP/1.1\r\n\r\n", 431},
      {"GET /" + std::string(kMaxHeadBytes + 1, 'a'), 431},  // no end of head in sight
      {std::string(kMaxHeadBytes + 1, '\n'), 400},
  };
  for (const Case& c : cases) {
    ParsedRequest parsed = parse_http_request(c.text);
    // Shows at most 60 characters on failure, since some of these texts are over 16 KiB long.
    EXPECT_EQ(parsed.state, ParseState::Bad) << c.text.substr(0, 60);
    EXPECT_EQ(parsed.status, c.status) << c.text.substr(0, 60);
  }
}

// A head of exactly the limit, its empty line included, is read; one byte more is refused.
TEST(ParseHttpRequest, HeadAtTheLimitAndOneByteOver) {
  const std::string start = "GET /x HTTP/1.1\r\nHost: h\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  // start takes 33 bytes and end 4, so the padding is 16384 - 37 = 16347 bytes.
  const std::string at_limit = start + std::string(kMaxHeadBytes - start.size() - end.size(), 'p') + end;
  ASSERT_EQ(at_limit.size(), kMaxHeadBytes);
  ParsedRequest parsed = parse_http_request(at_limit);
  ASSERT_EQ(parsed.state, ParseState::Done);
  EXPECT_EQ(parsed.consumed, kMaxHeadBytes);

  // This head is complete, at 16385 bytes, so its size alone must cause the refusal.
  const std::string over = start + std::string(kMaxHeadBytes - start.size() - end.size() + 1, 'p') + end;
  EXPECT_EQ(parse_http_request(over).status, 431);
  // While it is still arriving, the limit itself is not yet over it.
  EXPECT_EQ(parse_http_request(std::string_view(over).substr(0, kMaxHeadBytes)).state, ParseState::NeedMore);
}

TEST(ParseHttpRequest, BodyOverTheLimitIsNotRead) {
  const std::string head =
      "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n";
  // Just 3 of the 65537 announced bytes are present, yet the answer is Done: the parser must not
  // wait for a body it will not read.
  ParsedRequest parsed = parse_http_request(head + "abc");
  ASSERT_EQ(parsed.state, ParseState::Done);
  EXPECT_TRUE(parsed.request.body_too_large);
  EXPECT_FALSE(parsed.request.keep_alive);
  // The "abc" stays unconsumed, which is why the connection cannot be reused.
  EXPECT_EQ(parsed.consumed, head.size());

  // Exactly 65536 bytes are still accepted and read in full.
  const std::string at_limit = "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes) + "\r\n\r\n";
  ParsedRequest full = parse_http_request(at_limit + std::string(kMaxBodyBytes, 'b'));
  ASSERT_EQ(full.state, ParseState::Done);
  EXPECT_FALSE(full.request.body_too_large);
  EXPECT_EQ(full.request.body.size(), kMaxBodyBytes);
}

TEST(ParseHttpRequest, PathDropsTheQuery) {
  // The query remains in target; path cuts at the first question mark.
  ParsedRequest parsed = parse_http_request("GET /t/setup.html?v=1 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(parsed.state, ParseState::Done);
  EXPECT_EQ(parsed.request.path(), "/t/setup.html");
}

}  // namespace
}  // namespace qor
