#include "system/webview2_version.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(WebView2Version, UsableFromTheLoadersMinimumOn) {
  struct Case {
    const char* version;
    bool usable;
  };
  const Case cases[] = {
      {"86.0.616.0", true},
      {"86.0.616.1", true},
      {"86.0.617", true},
      {"120.0.2210.91", true},
      {"86.1", true},
      {"100", true},
      {"86.0.615.99", false},
      {"86.0.616", true},
      {"85.9999.0.0", false},
      {"0.0.0.0", false},
      {"86", false},
      {"9.0.616.0", false},
      {"", false},
      {"86..616.0", false},
      {"86.0.616.0.1", false},
      {"86.0.616.0 ", false},
      {"v120.0.1.1", false},
      {"120.0.-1.1", false},
      {"9999999999.0.0.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(webview2_version_usable(c.version), c.usable) << c.version;
}

}  // namespace
}  // namespace qor
