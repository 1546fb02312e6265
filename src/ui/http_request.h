// HTTP/1.1 requests as the page's loopback connection sends them: one request parsed from the
// front of a buffer, with bounded headers and a bounded body.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor {

// The request line and headers together, up to and including the empty line that ends them;
// more is refused (431).
inline constexpr size_t kMaxHeadBytes = 16384;
// A larger body is not read: the request is answered 400 and the connection closed.
inline constexpr size_t kMaxBodyBytes = 65536;

struct HttpRequest {
  std::string method;
  std::string target;  // as sent, query included
  // Names lower-cased, values with surrounding blanks trimmed, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keep_alive = true;
  // Content-Length announced more than kMaxBodyBytes: the body was not read, and the
  // connection cannot be used for another request.
  bool body_too_large = false;

  // The value of the one header of that (lower-case) name; none when absent.
  std::optional<std::string_view> header(std::string_view name) const;
  // The target without its query.
  std::string_view path() const;
};

enum class ParseState { NeedMore, Done, Bad };

struct ParsedRequest {
  ParseState state = ParseState::NeedMore;
  size_t consumed = 0;  // bytes of the buffer that the request took (Done)
  int status = 0;       // the answer to a bad request: 400, 431, 501 or 505 (Bad)
  HttpRequest request;  // Done
};

// Parses the request at the front of buffer. NeedMore when it is not complete yet (and not yet
// over its bounds). A request whose body is too large is Done with body_too_large set and only
// its head consumed.
ParsedRequest parse_http_request(std::string_view buffer);

}  // namespace qor
