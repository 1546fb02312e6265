// Installing the WebView2 runtime with Microsoft's bootstrapper: downloaded into a folder of
// its own, its Authenticode signer checked through a handle held open, run, and checked after.
#pragma once

#ifdef _WIN32

#include <filesystem>
#include <optional>
#include <string>

#include "fetch/transfer.h"
#include "system/windows/webview2.h"

namespace qor {

inline constexpr uint32_t kBootstrapperTimeoutMs = 60000;

// Where the bootstrapper comes from and whom it must be signed by; tests point both elsewhere.
struct BootstrapperSource {
  std::string url;        // Microsoft's link for the bootstrapper
  Fetcher fetcher;        // fetch_url with 60000 ms
  RequiredSigner signer;  // "Microsoft Corporation" under a "Microsoft " root
};
BootstrapperSource microsoft_bootstrapper();

// None when the runtime is installed afterwards; otherwise the user's message.
std::optional<std::string> install_webview2(bool silent);
std::optional<std::string> install_webview2(bool silent, const BootstrapperSource& source);

}  // namespace qor

#endif
