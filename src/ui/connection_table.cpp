#include "ui/connection_table.h"

#include <system_error>
#include <utility>

namespace qor {

ConnectionTable::ConnectionTable(SocketLayer layer, size_t live) : layer_(std::move(layer)), live_(live) {}

ConnectionTable::~ConnectionTable() { close_all(); }

bool ConnectionTable::make_room() {
  if (connections_.size() >= 2 * live_) return false;
  size_t live = 0;
  for (const auto& c : connections_) live += c->ending || c->evicted ? 0 : 1;
  if (live < live_) return true;
  // Full: the oldest connection that has not yet shown the token gives way, so that whoever
  // holds connections without it can never keep the page out. Connections of the page stay.
  for (auto& c : connections_) {
    if (c->ending || c->evicted || c->trusted) continue;
    // Under the lock, and `ending` is false: its thread has not begun to end it, so the socket
    // is still open and still this connection's. The shutdown wakes the thread.
    c->evicted = true;
    layer_.shut_down(c->socket, ShutdownHow::Both);
    return true;
  }
  return false;
}

void ConnectionTable::end(Connection& c, const std::function<void(Connection&)>& graceful_end) {
  bool half_closed = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    c.ending = true;
    // An evicted socket was shut down both ways already; it gets no second shutdown.
    if (!c.evicted) {
      layer_.shut_down(c.socket, ShutdownHow::Send);
      half_closed = true;
    }
  }
  // Outside the lock: reading what the peer still sends may take a moment. Eviction skips an
  // ending connection, and only this thread closes, so the socket stays open meanwhile.
  if (half_closed && graceful_end) graceful_end(c);
  std::lock_guard<std::mutex> hold(lock_);
  layer_.close(c.socket);
}

Admission ConnectionTable::admit(uintptr_t socket, std::function<void(Connection&)> serve,
                                 std::function<void(Connection&)> graceful_end) {
  reap();
  std::lock_guard<std::mutex> hold(lock_);
  if (!make_room()) {
    layer_.close(socket);
    return Admission::NoRoom;
  }
  connections_.push_back(std::make_unique<Connection>(socket));
  Connection& c = *connections_.back();
  try {
    c.thread = std::thread([this, &c, serve = std::move(serve), graceful_end = std::move(graceful_end)] {
      serve(c);
      end(c, graceful_end);
      c.finished = true;
    });
  } catch (const std::system_error&) {
    // Out of threads under a flood: the newcomer goes, the server keeps accepting.
    connections_.pop_back();
    layer_.close(socket);
    return Admission::NoThread;
  }
  return Admission::Served;
}

void ConnectionTable::reap() {
  std::list<std::unique_ptr<Connection>> done;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->finished) {
        done.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done) c->thread.join();
}

void ConnectionTable::close_all() {
  std::list<std::unique_ptr<Connection>> all;
  {
    std::lock_guard<std::mutex> hold(lock_);
    all.swap(connections_);
  }
  for (auto& c : all) {
    if (c->thread.joinable()) c->thread.join();
  }
}

}  // namespace qor
