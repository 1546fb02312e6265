// What a request to the page's loopback address asks for, once it has passed the checks that
// every request passes first: the Host header, the token prefix and, for POST, the Origin and
// a body's type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/http_request.h"
#include "ui/http_response.h"

namespace qor {

// The bridge's address: 127.0.0.1, the port the system chose and the run's secret token.
struct BridgeAddress {
  uint16_t port = 0;
  std::string token;  // 64 lower-case hexadecimal digits

  std::string host() const;      // "127.0.0.1:{port}"
  std::string origin() const;    // "http://127.0.0.1:{port}"
  std::string page_url() const;  // "http://127.0.0.1:{port}/{token}/setup.html"
};

enum class RouteKind {
  Refuse,  // answered with status and an empty body
  Asset,   // GET of a page file: name is its path below the prefix
  Invoke,  // POST of a command: name is the command
  Window,  // POST of a window operation: name is the operation
  Events,  // GET of the event stream
};

struct Route {
  RouteKind kind = RouteKind::Refuse;
  int status = 0;  // Refuse: 403, 404, 405, 415 or 421
  std::string name;
};

Route route_request(const HttpRequest& request, const BridgeAddress& address);

// What the server does with a request before any handler runs.
struct RequestVerdict {
  Route route;
  // It passed every check: the connection is the page's from now on (never evicted). Never
  // true for a refused request.
  bool trusted = false;
  // Answered at once, and the connection closed: a refusal, or a body over its bound.
  std::optional<HttpAnswer> answer_now;
};

RequestVerdict judge_request(const HttpRequest& request, const BridgeAddress& address);

// True when text starts with "/{token}/"; the time it takes does not depend on where the
// first difference lies.
bool has_token_prefix(std::string_view path, std::string_view token);

}  // namespace qor
