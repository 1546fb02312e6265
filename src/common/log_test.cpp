/*
 * Checks the exact text of log lines, then drives the real log through a temporary folder: open,
 * write, close, and read the bytes back. The log's slot is shared by the whole process, so the
 * fixture closes it after each test.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/text.h"

namespace qor {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LogFormat, MoscowClock) {
  // 21:05:09 UTC on 1 March 2025 is already 2 March in Moscow.
  EXPECT_EQ(format_log_line(1740863109, 4212, "WebView2 missing, installing it"),
            "2025-03-02 00:05:09 MSK [4212] WebView2 missing, installing it\n");
  EXPECT_EQ(format_log_time(0), "1970-01-01 03:00:00 MSK");
  EXPECT_EQ(format_log_time(-5), "1970-01-01 03:00:00 MSK");
  EXPECT_EQ(format_log_time(951780600), "2000-02-29 02:30:00 MSK");  // leap day, 23:30 UTC the day before
  // The year's width of four is a minimum: one second before the year 10000 in UTC is already five
  // digits in Moscow.
  EXPECT_EQ(format_log_time(253402300799), "10000-01-01 02:59:59 MSK");
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an aborted run may have left. The logs folder is not made here, so open_log_at
    // has to create it.
    dir_ = std::filesystem::temp_directory_path() / path_from_text("qor-log-test");
    std::filesystem::remove_all(dir_);
    file_ = dir_ / "logs" / "setup.log";
  }
  void TearDown() override {
    // Comes before the removal, and also covers a test that stopped at a failed ASSERT with the
    // log still open.
    close_log();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_, file_;
};

TEST_F(LogFile, DropsLinesWhileClosedAndWritesWholeLines) {
  write_log("before open");
  open_log_at(file_);
  ASSERT_TRUE(log_path().has_value());
  EXPECT_EQ(*log_path(), file_);
  write_log("two\nlines");
  close_log();
  write_log("after close");
  EXPECT_FALSE(log_path().has_value());
  std::string text = read_all(file_);
  EXPECT_EQ(text.find("before open"), std::string::npos);
  EXPECT_EQ(text.find("after close"), std::string::npos);
  // The text follows the process id directly, and its inner line break is kept as written.
  EXPECT_NE(text.find("] two\nlines\n"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Closed means released: the file can go.
  EXPECT_TRUE(std::filesystem::remove(file_));
}

TEST_F(LogFile, SizeRuleAtTheBoundary) {
  // 524288 bytes are kept, 524289 are deleted.
  for (uint64_t size : {kLogResetSize - 1, kLogResetSize}) {
    std::filesystem::create_directories(file_.parent_path());
    { std::ofstream(file_, std::ios::binary) << std::string(size, 'x'); }
    open_log_at(file_);
    write_log("next run");
    close_log();
    std::string text = read_all(file_);
    if (size < kLogResetSize) {
      EXPECT_EQ(text.substr(0, size), std::string(size, 'x'));  // kept and appended to
    } else {
      // Looks for two x in a row, since "next run" itself contains one.
      EXPECT_EQ(text.find("xx"), std::string::npos);  // started afresh
    }
    EXPECT_NE(text.find("next run\n"), std::string::npos);
    std::filesystem::remove(file_);
  }
}

TEST_F(LogFile, ThreadsNeverInterleave) {
  open_log_at(file_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Each thread repeats its own letter, so a mixed line would show a wrong length or a second
      // letter.
      for (int i = 0; i < 200; ++i) write_log(std::string(100, static_cast<char>('a' + t)));
    });
  }
  for (auto& th : threads) th.join();
  close_log();
  std::istringstream lines(read_all(file_));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    std::string body = line.substr(line.find("] ") + 2);
    ASSERT_EQ(body.size(), 100u);
    EXPECT_EQ(body, std::string(100, body[0]));
    ++count;
  }
  // 4 threads of 200 lines each: none is lost.
  EXPECT_EQ(count, 800);
}

TEST_F(LogFile, UnwritableFolderMeansNoLog) {
  std::filesystem::create_directories(dir_);
  { std::ofstream(dir_ / "logs") << "a file where the folder should be"; }
  // A plain file holds the name "logs", so the folder cannot be created and the slot stays empty.
  open_log_at(file_);
  EXPECT_FALSE(log_path().has_value());
  write_log("dropped");
}

}  // namespace
}  // namespace qor
