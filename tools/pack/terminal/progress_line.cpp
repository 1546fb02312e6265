/*
 * Turns byte counts into one line of text and keeps that line current through a sink. phase starts
 * the clock and draws, update redraws when enough time has passed, and both go through draw, which
 * remembers the width it wrote so that a later draw or clear can blank it. The formatting
 * functions hold no state.
 */
#include "tools/pack/terminal/progress_line.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace qor::pack {
namespace {

// A rate measured over less time than this says more about start-up than about the work.
constexpr double kFirstRateSeconds = 0.5;
// 359999 seconds, the largest value that still reads as two digits of hours.
constexpr uint64_t kLongestShown = 99 * 3600 + 59 * 60 + 59;

std::string printed(const char* format, auto... values) {
  char text[96];
  int n = std::snprintf(text, sizeof text, format, values...);
  // snprintf returns the length the full text would have had, or a negative number on failure; the
  // clamp keeps the copy inside the 96-byte buffer in both cases.
  return std::string(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
}

std::string amount(uint64_t done, uint64_t total) {
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  auto in = [](uint64_t v, double unit) { return static_cast<double>(v) / unit; };
  // The total alone picks the unit, so both figures share it and the unit stays put for the whole
  // phase.
  if (total < 1000) return printed("%llu of %llu B", u(done), u(total));
  if (total < 1000000) return printed("%.1f of %.1f kB", in(done, 1e3), in(total, 1e3));
  return printed("%.1f of %.1f MB", in(done, 1e6), in(total, 1e6));
}

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string format_duration(double seconds) {
  uint64_t s = 0;
  // NaN fails this comparison and ends as 0:00, like negative values.
  if (seconds > 0) {
    double up = std::ceil(seconds);
    // The cap comes before the cast, since converting a double too large for the integer type is
    // undefined.
    s = up >= static_cast<double>(kLongestShown) ? kLongestShown : static_cast<uint64_t>(up);
  }
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  if (s >= 3600) return printed("%llu:%02llu:%02llu", u(s / 3600), u(s / 60 % 60), u(s % 60));
  return printed("%llu:%02llu", u(s / 60), u(s % 60));
}

std::string fit_to_width(std::string_view text, size_t columns) {
  if (columns == 0) return std::string(text);
  std::string out;
  size_t run = 0;
  for (char c : text) {
    // Counts the characters since the last "\r", which itself counts as 0 and is therefore kept.
    run = c == '\r' ? 0 : run + 1;
    if (run < columns) out += c;
  }
  return out;
}

std::string format_progress(std::string_view phase, uint64_t done, uint64_t total, double seconds) {
  done = std::min(done, total);  // a file that grew while packing must not show over 100 %
  unsigned percent =
      total == 0 ? 100 : static_cast<unsigned>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
  bool rate_known = done > 0 && seconds >= kFirstRateSeconds;
  double bytes_per_second = rate_known ? static_cast<double>(done) / seconds : 0;
  std::string rate = rate_known ? printed("%.1f MB/s", bytes_per_second / 1e6) : "-- MB/s";
  // Finished is tested first, so a phase that ends before a rate is known still shows 0:00.
  std::string left = done == total ? format_duration(0)
                     : rate_known  ? format_duration(static_cast<double>(total - done) / bytes_per_second)
                                   : "--:--";
  // Names are padded to 11 characters, the length of "compressing", to keep the figures in one
  // column. The precision bounds the read, since a string_view need not end in a null.
  return printed("%-11.*s ", static_cast<int>(phase.size()), phase.data()) + amount(done, total) +
         printed(" (%u%%), ", percent) + rate + ", " + left + " left";
}

ProgressLine::ProgressLine(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {
  if (!clock_) clock_ = steady_seconds;
}

void ProgressLine::phase(std::string_view name, uint64_t total) {
  phase_ = name;
  total_ = total;
  done_ = 0;
  if (!sink_) return;
  started_ = clock_();
  draw();
}

void ProgressLine::update(uint64_t done) {
  done_ = done;
  if (!sink_ || clock_() - drawn_at_ < kRedrawSeconds) return;
  draw();
}

void ProgressLine::clear() {
  // A width of 0 makes repeated calls harmless, which the destructor relies on after an explicit
  // clear.
  if (!sink_ || drawn_width_ == 0) return;
  sink_("\r" + std::string(drawn_width_, ' ') + "\r");
  drawn_width_ = 0;
}

void ProgressLine::draw() {
  double now = clock_();
  std::string text = format_progress(phase_, done_, total_, now - started_);
  // Taken before the padding, so the next draw blanks only what is really visible.
  size_t width = text.size();
  // Blanks over the rest of a longer line drawn before: "\r" only moves the cursor back.
  if (width < drawn_width_) text.append(drawn_width_ - width, ' ');
  sink_("\r" + text);
  drawn_width_ = width;
  drawn_at_ = now;
}

}  // namespace qor::pack
