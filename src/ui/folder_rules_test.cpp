/*
 * Pins down the text rules for Windows folders: what counts as a full path, when two spellings are
 * equal, what the picker's choice becomes and how white space is trimmed. Nothing here touches a
 * disk, so the cases run on any platform.
 */
#include "ui/folder_rules.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(IsFullFolderPath, WindowsRules) {
  struct Case {
    const char* text;
    bool full;
  };
  // A full path needs a prefix, a root separator and at least one part. "C:\.\" fails because "."
  // is dropped and no part remains, while ".." is kept as a part.
  const Case cases[] = {
      {"C:\\QOR", true},
      {"c:/Games/QOR", true},
      {"C:\\Игры\\QOR\\", true},
      {"\\\\server\\share\\QOR", true},
      {"\\\\?\\C:\\QOR", true},
      {"\\\\?\\UNC\\server\\share\\QOR", true},
      {"C:\\..", true},  // a parent, however odd
      {"Games\\QOR", false},
      {"\\QOR", false},
      {"C:QOR", false},
      {"C:\\", false},
      {"C:", false},
      {"C:\\.\\", false},
      {"\\\\server\\share", false},
      {"\\\\server\\share\\", false},
      {"\\\\server", false},
      {"\\\\?\\C:", false},
      {"1:\\QOR", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_full_folder_path(c.text), c.full) << c.text;
}

TEST(SameComponents, PartByPartWithCase) {
  EXPECT_TRUE(same_components("C:\\QOR", "C:\\QOR"));
  EXPECT_TRUE(same_components("C:\\QOR\\", "C:/QOR"));
  EXPECT_TRUE(same_components("C:\\Games\\.\\QOR", "C:\\Games\\QOR"));
  EXPECT_TRUE(same_components("c:\\QOR", "C:\\QOR")) << "the drive letter is not a part";
  EXPECT_FALSE(same_components("C:\\qor", "C:\\QOR"));
  EXPECT_FALSE(same_components("C:\\Games\\..\\QOR", "C:\\QOR")) << "nothing is resolved";
  EXPECT_FALSE(same_components("C:\\QOR", "D:\\QOR"));
  // Prefix and parts agree here; what differs is the root separator after the drive.
  EXPECT_FALSE(same_components("C:QOR", "C:\\QOR"));
}

TEST(WithProductFolder, AppendsQorUnlessLastPartIsIt) {
  EXPECT_EQ(with_product_folder("D:\\Games"), "D:\\Games\\QOR");
  EXPECT_EQ(with_product_folder("D:\\Games\\qor"), "D:\\Games\\qor");
  // A match returns the picked text untouched, trailing separator included.
  EXPECT_EQ(with_product_folder("D:\\Games\\QoR\\"), "D:\\Games\\QoR\\");
  EXPECT_EQ(with_product_folder("D:\\"), "D:\\QOR");
  EXPECT_EQ(with_product_folder("D:\\QOR2"), "D:\\QOR2\\QOR");
  // Й takes two bytes in UTF-8, so the last part is five bytes long and does not match the
  // three-letter name.
  EXPECT_EQ(with_product_folder("D:\\Игры\\ЙQOR"), "D:\\Игры\\ЙQOR\\QOR");
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space("  C:\\QOR\t\r\n"), "C:\\QOR");
  // A no-break space in front and an ideographic space behind. The literal is split after \xA0
  // because the C of the drive would otherwise be read as another hex digit.
  EXPECT_EQ(trim_white_space("\xC2\xA0"
                             "C:\\Мои игры\\QOR\xE3\x80\x80"),
            "C:\\Мои игры\\QOR");
  EXPECT_EQ(trim_white_space(" \xE2\x80\x83 "), "");
  // \xFF cannot start a UTF-8 sequence, so it counts as one byte of text and stays.
  EXPECT_EQ(trim_white_space("\xFF "), "\xFF");
}

TEST(NotAFullPathMessage, NamesTheFolder) {
  EXPECT_EQ(not_a_full_path_message("Games\\QOR"),
            "В папку «Games\\QOR» не поставить: нужен полный путь вида C:\\Игры\\QOR.");
}

}  // namespace
}  // namespace qor
