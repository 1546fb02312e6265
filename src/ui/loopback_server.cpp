#include "ui/loopback_server.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <chrono>

#include "common/log.h"
#include "ui/bridge_token.h"
#include "ui/http_request.h"

namespace qor {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Blocking calls wait in slices so that stop() is noticed without closing a socket under a
// thread that still uses it.
constexpr milliseconds kSlice{250};
// A kept-alive connection that says nothing for this long is closed.
constexpr std::chrono::seconds kIdleLimit{120};
// A request (head and body) must arrive whole this long after its first byte, and a new
// connection's first request this long after the connection was accepted: the page sends each
// request in one piece, and a client that trickles bytes must not hold a connection.
constexpr std::chrono::seconds kRequestLimit{5};
// An event stream that receives nothing in this time gets a comment line.
constexpr milliseconds kKeepAliveEvery{15000};
// A peer that stops reading: a send that cannot finish in this time ends the connection.
constexpr DWORD kSendTimeoutMs = 30000;

Error socket_error(const char* what, int code = WSAGetLastError()) {
  Error e = Error::os(static_cast<uint32_t>(code));
  e.text = std::string(what) + ": " + e.text;
  return e;
}

// 1: readable, 0: nothing within the wait, -1: failed.
int wait_readable(SOCKET s, milliseconds wait) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{static_cast<long>(wait.count() / 1000), static_cast<long>((wait.count() % 1000) * 1000)};
  const int n = select(0, &set, nullptr, nullptr, &tv);
  return n == SOCKET_ERROR ? -1 : n;
}

struct WinsockSession {
  bool started = false;
  WinsockSession() {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (started) WSACleanup();
  }
};

// Held for the life of the process once a server was opened: Winsock is started once.
WinsockSession& winsock() {
  static WinsockSession session;
  return session;
}

// Winsock's calls for the connection table, which alone ends a socket's life.
SocketLayer winsock_layer() {
  return SocketLayer{[](uintptr_t s, ShutdownHow how) {
                       shutdown(static_cast<SOCKET>(s), how == ShutdownHow::Both ? SD_BOTH : SD_SEND);
                     },
                     [](uintptr_t s) { closesocket(static_cast<SOCKET>(s)); }};
}

// accept() failures that only mean that the peer gave up before it was taken.
bool peer_gave_up(int code) { return code == WSAECONNRESET || code == WSAEWOULDBLOCK || code == WSAEINTR; }

}  // namespace

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::open(std::shared_ptr<EventHub> events) {
  if (!winsock().started) return Error::own(ErrorKind::Other, "Winsock did not start");
  Result<std::string> token = new_bridge_token();
  if (!token) return std::move(token).error();

  // Not inherited: the product and Explorer, started by commands, must not hold the bridge open.
  SOCKET listener = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (listener == INVALID_SOCKET) return socket_error("socket");
  // No other program may bind the same address and port while the setup listens there.
  BOOL exclusive = TRUE;
  setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  local.sin_port = 0;
  int length = sizeof local;
  if (bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR ||
      listen(listener, SOMAXCONN) == SOCKET_ERROR ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) == SOCKET_ERROR) {
    Error e = socket_error("listening on 127.0.0.1");
    closesocket(listener);
    return e;
  }
  BridgeAddress address{ntohs(local.sin_port), std::move(*token)};
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(listener, std::move(address), std::move(events)));
}

LoopbackServer::LoopbackServer(uintptr_t listener, BridgeAddress address, std::shared_ptr<EventHub> events)
    : listener_(listener),
      address_(std::move(address)),
      events_(std::move(events)),
      connections_(winsock_layer(), kMaxConnections) {}

LoopbackServer::~LoopbackServer() {
  stop();
  if (listener_ != INVALID_SOCKET) closesocket(static_cast<SOCKET>(listener_));
}

void LoopbackServer::start(BridgeHandlers handlers) {
  handlers_ = std::move(handlers);
  acceptor_ = std::thread([this] { accept_loop(); });
}

