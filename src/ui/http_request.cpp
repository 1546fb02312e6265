/*
 * Turns the bytes at the front of a connection's buffer into one request, or says that more are
 * needed or which status refuses them. Parsing goes from skipped blank lines to the end of the
 * head, then the request line, the headers, the checks across headers and last the body. It keeps
 * no state between calls: after NeedMore the caller passes the longer buffer and parsing starts
 * over. After Done, consumed tells where the next request begins.
 */
#include "ui/http_request.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace qor {
namespace {

// OR with 0x20 folds ASCII capitals onto small letters, so one range test covers both.
bool is_token_char(char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Field values may carry visible ASCII, blanks and obs-text; control characters are refused.
bool is_field_value(std::string_view s) {
  // The unsigned cast matters: where char is signed, bytes from 0x80 up would be negative and fail
  // the range test.
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
  });
}

// Splits the head into lines; a line ends with CRLF or a bare LF.
std::vector<std::string_view> head_lines(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  return lines;
}

// Where the head ends (just past its empty line), or npos.
size_t head_end(std::string_view buffer) {
  // Looks for a line feed followed directly by an empty line, in either line-ending style. In "GET
  // / HTTP/1.1\r\n\r\n" the first line feed is at 15 and the result is 18.
  for (size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i] != '\n') continue;
    if (i + 1 < buffer.size() && buffer[i + 1] == '\n') return i + 2;
    if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

ParsedRequest bad(int status) {
  ParsedRequest out;
  out.state = ParseState::Bad;
  out.status = status;
  return out;
}

bool parse_request_line(std::string_view line, HttpRequest& request, bool& http10) {
  // Splitting at the first and last space leaves surplus spaces inside the target, where the test
  // below refuses them.
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return false;
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, last - first - 1));
  const std::string_view version = line.substr(last + 1);
  if (!is_token(request.method) || request.target.empty() || request.target.find_first_of(" \t") != std::string::npos ||
      !is_field_value(request.target)) {
    return false;
  }
  http10 = version == "HTTP/1.0";
  return http10 || version == "HTTP/1.1";
}

// The option must be given in lower case, since just the list's items are folded. "upgrade, Close"
// is compared as "upgrade", then "close".
bool has_connection_option(std::string_view value, std::string_view option) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (lower(trim_blanks(value.substr(0, comma))) == option) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  // Compares exactly, which works because the parser stores names lower-cased; with repeated names
  // the first one wins.
  for (const auto& [key, value] : headers) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

std::string_view HttpRequest::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

ParsedRequest parse_http_request(std::string_view buffer) {
  // Blank lines before a request are allowed and skipped.
  size_t start = 0;
  while (start < buffer.size() && (buffer[start] == '\r' || buffer[start] == '\n')) ++start;
  // Bounds the skipped blank lines too, so a peer sending nothing but line breaks cannot make the
  // buffer grow without end.
  if (start > kMaxHeadBytes) return bad(400);
  const std::string_view rest = buffer.substr(start);
  const size_t end = head_end(rest);
  if (end == std::string_view::npos) {
    return rest.size() > kMaxHeadBytes ? bad(431) : ParsedRequest{};
  }
  if (end > kMaxHeadBytes) return bad(431);

  ParsedRequest out;
  HttpRequest& request = out.request;
  const std::vector<std::string_view> lines = head_lines(rest.substr(0, end));
  bool http10 = false;
  if (lines.empty() || !parse_request_line(lines.front(), request, http10)) {
    // A version we do not speak is refused as such; everything else is a bad request.
    if (!lines.empty() && lines.front().find(" HTTP/") != std::string_view::npos &&
        lines.front().rfind(" HTTP/1.") == std::string_view::npos) {
      return bad(505);
    }
    return bad(400);
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty()) break;
    // Folded lines and names with blanks before the colon are refused, as RFC 9112 asks.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return bad(400);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (!is_field_value(value)) return bad(400);
    request.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  }

  // Two Hosts or two Origins could each be read by a different check: refused outright.
  size_t hosts = 0;
  size_t origins = 0;
  // A view into the strings in request.headers, so the headers must not change while it is in use.
  std::optional<std::string_view> length_text;
  for (const auto& [name, value] : request.headers) {
    if (name == "host") ++hosts;
    if (name == "origin") ++origins;
    // Chunked bodies are not decoded. Going on without a known length would leave the body's bytes
    // to be read as the next request.
    if (name == "transfer-encoding") return bad(501);
    if (name == "content-length") {
      // Identical repeats are accepted. The comparison is textual, so "4" and "04" conflict.
      if (length_text && *length_text != value) return bad(400);
      length_text = value;
    }
  }
  if (hosts > 1 || origins > 1) return bad(400);

  uint64_t length = 0;
  if (length_text) {
    const char* first = length_text->data();
    const char* last = first + length_text->size();
    // from_chars stops at the first non-digit, so "1x" leaves ptr short of last, and a number
    // beyond 64 bits sets ec. The empty test comes before *first is read.
    auto [ptr, ec] = std::from_chars(first, last, length);
    if (length_text->empty() || ec != std::errc() || ptr != last || (*first < '0' || *first > '9')) return bad(400);
  }

  const std::optional<std::string_view> connection = request.header("connection");
  // HTTP/1.1 stays open unless "close" is listed; HTTP/1.0 closes unless "keep-alive" is.
  request.keep_alive = http10 ? connection && has_connection_option(*connection, "keep-alive")
                              : !(connection && has_connection_option(*connection, "close"));

  out.state = ParseState::Done;
  // Tested before completeness, so an oversized request is reported as soon as its head is in.
  // keep_alive is cleared because the unread body would otherwise be taken for the next request.
  if (length > kMaxBodyBytes) {
    request.body_too_large = true;
    request.keep_alive = false;
    out.consumed = start + end;
    return out;
  }
  // Returns a fresh result so the half-filled request does not leak out. The subtraction cannot
  // wrap, as end lies within rest.
  if (rest.size() - end < length) return ParsedRequest{};
  request.body = std::string(rest.substr(end, static_cast<size_t>(length)));
  out.consumed = start + end + static_cast<size_t>(length);
  return out;
}

}  // namespace qor
