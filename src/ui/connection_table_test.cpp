#include "ui/connection_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qor {
namespace {

// A socket layer that hands out the lowest free number, as Winsock and Wine's handle table do,
// so that a call on a closed socket would land on the next connection's. Each socket that was
// ever opened is one record; every call checks that it reaches the socket its caller means.
class FakeSockets {
 public:
  struct Socket {
    uintptr_t number;
    size_t id;
  };

  Socket open() {
    std::lock_guard<std::mutex> hold(lock_);
    uintptr_t number = 1;
    while (open_.count(number) != 0) ++number;
    const size_t id = records_.size();
    records_.push_back(Record{number, 0, 0, {}});
    open_[number] = id;
    return Socket{number, id};
  }

  SocketLayer layer() {
    return SocketLayer{[this](uintptr_t n, ShutdownHow how) { shut_down(n, how); }, [this](uintptr_t n) { close(n); }};
  }

  // The connection's own I/O: the socket must still be the one it was given.
  void use(Socket s) {
    std::this_thread::yield();
    std::lock_guard<std::mutex> hold(lock_);
    auto it = open_.find(s.number);
    if (it == open_.end() || it->second != s.id)
      faults_.push_back("socket " + std::to_string(s.id) + " used after its close");
  }

  // A shut-down socket's reads fail at once.
  bool shut(Socket s) {
    std::lock_guard<std::mutex> hold(lock_);
    return records_[s.id].shutdowns > 0;
  }

  // Every fault seen, and every socket that was not closed exactly once or shut down more than once.
  std::vector<std::string> faults() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> all = faults_;
    for (size_t id = 0; id < records_.size(); ++id) {
      if (records_[id].closes != 1)
        all.push_back("socket " + std::to_string(id) + " closed " + std::to_string(records_[id].closes) + " times");
      if (records_[id].shutdowns > 1)
        all.push_back("socket " + std::to_string(id) + " shut down " + std::to_string(records_[id].shutdowns) +
                      " times");
    }
    return all;
  }

  size_t opened() {
    std::lock_guard<std::mutex> hold(lock_);
    return records_.size();
  }

  std::vector<ShutdownHow> shutdowns_of(size_t id) {
    std::lock_guard<std::mutex> hold(lock_);
    return records_[id].hows;
  }

 private:
  struct Record {
    uintptr_t number;
    int closes = 0;
    int shutdowns = 0;
    std::vector<ShutdownHow> hows;
  };

  void shut_down(uintptr_t n, ShutdownHow how) {
    std::this_thread::yield();
    std::lock_guard<std::mutex> hold(lock_);
    auto it = open_.find(n);
    if (it == open_.end()) {
      faults_.push_back("shutdown of closed socket number " + std::to_string(n));
      return;
    }
    ++records_[it->second].shutdowns;
    records_[it->second].hows.push_back(how);
  }

  void close(uintptr_t n) {
    std::this_thread::yield();
    std::lock_guard<std::mutex> hold(lock_);
    auto it = open_.find(n);
    if (it == open_.end()) {
      faults_.push_back("close of closed socket number " + std::to_string(n));
      return;
    }
    ++records_[it->second].closes;
    open_.erase(it);
  }

  std::mutex lock_;
  std::vector<Record> records_;
  std::map<uintptr_t, size_t> open_;  // number -> record
  std::vector<std::string> faults_;
};

