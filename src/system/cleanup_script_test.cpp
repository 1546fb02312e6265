/*
 * Checks the text of the delayed cleanup command from the inside out: which paths may enter it,
 * how the script joins them, and how the whole is quoted for the interpreter. Only strings are
 * compared; nothing is run or deleted. The expected values are exact, so a change in spacing,
 * order or switches fails here.
 */
#include "system/cleanup_script.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace qor {
namespace {

TEST(CleanupScript, SafePaths) {
  struct Case {
    std::u16string path;
    bool safe;
  } cases[] = {
      {u"C:\\Games\\QOR", true},
      {u"C:\\Games\\QOR\\uninstall.exe", true},
      {u"c:/games/a b & c", true},
      {u"C:\\x", true},
      {u"\\\\server\\share\\QOR", true},
      {u"\\\\?\\C:\\QOR", true},
      {u"\\\\?\\UNC\\server\\share\\QOR", true},
      {u"C:\\Users\\Пётр\\QOR (old)", true},
      // roots of drives and shares
      {u"C:\\", false},
      {u"C:\\\\", false},
      {u"C:/", false},
      {u"\\\\server\\share", false},
      {u"\\\\server\\share\\", false},
      {u"\\\\?\\C:\\", false},
      {u"\\\\?\\UNC\\server\\share", false},
      // not absolute
      {u"", false},
      {u"QOR", false},
      {u"C:QOR", false},
      {u"\\Games\\QOR", false},
      {u"\\\\server", false},
      {u"\\\\\\share\\x", false},
      // names that climb back to a root
      {u"C:\\..", false},
      {u"C:\\Games\\..", false},
      {u"C:\\.", false},
      {u"C:\\...", false},
      {u"C:\\Games\\. .", false},
      {u"\\\\server\\share\\..", false},
      // characters cmd.exe reads as something else
      {u"C:\\100%\\x", false},
      {u"C:\\%TEMP%", false},
      {u"C:\\Hi!\\x", false},
      {u"C:\\a^b", false},
      {u"C:\\a\"b", false},
      {u"C:\\a\nb", false},
      {u"C:\\a\rb", false},
  };
  for (const Case& c : cases) EXPECT_EQ(cmd_safe_path(c.path), c.safe) << utf16_to_utf8(c.path);
}

TEST(CleanupScript, ScriptHoldsSafePathsInListOrder) {
  CleanupLists lists;
  // Eight paths go in over the three lists and four come out. The percent sign, the bare drive
  // root, the relative path and the exclamation mark each drop their own entry without stopping
  // those after it.
  lists.files = {u"C:\\Games\\QOR\\uninstall.exe", u"C:\\Games\\QOR\\100%.dll", u"C:\\Games\\QOR\\b & c.dll"};
  lists.folders = {u"C:\\Games\\QOR", u"C:\\"};
  lists.trees = {u"C:\\Users\\u\\AppData\\Roaming\\ru.verrin.overlay", u"relative\\tree", u"C:\\Hi!"};
  EXPECT_EQ(cleanup_script(u"C:\\Windows\\system32", lists),
            u"\"C:\\Windows\\system32\\PING.EXE\" -n 4 127.0.0.1 >nul"
            u" & del /f /q \"C:\\Games\\QOR\\uninstall.exe\""
            u" & del /f /q \"C:\\Games\\QOR\\b & c.dll\""
            u" & rmdir \"C:\\Games\\QOR\""
            u" & rmdir /s /q \"C:\\Users\\u\\AppData\\Roaming\\ru.verrin.overlay\"");
  // With nothing to delete, only the wait is left, and the system folder keeps the spelling it was
  // given.
  EXPECT_EQ(cleanup_script(u"C:\\Windows\\System32", {}), u"\"C:\\Windows\\System32\\PING.EXE\" -n 4 127.0.0.1 >nul");
}

TEST(CleanupScript, CommandLineQuotesTheScriptOnce) {
  // The script's own quotes are not escaped: it starts with two quotes in a row, of which the
  // interpreter strips the outer one.
  EXPECT_EQ(cleanup_command_line(u"C:\\Windows\\System32\\cmd.exe", u"\"p\" -n 4 127.0.0.1 >nul & rmdir \"C:\\a\""),
            u"\"C:\\Windows\\System32\\cmd.exe\" /d /s /c \"\"p\" -n 4 127.0.0.1 >nul & rmdir \"C:\\a\"\"");
}

}  // namespace
}  // namespace qor
