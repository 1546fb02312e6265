/*
 * Feeds with_retry scripted results and a pause that does not sleep, counting the calls.
 * Expectations split by platform, because is_transient is false for every error outside Windows.
 * The last test covers the product identifiers.
 */
#include "common/retry.h"

#include <gtest/gtest.h>

#include "common/product.h"

namespace qor {
namespace {

TEST(Retry, GivesUpAfterThirtyOneAttemptsOnTransientErrors) {
  int calls = 0, pauses = 0;
  Status s = with_retry(
      [&] {
        ++calls;
        // Only the code 32 makes this transient; the error kind is not consulted.
        return Status(Error{ErrorKind::PermissionDenied, 32, "busy"});
      },
      [&](std::chrono::milliseconds d) {
        ++pauses;
        EXPECT_EQ(d.count(), 150);
      });
#ifdef _WIN32
  EXPECT_EQ(calls, 31);
  // The last attempt returns without pausing.
  EXPECT_EQ(pauses, 30);
#else
  EXPECT_EQ(calls, 1);  // Win32 codes mean nothing here
#endif
  EXPECT_FALSE(s.ok());
}

TEST(Retry, StopsAtSuccessOrAPermanentError) {
  int calls = 0;
  Status s = with_retry(
      [&] {
        // Fails twice with a lock violation, then succeeds on the third call.
        return ++calls < 3 ? Status(Error{ErrorKind::Other, 33, "locked"}) : success();
      },
      [](std::chrono::milliseconds) {});
#ifdef _WIN32
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(calls, 3);
#endif
  calls = 0;
  s = with_retry(
      [&] {
        ++calls;
        return Status(Error{ErrorKind::NotFound, 2, "gone"});
      },
      [](std::chrono::milliseconds) {});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s.error().os_code, 2u);
}

TEST(Product, PreviousIdentifierIsAssembled) {
  EXPECT_EQ(previous_product_id(), "com.verrinsoft.qoroverlay");
  EXPECT_EQ(previous_product_id().size(), 25u);
  EXPECT_EQ(previous_maker(), "verrinsoft");
  EXPECT_TRUE(is_our_product("ru.verrin.overlay"));
  EXPECT_TRUE(is_our_product("com.verrinsoft.qoroverlay"));
  // Identifiers are compared exactly, letter case included.
  EXPECT_FALSE(is_our_product("ru.verrin.Overlay"));
}

}  // namespace
}  // namespace qor