// Waits for a state a thread brings about, with a generous bound (a loaded machine).
template <class Ready>
bool eventually(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the server's serve() does with a socket, as far as its life goes: uses it until it is
// evicted (its reads fail) or the test lets it go.
void serve_until(FakeSockets& sockets, FakeSockets::Socket s, ConnectionTable::Connection& c,
                 const std::atomic<bool>& let_go) {
  while (!c.evicted && !let_go && !sockets.shut(s)) sockets.use(s);
}

TEST(ConnectionTable, EvictsTheOldestUntrustedAndRefusesWhenEveryPlaceIsThePages) {
  FakeSockets sockets;
  std::atomic<bool> let_go{false};
  std::atomic<bool> first_trusted{false}, third_trusted{false};
  std::atomic<int> graceful{0};
  {
    ConnectionTable table(sockets.layer(), 2);
    std::vector<FakeSockets::Socket> s;
    for (int i = 0; i < 2; ++i) {
      s.push_back(sockets.open());
      ASSERT_EQ(table.admit(
                    s[i].number,
                    [&, i, sock = s[i]](ConnectionTable::Connection& c) {
                      if (i == 0) {  // the first shows the token
                        c.trusted = true;
                        first_trusted = true;
                      }
                      serve_until(sockets, sock, c, let_go);
                    },
                    [&, sock = s[i]](ConnectionTable::Connection&) {
                      sockets.use(sock);
                      ++graceful;
                    }),
                Admission::Served);
    }
    // The newcomer takes the place of the second, the oldest one without the token.
    ASSERT_TRUE(eventually([&] { return first_trusted.load(); }));
    s.push_back(sockets.open());
    ASSERT_EQ(table.admit(s[2].number,
                          [&, sock = s[2]](ConnectionTable::Connection& c) {
                            c.trusted = true;
                            third_trusted = true;
                            serve_until(sockets, sock, c, let_go);
                          }),
              Admission::Served);
    EXPECT_EQ(sockets.shutdowns_of(s[1].id), std::vector<ShutdownHow>{ShutdownHow::Both});
    EXPECT_TRUE(sockets.shutdowns_of(s[0].id).empty());
    // Once both places are the page's, a newcomer is closed unserved.
    ASSERT_TRUE(eventually([&] { return third_trusted.load(); }));
    s.push_back(sockets.open());
    EXPECT_EQ(table.admit(s[3].number, [](ConnectionTable::Connection&) { ADD_FAILURE() << "served without room"; }),
              Admission::NoRoom);
    EXPECT_TRUE(sockets.shutdowns_of(s[0].id).empty());
    let_go = true;
    table.close_all();
    // Ended by themselves: half-closed once, drained, closed. The evicted one: no second
    // shutdown and no drain.
    EXPECT_EQ(sockets.shutdowns_of(s[0].id), std::vector<ShutdownHow>{ShutdownHow::Send});
    EXPECT_EQ(sockets.shutdowns_of(s[2].id), std::vector<ShutdownHow>{ShutdownHow::Send});
    EXPECT_EQ(sockets.shutdowns_of(s[1].id), std::vector<ShutdownHow>{ShutdownHow::Both});
    EXPECT_TRUE(sockets.shutdowns_of(s[3].id).empty());
    EXPECT_EQ(graceful, 1);  // only s[0] had a drain step
  }
  EXPECT_EQ(sockets.faults(), std::vector<std::string>{});
}

// Many connections that come and go while eviction runs: whatever the interleaving, every
// socket is closed exactly once, shut down at most once, and never used after its close, even
// though numbers are given out again at once.
TEST(ConnectionTable, EvictionRacingConnectionsThatEndKeepsEverySocketsLifeWhole) {
  FakeSockets sockets;
  std::atomic<bool> stop{false};
  std::atomic<size_t> served{0};
  std::atomic<size_t> evicted{0};
  {
    ConnectionTable table(sockets.layer(), 4);
    std::mt19937 random(33);
    for (int i = 0; i < 4000; ++i) {
      FakeSockets::Socket s = sockets.open();
      // Some end at once (as a peer that hung up), some after a while, some show the token.
      const int lifetime = static_cast<int>(random() % 64);
      const bool page = random() % 8 == 0;
      const Admission admitted = table.admit(
          s.number,
          [&, s, lifetime, page](ConnectionTable::Connection& c) {
            ++served;
            if (page) c.trusted = true;
            for (int step = 0; step < lifetime && !stop; ++step) {
              if (c.evicted || sockets.shut(s)) {
                ++evicted;
                return;
              }
              sockets.use(s);
            }
          },
          [&, s](ConnectionTable::Connection&) { sockets.use(s); });
      EXPECT_NE(admitted, Admission::NoThread);
    }
    stop = true;
    table.close_all();
  }
  EXPECT_EQ(sockets.faults(), std::vector<std::string>{});
  EXPECT_EQ(sockets.opened(), 4000u);
  // The race happened: connections were evicted while others ended by themselves.
  EXPECT_GT(evicted.load(), 0u);
  EXPECT_GT(served.load(), evicted.load());
}

}  // namespace
}  // namespace qor
