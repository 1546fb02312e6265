/*
 * Checks how the WebView2 runtime is found in the registry, how a bootstrapper's signature is
 * judged, and how install_webview2 joins the two. The download is played by a Fetcher that serves
 * a signed double from disk or an endless body. The double takes its orders from QOR_DOUBLE_PV and
 * QOR_DOUBLE_EXIT, which it inherits from the test's environment, so they are set before each
 * install. The fixture deletes the runtime's real registry keys, and the tests write to
 * HKEY_LOCAL_MACHINE, which needs administrator rights.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/file.h"
#include "common/text.h"
#include "fetch/webview2_setup.h"
#include "system/windows/webview2.h"
#include "tests/windows/test_support.h"

namespace qor {
namespace {

using test::TempFolder;

// Signed copies of the bootstrapper double, made by the codesign fixture.
std::filesystem::path signed_program(const char* name) {
  const char* dir = std::getenv("QOR_CODESIGN_DIR");
  // An empty path stands for a missing variable; the tests assert on it first, so that they fail
  // with a clear message.
  return dir ? path_from_text(dir) / name : std::filesystem::path();
}

// A 64-bit process reaches the registry's 32-bit view through WOW6432Node. The three keys are this
// one and kNative under the machine's hive, and kNative under the user's.
const std::wstring kWow = L"SOFTWARE\\WOW6432Node\\" + std::wstring(kWebView2ClientKey);
const std::wstring kNative = L"SOFTWARE\\" + std::wstring(kWebView2ClientKey);

void set_pv(HKEY hive, const std::wstring& key, const wchar_t* value) {
  HKEY k = nullptr;
  // A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(RegCreateKeyExW(hive, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr), ERROR_SUCCESS);
  // The size is in bytes and includes the closing NUL, as REG_SZ data should.
  RegSetValueExW(k, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                 static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

// Each test starts and ends without any record of the runtime.
class WebView2 : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override {
    clear();
    // A null value removes the variable, so the double of a later test does not inherit it.
    SetEnvironmentVariableW(L"QOR_DOUBLE_PV", nullptr);
    SetEnvironmentVariableW(L"QOR_DOUBLE_EXIT", nullptr);
  }
  static void clear() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kWow.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kNative.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, kNative.c_str());
  }
};

TEST_F(WebView2, InstalledFollowsTheThreeKeys) {
  EXPECT_FALSE(webview2_installed());
  set_pv(HKEY_LOCAL_MACHINE, kWow, L"0.0.0.0");
  set_pv(HKEY_LOCAL_MACHINE, kNative, L"0.0.0.0");
  set_pv(HKEY_CURRENT_USER, kNative, L"0.0.0.0");
  EXPECT_FALSE(webview2_installed()) << "0.0.0.0 means the runtime was removed";
  clear();
  set_pv(HKEY_CURRENT_USER, kNative, L"120.0.2210.91");
  EXPECT_EQ(webview2_installed(), "120.0.2210.91");
  // The machine's 32-bit view comes first.
  set_pv(HKEY_LOCAL_MACHINE, kWow, L"121.0.1.2");
  EXPECT_EQ(webview2_installed(), "121.0.1.2");
  // Older than the loader accepts counts as missing, so that the current runtime is installed.
  set_pv(HKEY_LOCAL_MACHINE, kWow, L"86.0.615.0");
  EXPECT_FALSE(webview2_installed());
  set_pv(HKEY_LOCAL_MACHINE, kWow, L"86.0.616.0");
  EXPECT_EQ(webview2_installed(), "86.0.616.0");
}

std::optional<std::string> refusal_of(const std::filesystem::path& path) {
  Result<File> held = File::open_read_locked(path);
  if (!held) return "unreadable: " + held.error().text;
  // held stays open until the verdict is in, so the path and the handle refer to the same file
  // throughout.
  return bootstrapper_refusal(path, held->native_handle());
}

TEST_F(WebView2, OnlyMicrosoftsSignerPasses) {
  ASSERT_FALSE(signed_program("ms.exe").empty()) << "QOR_CODESIGN_DIR is not set";
  EXPECT_EQ(refusal_of(signed_program("ms.exe")), std::nullopt);
  EXPECT_EQ(refusal_of(signed_program("other.exe")), "signed by Other Corp under Microsoft Test Root Authority");
  // 0x800b0100 is TRUST_E_NOSIGNATURE: the file carries no signature at all.
  EXPECT_EQ(refusal_of(signed_program("unsigned.exe")), "WinVerifyTrust 0x800b0100");
}

// Serves a file from disk, or an endless body, as the bootstrapper's download.
Fetcher serve_file(const std::filesystem::path& file) {
  return [file](std::string_view, const Sink& sink) -> Status { return sink(test::read_file(file)); };
}

Fetcher serve_endless() {
  return [](std::string_view, const Sink& sink) -> Status {
    const std::string block(1 << 20, 'x');
    for (;;) {
      // The loop ends only when the sink refuses a block, so it relies on the receiver to enforce
      // a size limit.
      if (Status s = sink(block); !s) return s;
    }
  };
}

std::optional<std::string> install_from(const Fetcher& fetcher) {
  // Neither fetcher looks at the address, so nothing is contacted there.
  return install_webview2(true, BootstrapperSource{"https://localhost/bootstrapper", fetcher, {}});
}

TEST_F(WebView2, InstallRunsASignedBootstrapperAndChecksTheRuntimeAfter) {
  ASSERT_FALSE(signed_program("ms.exe").empty()) << "QOR_CODESIGN_DIR is not set";
  test::LogCapture log;
  // It records the runtime but exits with an error: the record decides.
  SetEnvironmentVariableW(L"QOR_DOUBLE_PV", L"120.0.2210.91");
  SetEnvironmentVariableW(L"QOR_DOUBLE_EXIT", L"5");
  EXPECT_EQ(install_from(serve_file(signed_program("ms.exe"))), std::nullopt);
  EXPECT_EQ(webview2_installed(), "120.0.2210.91");
  // Removes the record of the first install, which would otherwise make the next one look
  // successful.
  clear();
  // It exits with 0 but records nothing.
  SetEnvironmentVariableW(L"QOR_DOUBLE_PV", nullptr);
  SetEnvironmentVariableW(L"QOR_DOUBLE_EXIT", L"0");
  EXPECT_EQ(install_from(serve_file(signed_program("ms.exe"))), "WebView2 не установился (код 0)");
  // Windows keeps exit codes unsigned, so -3 comes back as 4294967293 and has to be shown as
  // signed again.
  SetEnvironmentVariableW(L"QOR_DOUBLE_EXIT", L"-3");
  EXPECT_EQ(install_from(serve_file(signed_program("ms.exe"))), "WebView2 не установился (код -3)");
  // The working folder goes whatever happened.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / (L"qor-webview2-" + std::to_wstring(GetCurrentProcessId()));
  EXPECT_FALSE(test::exists(folder));
}

TEST_F(WebView2, InstallRefusesAnotherSignerAndAnOversizedDownload) {
  ASSERT_FALSE(signed_program("other.exe").empty()) << "QOR_CODESIGN_DIR is not set";
  test::LogCapture log;
  // If a refused double did run, it would record this version, and the webview2_installed check
  // below would find it.
  SetEnvironmentVariableW(L"QOR_DOUBLE_PV", L"120.0.2210.91");
  EXPECT_EQ(install_from(serve_file(signed_program("other.exe"))),
            "установщик WebView2 не прошёл проверку подписи Microsoft");
  EXPECT_NE(log.text().find("WebView2 bootstrapper refused: signed by Other Corp under Microsoft Test Root Authority"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(install_from(serve_file(signed_program("unsigned.exe"))),
            "установщик WebView2 не прошёл проверку подписи Microsoft");
  EXPECT_NE(log.text().find("WebView2 bootstrapper refused: WinVerifyTrust 0x800b0100"), std::string::npos);
  EXPECT_FALSE(webview2_installed()) << "a refused bootstrapper must not run";
  EXPECT_EQ(install_from(serve_endless()), "не скачался установщик WebView2: слишком большой файл");
}

}  // namespace
}  // namespace qor
