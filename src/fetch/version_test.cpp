/*
 * Runs compare_versions over one table of pairs, and runs the ordered pairs a second time with
 * their sides swapped.
 */
#include "fetch/version.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

using enum VersionOrder;

TEST(CompareVersions, Table) {
  struct Case {
    std::string_view a, b;
    VersionOrder expected;
  };
  // The rows from "1.0.0-alpha" to "1.0.0-beta" form a rising chain, each right side being the
  // next left side. For Unparseable one bad side is enough, so "v1.2.3" stands once on the left
  // and once on the right.
  const Case cases[] = {
      {"0.23.0", "0.23", Equal},
      {"1.2", "1.2.0.0", Equal},
      {"1.10.0", "1.9.9", Greater},
      {"2", "1.99", Greater},
      {"1.2.1", "1.2", Greater},  // cores of different lengths: the missing parts are zeros
      {"1.2", "1.2.0.1", Less},
      {"1.2.0.0.0", "1.2", Equal},
      {"1.0.0-rc.1", "1.0.0", Less},
      {"1.0.0-alpha", "1.0.0-alpha.1", Less},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", Less},
      {"1.0.0-alpha.beta", "1.0.0-beta", Less},
      {"1.0.0-2", "1.0.0-10", Less},
      {"1.0.0-10", "1.0.0-a", Less},
      {"1.0.0-", "1.0.0-a", Less},
      {"1.0.0-", "1.0.0", Less},
      {"1.0.0-rc.1", "1.0-rc.1", Equal},
      {"1.0.0-rc+1", "1.0.0-rc+1", Equal},  // '+' in a pre-release is just a character
      {" 1.2.3\t", "1.2.3", Equal},
      {"\xE2\x80\x83"
       "1.2.3\xC2\xA0",
       "1.2.3", Equal},  // Unicode white space too
      {"+1.+2", "1.2", Equal},
      {"18446744073709551615", "18446744073709551614", Greater},
      {"1.0.0-18446744073709551616", "1.0.0-18446744073709551615", Greater},  // too big: not numeric
      {"1.2.3+build", "1.2.3", Unparseable},
      {"v1.2.3", "1.2.3", Unparseable},
      {"1.2.3", "v1.2.3", Unparseable},
      {"18446744073709551616", "1", Unparseable},
      {"1..2", "1.2", Unparseable},
      {"1.2.", "1.2", Unparseable},
      {"", "1", Unparseable},
      {"+", "1", Unparseable},
      {"++1", "1", Unparseable},
      {"-1", "1", Unparseable},
      {"1 .2", "1.2", Unparseable},
  };
  for (const Case& c : cases) {
    // The names are compared instead of the enumerators so that a failure prints a readable word.
    // Making one side a std::string compares characters; two plain pointers would be compared by
    // address.
    EXPECT_EQ(version_order_name(compare_versions(c.a, c.b)), std::string(version_order_name(c.expected)))
        << '"' << c.a << "\" against \"" << c.b << '"';
    // Swapping the sides must turn Less into Greater and the reverse, which catches a rule that
    // treats its two sides differently. Equal and Unparseable rows are checked in the given order
    // only.
    if (c.expected == Less || c.expected == Greater) {
      VersionOrder swapped = c.expected == Less ? Greater : Less;
      EXPECT_EQ(compare_versions(c.b, c.a), swapped) << c.b << " against " << c.a;
    }
  }
}

}  // namespace
}  // namespace qor
