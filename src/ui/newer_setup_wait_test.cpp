#include "ui/newer_setup_wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "common/log.h"

namespace qor {
namespace {

using std::chrono::milliseconds;

// Holds a check back until the test lets it go, so that a late answer can be shown to be dropped.
struct Gate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  void release() {
    {
      std::lock_guard<std::mutex> hold(lock);
      open = true;
    }
    opened.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(lock);
    opened.wait(hold, [&] { return open; });
  }
};

TEST(AwaitNewerSetup, AnswerOfTheCheck) {
  std::atomic<bool> stop{false};
  std::optional<NewerSetup> found = await_newer_setup(
      [] {
        return std::optional<NewerSetup>(NewerSetup{"x/QOR-Setup.exe", File()});
      },
      std::chrono::minutes(1), stop);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, std::filesystem::path("x/QOR-Setup.exe"));
  EXPECT_FALSE(await_newer_setup([] { return std::optional<NewerSetup>(); }, std::chrono::minutes(1), stop));
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AwaitNewerSetup, TimeOutAndLostAnswerGiveNoneAndSayWhy) {
  const std::filesystem::path log = std::filesystem::temp_directory_path() / "qor-newer-wait-test" / "setup.log";
  std::filesystem::remove_all(log.parent_path());
  open_log_at(log);
  std::atomic<bool> stop{false};
  auto gate = std::make_shared<Gate>();
  EXPECT_FALSE(await_newer_setup(
      [gate] {
        gate->wait();
        return std::optional<NewerSetup>(NewerSetup{"late", File()});
      },
      milliseconds(50), stop));
  gate->release();
  // A check that ends without an answer (it threw): the channel is closed empty. Told here
  // directly, not by a throw on a thread of its own: under Wine on a loaded machine a thread
  // that throws while another one ends was seen to vanish before its handler ran.
  NewerSetupChannel lost;
  lost.close(std::nullopt, false);
  EXPECT_FALSE(await_answer(lost, std::chrono::minutes(1), stop));
  close_log();
  const std::string lines = read_all(log);
  EXPECT_NE(lines.find("] optional installer update skipped: timed out waiting on channel\n"), std::string::npos);
  EXPECT_NE(lines.find("] optional installer update skipped: channel is empty and sending half is closed\n"),
            std::string::npos);
  std::filesystem::remove_all(log.parent_path());
}

TEST(AwaitNewerSetup, StopEndsTheWaitEarly) {
  std::atomic<bool> stop{true};
  auto gate = std::make_shared<Gate>();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(await_newer_setup(
      [gate] {
        gate->wait();
        return std::optional<NewerSetup>();
      },
      std::chrono::minutes(10), stop));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
  gate->release();
}

}  // namespace
}  // namespace qor
