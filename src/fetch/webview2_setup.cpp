#include "fetch/webview2_setup.h"

#include <windows.h>

#include <variant>

#include "common/file.h"
#include "common/log.h"
#include "common/product_config.h"
#include "fetch/fetch_url.h"
#include "system/windows/known_folder.h"
#include "uninstall/remove_files.h"

namespace qor {
namespace {

// Downloads, checks and runs the bootstrapper in folder: its exit code, or the user's message.
std::variant<int32_t, std::string> download_and_run(const std::filesystem::path& folder, bool silent,
                                                    const BootstrapperSource& source) {
  if (Status made = create_folders(folder); !made) return "не создалась папка для WebView2: " + made.error().text;
  const std::filesystem::path path = folder / kBootstrapperName;
  {
    Result<File> file = File::create_unshared(path);
    if (!file) return "не создался файл для WebView2: " + file.error().text;
    Status got = source.fetcher(source.url, file_sink(*file));
    if (got) got = file->flush();
    if (!got) return "не скачался установщик WebView2: " + got.error().text;
  }
  // Held open until the run has ended: only reading is shared, so the file that runs is the
  // file whose signature was checked.
  Result<File> held = File::open_read_locked(path);
  if (!held) return "не открылся установщик WebView2: " + held.error().text;
  if (std::optional<std::string> reason = bootstrapper_refusal(path, held->native_handle(), source.signer)) {
    write_log("WebView2 bootstrapper refused: " + *reason);
    return std::string("установщик WebView2 не прошёл проверку подписи Microsoft");
  }
  Result<int32_t> code = run_bootstrapper(path, silent);
  if (!code) return "не запустился установщик WebView2: " + code.error().text;
  return *code;
}

}  // namespace

BootstrapperSource microsoft_bootstrapper() {
  return BootstrapperSource{std::string("https://") + config::kWebView2Link, url_fetcher(kBootstrapperTimeoutMs), {}};
}

std::optional<std::string> install_webview2(bool silent) { return install_webview2(silent, microsoft_bootstrapper()); }

std::optional<std::string> install_webview2(bool silent, const BootstrapperSource& source) {
  const std::filesystem::path folder =
      temp_folder().value_or(std::filesystem::path()) / (L"qor-webview2-" + std::to_wstring(GetCurrentProcessId()));
  static_cast<void>(remove_tree_retrying(folder));  // a leftover of an earlier run with this pid
  std::variant<int32_t, std::string> ran = download_and_run(folder, silent, source);
  static_cast<void>(remove_tree_retrying(folder));
  if (std::string* message = std::get_if<std::string>(&ran)) return *message;
  // The runtime's own record decides; the bootstrapper's exit code alone says nothing.
  if (webview2_installed()) return std::nullopt;
  return "WebView2 не установился (код " + std::to_string(std::get<int32_t>(ran)) + ")";
}

}  // namespace qor
