/*
 * Turns the environment variables set by the test runner into paths, addresses, keys and fetchers,
 * and reads back what the setup logged. File lookups go through fixture(), so they depend on one
 * root folder. base_url() and test_fetcher() both ask real_server(), which keeps the addresses a
 * test builds in step with the fetcher that answers them. Helpers that return a value record a
 * test failure and carry on with an empty or default one. LogCapture opens the log in its
 * constructor and closes it in its destructor through calls that carry no handle, so captures
 * should not overlap.
 */
#include "tests/fetch/fetch_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/log.h"

#ifdef _WIN32
#include "fetch/fetch_url.h"
#endif

namespace qor::test {
namespace {

// An unset variable and an empty one look the same to callers, which treat both as absent.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A Linux path as a Windows program under Wine sees it: drive Z: is the root.
std::filesystem::path local_path(std::string text) {
#ifdef _WIN32
  // "/srv/data" becomes "Z:/srv/data"; text that does not start with a slash, such as "C:/data",
  // stays as it is.
  if (!text.empty() && text[0] == '/') text = "Z:" + text;
#endif
  return std::filesystem::path(text);
}

constexpr std::string_view kInProcessBase = "https://in-process.test";

}  // namespace

std::filesystem::path fixture(std::string_view relative) {
  std::string root = env("QOR_FETCH_FIXTURES");
  // ADD_FAILURE marks the test as failed but does not stop it; the path returned is then relative
  // to the current folder.
  if (root.empty()) ADD_FAILURE() << "QOR_FETCH_FIXTURES is not set";
  return local_path(root) / std::filesystem::path(std::string(relative));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that does not open fails the test without ending it, and the caller gets an empty
  // string.
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps Windows from turning each "\n" into "\r\n", which would change sizes and
  // break signatures.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

UpdaterKey fixture_key(std::string_view name) {
  Result<UpdaterKey> key = parse_public_key(read_file(fixture("keys/" + std::string(name) + ".pub")));
  EXPECT_TRUE(key.ok()) << (key.ok() ? "" : key.error().text);
  return key.ok() ? *key : UpdaterKey{};
}

std::string signature_text(std::string_view name) { return read_file(fixture("sigs/" + std::string(name) + ".b64")); }

bool real_server() { return !env("QOR_TEST_HTTPS").empty(); }

std::string base_url() { return real_server() ? env("QOR_TEST_HTTPS") : std::string(kInProcessBase); }

std::string url(std::string_view path) { return base_url() + "/" + std::string(path); }

std::string cut_base_url() { return env("QOR_TEST_HTTPS_CUT"); }

std::string empty_base_url() { return env("QOR_TEST_HTTPS_EMPTY"); }

// "HTTP_PLAIN" reads QOR_TEST_HTTP_PLAIN. The result is empty when the runner did not set that
// variable.
std::string server_base_url(std::string_view name) { return env(("QOR_TEST_" + std::string(name)).c_str()); }

// The returned function keeps the pointer asked, so the list must outlive it. Addresses are
// recorded before the transfer, so failed ones are listed too.
Fetcher test_fetcher(std::vector<std::string>* asked) {
#ifdef _WIN32
  if (real_server()) {
    return [asked](std::string_view url, const Sink& sink) {
      if (asked) asked->emplace_back(url);
      return fetch_url(url, 60000, sink);
    };
  }
#endif
  return [asked](std::string_view url, const Sink& sink) -> Status {
    if (asked) asked->emplace_back(url);
    std::string_view path = url;
    if (!path.starts_with(kInProcessBase)) return Error::own(ErrorKind::Other, "no such host");
    path.remove_prefix(kInProcessBase.size());
    // Drops a query: "/probe.bin?x=1" becomes "/probe.bin". Without a "?" find returns npos and
    // the path stays whole.
    path = path.substr(0, path.find('?'));
    std::filesystem::path file = fixture("www/" + std::string(path.substr(1)));
    if (path.starts_with("/~404/") || !std::filesystem::is_regular_file(file)) {
      return Error::own(ErrorKind::Other, "HTTP 404");
    }
    std::string body = read_file(file);
    for (size_t at = 0; at < body.size(); at += 65536) {
      if (Status s = sink(std::string_view(body).substr(at, 65536)); !s) return s;
    }
    return success();
  };
}

std::filesystem::path scratch(std::string_view name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The folder is named after the suite and the given name, not the single test. A second call
  // with the same name in a suite deletes what the first one left, so files in it must be closed
  // by then.
  std::filesystem::path dir =
      fixture("scratch") / (info ? info->test_suite_name() : "none") / std::filesystem::path(std::string(name));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

LogCapture::LogCapture() {
  // Counts captures across the whole process, so a test that opens one per case gets a separate
  // file each time, such as "Suite.Test-3.log".
  static std::atomic<int> serial{0};
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  file_ = fixture("logs") / (test + "-" + std::to_string(++serial) + ".log");
  std::filesystem::create_directories(file_.parent_path());
  // The count starts again in each process, so an earlier run may have left a file with this name,
  // and its lines must not count here.
  std::filesystem::remove(file_);
  open_log_at(file_);
}

LogCapture::~LogCapture() { close_log(); }

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(file_));
  for (std::string line; std::getline(in, line);) {
    // "{date} {time} MSK [{pid}] {text}"
    size_t at = line.find("] ");
    // Cuts at the first "] ", so brackets later in the message survive. A line without that mark
    // is kept whole.
    out.push_back(at == std::string::npos ? line : line.substr(at + 2));
  }
  return out;
}

bool LogCapture::has(std::string_view line) const {
  for (const std::string& l : lines()) {
    if (l == line) return true;
  }
  return false;
}

bool LogCapture::has_prefix(std::string_view start) const { return count_prefix(start) > 0; }

size_t LogCapture::count_prefix(std::string_view start) const {
  size_t n = 0;
  for (const std::string& l : lines()) n += l.starts_with(start) ? 1 : 0;
  return n;
}

// Unlike lines(), this keeps the time and process id of each line; the tests mostly print it when
// a check fails.
std::string LogCapture::text() const { return read_file(file_); }

}  // namespace qor::test
