#include "main/updater_folder.h"

#include <gtest/gtest.h>

#include "common/path.h"
#include "common/text.h"

namespace qor {
namespace {

class UpdaterFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / path_from_text("qor-updater-folder-test");
    std::filesystem::remove_all(root_);
    temp_ = root_ / "Temp";
    std::filesystem::create_directories(temp_ / "qor-updater-1" / "inner");
    std::filesystem::create_directories(root_ / "Downloads-updater-2");
    std::filesystem::create_directories(root_ / "x-updater-temp" / "qor-updater-3");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
  std::filesystem::path temp_;
};

TEST_F(UpdaterFolder, OnlyAnUpdaterFolderInsideTheTemporaryFolder) {
  struct Case {
    std::filesystem::path exe_folder;
    std::filesystem::path temp;
    bool removed;
  };
  const Case cases[] = {
      {temp_ / "qor-updater-1", temp_, true},
      {temp_ / "qor-updater-1" / "", temp_, true},
      // Deeper inside, but its own last part does not name an updater folder.
      {temp_ / "qor-updater-1" / "inner", temp_, false},
      // Named like one, but outside the temporary folder.
      {root_ / "Downloads-updater-2", temp_, false},
      // The temporary folder itself is never removed, whatever its name.
      {root_ / "x-updater-temp", root_ / "x-updater-temp", false},
      {root_ / "x-updater-temp" / "qor-updater-3", root_ / "x-updater-temp", true},
      // A folder that does not exist has no canonical form.
      {temp_ / "qor-updater-9", temp_, false},
      // A sibling whose name merely starts like the temporary folder is not inside it.
      {root_ / "Temp-updater-x", temp_, false},
  };
  std::filesystem::create_directories(root_ / "Temp-updater-x");
  for (const Case& c : cases) {
    std::optional<std::filesystem::path> got = updater_folder_to_remove(c.exe_folder, c.temp);
    EXPECT_EQ(got.has_value(), c.removed) << path_text(c.exe_folder);
    if (got) {
      EXPECT_TRUE(same_place(*got, c.exe_folder));
    }
  }
}

}  // namespace
}  // namespace qor