void LoopbackServer::stop() {
  if (stopping_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  events_->close();
  connections_.close_all();
}

void LoopbackServer::accept_loop() {
  const SOCKET listener = static_cast<SOCKET>(listener_);
  // The last accept() failure logged: a failure that repeats is logged once, not every slice.
  int logged_failure = 0;
  while (!stopping_) {
    const int ready = wait_readable(listener, kSlice);
    if (ready < 0) {
      write_log("page bridge stopped accepting: " + socket_error("select").text);
      return;
    }
    if (ready == 0) continue;
    SOCKET s = accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) {
      const int code = WSAGetLastError();
      if (peer_gave_up(code)) continue;
      if (code != logged_failure)
        write_log("page bridge could not accept a connection: " + socket_error("accept", code).text);
      logged_failure = code;
      // Out of sockets or memory, say: try again after a slice rather than spinning.
      std::this_thread::sleep_for(kSlice);
      continue;
    }
    if (logged_failure != 0) write_log("page bridge accepts connections again");
    logged_failure = 0;
    DWORD timeout = kSendTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    BOOL no_delay = TRUE;  // small answers and event frames go out at once
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
    const Admission admitted = connections_.admit(
        s, [this](Connection& c) { serve(c); }, [this](Connection& c) { drain(c); });
    if (admitted == Admission::NoThread)
      write_log("page bridge refused a connection: no thread could be started for it");
  }
}

bool LoopbackServer::send_all(Connection& connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20));
    const int sent = send(static_cast<SOCKET>(connection.socket), bytes.data(), chunk, 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void LoopbackServer::serve(Connection& connection) {
  std::string buffer;
  // When the request now awaited began: at the accept for the first one, at its first byte for
  // a later one. Between requests of the page, only the idle limit applies.
  auto request_began = Clock::now();
  auto answered = request_began;
  while (!stopping_ && !connection.evicted) {
    ParsedRequest parsed = parse_http_request(buffer);
    if (parsed.state == ParseState::NeedMore) {
      const bool between_requests = buffer.empty() && connection.trusted;
      const Clock::duration limit = between_requests ? Clock::duration(kIdleLimit) : Clock::duration(kRequestLimit);
      if (Clock::now() - (between_requests ? answered : request_began) > limit) break;
      const int ready = wait_readable(static_cast<SOCKET>(connection.socket), kSlice);
      if (ready < 0) break;
      if (ready == 0) continue;
      char chunk[16384];
      const int n = recv(static_cast<SOCKET>(connection.socket), chunk, sizeof chunk, 0);
      if (n <= 0) break;
      if (between_requests) request_began = Clock::now();
      buffer.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (parsed.state == ParseState::Bad) {
      send_all(connection, http_response(HttpAnswer{parsed.status, "", ""}, address_.origin(), false));
      break;
    }
    buffer.erase(0, parsed.consumed);
    if (!answer(connection, parsed.request)) break;
    answered = request_began = Clock::now();  // a pipelined request in the buffer starts now
  }
  // The table half-closes the socket (unless it was evicted), calls drain() and closes it.
}

// After the half-close: read what the peer still sends for a moment, since closing with unread
// data would reset the connection and could take the last answer with it.
void LoopbackServer::drain(Connection& connection) {
  const auto until = Clock::now() + std::chrono::seconds(2);
  size_t drained = 0;
  char sink[4096];
  while (Clock::now() < until && drained < (1u << 20) && !stopping_ &&
         wait_readable(static_cast<SOCKET>(connection.socket), milliseconds(100)) > 0) {
    const int n = recv(static_cast<SOCKET>(connection.socket), sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

bool LoopbackServer::answer(Connection& connection, const HttpRequest& request) {
  const RequestVerdict verdict = judge_request(request, address_);
  const Route& route = verdict.route;
  const std::string origin = address_.origin();
  // The path may hold a guess at the token: the log names only the status.
  if (route.kind == RouteKind::Refuse) write_log("page bridge refused a request: " + std::to_string(route.status));
  if (verdict.trusted) connection.trusted = true;
  if (verdict.answer_now) {
    send_all(connection, http_response(*verdict.answer_now, origin, false));
    return false;
  }
  HttpAnswer reply;
  switch (route.kind) {
    case RouteKind::Asset:
      reply = handlers_.asset(route.name).value_or(HttpAnswer{404, "", ""});
      break;
    case RouteKind::Invoke:
      reply = handlers_.invoke(route.name, request.body);
      break;
    case RouteKind::Window:
      reply = handlers_.window(route.name);
      break;
    case RouteKind::Events:
      stream_events(connection);
      return false;
    case RouteKind::Refuse:
      break;
  }
  const bool keep_alive = request.keep_alive && !stopping_;
  return send_all(connection, http_response(reply, origin, keep_alive)) && keep_alive;
}

void LoopbackServer::stream_events(Connection& connection) {
  std::shared_ptr<EventStream> stream = events_->subscribe();
  if (send_all(connection, event_stream_head())) {
    while (std::optional<std::vector<std::string>> frames = stream->next(kKeepAliveEvery)) {
      std::string out;
      for (const std::string& frame : *frames) out += frame;
      if (out.empty()) out = keep_alive_frame();
      if (!send_all(connection, out)) break;
    }
  }
  events_->unsubscribe(stream);
}

}  // namespace qor
