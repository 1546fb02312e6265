#include "common/path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/text.h"

namespace qor {
namespace {

TEST(Path, KeyFoldsEveryNameAndTurnsSlashes) {
  // The file system's upper case (windows_names.h), whichever case a path is written in.
  EXPECT_EQ(path_key(path_from_text("C:/Games/QOR/qor.exe")), "C:\\GAMES\\QOR\\QOR.EXE");
  EXPECT_EQ(path_key(path_from_text("c:\\games\\qor\\QOR.EXE")), "C:\\GAMES\\QOR\\QOR.EXE");
  // Nothing else is normalised: a doubled separator stays.
  EXPECT_NE(path_key(path_from_text("C:\\a\\\\b")), path_key(path_from_text("C:\\a\\b")));
}

TEST(Path, LongPathsTakeTheExtendedForm) {
  const std::u16string deep(300, u'x');
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"C:\\QOR\\" + deep, u"\\\\?\\C:\\QOR\\" + deep},
      {u"C:/QOR/./a/../" + deep + u"//b", u"\\\\?\\C:\\QOR\\" + deep + u"\\b"},
      {u"\\\\server\\share\\" + deep, u"\\\\?\\UNC\\server\\share\\" + deep},
      {u"\\\\?\\C:\\" + deep, u"\\\\?\\C:\\" + deep},
      {u"relative\\" + deep, u"relative\\" + deep},
      {u"\\" + deep, u"\\" + deep},
      {u"C:\\QOR\\short", u"C:\\QOR\\short"},
  };
  for (const auto& [path, extended] : cases) {
    EXPECT_EQ(extended_length_path(path), extended) << utf16_to_utf8(path);
  }
  // 247 characters stay, 248 take the form.
  EXPECT_EQ(extended_length_path(u"C:\\" + std::u16string(244, u'a')).size(), 247u);
  EXPECT_EQ(extended_length_path(u"C:\\" + std::u16string(245, u'a')).substr(0, 4), u"\\\\?\\");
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
