/*
 * Builds the bytes sent back to the page: complete answers with a length, and the head and frames
 * of an event stream. Both kinds share the same protective headers. An event stream is sent as
 * event_stream_head once, then any number of event_frame and keep_alive_frame texts.
 */
#include "ui/http_response.h"

namespace qor {
namespace {

// No answer is ever shown inside another page's frame.
constexpr std::string_view kCommonHeaders =
    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n";

}  // namespace

std::string content_security_policy(std::string_view origin) {
  // Inline styles are allowed but inline scripts are not, because scripts fall back to
  // default-src. The given origin is added for connections.
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; "
         "connect-src ipc: " +
         std::string(origin);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 421:
      return "Misdirected Request";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

std::string http_response(const HttpAnswer& answer, std::string_view origin, bool keep_alive) {
  std::string out =
      "HTTP/1.1 " + std::to_string(answer.status) + " " + std::string(reason_phrase(answer.status)) + "\r\n";
  out += kCommonHeaders;
  if (!answer.content_type.empty()) out += "Content-Type: " + answer.content_type + "\r\n";
  // A prefix test, so a type with parameters such as "text/html; charset=utf-8" gets the policy
  // too.
  if (answer.content_type.starts_with("text/html")) {
    out += "Content-Security-Policy: " + content_security_policy(origin) + "\r\n";
  }
  // HTTP requires a 405 answer to list the allowed methods.
  if (answer.status == 405) out += "Allow: GET, POST\r\n";
  // Counts bytes, not characters, as the header demands.
  out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  out += answer.body;
  return out;
}

// There is no Content-Length, so the end of the connection marks the end of the stream.
std::string event_stream_head() {
  return "HTTP/1.1 200 OK\r\n" + std::string(kCommonHeaders) +
         "Content-Type: text/event-stream\r\nConnection: close\r\n\r\n";
}

// The empty line makes the browser dispatch the event. name and data must each be a single line,
// since a line break would start a new field.
std::string event_frame(std::string_view name, std::string_view data) {
  return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
}

// A line starting with a colon is a comment in an event stream: it produces traffic but no event.
std::string_view keep_alive_frame() { return ": keep-alive\n\n"; }

}  // namespace qor
