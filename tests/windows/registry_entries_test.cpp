/*
 * Exercises the uninstall entry, the remembered install folder and the autostart values against
 * the live HKCU and HKLM hives rather than a mock. A test plants state with put or make_key, calls
 * a product function, then compares the stored type and bytes through raw or expect_value. The
 * fixture clears the product's keys before and after each test, since the hives are shared state
 * that outlasts the process. Some tests write to HKLM, so the process needs administrator rights.
 * Within a test the order matters, because later steps build on values planted earlier.
 */
#include "system/windows/registry_entries.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/handle.h"
#include "common/text.h"

namespace qor {
namespace {

using Bytes = std::vector<BYTE>;

// The registry is read and written here through the raw API, outside the code under test.
struct Raw {
  DWORD type = 0;
  // The bytes exactly as stored, with any terminating NUL included, so a missing or doubled
  // terminator shows up in a comparison.
  Bytes data;
};

// Gives nullopt for a missing key, a missing value and a failed read alike, so a test that expects
// absence cannot tell these apart. An empty name reads the key's default value. A value of zero
// bytes is present and comes back with empty data.
std::optional<Raw> raw(HKEY hive, std::wstring_view key, std::wstring_view name) {
  ScopedRegKey k;
  if (RegOpenKeyExW(hive, std::wstring(key).c_str(), 0, KEY_READ, k.receive()) != ERROR_SUCCESS) return std::nullopt;
  Raw r;
  DWORD size = 0;
  std::wstring n(name);
  // With a null buffer the call reports only the type and the byte count, which sizes the buffer
  // for the second call.
  if (RegQueryValueExW(k.get(), n.c_str(), nullptr, &r.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  r.data.resize(size);
  if (RegQueryValueExW(k.get(), n.c_str(), nullptr, &r.type, r.data.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The second call writes back the count it really stored, so the vector is cut to that and never
  // ends in padding that would upset the byte comparison.
  r.data.resize(size);
  return r;
}

// True only if the key opens for reading. A key without values or subkeys still counts as
// existing.
bool key_exists(HKEY hive, std::wstring_view key) {
  ScopedRegKey k;
  return RegOpenKeyExW(hive, std::wstring(key).c_str(), 0, KEY_READ, k.receive()) == ERROR_SUCCESS;
}

// Creates the key and its missing parents, then replaces the value whatever its former type. The
// bytes go in unaltered and no terminator is added, which lets tests plant malformed strings. A
// failed ASSERT marks the test as failed but returns from this helper only, so the test body runs
// on.
void put(HKEY hive, std::wstring_view key, std::wstring_view name, DWORD type, const Bytes& data) {
  ScopedRegKey k;
  ASSERT_EQ(
      RegCreateKeyExW(hive, std::wstring(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.receive(), nullptr),
      ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k.get(), std::wstring(name).c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
}

// Makes a key with no values, or opens it if it is already there. Tests use it where the mere
// existence of a key changes what the product does.
void make_key(HKEY hive, std::wstring_view key) {
  ScopedRegKey k;
  ASSERT_EQ(
      RegCreateKeyExW(hive, std::wstring(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.receive(), nullptr),
      ERROR_SUCCESS);
}

// UTF-16LE with one terminating NUL: what a REG_SZ holds.
Bytes sz(std::u16string_view text) {
  // For "QOR" this gives 51 00 4F 00 52 00 00 00, low byte first. Each UTF-16 unit is split on its
  // own, so surrogates need no special care.
  Bytes b;
  for (char16_t c : text) {
    b.push_back(static_cast<BYTE>(c & 0xFF));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

// REG_DWORD data is stored low byte first: 12345 is 0x3039 and becomes 39 30 00 00.
Bytes dword(uint32_t v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
}

void expect_value(HKEY hive, std::wstring_view key, std::wstring_view name, DWORD type, const Bytes& data) {
  std::optional<Raw> r = raw(hive, key, name);
  // Has to be an ASSERT, because the next lines read through the optional.
  ASSERT_TRUE(r.has_value()) << from_wide(key) << " " << from_wide(name);
  EXPECT_EQ(r->type, type) << from_wide(name);
  EXPECT_EQ(r->data, data) << from_wide(name);
}

// Does nothing when the key or the value is missing. Unlike the tree deletion used in clean, it
// leaves the other values in the key alone.
void delete_value(HKEY hive, std::wstring_view key, std::wstring_view name) {
  ScopedRegKey k;
  if (RegOpenKeyExW(hive, std::wstring(key).c_str(), 0, KEY_ALL_ACCESS, k.receive()) == ERROR_SUCCESS) {
    RegDeleteValueW(k.get(), std::wstring(name).c_str());
  }
}

class Registry : public ::testing::Test {
 protected:
  // Cleaning comes first as well, because a run that was killed midway never reached its TearDown.
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  // Results are ignored, since on most runs part of these keys do not exist. Whole trees go for
  // the keys that the tests fill, while the Run keys are shared with other programs and lose only
  // the product's value. AutostartStateMatrix also calls this between its cases, which is why it
  // is static and free of fixture state.
  static void clean() {
    RegDeleteTreeW(HKEY_CURRENT_USER, std::wstring(kUninstallKey).c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\verrin");
    RegDeleteTreeW(HKEY_CURRENT_USER, previous_maker_parent_key().c_str());
    // The key itself has to go, not just its value: set_autostart behaves differently when the key
    // is absent, and AutostartOnAndOff starts from that state.
    RegDeleteTreeW(HKEY_CURRENT_USER, std::wstring(kStartupApprovedKey).c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, std::wstring(kStartupApprovedKey).c_str());
    delete_value(HKEY_CURRENT_USER, kRunKey, kProductValue);
    delete_value(HKEY_LOCAL_MACHINE, kRunKey, kProductValue);
  }
};

TEST_F(Registry, UninstallEntryHoldsExactTypesAndBytes) {
  // Plants the former maker's key, so that the write below also has something to migrate away
  // from.
  put(HKEY_CURRENT_USER, previous_maker_key(), L"", REG_SZ, sz(u"C:\\Old QOR"));
  ASSERT_TRUE(write_uninstall_entry(L"C:\\Games\\My QOR", "1.4.0", 12345).ok());

  // The folder is stored bare, here and in InstallLocation, while the icon and the uninstall
  // commands wrap their paths in quotes. The space in "My QOR" makes that difference visible:
  // unquoted, a command line would break at it.
  expect_value(HKEY_CURRENT_USER, kMakerKey, L"", REG_SZ, sz(u"C:\\Games\\My QOR"));
  const std::wstring_view u = kUninstallKey;
  expect_value(HKEY_CURRENT_USER, u, L"DisplayName", REG_SZ, sz(u"QOR"));
  expect_value(HKEY_CURRENT_USER, u, L"DisplayIcon", REG_SZ, sz(u"\"C:\\Games\\My QOR\\qor.exe\""));
  expect_value(HKEY_CURRENT_USER, u, L"DisplayVersion", REG_SZ, sz(u"1.4.0"));
  expect_value(HKEY_CURRENT_USER, u, L"Publisher", REG_SZ, sz(u"Verrin"));
  expect_value(HKEY_CURRENT_USER, u, L"InstallLocation", REG_SZ, sz(u"C:\\Games\\My QOR"));
  expect_value(HKEY_CURRENT_USER, u, L"UninstallString", REG_SZ, sz(u"\"C:\\Games\\My QOR\\uninstall.exe\""));
  // The /S switch stands outside the quotes, as otherwise it would be part of the program's path.
  expect_value(HKEY_CURRENT_USER, u, L"QuietUninstallString", REG_SZ, sz(u"\"C:\\Games\\My QOR\\uninstall.exe\" /S"));
  expect_value(HKEY_CURRENT_USER, u, L"NoModify", REG_DWORD, dword(1));
  expect_value(HKEY_CURRENT_USER, u, L"NoRepair", REG_DWORD, dword(1));
  expect_value(HKEY_CURRENT_USER, u, L"EstimatedSize", REG_DWORD, dword(12345));
  // REG_SZ byte count: 2 x (characters + 1).
  EXPECT_EQ(raw(HKEY_CURRENT_USER, u, L"DisplayName")->data.size(), 8u);

  // The previous maker key and its now empty parent are gone.
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, previous_maker_key()));
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, previous_maker_parent_key()));
}

TEST_F(Registry, EstimatedSizeIsCappedAndPreviousMakerSiblingsSurvive) {
  // A sibling under the former maker's parent makes that parent non-empty, so the write must leave
  // it. The former maker key itself does not exist here, and the write has to succeed without it.
  make_key(HKEY_CURRENT_USER, previous_maker_parent_key() + L"\\Other");
  const std::pair<uint64_t, uint32_t> cases[] = {
      {0, 0}, {4294967295u, 4294967295u}, {4294967296u, 4294967295u}, {UINT64_MAX, 4294967295u}};
  // The size is 64-bit but the registry value holds 32 bits. 4294967295 still fits and is written
  // as it is; 4294967296 would wrap to 0 if it were merely cut, so the largest 32-bit value is
  // expected instead. Each round overwrites the entry of the one before.
  for (const auto& [kib, written] : cases) {
    ASSERT_TRUE(write_uninstall_entry(L"C:\\QOR", "1", kib).ok());
    expect_value(HKEY_CURRENT_USER, kUninstallKey, L"EstimatedSize", REG_DWORD, dword(written));
  }
  EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, previous_maker_parent_key() + L"\\Other"));
}

// Builds up the sources from the weakest to the strongest. The maker key's default value wins,
// then the former maker key's, then InstallLocation of the uninstall entry. Each planted value
// stays in place, so every later check also proves that the stronger source hides the weaker ones.
TEST_F(Registry, ReadInstalledFallsBackAndTrims) {
  EXPECT_FALSE(read_installed().has_value());

  put(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", REG_DWORD, dword(7));
  EXPECT_FALSE(read_installed().has_value()) << "an InstallLocation of another type is ignored";

  put(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", REG_SZ, sz(u"D:\\From Entry"));
  EXPECT_EQ(read_installed()->location, std::filesystem::path(L"D:\\From Entry"));
  // A missing DisplayVersion leaves only the version empty; the installed copy is still reported.
  EXPECT_FALSE(read_installed()->version.has_value());

  // REG_EXPAND_SZ is accepted as text too, and the former maker key now hides the folder from the
  // uninstall entry.
  put(HKEY_CURRENT_USER, previous_maker_key(), L"", REG_EXPAND_SZ, sz(u"%LOCALAPPDATA%\\Old"));
  EXPECT_EQ(read_installed()->location, std::filesystem::path(L"%LOCALAPPDATA%\\Old")) << "taken unexpanded";

  // Once blanks and quotes are stripped nothing is left, so the search goes on to the former maker
  // key instead of stopping with an empty path.
  put(HKEY_CURRENT_USER, kMakerKey, L"", REG_SZ, sz(u" \"\" \t"));
  EXPECT_EQ(read_installed()->location, std::filesystem::path(L"%LOCALAPPDATA%\\Old"))
      << "quotes and blanks count as absent";

  put(HKEY_CURRENT_USER, kMakerKey, L"", REG_SZ, sz(u"  \"C:\\Games\\QOR\"  "));
  // The version comes from the uninstall entry even though the location now comes from the maker
  // key: the two are looked up separately.
  put(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", REG_SZ, sz(u"2.0.1"));
  std::optional<InstalledCopy> copy = read_installed();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->location, std::filesystem::path(L"C:\\Games\\QOR"));
  EXPECT_EQ(copy->version, "2.0.1");
}

// Pins down how raw bytes become UTF-8 text. REG_SZ data need not be terminated or even well
// formed, so the terminator is optional and surplus NULs are dropped, while half a UTF-16 unit or
// a lone surrogate rejects the whole value. Blanks and quotes are stripped from both ends only:
// "a"b" in quotes keeps its middle one and gives a"b.
TEST_F(Registry, ReadStringValueRefusesWhatIsNotText) {
  const std::wstring key = std::wstring(kMakerKey);
  struct Case {
    const char* what;
    DWORD type;
    Bytes data;
    std::optional<std::string> expected;
  } cases[] = {
      {"trailing NULs", REG_SZ, Bytes{'a', 0, 'b', 0, 0, 0, 0, 0, 0, 0}, "ab"},
      {"no NUL at all", REG_SZ, Bytes{'a', 0, 'b', 0}, "ab"},
      {"odd byte count", REG_SZ, Bytes{'a', 0, 'b'}, std::nullopt},
      {"unpaired surrogate", REG_SZ, Bytes{'a', 0, 0x00, 0xD8, 0, 0}, std::nullopt},
      {"binary", REG_BINARY, sz(u"C:\\QOR"), std::nullopt},
      {"multi string", REG_MULTI_SZ, sz(u"C:\\QOR"), std::nullopt},
      {"empty", REG_SZ, Bytes{}, std::nullopt},
      {"unicode blanks and quotes", REG_SZ, sz(u"\u3000\"\"C:\\Пётр\"\u00A0"), "C:\\Пётр"},
      {"inner quotes stay", REG_SZ, sz(u"\"a\"b\""), "a\"b"},
  };
  for (const Case& c : cases) {
    // The same value name serves all rounds, as writing it replaces both type and data.
    put(HKEY_CURRENT_USER, key, L"v", c.type, c.data);
    EXPECT_EQ(read_string_value(HKEY_CURRENT_USER, key, L"v"), c.expected) << c.what;
  }
  // A missing value and, below, a missing key give the same empty result as unreadable data.
  EXPECT_FALSE(read_string_value(HKEY_CURRENT_USER, key, L"missing").has_value());
  EXPECT_FALSE(read_string_value(HKEY_CURRENT_USER, L"Software\\verrin\\Nowhere", L"").has_value());
}

TEST_F(Registry, AutostartOnAndOff) {
  const std::filesystem::path exe = L"C:\\My Games\\QOR\\qor.exe";
  // No StartupApproved key: only the Run value, and success.
  ASSERT_TRUE(set_autostart(exe, true).ok());
  expect_value(HKEY_CURRENT_USER, kRunKey, L"QOR", REG_SZ, sz(u"\"C:\\My Games\\QOR\\qor.exe\""));
  // Switching on must not create the StartupApproved key, only update it where it exists.
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, kStartupApprovedKey));
  EXPECT_TRUE(autostart_state());

  // A disabled record is overwritten with the 12-byte "enabled" one.
  put(HKEY_CURRENT_USER, kStartupApprovedKey, L"QOR", REG_BINARY, Bytes{3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  // The Run value is still there, so this answer comes from the record alone: its last eight bytes
  // are not all zero.
  EXPECT_FALSE(autostart_state());
  ASSERT_TRUE(set_autostart(exe, true).ok());
  expect_value(HKEY_CURRENT_USER, kStartupApprovedKey, L"QOR", REG_BINARY, Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(autostart_state());

  // Off deletes the Run value only; twice is fine.
  ASSERT_TRUE(set_autostart(exe, false).ok());
  EXPECT_FALSE(raw(HKEY_CURRENT_USER, kRunKey, L"QOR").has_value());
  // The record stays behind. Without a Run value it has no effect, which the last check of this
  // test confirms.
  EXPECT_TRUE(raw(HKEY_CURRENT_USER, kStartupApprovedKey, L"QOR").has_value());
  EXPECT_TRUE(set_autostart(exe, false).ok());
  EXPECT_FALSE(autostart_state());
}

// Autostart counts as on when a Run value exists in either hive and neither hive's StartupApproved
// record switches it off. A record switches it off when its last eight bytes hold anything but
// zero; the leading flag bytes do not matter, and a record too short to have eight last bytes is
// ignored.
TEST_F(Registry, AutostartStateMatrix) {
  const Bytes enabled{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes disabled{3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes short_disabled{3, 0, 0, 0, 1, 2, 3};  // 7 bytes: not switched off
  // The first byte is 3, as in the disabled record, but the last eight bytes are zero, so
  // autostart stays on.
  const Bytes flags_only_zero_stamp{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // In these 13 bytes the last eight are bytes 5 to 12 and include the 9. Reading at the fixed
  // offset 4 would see bytes 4 to 11, all zero, and wrongly report it as on.
  const Bytes long_stamp{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};  // last 8 bytes decide
  struct Case {
    const char* what;
    bool hkcu_run, hklm_run;
    // No value means that the record is not written at all, which differs from a record that is
    // present but short.
    std::optional<Bytes> hkcu_approved, hklm_approved;
    bool expected;
  } cases[] = {
      {"no Run value", false, false, std::nullopt, std::nullopt, false},
      {"no Run value, enabled record", false, false, enabled, enabled, false},
      {"HKCU Run", true, false, std::nullopt, std::nullopt, true},
      {"HKLM Run only", false, true, std::nullopt, std::nullopt, true},
      {"enabled", true, false, enabled, std::nullopt, true},
      {"switched off in HKCU", true, false, disabled, std::nullopt, false},
      {"switched off in HKLM", true, false, enabled, disabled, false},
      {"HKLM Run switched off in HKLM", false, true, std::nullopt, disabled, false},
      {"7 bytes", true, false, short_disabled, short_disabled, true},
      {"flags without a time", true, false, flags_only_zero_stamp, std::nullopt, true},
      {"stamp in the last 8 bytes", true, false, long_stamp, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Without this, values from earlier cases would pile up, and a case with no Run value would
    // find an old one.
    clean();
    if (c.hkcu_run) put(HKEY_CURRENT_USER, kRunKey, L"QOR", REG_SZ, sz(u"\"C:\\QOR\\qor.exe\""));
    if (c.hklm_run) put(HKEY_LOCAL_MACHINE, kRunKey, L"QOR", REG_DWORD, dword(0));  // any type counts
    if (c.hkcu_approved) put(HKEY_CURRENT_USER, kStartupApprovedKey, L"QOR", REG_BINARY, *c.hkcu_approved);
    if (c.hklm_approved) put(HKEY_LOCAL_MACHINE, kStartupApprovedKey, L"QOR", REG_BINARY, *c.hklm_approved);
    EXPECT_EQ(autostart_state(), c.expected) << c.what;
  }
}

TEST_F(Registry, RemoveEntriesKeepsOtherProductsAndTheMachineRunValue) {
  ASSERT_TRUE(write_uninstall_entry(L"C:\\QOR", "1.0.0", 10).ok());
  // With the key in place set_autostart also writes an approval record, which gives the removal
  // below something to delete.
  make_key(HKEY_CURRENT_USER, kStartupApprovedKey);
  ASSERT_TRUE(set_autostart(L"C:\\QOR\\qor.exe", true).ok());
  put(HKEY_CURRENT_USER, previous_maker_key(), L"", REG_SZ, sz(u"C:\\Old"));
  // Another product under the same maker keeps the maker's parent key alive through the first
  // removal.
  put(HKEY_CURRENT_USER, L"Software\\verrin\\Other", L"", REG_SZ, sz(u"another product"));
  put(HKEY_CURRENT_USER, kRunKey, L"Other", REG_SZ, sz(u"other.exe"));
  put(HKEY_LOCAL_MACHINE, kRunKey, L"QOR", REG_SZ, sz(u"C:\\QOR\\qor.exe"));

  ASSERT_TRUE(remove_registry_entries().ok());
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, kUninstallKey));
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, kMakerKey));
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, previous_maker_parent_key()));
  EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, L"Software\\verrin\\Other"));
  EXPECT_FALSE(raw(HKEY_CURRENT_USER, kRunKey, L"QOR").has_value());
  EXPECT_TRUE(raw(HKEY_CURRENT_USER, kRunKey, L"Other").has_value());
  // Removal clears the approval record too, whereas switching autostart off leaves it.
  EXPECT_FALSE(raw(HKEY_CURRENT_USER, kStartupApprovedKey, L"QOR").has_value());
  // The machine-wide Run value survives, although it carries the product's name.
  EXPECT_TRUE(raw(HKEY_LOCAL_MACHINE, kRunKey, L"QOR").has_value());

  // Nothing left to remove: still success, and the now empty maker parent goes.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\verrin\\Other");
  // The first call could not drop the maker's parent because of the sibling, so a repeated call
  // has to try again even when the product's own key is already gone.
  ASSERT_TRUE(remove_registry_entries().ok());
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, kMakerParentKey));
}

// Both a value and a subkey count as content, and the unnamed default value is enough. Success is
// returned whether the key was removed, kept or missing, so a caller learns the outcome only by
// looking at the key.
TEST_F(Registry, RemoveKeyIfEmptyLeavesKeysWithContent) {
  const std::wstring base = L"Software\\verrin\\T";
  make_key(HKEY_CURRENT_USER, base + L"\\Empty");
  put(HKEY_CURRENT_USER, base + L"\\DefaultOnly", L"", REG_SZ, sz(u"x"));
  make_key(HKEY_CURRENT_USER, base + L"\\Parent\\Child");
  ASSERT_TRUE(remove_key_if_empty(base + L"\\Empty").ok());
  ASSERT_TRUE(remove_key_if_empty(base + L"\\DefaultOnly").ok());
  ASSERT_TRUE(remove_key_if_empty(base + L"\\Parent").ok());
  ASSERT_TRUE(remove_key_if_empty(base + L"\\Missing").ok());
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, base + L"\\Empty"));
  EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, base + L"\\DefaultOnly"));
  // Finding the child proves that the parent was kept as well.
  EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, base + L"\\Parent\\Child"));
  // A key that does not exist has no value to delete, and that is success too.
  EXPECT_TRUE(delete_product_value(L"Software\\verrin\\Missing").ok());
}

}  // namespace
}  // namespace qor
