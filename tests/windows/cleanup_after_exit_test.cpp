#include "system/windows/cleanup_after_exit.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "tests/windows/test_support.h"

namespace qor {
namespace {

void touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  test::write_file(p, "x");
}

// The probe plays an uninstaller in its install folder: it hands its own file, the folder, a
// data tree and some paths that cmd.exe must never see to cleanup_after_exit, and exits.
TEST(CleanupAfterExit, DeletesAfterTheProgramHasExitedAndNeverTouchesUnsafePaths) {
  test::TempFolder root(L"cleanup");
  const std::filesystem::path install = root.path() / L"Games & Co" / L"QOR";
  const std::filesystem::path uninstaller = install / L"uninstall.exe";
  std::filesystem::create_directories(install);
  std::filesystem::copy_file(test::module_folder() / L"cleanup_probe.exe", uninstaller);
  const std::filesystem::path leftover = install / L"held (busy) & more.dll";
  const std::filesystem::path tree = root.path() / L"data tree";
  const std::filesystem::path percent = root.path() / L"100%";
  const std::filesystem::path bang = root.path() / L"Hi!";
  const std::filesystem::path caret = root.path() / L"a^b.txt";
  const std::filesystem::path variable = root.path() / L"%TEMP%";
  // Safe, and the last tree of the list: the script deletes in list order, so once this one
  // is gone every deletion of the paths before it would have happened too.
  const std::filesystem::path last = root.path() / L"last";
  touch(leftover);
  touch(tree / L"models" / L"a.bin");
  touch(percent / L"keep.txt");
  touch(bang / L"keep.txt");
  touch(caret);
  touch(variable / L"keep.txt");
  touch(last / L"x");

  const std::filesystem::path list = root.path() / L"list.txt";
  test::write_file(list, "f self\nf " + path_text(leftover) + "\nf " + path_text(caret) + "\nd " + path_text(install) +
                             "\nt " + path_text(tree) + "\nt " + path_text(percent) + "\nt " + path_text(bang) +
                             "\nt " + path_text(variable) + "\nt data tree\nt " + path_text(last) + "\n");
  test::Started probe;
  {
    test::NullStdHandles quiet;  // cmd.exe outlives the probe; keep CTest's pipe out of it
    probe = test::start(uninstaller, L"\"" + list.native() + L"\"");
  }
  ASSERT_TRUE(probe.process);
  ASSERT_EQ(test::exit_code_after(probe.process.get()), 0u);
  // Shows a deletion that has not happened yet: the pings hold the script for about three
  // seconds after the probe's exit, which this check follows by milliseconds.
  EXPECT_TRUE(test::exists(uninstaller)) << "deleted only after the pings";

  const auto gone = [](const std::filesystem::path& p) { return [p] { return !test::exists(p); }; };
  EXPECT_TRUE(test::wait_until(gone(install))) << "the uninstaller, the leftover and then the empty folder";
  EXPECT_TRUE(test::wait_until(gone(tree)));
  ASSERT_TRUE(test::wait_until(gone(last))) << "the script did not reach its end";
  EXPECT_TRUE(test::exists(percent / L"keep.txt"));
  EXPECT_TRUE(test::exists(bang / L"keep.txt"));
  EXPECT_TRUE(test::exists(caret));
  EXPECT_TRUE(test::exists(variable / L"keep.txt"));
}

TEST(CleanupAfterExit, SafePathRuleOnRealPaths) {
  test::TempFolder root(L"safe");
  EXPECT_TRUE(cmd_safe_path(root.path()));
  EXPECT_FALSE(cmd_safe_path(root.path().root_path()));
  EXPECT_FALSE(cmd_safe_path(root.path() / L".."));
  EXPECT_FALSE(cmd_safe_path(std::filesystem::path(L"relative\\x")));
  EXPECT_EQ(unicode_lower(path_text(system_folder())), "c:\\windows\\system32");
}

}  // namespace
}  // namespace qor
