/*
 * Checks the text helpers against literal bytes and units, with most weight on damaged input.
 * Replacement characters are spelled out as EF BF BD, so a wrong number of them fails as surely as
 * a missing one.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(Text, Utf16RoundTripAndUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8(u"Установка QOR"), "Установка QOR");
  EXPECT_EQ(utf16_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  std::u16string lone = u"a";
  lone.push_back(0xD800);
  lone += u"b";
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xBD escape.
  EXPECT_EQ(utf16_to_utf8(lone),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_FALSE(utf16_to_utf8_strict(lone).has_value());
  // Both halves are present but in the wrong order, so they form no pair and each is replaced on
  // its own.
  std::u16string low_first{0xDC00, 0xD800};
  EXPECT_EQ(utf16_to_utf8(low_first), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_to_utf16("Уст\xF0\x9F\x98\x80"), u"Уст\U0001F600");
}

TEST(Text, InvalidUtf8IsReplaced) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ok", "ok"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xE0\x9F\xBF", "\xEF\xBF\xBD"},          // overlong U+07FF in three bytes
      {"\xF0\x8F\xBF\xBF", "\xEF\xBF\xBD"},      // overlong U+FFFF in four bytes
      {"\xED\xA0\x80", "\xEF\xBF\xBD"},          // encoded surrogate
      {"\xE2\x82", "\xEF\xBF\xBD"},              // cut sequence
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD"},      // above U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
}

TEST(Text, CaseHelpers) {
  // The bytes of "é" lie outside a to z, so they must survive unchanged.
  EXPECT_EQ(ascii_upper("/updated é"), "/UPDATED é");
  EXPECT_EQ(trim("  \t a b \r\n"), "a b");
  EXPECT_EQ(unicode_lower("C:\\Games\\QOR.EXE"), "c:\\games\\qor.exe");
}

TEST(Text, DecimalNumbers) {
  // The fourth entry is exactly one more than UINT64_MAX, so the overflow test has to catch it at
  // the last digit. Leading zeros are accepted.
  const std::pair<std::string_view, std::optional<uint64_t>> cases[] = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1a", std::nullopt},
  };
  for (auto [text, number] : cases) EXPECT_EQ(parse_decimal_u64(text), number) << text;
}

}  // namespace
}  // namespace qor
