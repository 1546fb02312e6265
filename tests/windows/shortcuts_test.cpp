/*
 * Checks that shortcuts are created, repointed, removed or left alone according to where they
 * point, and that the installer picks sensible folders. Links are written by make_shortcut and
 * read back in two ways: by read_link, which talks to the shell directly and shows every stored
 * field, and by shortcut_target, the lookup that apply_shortcut's decisions are compared with. COM
 * must be initialised on the thread before either is used, which the fixture does. Most tests stay
 * inside a temporary folder, but the one for apply_shortcuts works in the user's real Programs and
 * Desktop folders.
 */
#include "system/windows/shortcuts.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <propkey.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <iostream>

#include "common/text.h"
#include "system/windows/com_ptr.h"
#include "system/windows/folder_picker.h"
#include "system/windows/known_folder.h"
#include "tests/windows/test_support.h"

namespace qor {
namespace {

using test::TempFolder;

// What a shortcut file holds, read through the shell's own interfaces.
struct LinkData {
  std::wstring path, arguments, folder, description, icon, app_id;
  // Starts at -1, so that an index nobody filled in is not mistaken for 0, the expected one.
  int icon_index = -1;
};

// Gives nullopt when the shell object cannot be made or the file cannot be loaded as a link. A
// single field that fails does not end the read but becomes a marker text.
std::optional<LinkData> read_link(const std::filesystem::path& link) {
  ComPtr<IShellLinkW> shell_link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shell_link.receive()))) {
    return std::nullopt;
  }
  ComPtr<IPersistFile> file;
  // Both interfaces belong to the same object: loading through IPersistFile fills what shell_link
  // returns afterwards.
  if (FAILED(shell_link->QueryInterface(IID_IPersistFile, file.receive())) ||
      FAILED(file->Load(link.c_str(), STGM_READ))) {
    return std::nullopt;
  }
  LinkData d;
  wchar_t buffer[2048];
  // The getter runs as the argument, so the buffer is already filled when the body copies it. The
  // marker cannot equal a real path or text, so a failed getter makes the comparison fail visibly.
  const auto take = [&buffer](HRESULT hr) { return SUCCEEDED(hr) ? std::wstring(buffer) : std::wstring(L"<failed>"); };
  // Emptied before each getter, because one may report success without writing anything, and the
  // text of the previous field would then be taken for this one.
  buffer[0] = 0;
  // The raw form returns the path as stored, without expanding environment variables.
  d.path = take(shell_link->GetPath(buffer, 2048, nullptr, SLGP_RAWPATH));
  buffer[0] = 0;
  d.arguments = take(shell_link->GetArguments(buffer, 2048));
  buffer[0] = 0;
  d.folder = take(shell_link->GetWorkingDirectory(buffer, 2048));
  buffer[0] = 0;
  d.description = take(shell_link->GetDescription(buffer, 2048));
  buffer[0] = 0;
  d.icon = take(shell_link->GetIconLocation(buffer, 2048, &d.icon_index));
  ComPtr<IPropertyStore> store;
  if (SUCCEEDED(shell_link->QueryInterface(IID_IPropertyStore, store.receive()))) {
    PROPVARIANT v;
    // Sets the type to empty, so the variant can be inspected and cleared even if GetValue leaves
    // it untouched.
    PropVariantInit(&v);
    HRESULT hr = store->GetValue(PKEY_AppUserModel_ID, &v);
    if (SUCCEEDED(hr)) {
      // The string may arrive in either of two variant types, and both are accepted.
      if (v.vt == VT_BSTR && v.bstrVal != nullptr) d.app_id = v.bstrVal;
      if (v.vt == VT_LPWSTR && v.pwszVal != nullptr) d.app_id = v.pwszVal;
    }
    // Keeps the reason when no ID was read. A call that succeeds but delivers nothing gives "<hr 0
    // vt 0>", and the test looks for the "<hr" at the start.
    if (d.app_id.empty()) d.app_id = L"<hr " + std::to_wstring(hr) + L" vt " + std::to_wstring(v.vt) + L">";
    // Frees the string, so it has to come after app_id has taken its copy.
    PropVariantClear(&v);
  }
  return d;
}

