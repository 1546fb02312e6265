/*
 * Checks base64 in both directions against fixed pairs, then feeds malformed base64 and UTF-8 to
 * the decoder and the checker. Refusals are recognised by the start of the error text, so
 * rewording those prefixes breaks these tests.
 */
#include "fetch/base64.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(Base64, DecodesAndEncodesTheStandardForm) {
  // The pairs cover no, one and two '=', the digits '+' and '/', and zero bytes, which need an
  // explicit length because a literal would end at the first one.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string_view("\0\0\0", 3)},
  };
  for (auto [text, bytes] : cases) {
    Result<std::string> decoded = base64_decode(text);
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error().text;
    EXPECT_EQ(*decoded, bytes) << text;
    EXPECT_EQ(base64_encode(bytes), text);
  }
}

TEST(Base64, RefusesEverythingElse) {
  // The texts of 2, 3 or 5 characters fail on length; the others pass that check and fail on a
  // digit or on stray bits.
  for (std::string_view text : {
           "Zg",        // no padding
           "Zg=",       // short padding
           "Zh==",      // bits after the last byte
           "Zm9=",      // the same with one '='
           "Zg==Zg==",  // padding in the middle
           "=Zg=",      // padding first
           "Z===",      // three '='
           "====",      //
           "Zm9v\n",    // a line end
           "Zm 9v",     // a space
           "Zm9-",      // the URL alphabet
           "Zm9_",      //
       }) {
    Result<std::string> decoded = base64_decode(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_TRUE(decoded.error().text.starts_with("invalid base64: ")) << decoded.error().text;
  }
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  for (std::string_view good :
       {"", "plain", "Скачанный", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF" /* U+10FFFF, the largest */}) {
    EXPECT_TRUE(check_utf8(good).ok()) << good;
  }
  // Among these, ED A0 80 is the surrogate U+D800 and F4 90 80 80 is 0x110000, one past the
  // largest code.
  for (std::string_view bad : {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3",
                               "a\xE2\x82", "\xFF", "\xC3\x28"}) {
    Status s = check_utf8(bad);
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_TRUE(s.error().text.starts_with("invalid UTF-8 at offset ")) << s.error().text;
  }
}

}  // namespace
}  // namespace qor
