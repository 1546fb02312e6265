// What the setup fixes about the installed product (qor.exe) and relies on it for.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace qor {

// The product's only process image, directly in the install folder; copies are found by
// this full path.
inline constexpr std::wstring_view kProductExe = L"qor.exe";
// A file of this name marks a folder as the product's development build, which the install
// refuses.
inline constexpr std::wstring_view kDevBuildMarker = L"qor-dev.exe";
inline constexpr std::string_view kDevBuildName = "QOR Dev";
inline constexpr std::wstring_view kUninstallerExe = L"uninstall.exe";
// The product's settings file, under {RoamingAppData}\{product identifier}.
inline constexpr std::wstring_view kSettingsFile = L"settings.json";

// A copy that gets WM_CLOSE is expected to end within this time; one that does not is
// terminated with kTerminateExitCode.
inline constexpr std::chrono::milliseconds kCloseTimeout{40000};
inline constexpr unsigned kTerminateExitCode = 1;

inline std::filesystem::path product_exe(const std::filesystem::path& folder) { return folder / kProductExe; }

}  // namespace qor
