// What the download tests share: the fixtures made by fixtures.py, a fetcher (the local HTTPS
// server when the runner started one, else an in-process one over the same files) and a
// capture of the setup log.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/minisign.h"
#include "fetch/transfer.h"

namespace qor::test {

// A path under the fixture folder (QOR_FETCH_FIXTURES).
std::filesystem::path fixture(std::string_view relative);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view data);
// keys/{name}.pub, parsed.
UpdaterKey fixture_key(std::string_view name);
// sigs/{name}.b64: the base64 signature text of a fixture.
std::string signature_text(std::string_view name);

// True when the runner started the local HTTPS server (QOR_TEST_HTTPS).
bool real_server();
// The address of www/ (the server's, or a name the in-process fetcher answers).
std::string base_url();
// The address of path under www/.
std::string url(std::string_view path);
// The address of www-cut/, whose probe is one byte short (the server's only).
std::string cut_base_url();
// The address of www-empty/, which has no probe (the server's only).
std::string empty_base_url();
// Another server of www/ that the runner started: "HTTP_PLAIN" (plain HTTP), or
// "HTTPS_UNTRUSTED", "HTTPS_EXPIRED", "HTTPS_WRONGHOST" (certificates WinINet must refuse).
std::string server_base_url(std::string_view name);

// Fetches through the real server, or serves www/ in blocks of 64 KiB in process; a path
// under "/~404/" or a missing file fails with "HTTP 404". Every URL asked for is appended to
// *asked when given.
Fetcher test_fetcher(std::vector<std::string>* asked = nullptr);

// A fresh, empty folder for one test.
std::filesystem::path scratch(std::string_view name);

// The setup log, written to a file of its own for as long as the capture lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // The lines written so far, without time and process id.
  std::vector<std::string> lines() const;
  bool has(std::string_view line) const;
  bool has_prefix(std::string_view start) const;
  size_t count_prefix(std::string_view start) const;
  std::string text() const;

 private:
  std::filesystem::path file_;
};

}  // namespace qor::test