class Shortcuts : public ::testing::Test {
 protected:
  // Runs once for each test on the same thread. Repeated calls return S_FALSE, which is harmless
  // here, so the result is dropped.
  void SetUp() override { (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  // Must be declared before the two paths, since members are initialised in this order and both
  // are built from it.
  TempFolder folder_{L"links"};
  std::filesystem::path exe_ = folder_.path() / L"Install Dir" / L"qor.exe";
  // Neither the Menu folder nor the executable's folder is created here; tests that need them on
  // disk make them.
  std::filesystem::path link_ = folder_.path() / L"Menu" / L"QOR.lnk";
};

TEST_F(Shortcuts, MadeShortcutHoldsTargetFolderIconDescriptionAndAppId) {
  ASSERT_TRUE(make_shortcut(link_, exe_).ok());  // the Menu folder does not exist yet
  std::optional<LinkData> d = read_link(link_);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->path, exe_.native());
  EXPECT_EQ(d->arguments, L"");
  EXPECT_EQ(d->folder, exe_.parent_path().native());
  EXPECT_EQ(d->description, L"Уставы, памятки и формы фракций поверх игры");
  EXPECT_EQ(d->icon, exe_.native());
  EXPECT_EQ(d->icon_index, 0);
  // Wine 8's link property store is a stub (SetValue, Commit and GetValue do nothing), so the
  // ID can be checked only where GetValue answers, as on Windows.
  if (d->app_id.find(L"<hr") != 0) {
    EXPECT_EQ(d->app_id, L"ru.verrin.overlay");
  } else {
    std::cout << "note: the AppUserModel ID cannot be read back here " << from_wide(d->app_id) << "\n";
  }
  // The product's own reader must agree with the direct one.
  EXPECT_EQ(shortcut_target(link_), exe_);
}

// A path that the ANSI code page cannot write: Wine 8 saves only the ANSI copy of the target,
// which reads back with "?" in place of the letters; the item ID list still names it.
TEST_F(Shortcuts, TargetInAFolderWithLettersBeyondTheCodePage) {
  const std::filesystem::path exe = folder_.path() / L"Мои программы" / L"QOR Оверлей" / L"qor.exe";
  std::filesystem::create_directories(exe.parent_path());
  test::write_file(exe, "exe");
  ASSERT_TRUE(make_shortcut(link_, exe).ok());
  EXPECT_EQ(shortcut_target(link_), exe);
  // Removal compares the link's target with the executable. A target read back with "?" for
  // letters would not match, and the link would be kept.
  apply_shortcut(ShortcutChoice::Remove, link_, exe);
  EXPECT_FALSE(test::exists(link_)) << "the uninstall would leave it";
}

// A missing file, a folder that is merely named like a shortcut and a file with other content all
// give no target instead of an error.
TEST_F(Shortcuts, TargetOfWhatIsNoShortcutIsNone) {
  EXPECT_FALSE(shortcut_target(folder_.path() / L"missing.lnk").has_value());
  std::filesystem::create_directories(folder_.path() / L"dir.lnk");
  EXPECT_FALSE(shortcut_target(folder_.path() / L"dir.lnk").has_value());
  test::write_file(folder_.path() / L"junk.lnk", "not a shortcut");
  EXPECT_FALSE(shortcut_target(folder_.path() / L"junk.lnk").has_value());
}

TEST_F(Shortcuts, MakeCreatesRepointsOrLeavesAlone) {
  test::LogCapture log;
  // The file name matches apart from letter case but the folder differs, so it counts as another
  // copy of the product and is repointed. notepad.exe has a different name and must be left alone.
  const std::wstring other_copy = L"D:\\Old\\QOR.EXE";
  const std::wstring other_program = L"C:\\windows\\notepad.exe";
  // Same place as exe_ in other letters: already right, so the file is not rewritten.
  const std::filesystem::path exe_upper = folder_.path() / L"INSTALL DIR" / L"QOR.EXE";
  struct Case {
    const char* what;
    std::optional<std::filesystem::path> existing_target;  // none: no file; empty: junk file
    // For the copy in other letters this is the upper-case spelling: had the link been rewritten,
    // the target would read back as exe_.
    std::filesystem::path expected_target;
    bool left_alone_logged;
  } cases[] = {
      {"no file", std::nullopt, exe_, false},
      {"this copy in other letters", exe_upper, exe_upper, false},
      {"another copy", std::filesystem::path(other_copy), exe_, false},
      {"another program", std::filesystem::path(other_program), std::filesystem::path(other_program), true},
  };
  std::filesystem::create_directories(exe_.parent_path());
  test::write_file(exe_, "exe");
  for (const Case& c : cases) {
    // Each round starts without a link; when there is none to remove, this does nothing.
    std::filesystem::remove(link_);
    if (c.existing_target) {
      // make_shortcut writes without looking at what is there, which makes it fit for planting
      // links to foreign programs.
      ASSERT_TRUE(make_shortcut(link_, *c.existing_target).ok());
    }
    apply_shortcut(ShortcutChoice::Make, link_, exe_);
    EXPECT_EQ(shortcut_target(link_), c.expected_target) << c.what;
    // The log object spans all rounds and the search covers its whole text, so the one case that
    // expects this line comes last.
    const bool logged = log.text().find(path_text(link_) + " starts something else, left alone\n") != std::string::npos;
    EXPECT_EQ(logged, c.left_alone_logged) << c.what;
  }
  // A link that cannot be read might belong to anything, so Make must not replace it, and its
  // bytes stay the same.
  test::write_file(link_, "junk");
  apply_shortcut(ShortcutChoice::Make, link_, exe_);
  EXPECT_EQ(test::read_file(link_), "junk");
}

TEST_F(Shortcuts, RemoveOnlyWhenItPointsHereAndLeaveTouchesNothing) {
  ASSERT_TRUE(make_shortcut(link_, L"D:\\Old\\qor.exe").ok());
  // Removal is stricter than Make: Make would repoint a link to another copy, but Remove spares it
  // because that copy may still be in use.
  apply_shortcut(ShortcutChoice::Remove, link_, exe_);
  EXPECT_TRUE(test::exists(link_));
  apply_shortcut(ShortcutChoice::Leave, link_, exe_);
  EXPECT_EQ(shortcut_target(link_), std::filesystem::path(L"D:\\Old\\qor.exe"));
  ASSERT_TRUE(make_shortcut(link_, exe_).ok());
  apply_shortcut(ShortcutChoice::Remove, link_, exe_);
  EXPECT_FALSE(test::exists(link_));
  apply_shortcut(ShortcutChoice::Remove, link_, exe_);  // nothing there: nothing happens
}

// The first choice applies to the Programs folder and the second to the desktop. The later calls
// give the two different choices, so swapped arguments would be noticed.
TEST_F(Shortcuts, ApplyShortcutsUsesTheProgramsAndDesktopFolders) {
  std::optional<std::filesystem::path> programs = known_folder(FOLDERID_Programs);
  std::optional<std::filesystem::path> desktop = known_folder(FOLDERID_Desktop);
  ASSERT_TRUE(programs && desktop);
  const std::filesystem::path programs_link = *programs / L"QOR.lnk";
  const std::filesystem::path desktop_link = *desktop / L"QOR.lnk";
  // Overwrites or later deletes a product link that the current user already has in these folders.
  apply_shortcuts(ShortcutChoice::Make, ShortcutChoice::Make, exe_);
  EXPECT_EQ(shortcut_target(programs_link), exe_);
  EXPECT_EQ(shortcut_target(desktop_link), exe_);
  apply_shortcuts(ShortcutChoice::Leave, ShortcutChoice::Remove, exe_);
  EXPECT_TRUE(test::exists(programs_link));
  EXPECT_FALSE(test::exists(desktop_link));
  apply_shortcuts(ShortcutChoice::Remove, ShortcutChoice::Leave, exe_);
  EXPECT_FALSE(test::exists(programs_link));
}

TEST(Folders, DefaultInstallFolderAndPickerStart) {
  std::optional<std::filesystem::path> local = known_folder(FOLDERID_LocalAppData);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(default_install_folder(), *local / L"QOR");
  // An ID that names no known folder gives no value.
  EXPECT_FALSE(known_folder(GUID{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}}).has_value());

  TempFolder temp(L"picker");
  EXPECT_EQ(picker_start_folder(temp.path()), temp.path());
  // Neither Games nor QOR exists, so the search climbs two levels to the nearest folder that does.
  EXPECT_EQ(picker_start_folder(temp.path() / L"Games" / L"QOR"), temp.path());
  // When no level exists the climb ends at the drive root, which is returned although it is
  // missing too.
  EXPECT_EQ(picker_start_folder(L"Q:\\Games\\QOR"), std::filesystem::path(L"Q:\\")) << "no disk Q: in the prefix";
}

}  // namespace
}  // namespace qor
