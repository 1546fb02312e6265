#include "system/windows/cleanup_after_exit.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/text.h"
#include "tests/windows/test_support.h"

namespace qor {
namespace {

using namespace std::chrono_literals;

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
  touch(leftover);
  touch(tree / L"models" / L"a.bin");
  touch(percent / L"keep.txt");
  touch(bang / L"keep.txt");
  touch(caret);
  touch(variable / L"keep.txt");

  const std::filesystem::path list = root.path() / L"list.txt";
  test::write_file(list, "f self\nf " + path_text(leftover) + "\nf " + path_text(caret) + "\nd " + path_text(install) +
                             "\nt " + path_text(tree) + "\nt " + path_text(percent) + "\nt " + path_text(bang) +
                             "\nt " + path_text(variable) + "\nt data tree\n");
  test::Started probe;
  {
    test::NullStdHandles quiet;  // cmd.exe outlives the probe; keep CTest's pipe out of it
    probe = test::start(uninstaller, L"\"" + list.native() + L"\"");
  }
  ASSERT_TRUE(probe.process);
  ASSERT_EQ(test::exit_code_after(probe.process.get(), 20s), 0u);
  EXPECT_TRUE(test::exists(uninstaller)) << "deleted only after the pings";

  for (int i = 0; i < 300 && test::exists(install); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(test::exists(install)) << "the uninstaller, the leftover and then the empty folder";
  EXPECT_FALSE(test::exists(tree));
  std::this_thread::sleep_for(1s);  // the commands for the unsafe paths would have run by now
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
