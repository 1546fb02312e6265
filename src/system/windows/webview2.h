// The Microsoft WebView2 runtime: whether it is installed, and the checks around running
// Microsoft's bootstrapper that installs it (its Authenticode signer, its run).
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qor {

// The runtime's EdgeUpdate client key below SOFTWARE (HKLM's 32-bit view first, then HKLM, then HKCU).
inline constexpr std::wstring_view kWebView2ClientKey =
    L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::wstring_view kBootstrapperName = L"MicrosoftEdgeWebview2Setup.exe";
inline constexpr uint64_t kBootstrapperLimit = 33554432;  // 32 MiB

// The installed runtime's version ("pv") from the first of the three keys that has one, or none
// when it is missing, was removed ("0.0.0.0") or is older than kMinimumWebView2Version.
std::optional<std::string> webview2_installed();

// The signer that the bootstrapper must carry.
struct RequiredSigner {
  std::wstring subject = L"Microsoft Corporation";  // the leaf's simple display name, exactly
  std::wstring root_prefix = L"Microsoft ";         // the root's simple display name starts so
};

// Checks the Authenticode signature of `path`, read through `file` (held open by the caller so
// that nobody changes the file between the check and the run). None when it passes; otherwise
// the reason for the log: "WinVerifyTrust 0x...", "no signer chain" or
// "signed by {subject} under {root}".
std::optional<std::string> bootstrapper_refusal(const std::filesystem::path& path, HANDLE file,
                                                const RequiredSigner& signer = {});

// Runs the bootstrapper ("/silent /install" or "/install") in its folder and waits for it to
// end, without a time limit. Gives its exit code.
Result<int32_t> run_bootstrapper(const std::filesystem::path& path, bool silent);

}  // namespace qor
