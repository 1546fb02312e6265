/*
 * Records the install folder, the uninstall entry and the autostart switch in the registry, and
 * reads or removes them again. Small helpers open keys as scoped handles and turn registry return
 * codes into errors; the writing and deleting functions chain them and stop at the first error
 * they report. No state is kept between calls: keys are opened anew, so a read sees what the
 * registry holds at that moment. Deletion takes missing keys and values as success, so a removal
 * that failed halfway can be run again.
 */
#include "system/windows/registry_entries.h"

#include <algorithm>
#include <vector>

#include "common/handle.h"
#include "common/product.h"
#include "common/text.h"
#include "system/windows/installed_product.h"

namespace qor {
namespace {

// Deleting a value needs KEY_SET_VALUE, which KEY_WRITE includes, so this also serves
// delete_product_value.
constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;  // 0x2001F

// Registry functions return their error code instead of leaving it for GetLastError, so the
// returned code is passed on.
Error registry_error(LSTATUS rc) { return Error::os(static_cast<uint32_t>(rc)); }

// Registry paths and names are passed NUL-terminated.
std::wstring z(std::wstring_view s) { return std::wstring(s); }

// Opens the key, or creates it together with missing parents; values already in it stay.
Result<ScopedRegKey> create_key(std::wstring_view path) {
  ScopedRegKey key;
  LSTATUS rc =
      RegCreateKeyExW(HKEY_CURRENT_USER, z(path).c_str(), 0, nullptr, 0, kReadWrite, nullptr, key.receive(), nullptr);
  if (rc != ERROR_SUCCESS) return registry_error(rc);
  return key;
}

// Opens an existing key; the error code is kept so that callers can tell "not found".
Result<ScopedRegKey> open_key(HKEY hive, std::wstring_view path, REGSAM access) {
  ScopedRegKey key;
  LSTATUS rc = RegOpenKeyExW(hive, z(path).c_str(), 0, access, key.receive());
  if (rc != ERROR_SUCCESS) return registry_error(rc);
  return key;
}

// An empty name writes the key's default value, which is how the maker key holds the install
// folder. For the data QOR the size is (3 + 1) * 2 = 8 bytes.
Status set_string(HKEY key, std::wstring_view name, std::wstring_view data) {
  // The view need not end in a NUL; the copy has one for the size below to cover.
  std::wstring text(data);
  // REG_SZ: UTF-16LE with one terminating NUL, counted in bytes.
  DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  LSTATUS rc = RegSetValueExW(key, z(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
  return rc == ERROR_SUCCESS ? success() : Status(registry_error(rc));
}

// REG_DWORD is stored low byte first: 1 becomes 01 00 00 00.
Status set_dword(HKEY key, std::wstring_view name, DWORD value) {
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                         static_cast<BYTE>(value >> 24)};
  LSTATUS rc = RegSetValueExW(key, z(name).c_str(), 0, REG_DWORD, bytes, sizeof bytes);
  return rc == ERROR_SUCCESS ? success() : Status(registry_error(rc));
}

// RegDeleteTreeW with a subkey removes that key too; a missing key is success.
Status delete_tree(std::wstring_view path) {
  LSTATUS rc = RegDeleteTreeW(HKEY_CURRENT_USER, z(path).c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? success() : Status(registry_error(rc));
}

std::wstring text_of(const std::filesystem::path& p) { return to_wide(path_text(p)); }
// The quotes keep a path with spaces in one piece when the value is run as a command line.
std::wstring quoted(const std::filesystem::path& p) { return L"\"" + text_of(p) + L"\""; }

// The UTF-16 units with Unicode's White_Space property, so a no-break space (0xA0) counts too.
bool is_white_space(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Returns a view into s, so the text behind it must outlive the result.
std::u16string_view trim_white(std::u16string_view s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

// Whether a value of this name can be queried at all, of any type.
bool value_exists(HKEY hive, std::wstring_view key, std::wstring_view name) {
  // A key that cannot be opened, for whatever reason, counts as holding no value.
  Result<ScopedRegKey> k = open_key(hive, key, KEY_READ);
  return k.ok() && RegQueryValueExW(k->get(), z(name).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

}  // namespace

std::wstring previous_maker_parent_key() { return L"Software\\" + to_wide(previous_maker()); }
std::wstring previous_maker_key() { return previous_maker_parent_key() + L"\\QOR"; }

// The new maker key is written before the previous one is deleted, so a failure in between does
// not leave the install folder unrecorded. An error returns at once and undoes nothing.
Status write_uninstall_entry(const std::filesystem::path& folder, std::string_view version, uint64_t size_kib) {
  const std::wstring location = text_of(folder);
  {
    Result<ScopedRegKey> maker = create_key(kMakerKey);
    if (!maker) return std::move(maker).error();
    if (Status s = set_string(maker->get(), L"", location); !s) return s;
  }
  if (Status s = delete_tree(previous_maker_key()); !s) return s;
  // The child key had to go first, or the parent could not be empty. The parent stays if it holds
  // anything else.
  if (Status s = remove_key_if_empty(previous_maker_parent_key()); !s) return s;

  Result<ScopedRegKey> entry = create_key(kUninstallKey);
  if (!entry) return std::move(entry).error();
  const HKEY k = entry->get();
  const std::wstring uninstaller = quoted(folder / kUninstallerExe);
  // The value has 32 bits: a larger size is held at 4294967295, where a plain cast would turn
  // 4294967296 into 0.
  const DWORD size = static_cast<DWORD>(std::min<uint64_t>(size_kib, 0xFFFFFFFFu));
  // In this order; the first failure ends the writes and leaves the earlier values in place.
  Status s = set_string(k, L"DisplayName", L"QOR");
  if (s) s = set_string(k, L"DisplayIcon", quoted(product_exe(folder)));
  if (s) s = set_string(k, L"DisplayVersion", to_wide(version));
  if (s) s = set_string(k, L"Publisher", L"Verrin");
  if (s) s = set_string(k, L"InstallLocation", location);
  if (s) s = set_string(k, L"UninstallString", uninstaller);
  // The closing quote comes before /S, so the switch stays a separate argument.
  if (s) s = set_string(k, L"QuietUninstallString", uninstaller + L" /S");
  if (s) s = set_dword(k, L"NoModify", 1);
  if (s) s = set_dword(k, L"NoRepair", 1);
  if (s) s = set_dword(k, L"EstimatedSize", size);
  return s;
}

// Asks for type and size first, then for the data. Trailing NULs are dropped, then blanks, quotes
// and the blanks inside the quotes: " C:\QOR " with its quotes becomes C:\QOR.
std::optional<std::string> read_string_value(HKEY hive, std::wstring_view key, std::wstring_view name) {
  Result<ScopedRegKey> k = open_key(hive, key, KEY_READ);
  if (!k) return std::nullopt;
  const std::wstring value_name(name);
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(k->get(), value_name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  std::vector<BYTE> data(bytes);
  // Goes in as the buffer size and comes back as the length read. A value that grew since the
  // first call no longer fits and reads as none; the type is checked again because the value may
  // have been replaced.
  DWORD got = bytes;
  if (RegQueryValueExW(k->get(), value_name.c_str(), nullptr, &type, data.data(), &got) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  if (got % 2 != 0) return std::nullopt;  // half a UTF-16 unit is not UTF-16
  // The terminating NUL is not guaranteed in stored data: QOR may arrive as 6 or 8 bytes. Zeros at
  // the end are therefore dropped below rather than assumed.
  std::u16string text(got / 2, u'\0');
  std::copy_n(data.data(), got, reinterpret_cast<BYTE*>(text.data()));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  std::u16string_view v = trim_white(text);
  while (!v.empty() && v.front() == u'"') v.remove_prefix(1);
  while (!v.empty() && v.back() == u'"') v.remove_suffix(1);
  v = trim_white(v);
  // Blank text counts as missing, which lets read_installed go on to its next source.
  if (v.empty()) return std::nullopt;
  return utf16_to_utf8_strict(v);
}

// The first source with usable text wins; whether the folder exists is not checked. The version
// comes from the uninstall entry whichever source gave the folder, and a missing version does not
// make the copy missing.
std::optional<InstalledCopy> read_installed() {
  std::optional<std::string> location = read_string_value(HKEY_CURRENT_USER, kMakerKey, L"");
  if (!location) location = read_string_value(HKEY_CURRENT_USER, previous_maker_key(), L"");
  if (!location) location = read_string_value(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation");
  if (!location) return std::nullopt;
  return InstalledCopy{path_from_text(*location),
                       read_string_value(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion")};
}

Status set_autostart(const std::filesystem::path& exe, bool on) {
  if (!on) return delete_product_value(kRunKey);
  {
    Result<ScopedRegKey> run = create_key(kRunKey);
    if (!run) return std::move(run).error();
    if (Status s = set_string(run->get(), kProductValue, quoted(exe)); !s) return s;
  }
  // Windows' list of startup apps keeps its switch here; the key exists only once Windows
  // made it, and a missing one means "enabled" already.
  Result<ScopedRegKey> approved = open_key(HKEY_CURRENT_USER, kStartupApprovedKey, kReadWrite);
  // Any failure to open ends in success, not just a missing key: the Run value is already written.
  if (!approved) return success();
  // The first byte is 2 and the other eleven are zero. startup_not_disabled looks at the last
  // eight, so it reads this record as enabled.
  static const BYTE kEnabled[12] = {0x02};
  LSTATUS rc = RegSetValueExW(approved->get(), z(kProductValue).c_str(), 0, REG_BINARY, kEnabled, sizeof kEnabled);
  return rc == ERROR_SUCCESS ? success() : Status(registry_error(rc));
}

// A missing, unreadable or short record counts as enabled; only a nonzero byte among the last
// eight means disabled. In a 12-byte record those are bytes 4 to 11.
bool startup_not_disabled(HKEY hive) {
  Result<ScopedRegKey> k = open_key(hive, kStartupApprovedKey, KEY_READ);
  if (!k) return true;
  const std::wstring name(kProductValue);
  DWORD bytes = 0;
  if (RegQueryValueExW(k->get(), name.c_str(), nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return true;
  if (bytes < 8) return true;
  std::vector<BYTE> data(bytes);
  DWORD got = bytes;
  // The record may have changed between the two calls, and the offsets below count back from got,
  // so it must again be at least 8.
  if (RegQueryValueExW(k->get(), name.c_str(), nullptr, nullptr, data.data(), &got) != ERROR_SUCCESS || got < 8) {
    return true;
  }
  // Windows stamps the time at which the user switched the app off; zero means never.
  return std::all_of(data.begin() + (got - 8), data.begin() + got, [](BYTE b) { return b == 0; });
}

// A Run value in one hive is enough to be present, but a disabled record in either hive makes the
// result false, even in the hive without the Run value.
bool autostart_state() {
  const bool present = value_exists(HKEY_CURRENT_USER, kRunKey, kProductValue) ||
                       value_exists(HKEY_LOCAL_MACHINE, kRunKey, kProductValue);
  if (!present) return false;
  const bool user = startup_not_disabled(HKEY_CURRENT_USER);
  const bool machine = startup_not_disabled(HKEY_LOCAL_MACHINE);
  return user && machine;
}

// Product keys go before their parents, because remove_key_if_empty keeps a parent that still has
// a child. The Run and StartupApproved keys are shared with other programs, so they lose just the
// product's value.
Status remove_registry_entries() {
  if (Status s = delete_tree(kUninstallKey); !s) return s;
  if (Status s = delete_tree(kMakerKey); !s) return s;
  if (Status s = delete_tree(previous_maker_key()); !s) return s;
  if (Status s = remove_key_if_empty(previous_maker_parent_key()); !s) return s;
  if (Status s = remove_key_if_empty(kMakerParentKey); !s) return s;
  if (Status s = delete_product_value(kRunKey); !s) return s;
  return delete_product_value(kStartupApprovedKey);
}

Status delete_product_value(std::wstring_view key) {
  Result<ScopedRegKey> k = open_key(HKEY_CURRENT_USER, key, kReadWrite);
  // Only "not found" is success here: a key that exists but cannot be opened for writing may still
  // hold the value.
  if (!k) return k.error().os_code == ERROR_FILE_NOT_FOUND ? success() : Status(std::move(k).error());
  LSTATUS rc = RegDeleteValueW(k->get(), z(kProductValue).c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? success() : Status(registry_error(rc));
}

// delete_tree would take subkeys along, so the key must be shown to be empty first. Doubt keeps
// the key and still returns success; only a failed deletion is an error.
Status remove_key_if_empty(std::wstring_view key) {
  {
    Result<ScopedRegKey> k = open_key(HKEY_CURRENT_USER, key, KEY_READ);
    if (!k) return success();
    DWORD subkeys = 0;
    DWORD values = 0;
    if (RegQueryInfoKeyW(k->get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
      return success();
    }
    // A query that fails for any reason but "no more items" leaves the key in place.
    wchar_t name[256];
    // Counted in characters, including the NUL. The call overwrites it with the length found, so
    // it is set again before the next one.
    DWORD length = 256;
    LSTATUS sub = RegEnumKeyExW(k->get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    length = 256;
    LSTATUS val = RegEnumValueW(k->get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    // The counts and the two probes for a first entry must all say empty. A name too long for the
    // buffer gives ERROR_MORE_DATA and so keeps the key.
    if (subkeys != 0 || values != 0 || sub != ERROR_NO_MORE_ITEMS || val != ERROR_NO_MORE_ITEMS) return success();
  }
  // The block above has closed its handle by now, so the setup does not hold the key open while
  // deleting it.
  return delete_tree(key);
}

}  // namespace qor
