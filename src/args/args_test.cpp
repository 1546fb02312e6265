/*
 * These tests run command lines through splitting and parsing and compare the resulting record, or
 * its log text, with exact values. Most parsing tests start from a whole line through parse_line;
 * those that need arguments a line would not show clearly, such as an unpaired surrogate, pass the
 * list directly.
 */
#include "args/args.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace qor {
namespace {

Args parse_line(std::u16string_view line) {
  auto items = split_command_line(line);
  // The first item is the program name, which the parser must not see. The splitter returns it
  // even for an empty line, so there is an item to erase.
  items.erase(items.begin());
  return parse_arguments(items);
}

// The C++ literals double each backslash. The fourth line really holds three backslashes and a
// quote, which give one backslash and a literal quote; two before a quote give one backslash and
// switch quoting. An empty pair of quotes still makes an argument.
TEST(SplitCommandLine, WindowsRules) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> expected;
  } cases[] = {
      {u"setup.exe", {u"setup.exe"}},
      {u"\"C:\\Program Files\\setup.exe\" /S", {u"C:\\Program Files\\setup.exe", u"/S"}},
      {u"C:\\a\\setup.exe \"a b\" c\\\\\"d e\"", {u"C:\\a\\setup.exe", u"a b", u"c\\d e"}},
      {u"x a\\\\\\\"b", {u"x", u"a\\\"b"}},
      {u"x a\\b\\ \"\"", {u"x", u"a\\b\\", u""}},
      {u"x \"C:\\My Games\\\\\"", {u"x", u"C:\\My Games\\"}},
      {u"x  \t y", {u"x", u"y"}},
      {u"x \"a\"\"b\"", {u"x", u"a\"b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_line(c.line), c.expected) << utf16_to_utf8(c.line);
}

TEST(ParseArgs, Switches) {
  Args a = parse_line(u"setup.exe /S /s /UPDATE /r /ns /Updated /P");
  EXPECT_TRUE(a.silent && a.update && a.restart && a.no_shortcuts && a.updated && a.passive);
  EXPECT_TRUE(a.unknown.empty());
  // A switch must match as a whole, so longer words are unknown, and so is the empty argument,
  // which is kept.
  Args b = parse_line(u"setup.exe /UPDATEX /SILENT \"\"");
  EXPECT_FALSE(b.update || b.silent);
  EXPECT_EQ(b.unknown, (std::vector<std::string>{"/UPDATEX", "/SILENT", ""}));
}

// After "/D=" even "/S" belongs to the path. A run of blanks shrinks to one, because the splitter
// drops it and the parser joins with a single space. "/D=" gives an empty path, "/D" none.
TEST(ParseArgs, DirTakesTheRestOfTheLine) {
  struct Case {
    std::u16string line;
    std::optional<std::string> dir;
    bool silent;
  } cases[] = {
      {u"s /D=C:\\Program Files\\QOR", "C:\\Program Files\\QOR", false},
      {u"s /D=", "", false},
      {u"s /d=D:\\Qor", "D:\\Qor", false},
      {u"s /S /D=C:\\QOR /S", "C:\\QOR /S", true},
      {u"s /D=C:\\a    b", "C:\\a b", false},
      {u"s /D", std::nullopt, false},
  };
  for (const Case& c : cases) {
    Args a = parse_line(c.line);
    ASSERT_EQ(a.dir.has_value(), c.dir.has_value()) << utf16_to_utf8(c.line);
    if (c.dir) {
      EXPECT_EQ(path_text(*a.dir), *c.dir);
    }
    EXPECT_EQ(a.silent, c.silent);
  }
}

TEST(ParseArgs, ArgsKeepsTheRestUnchanged) {
  std::u16string odd = u"x";
  // An unpaired surrogate has no UTF-8 form: it turns into the replacement character in unknown
  // but must survive in restart_with.
  odd.push_back(0xD800);
  Args a = parse_arguments({u"/R", odd, u"/ARGS", u"/S", odd, u"--tray"});
  EXPECT_FALSE(a.silent);
  EXPECT_TRUE(a.restart);
  EXPECT_EQ(a.restart_with, (std::vector<std::u16string>{u"/S", odd, u"--tray"}));
  EXPECT_EQ(a.unknown, (std::vector<std::string>{"x\xEF\xBF\xBD"}));
}

TEST(ArgsText, ExactForm) {
  EXPECT_EQ(args_text(parse_arguments({u"/S"})),
            "Args { silent: true, passive: false, update: false, restart: false, restart_with: [], "
            "no_shortcuts: false, updated: false, dir: None, unknown: [] }");
  Args a = parse_arguments({u"a\"b", u"c\\d", u"/ARGS", u"x y", u"q\"", u"/D=C:\\Q"});
  // The "/D=" above stands after "/ARGS" and so sets no folder; it is set by hand to test the
  // escaping of backslashes and quotes.
  a.dir = path_from_text("C:\\Q \"R\"");
  EXPECT_EQ(args_text(a),
            "Args { silent: false, passive: false, update: false, restart: false, "
            "restart_with: [\"x y\", \"q\\\"\", \"/D=C:\\\\Q\"], no_shortcuts: false, updated: false, "
            "dir: Some(\"C:\\\\Q \\\"R\\\"\"), unknown: [\"a\\\"b\", \"c\\\\d\"] }");
  // A line break or NUL in an argument cannot forge a line of the log.
  EXPECT_EQ(args_text(parse_arguments({std::u16string(u"x\n2025-01-01 00:00:00 MSK [1] y\0z", 33)})),
            "Args { silent: false, passive: false, update: false, restart: false, restart_with: [], "
            "no_shortcuts: false, updated: false, dir: None, unknown: [\"x\\n2025-01-01 00:00:00 MSK [1] "
            "y\\0z\"] }");
}

}  // namespace
}  // namespace qor
