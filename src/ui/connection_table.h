// The loopback server's connections and the life of their sockets. Every socket is shut down at
// most once and closed exactly once, both under the table's one lock, and never touched by the
// table after its close: eviction (on the accepting thread) and the end of a connection (on its
// own thread) cannot both reach one socket, nor reach a socket number that was closed and given
// out again. The socket calls are a parameter, so that the rule is tested with a fake layer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace qor {

enum class ShutdownHow { Send, Both };

enum class Admission {
  Served,    // it has a thread of its own
  NoRoom,    // every place is held by the page's connections: closed unserved
  NoThread,  // the system started no thread for it: closed unserved
};

// The two calls that end a socket's life; the server passes Winsock's.
struct SocketLayer {
  std::function<void(uintptr_t socket, ShutdownHow how)> shut_down;
  std::function<void(uintptr_t socket)> close;
};

class ConnectionTable {
 public:
  struct Connection {
    // Valid from admit() until the connection's thread returns; only that thread does I/O on it.
    const uintptr_t socket;
    // A request on it passed the Host and token checks: it is the page's, and never evicted.
    std::atomic<bool> trusted{false};
    // Shut down to make room for another: its thread should end (its I/O fails from now on).
    std::atomic<bool> evicted{false};

    explicit Connection(uintptr_t s) : socket(s) {}

   private:
    friend class ConnectionTable;
    bool ending = false;                // its thread is half-closing or has closed the socket (under the lock)
    std::atomic<bool> finished{false};  // its thread has returned; it may be joined
    std::thread thread;
  };

  // live: at most this many connections served at once. Evicted and ending ones keep a thread
  // for a moment; they count against twice that, so that a flood cannot pile up threads either.
  ConnectionTable(SocketLayer layer, size_t live);
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;
  // Joins every thread (close_all()).
  ~ConnectionTable();

  // Takes a newly accepted socket: serves it on a thread of its own, evicting the oldest
  // connection that is not trusted when every place is taken; when there is no room or no
  // thread, closes it unserved. serve must return soon once `evicted` is set or its I/O fails;
  // when it returns, the connection ends (half-closed unless evicted, then closed).
  // `graceful_end` runs on the connection's thread between the half-close and the close (the
  // server reads what the peer still sends); it must not close the socket.
  Admission admit(uintptr_t socket, std::function<void(Connection&)> serve,
                  std::function<void(Connection&)> graceful_end = {});
  // Joins the threads of connections that have ended.
  void reap();
  // Joins every thread; callers make serve return first (the server's stop flag).
  void close_all();

 private:
  // Under lock_.
  bool make_room();
  void end(Connection& c, const std::function<void(Connection&)>& graceful_end);

  SocketLayer layer_;
  const size_t live_;
  std::mutex lock_;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace qor
