/*
 * Checks that arguments survive the trip through a Windows command line. Single arguments are
 * compared with their exact quoted form and then split again, whole lines are split back into
 * program and arguments, and bad input must give a set error. Reading back uses the setup's own
 * split_command_line, so writer and reader are held to the same rules.
 */
#include "system/command_line.h"

#include <gtest/gtest.h>

#include "args/args.h"
#include "common/text.h"

namespace qor {
namespace {

// The arguments a child reads back from a command line, by the setup's own splitter.
std::vector<std::u16string> split_arguments(std::u16string_view line) {
  // The first token on a line is the program and is read by other rules, so a dummy one is put in
  // front and then removed.
  std::vector<std::u16string> items = split_command_line(u"program " + std::u16string(line));
  items.erase(items.begin());
  return items;
}

TEST(CommandLine, ArgumentsAreWrittenByTheWindowsRules) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"plain", u"plain"},
      {u"", u"\"\""},
      {u"two words", u"\"two words\""},
      {u"tab\there", u"\"tab\there\""},
      {u"C:\\My Games\\", u"\"C:\\My Games\\\\\""},
      {u"C:\\NoBlank\\", u"C:\\NoBlank\\"},
      {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
      {u"a\\\"b", u"a\\\\\\\"b"},
      {u"\\\\server\\share", u"\\\\server\\share"},
      {u"/ARGS", u"/ARGS"},
      {u"Уставы и формы", u"\"Уставы и формы\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_argument(c.in), c.out) << utf16_to_utf8(c.in);
    EXPECT_EQ(split_arguments(quote_argument(c.in)), std::vector<std::u16string>{c.in}) << utf16_to_utf8(c.in);
  }
}

TEST(CommandLine, WholeLineSplitsBackIntoTheSameArguments) {
  std::vector<std::u16string> args = {u"/S", u"", u"C:\\My Games\\", u"a\"b", u"\\\"", u"x y\\\\", u"& calc"};
  Result<std::u16string> line = spawn_command_line(u"C:\\Program Files\\QOR\\qor.exe", args, std::nullopt);
  ASSERT_TRUE(line.ok());
  std::vector<std::u16string> expected = {u"C:\\Program Files\\QOR\\qor.exe"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(split_command_line(*line), expected);
  // The folder is only checked for a NUL and never becomes part of the line.
  EXPECT_EQ(*spawn_command_line(u"C:\\qor.exe", {}, u"C:\\"), u"\"C:\\qor.exe\"");
}

TEST(CommandLine, NulAndQuoteAreRefused) {
  // The length is given because the text would otherwise end at the NUL, leaving just "a".
  const std::u16string nul(u"a\0b", 3);
  const char* nul_text = "a NUL inside a program's name or argument";
  struct Case {
    std::u16string program;
    std::vector<std::u16string> args;
    std::optional<std::u16string> folder;
    const char* error;
  } cases[] = {
      {nul, {}, std::nullopt, nul_text},
      {u"C:\\qor.exe", {u"ok", nul}, std::nullopt, nul_text},
      {u"C:\\qor.exe", {}, nul, nul_text},
      {u"C:\\q\"or.exe", {}, std::nullopt, "a quote inside a program's path"},
      {u"C:\\q\"or.exe", {nul}, std::nullopt, nul_text},
  };
  // The last case has both a quote in the program and a NUL in an argument, and expects the NUL
  // error, which fixes the order of the checks.
  for (const Case& c : cases) {
    Result<std::u16string> line =
        spawn_command_line(c.program, c.args, c.folder ? std::optional<std::u16string_view>(*c.folder) : std::nullopt);
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.error().text, c.error);
    EXPECT_EQ(line.error().kind, ErrorKind::InvalidInput);
  }
}

}  // namespace
}  // namespace qor
