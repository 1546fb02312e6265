/*
 * Builds requests in memory, runs them through route_request and judge_request, and compares the
 * result with tables of expected values; smaller tests pin the token prefix, the response headers
 * and the event frames. Everything shares one address, so a row differs from a good request just
 * where its name says. Some rows break two rules at once: the status that comes back tells which
 * check ran first.
 */
#include "ui/bridge_routes.h"

#include <gtest/gtest.h>

#include "ui/http_response.h"

namespace qor {
namespace {

// Port 49152 and a token of 64 a's. The port is written out again in the Host and Origin values
// and in the expected policy text below, so a change here must be repeated there.
const BridgeAddress kAddress{49152, std::string(64, 'a')};
const std::string kPrefix = "/" + std::string(64, 'a') + "/";

// Sets the fields directly, with no HTTP parsing. Header names must therefore be given in the form
// the router looks up; the tables write them in lower case. body_too_large keeps its default,
// which the too_large helper further down changes.
HttpRequest request(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> headers,
                    std::string body = "") {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

TEST(RouteRequest, ChecksInOrderThenRoutes) {
  using H = std::vector<std::pair<std::string, std::string>>;
  const H host{{"host", "127.0.0.1:49152"}};
  // The Host is right, so a refusal of this set comes from the Origin and not from the earlier
  // Host check.
  const H foreign_origin{{"host", "127.0.0.1:49152"}, {"origin", "http://evil.example"}};
  const H own_origin{{"host", "127.0.0.1:49152"}, {"origin", "http://127.0.0.1:49152"}};
  struct Case {
    const char* name;
    HttpRequest req;
    RouteKind kind;
    int status;
    std::string route_name;
  };
  // Rows with two mistakes fix the order. A bad Host with a wrong token gives 421, and a foreign
  // Origin under "/x/" gives 404, so the checks run Host, token, Origin. Accepted rows expect
  // status 0, and the name is what follows the prefix and the route word: "fonts/onest.woff2?x=1"
  // loses its query, "invoke/install" becomes "install". A foreign Origin is refused on POST,
  // while the last row shows a GET passing with one.
  const Case cases[] = {
      {"no host", request("GET", kPrefix + "setup.html", {}), RouteKind::Refuse, 421, ""},
      {"localhost", request("GET", kPrefix + "setup.html", {{"host", "localhost:49152"}}), RouteKind::Refuse, 421, ""},
      {"other port", request("GET", kPrefix + "setup.html", {{"host", "127.0.0.1:49153"}}), RouteKind::Refuse, 421, ""},
      {"host before token", request("GET", "/wrong/setup.html", {{"host", "evil"}}), RouteKind::Refuse, 421, ""},
      {"no token", request("GET", "/setup.html", host), RouteKind::Refuse, 404, ""},
      {"short token", request("GET", "/" + std::string(63, 'a') + "/setup.html", host), RouteKind::Refuse, 404, ""},
      {"token without slash", request("GET", "/" + std::string(64, 'a'), host), RouteKind::Refuse, 404, ""},
      {"wrong token", request("GET", "/" + std::string(63, 'a') + "b/setup.html", host), RouteKind::Refuse, 404, ""},
      {"foreign origin before token", request("POST", "/x/invoke/info", foreign_origin), RouteKind::Refuse, 404, ""},
      {"foreign origin", request("POST", kPrefix + "invoke/info", foreign_origin), RouteKind::Refuse, 403, ""},
      {"null origin", request("POST", kPrefix + "invoke/info", {{"host", "127.0.0.1:49152"}, {"origin", "null"}}),
       RouteKind::Refuse, 403, ""},
      {"options", request("OPTIONS", kPrefix + "invoke/info", host), RouteKind::Refuse, 405, ""},
      {"get of a command", request("GET", kPrefix + "invoke/info", host), RouteKind::Refuse, 405, ""},
      {"post of an asset", request("POST", kPrefix + "setup.html", own_origin), RouteKind::Refuse, 405, ""},
      {"post of events", request("POST", kPrefix + "events", host), RouteKind::Refuse, 405, ""},
      {"command", request("POST", kPrefix + "invoke/install", own_origin), RouteKind::Invoke, 0, "install"},
      {"command without origin", request("POST", kPrefix + "invoke/info", host), RouteKind::Invoke, 0, "info"},
      {"window", request("POST", kPrefix + "window/start_dragging", host), RouteKind::Window, 0, "start_dragging"},
      {"events", request("GET", kPrefix + "events", host), RouteKind::Events, 0, ""},
      {"asset", request("GET", kPrefix + "fonts/onest.woff2?x=1", host), RouteKind::Asset, 0, "fonts/onest.woff2"},
      // Near misses: each begins like the right value.
      {"longer port", request("GET", kPrefix + "setup.html", {{"host", "127.0.0.1:491520"}}), RouteKind::Refuse, 421,
       ""},
      {"host with a trailing dot", request("GET", kPrefix + "setup.html", {{"host", "127.0.0.1.:49152"}}),
       RouteKind::Refuse, 421, ""},
      {"origin that begins with ours",
       request("POST", kPrefix + "invoke/info",
               {{"host", "127.0.0.1:49152"}, {"origin", "http://127.0.0.1:49152.evil.example"}}),
       RouteKind::Refuse, 403, ""},
      {"origin of another port",
       request("POST", kPrefix + "invoke/info", {{"host", "127.0.0.1:49152"}, {"origin", "http://127.0.0.1:8080"}}),
       RouteKind::Refuse, 403, ""},
      {"token then no slash", request("GET", "/" + std::string(64, 'a') + "setup.html", host), RouteKind::Refuse, 404,
       ""},
      // Only JSON bodies are taken; an empty body needs no type.
      {"body without a type", request("POST", kPrefix + "invoke/info", host, "{}"), RouteKind::Refuse, 415, ""},
      {"plain text body",
       request("POST", kPrefix + "invoke/info", {{"host", "127.0.0.1:49152"}, {"content-type", "text/plain"}}, "{}"),
       RouteKind::Refuse, 415, ""},
      {"type that begins with json",
       request("POST", kPrefix + "invoke/info", {{"host", "127.0.0.1:49152"}, {"content-type", "application/jsonp"}},
               "{}"),
       RouteKind::Refuse, 415, ""},
      {"json with a charset",
       request("POST", kPrefix + "invoke/info",
               {{"host", "127.0.0.1:49152"}, {"content-type", "Application/JSON; charset=utf-8"}}, "{}"),
       RouteKind::Invoke, 0, "info"},
      {"get with a foreign origin", request("GET", kPrefix + "setup.html", foreign_origin), RouteKind::Asset, 0,
       "setup.html"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the printed name
  // tells which row failed.
  for (const Case& c : cases) {
    Route route = route_request(c.req, kAddress);
    EXPECT_EQ(route.kind, c.kind) << c.name;
    EXPECT_EQ(route.status, c.status) << c.name;
    EXPECT_EQ(route.name, c.route_name) << c.name;
  }
}

// A body over 64 KiB is kept as a mark, not as bytes: it must meet the same type check as a
// body that was kept. Only a request that passes every check makes its connection the page's.
TEST(JudgeRequest, ABodyTooLargeMeetsEveryCheckAndARefusalNeverTrusts) {
  using H = std::vector<std::pair<std::string, std::string>>;
  const std::string host = "127.0.0.1:49152";
  // Takes its own copy of the request. With the body cleared, the flag is the one sign that a body
  // was sent: a type check that looked at the body alone would take text/plain here for an empty
  // body and pass it.
  const auto too_large = [](HttpRequest r) {
    r.body.clear();
    r.body_too_large = true;
    return r;
  };
  struct Case {
    const char* name;
    HttpRequest req;
    int status;  // of the answer given at once; 0 when a handler answers
    bool trusted;
  };
  // Oversize is the last thing to matter: a wrong Host still gives 421, a wrong token 404, a
  // foreign Origin 403 and a wrong type 415, all untrusted. With JSON the request has passed every
  // check, so it gets 400 and is trusted all the same. One row is also picked by its index after
  // the loop, so put new rows at the end.
  const Case cases[] = {
      {"too large, plain text",
       too_large(request("POST", kPrefix + "invoke/info", H{{"host", host}, {"content-type", "text/plain"}})), 415,
       false},
      {"too large, no type", too_large(request("POST", kPrefix + "invoke/info", H{{"host", host}})), 415, false},
      {"too large, a type that begins with json",
       too_large(request("POST", kPrefix + "invoke/info", H{{"host", host}, {"content-type", "application/jsonp"}})),
       415, false},
      {"too large, plain text, to a window operation",
       too_large(request("POST", kPrefix + "window/close", H{{"host", host}, {"content-type", "text/plain"}})), 415,
       false},
      {"too large, plain text, a foreign origin",
       too_large(request("POST", kPrefix + "invoke/info",
                         H{{"host", host}, {"origin", "http://evil.example"}, {"content-type", "text/plain"}})),
       403, false},
      {"too large, plain text, a wrong token",
       too_large(request("POST", "/" + std::string(63, 'a') + "b/invoke/info",
                         H{{"host", host}, {"content-type", "text/plain"}})),
       404, false},
      {"too large, json, a wrong host",
       too_large(
           request("POST", kPrefix + "invoke/info", H{{"host", "127.0.0.1:1"}, {"content-type", "application/json"}})),
       421, false},
      {"too large, json: the page's, with the bridge's text",
       too_large(request("POST", kPrefix + "invoke/info", H{{"host", host}, {"content-type", "application/json"}})),
       400, true},
      {"too large, json, to a window operation",
       too_large(request("POST", kPrefix + "window/close", H{{"host", host}, {"content-type", "application/json"}})),
       400, true},
      {"small, plain text",
       request("POST", kPrefix + "invoke/info", H{{"host", host}, {"content-type", "text/plain"}}, "{}"), 415, false},
      {"small, json",
       request("POST", kPrefix + "invoke/info", H{{"host", host}, {"content-type", "application/json"}}, "{}"), 0,
       true},
      {"a get of the page", request("GET", kPrefix + "setup.html", H{{"host", host}}), 0, true},
      {"a get with a wrong token", request("GET", "/" + std::string(64, 'b') + "/setup.html", H{{"host", host}}), 404,
       false},
  };
  for (const Case& c : cases) {
    const RequestVerdict verdict = judge_request(c.req, kAddress);
    // An absent answer_now counts as 0, meaning that the request goes on to a handler.
    EXPECT_EQ(verdict.answer_now ? verdict.answer_now->status : 0, c.status) << c.name;
    EXPECT_EQ(verdict.trusted, c.trusted) << c.name;
    // A refusal is a refusal whatever else the request holds: an empty body, never trusted.
    if (verdict.route.kind == RouteKind::Refuse) {
      EXPECT_FALSE(verdict.trusted) << c.name;
      // ASSERT, because the next line dereferences the optional.
      ASSERT_TRUE(verdict.answer_now) << c.name;
      EXPECT_EQ(verdict.answer_now->body, "") << c.name;
    }
  }
  // Index 7 is the oversized JSON body sent to invoke/info. The whole answer is compared, so the
  // key order, the command name and the message must match exactly.
  const RequestVerdict command = judge_request(cases[7].req, kAddress);
  ASSERT_TRUE(command.answer_now);
  EXPECT_EQ(command.answer_now->body, R"({"ok":false,"error":"вызов info: тело запроса больше 64 КиБ"})");
}

// With an empty token the prefix would shrink to "//", which "//x" does start with, so a plain
// comparison would accept it. "/ab/" shows that nothing need follow the closing slash, and "/ab"
// that the slash is required.
TEST(HasTokenPrefix, EmptyTokenNeverMatches) {
  EXPECT_FALSE(has_token_prefix("//x", ""));
  EXPECT_TRUE(has_token_prefix("/ab/", "ab"));
  EXPECT_FALSE(has_token_prefix("/ab", "ab"));
}

TEST(HttpResponse, CommonHeadersAndPolicyOnHtmlOnly) {
  // The last argument selects keep-alive (true) or close (false). The origin passed in reappears
  // at the end of the policy's connect-src.
  const std::string html = http_response({200, "text/html; charset=utf-8", "<p>"}, kAddress.origin(), true);
  EXPECT_TRUE(html.starts_with("HTTP/1.1 200 OK\r\n"));
  // The leading line break ties the match to the start of a header line.
  EXPECT_NE(html.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(html.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_NE(html.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos);
  EXPECT_NE(html.find("\r\nContent-Security-Policy: default-src 'self'; style-src 'self' 'unsafe-inline'; "
                      "font-src 'self'; img-src 'self' data:; connect-src ipc: http://127.0.0.1:49152\r\n"),
            std::string::npos);
  // Content-Length counts the three bytes of "<p>". The string also pins these two headers as the
  // last ones before the blank line.
  EXPECT_NE(html.find("\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\n<p>"), std::string::npos);

  const std::string refused = http_response({421, "", ""}, kAddress.origin(), false);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 421 Misdirected Request\r\n"));
  EXPECT_EQ(refused.find("Content-Security-Policy"), std::string::npos);
  // An empty type leaves the header out altogether instead of sending it without a value.
  EXPECT_EQ(refused.find("\r\nContent-Type:"), std::string::npos);
  EXPECT_TRUE(refused.ends_with("Content-Length: 0\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(refused.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos);
  // Without these headers a browser does not let scripts of another origin read the answer.
  for (const std::string& r : {html, refused}) EXPECT_EQ(r.find("Access-Control"), std::string::npos);
}

// In an event stream a blank line ends each event, hence the double newline. A line that starts
// with a colon is a comment, so the keep-alive frame raises no event in the page.
TEST(HttpResponse, EventFrames) {
  EXPECT_EQ(event_frame("setup://progress", R"({"step":"a","done":1,"total":2})"),
            "event: setup://progress\ndata: {\"step\":\"a\",\"done\":1,\"total\":2}\n\n");
  EXPECT_NE(event_stream_head().find("Content-Type: text/event-stream\r\n"), std::string::npos);
  EXPECT_NE(event_stream_head().find("X-Frame-Options: DENY\r\n"), std::string::npos);
  EXPECT_EQ(keep_alive_frame(), ": keep-alive\n\n");
}

}  // namespace
}  // namespace qor
