/*
 * Pins the exact text of the progress line, the bytes that ProgressLine sends to its sink, and the
 * sums of UnpackedBytes. The drawing tests replace both the terminal and the clock with a Screen,
 * so they need no waiting and see each carriage return and blank.
 */
#include "tools/pack/terminal/progress_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "tools/pack/terminal/unpacked_bytes.h"

namespace qor::pack {
namespace {

TEST(ProgressText, RatesTimeLeftAndZeroTotals) {
  struct Case {
    const char* phase;
    uint64_t done, total;
    double seconds;
    const char* text;
  };
  // The rows also fix the rounding. 260000 bytes in 2 s are 130000 B/s, shown as 0.1 MB/s, and the
  // remaining 739999 bytes take 5.7 s, shown as 0:06. Percentages are cut, not rounded, so 1 of 3
  // is 33.
  for (const Case& c : std::vector<Case>{
           // No rate until something is done and half a second has passed.
           {"compressing", 0, 320000000, 0, "compressing 0.0 of 320.0 MB (0%), -- MB/s, --:-- left"},
           {"compressing", 0, 320000000, 12, "compressing 0.0 of 320.0 MB (0%), -- MB/s, --:-- left"},
           {"compressing", 1000000, 320000000, 0.3, "compressing 1.0 of 320.0 MB (0%), -- MB/s, --:-- left"},
           {"compressing", 160000000, 320000000, 40, "compressing 160.0 of 320.0 MB (50%), 4.0 MB/s, 0:40 left"},
           {"reading", 1, 3, 1, "reading     1 of 3 B (33%), 0.0 MB/s, 0:02 left"},
           {"writing", 260000, 999999, 2, "writing     260.0 of 1000.0 kB (26%), 0.1 MB/s, 0:06 left"},
           {"writing", 1066925320, 1066925320, 2.5, "writing     1066.9 of 1066.9 MB (100%), 426.8 MB/s, 0:00 left"},
           // Hours, and a rate so slow that the time left is capped.
           {"compressing", 1000000, 7201000000, 1, "compressing 1.0 of 7201.0 MB (0%), 1.0 MB/s, 2:00:00 left"},
           {"compressing", 1, 1000000000000000, 1, "compressing 0.0 of 1000000000.0 MB (0%), 0.0 MB/s, 99:59:59 left"},
           // Nothing to do is done; more done than the total (a file that grew) shows the total.
           {"reading", 0, 0, 0, "reading     0 of 0 B (100%), -- MB/s, 0:00 left"},
           {"reading", 0, 0, 9, "reading     0 of 0 B (100%), -- MB/s, 0:00 left"},
           {"writing", 500, 400, 1, "writing     400 of 400 B (100%), 0.0 MB/s, 0:00 left"},
       }) {
    EXPECT_EQ(format_progress(c.phase, c.done, c.total, c.seconds), c.text);
  }
}

TEST(ProgressText, DurationsRoundUpAndStayReadable) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Values on both sides of each change of form: 59.5 rounds up into the next minute, and 360000 s
  // would be 100 hours and is capped. Infinity and NaN must not reach the conversion to an
  // integer.
  for (const Case& c : std::vector<Case>{{0, "0:00"},
                                         {0.2, "0:01"},
                                         {59.5, "1:00"},
                                         {3599, "59:59"},
                                         {3600, "1:00:00"},
                                         {360000, "99:59:59"},
                                         {1e300, "99:59:59"},
                                         {std::numeric_limits<double>::infinity(), "99:59:59"},
                                         {std::nan(""), "0:00"},
                                         {-3, "0:00"}}) {
    EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
  }
}

TEST(ProgressText, ANarrowTerminalGetsEveryRedrawCutToOneRow) {
  // With 12 columns each stretch keeps 11 characters, exactly "compressing"; the 10 blanks after
  // the next "\r" are short enough to stay whole.
  EXPECT_EQ(fit_to_width("\rcompressing 1.0 of 4.0 MB\r          \r", 12), "\rcompressing\r          \r");
  EXPECT_EQ(fit_to_width("\rabc", 4), "\rabc");
  EXPECT_EQ(fit_to_width("\rabcd", 4), "\rabc");
  EXPECT_EQ(fit_to_width("\rabcdef", 0), "\rabcdef");
}

// Stands in for a terminal and a clock. Both functions capture `this`, so a Screen must be
// declared before the ProgressLine that uses it and outlive it, as the line still writes from its
// destructor.
struct Screen {
  std::string written;
  // Starts away from zero, so a rate worked out from the raw clock instead of the time since the
  // phase began would show up as wrong.
  double now = 100;
  ProgressLine::Sink sink() {
    return [this](std::string_view text) { written += text; };
  }
  ProgressLine::Clock clock() {
    return [this] { return now; };
  }
  // Empties the record as well, so each expectation sees only what was written since the one
  // before.
  std::string take() { return std::exchange(written, ""); }
};

TEST(ProgressLine, DrawsAPhaseAtOnceThenAtMostFiveTimesASecond) {
  Screen screen;
  std::string shorter;
  {
    // The inner scope ends the line's life while the screen is still there to record what the
    // destructor writes.
    ProgressLine line(screen.sink(), screen.clock());
    ASSERT_TRUE(line.shown());
    line.phase("compressing", 4000000);
    EXPECT_EQ(screen.take(), "\rcompressing 0.0 of 4.0 MB (0%), -- MB/s, --:-- left");
    screen.now += 0.1;
    line.update(1000000);
    EXPECT_EQ(screen.take(), "") << "redrawn sooner than " << ProgressLine::kRedrawSeconds << " s";
    // Now 1.0 s into the phase, which is past both the redraw interval and the half second needed
    // for a rate: 2000000 bytes in 1 s give 2.0 MB/s and 1 s left.
    screen.now += 0.9;
    line.update(2000000);
    std::string longer = "compressing 2.0 of 4.0 MB (50%), 2.0 MB/s, 0:01 left";
    EXPECT_EQ(screen.take(), "\r" + longer);
    // A shorter line blanks the rest of the longer one under it.
    line.phase("writing", 10);
    shorter = "writing     0 of 10 B (0%), -- MB/s, --:-- left";
    EXPECT_EQ(screen.take(), "\r" + shorter + std::string(longer.size() - shorter.size(), ' '));
  }
  // Leaving takes the line off the screen.
  EXPECT_EQ(screen.take(), "\r" + std::string(shorter.size(), ' ') + "\r");
}

TEST(ProgressLine, ClearsOnlyWhatItDrewAndAnEmptySinkShowsNothing) {
  Screen screen;
  ProgressLine line(screen.sink(), screen.clock());
  // Nothing has been drawn yet, so there is nothing to blank.
  line.clear();
  EXPECT_EQ(screen.take(), "");
  // A total of 0 still draws a line. Of the two calls to clear that follow, only the first may
  // write, so the expected text holds a single run of blanks.
  line.phase("reading", 0);
  line.clear();
  line.clear();
  std::string drawn = "reading     0 of 0 B (100%), -- MB/s, 0:00 left";
  EXPECT_EQ(screen.take(), "\r" + drawn + "\r" + std::string(drawn.size(), ' ') + "\r");

  // An empty sink turns the same calls into silence, so callers need not ask shown() first.
  ProgressLine unseen({}, screen.clock());
  EXPECT_FALSE(unseen.shown());
  unseen.phase("reading", 5);
  unseen.update(5);
  unseen.clear();
  EXPECT_EQ(screen.take(), "");
}

TEST(UnpackedBytes, StepsThatInterleaveAddUp) {
  // A report replaces the earlier count of its own step and returns the sum over all steps. The
  // second report for base therefore gives 100 + 50 = 150, not 40 + 50 + 100 = 190.
  UnpackedBytes bytes({{"base", 100}, {"model", 50}, {"program", 7}});
  EXPECT_EQ(bytes.total(), 157u);
  // Each step counts from 0 across its own entries: base, model, then base again.
  EXPECT_EQ(bytes.report("base", 40), 40u);
  EXPECT_EQ(bytes.report("model", 50), 90u);
  EXPECT_EQ(bytes.report("base", 100), 150u);
  EXPECT_EQ(bytes.report("program", 7), 157u);

  // The two sizes add up to more than 64 bits hold; the sum must stop at the maximum, since a
  // wrapped total would be a tiny number.
  UnpackedBytes hostile({{"base", UINT64_MAX - 1}, {"model", 5}});
  EXPECT_EQ(hostile.total(), UINT64_MAX);
  hostile.report("base", UINT64_MAX - 1);
  EXPECT_EQ(hostile.report("model", 5), UINT64_MAX);
}

}  // namespace
}  // namespace qor::pack
