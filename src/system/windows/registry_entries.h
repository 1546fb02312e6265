// The registry entries of an installed copy, all under HKEY_CURRENT_USER: the maker key, the
// uninstall entry and the autostart values. HKEY_LOCAL_MACHINE is only read.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qor {

inline constexpr std::wstring_view kMakerKey = L"Software\\verrin\\QOR";
inline constexpr std::wstring_view kMakerParentKey = L"Software\\verrin";
inline constexpr std::wstring_view kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QOR";
inline constexpr std::wstring_view kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::wstring_view kStartupApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::wstring_view kProductValue = L"QOR";

// Software\{P} and Software\{P}\QOR: the former maker key, only read and deleted.
std::wstring previous_maker_parent_key();
std::wstring previous_maker_key();

struct InstalledCopy {
  std::filesystem::path location;
  std::optional<std::string> version;
};

// Writes the maker key, removes the previous maker key, then writes the uninstall entry.
Status write_uninstall_entry(const std::filesystem::path& folder, std::string_view version, uint64_t size_kib);
// The recorded install folder: the maker key, the previous maker key, then InstallLocation.
std::optional<InstalledCopy> read_installed();
// A REG_SZ or REG_EXPAND_SZ value (unexpanded), trimmed of blanks and surrounding quotes;
// anything unreadable or empty is none.
std::optional<std::string> read_string_value(HKEY hive, std::wstring_view key, std::wstring_view name);
// On: the Run value and, when the StartupApproved key exists, its "enabled" record.
// Off: the Run value is deleted; StartupApproved is left as it is.
Status set_autostart(const std::filesystem::path& exe, bool on);
// A Run value in HKCU or HKLM that the user has not switched off in either hive.
bool autostart_state();
bool startup_not_disabled(HKEY hive);
// Removes every entry of the product; the first error ends it.
Status remove_registry_entries();
// Deletes the value QOR of HKCU\key; a missing key or value is success.
Status delete_product_value(std::wstring_view key);
// Deletes HKCU\key when it holds no subkey and no value; otherwise leaves it.
Status remove_key_if_empty(std::wstring_view key);

}  // namespace qor
