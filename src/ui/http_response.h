// The bytes of the bridge's answers: HTTP/1.1 responses with the headers that every answer
// carries, and the frames of the event stream.
#pragma once

#include <string>
#include <string_view>

namespace qor {

// The window's content security policy; the bridge's own origin is where the page connects.
std::string content_security_policy(std::string_view origin);

struct HttpAnswer {
  int status = 200;
  std::string content_type;  // empty: no body type (an empty body)
  std::string body;
};

// A whole response. Every one carries Cache-Control: no-store, nosniff and X-Frame-Options:
// DENY; an HTML one also the content security policy for origin. keep_alive picks the
// Connection header.
std::string http_response(const HttpAnswer& answer, std::string_view origin, bool keep_alive);

// The head of the event stream: the connection stays open and is never reused.
std::string event_stream_head();
// "event: {name}\ndata: {data}\n\n"; data is one line of compact JSON.
std::string event_frame(std::string_view name, std::string_view data);
// The comment that keeps an idle stream open.
std::string_view keep_alive_frame();

std::string_view reason_phrase(int status);

}  // namespace qor
