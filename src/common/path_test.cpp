#include "common/path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/text.h"

namespace qor {
namespace {

TEST(Path, KeyLowersAndTurnsSlashes) {
  EXPECT_EQ(path_key(path_from_text("C:/Games/QOR/QOR.EXE")), "c:\\games\\qor\\qor.exe");
  // Nothing else is normalised: a doubled separator stays.
  EXPECT_NE(path_key(path_from_text("C:\\a\\\\b")), path_key(path_from_text("C:\\a\\b")));
}

TEST(Path, SamePlaceThroughTheFileSystem) {
  auto dir = std::filesystem::temp_directory_path() / path_from_text("qor-same-place-test");
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "qor.exe") << "x";
  EXPECT_TRUE(same_place(dir / "sub" / "qor.exe", dir / "sub" / ".." / "sub" / "qor.exe"));
  EXPECT_TRUE(same_place(dir / "SUB", dir / "sub") || path_key(dir / "SUB") != path_key(dir / "sub"));
  EXPECT_FALSE(same_place(dir / "sub" / "qor.exe", dir / "sub"));
  // Paths that do not exist cannot be canonicalised: not the same place.
  EXPECT_FALSE(same_place(dir / "missing", dir / "missing2"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qor
