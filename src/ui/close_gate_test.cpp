// The close of the window against an install's steps, in every order the two can meet.
#include "ui/close_gate.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

struct Window {
  std::atomic<bool> closing{false};
  std::atomic<bool> busy{false};
  CloseGate gate;
};

TEST(CloseGate, AnIdleWindowCloses) {
  Window w;
  EXPECT_EQ(w.gate.ask(w.closing, w.busy), CloseAnswer::Close);
  EXPECT_TRUE(w.closing);
  EXPECT_FALSE(w.gate.download_stopped());
}

TEST(CloseGate, ACloseDuringTheDownloadStopsItAndTheInstallGoesNoFurther) {
  Window w;
  w.busy = true;
  ASSERT_TRUE(w.gate.enter_download(w.closing));
  std::stop_token stop = w.gate.download_stop();
  EXPECT_EQ(w.gate.ask(w.closing, w.busy), CloseAnswer::CloseAndStopDownload);
  EXPECT_TRUE(stop.stop_requested());
  EXPECT_TRUE(w.closing);
  // Even a download that finished in that instant does not begin the transaction.
  EXPECT_FALSE(w.gate.leave_download(w.closing));
}

TEST(CloseGate, TheTransactionKeepsTheWindowOpen) {
  Window w;
  w.busy = true;
  ASSERT_TRUE(w.gate.enter_download(w.closing));
  ASSERT_TRUE(w.gate.leave_download(w.closing));
  EXPECT_EQ(w.gate.ask(w.closing, w.busy), CloseAnswer::StayOpen);
  EXPECT_FALSE(w.closing) << "a refused close leaves nothing behind";
  EXPECT_FALSE(w.gate.download_stopped());
  // An uninstall never downloads: busy alone keeps the window open.
  Window u;
  u.busy = true;
  EXPECT_EQ(u.gate.ask(u.closing, u.busy), CloseAnswer::StayOpen);
}

TEST(CloseGate, NoDownloadBeginsOnceTheWindowCloses) {
  Window w;
  ASSERT_EQ(w.gate.ask(w.closing, w.busy), CloseAnswer::Close);
  w.busy = true;
  EXPECT_FALSE(w.gate.enter_download(w.closing));
}

}  // namespace
}  // namespace qor
