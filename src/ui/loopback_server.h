// The page's loopback server: HTTP/1.1 on 127.0.0.1 at a port the system chose, every request
// checked (Host, token, Origin) before anything else, one thread per connection, and the
// event streams fed from the hub.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "common/error.h"
#include "ui/bridge_routes.h"
#include "ui/connection_table.h"
#include "ui/event_hub.h"
#include "ui/http_request.h"
#include "ui/http_response.h"

namespace qor {

// At most this many connections at once; the page needs a handful. When all are taken, the
// oldest one that has not yet shown the token is closed for the newcomer; when every one has,
// the newcomer is closed unanswered (`ConnectionTable`).
inline constexpr size_t kMaxConnections = 32;

// What the server asks of the bridge for a request that passed the checks.
struct BridgeHandlers {
  // The page file at a path below the token's folder, or none (404).
  std::function<std::optional<HttpAnswer>(std::string_view path)> asset;
  // A command with its JSON body: 200 with the answer, or 400 with the bridge's own text.
  std::function<HttpAnswer(std::string_view command, std::string_view body)> invoke;
  // A window operation.
  std::function<HttpAnswer(std::string_view op)> window;
};

class LoopbackServer {
 public:
  // Starts Winsock, makes the token and binds the listening socket; nothing is accepted before
  // start().
  static Result<std::unique_ptr<LoopbackServer>> open(std::shared_ptr<EventHub> events);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  const BridgeAddress& address() const { return address_; }
  void start(BridgeHandlers handlers);
  // Stops accepting, ends the event streams and every connection, and waits for their threads.
  // The handlers must return by themselves (a command waits for its task).
  void stop();

 private:
  using Connection = ConnectionTable::Connection;
  LoopbackServer(uintptr_t listener, BridgeAddress address, std::shared_ptr<EventHub> events);
  void accept_loop();
  void serve(Connection& connection);
  bool answer(Connection& connection, const HttpRequest& request);
  void stream_events(Connection& connection);
  bool send_all(Connection& connection, std::string_view bytes);
  void drain(Connection& connection);

  uintptr_t listener_;  // SOCKET
  BridgeAddress address_;
  std::shared_ptr<EventHub> events_;
  BridgeHandlers handlers_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  // Owns every accepted socket: only the table shuts one down or closes it.
  ConnectionTable connections_;
};

}  // namespace qor
