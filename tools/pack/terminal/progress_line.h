// The one progress line that pack keeps updating on a terminal while it reads, compresses or
// writes: the phase, bytes done of the total, MB/s and the time left. Shown only where a person
// watches (a terminal), so a release pipeline's log stays clean.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qor::pack {

// One line of text, without "\r" or newline, for `done` of `total` bytes after `seconds` in the
// phase. MB are 10^6 bytes. The rate and the time left read "--" until there is a rate to tell.
std::string format_progress(std::string_view phase, uint64_t done, uint64_t total, double seconds);

// "m:ss" or "h:mm:ss", rounded up to whole seconds; at most 99:59:59.
std::string format_duration(double seconds);

// Cuts every stretch between "\r"s to `columns` - 1 characters (0: no limit): a line that wraps
// leaves "\r" on its last row, and every redraw would scroll the terminal.
std::string fit_to_width(std::string_view text, size_t columns);

class ProgressLine {
 public:
  using Sink = std::function<void(std::string_view)>;
  using Clock = std::function<double()>;  // seconds from any fixed start

  // Draws through `sink`, or never when the sink is empty; `clock` is steady time unless a test
  // gives its own.
  explicit ProgressLine(Sink sink, Clock clock = {});
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { clear(); }

  // Starts a phase: its clock starts at zero and the line is drawn at once.
  void phase(std::string_view name, uint64_t total);
  // Draws the phase's progress, at most every kRedrawSeconds: a console redraws slowly.
  void update(uint64_t done);
  // Takes the line off the screen, so that what is printed next starts on a clean line.
  void clear();

  bool shown() const { return static_cast<bool>(sink_); }

  static constexpr double kRedrawSeconds = 0.2;

 private:
  void draw();

  Sink sink_;
  Clock clock_;
  std::string phase_;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  double started_ = 0;
  double drawn_at_ = 0;
  size_t drawn_width_ = 0;  // of the line on screen; 0 when none is
};

// Writes to stderr when stderr is a terminal (a console on Windows) and `quiet` is not set;
// otherwise empty, so that the line shows nothing.
ProgressLine::Sink terminal_sink(bool quiet);

}  // namespace qor::pack
