// The progress line shown on standard error while a large file is transformed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tarnwick::app {

// Files this long or longer get a progress line (when standard error is a terminal).
inline constexpr std::uint64_t kProgressMinimumSize = 64ull << 20;

// Redraws come at most this often, in seconds; the first comes at once.
inline constexpr double kProgressInterval = 0.1;

// A byte count for people: "812 B", "1.5 KiB", "64.0 MiB", "4.0 GiB".
std::string FormatBytes(std::uint64_t bytes);

// One progress line, for example " 42%  27.0 MiB of 64.0 MiB  310.2 MiB/s", after
// done of total bytes in seconds. The speed is left out until time has passed.
std::string FormatProgress(std::uint64_t done, std::uint64_t total, double seconds);

// Draws the progress line on a terminal, redrawn in place with a carriage
// return, and wipes it when asked. Times are seconds since the work started.
// A line drawn on standard error is wiped by an interrupt too: the sequence
// that blanks it is handed to the interrupt handler while it is shown.
// On a terminal columns wide (0: unknown) the line is cut to fit in one row,
// since a line that wraps cannot be redrawn in place.
class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* out, std::size_t columns = 0) : out_(out), columns_(columns) {}

  // Redraws the line, unless the last redraw was less than kProgressInterval ago.
  void Update(std::uint64_t done, std::uint64_t total, double seconds);

  // Blanks the line and puts the cursor back at its start, so whatever is
  // printed next starts on a clean line. Does nothing when nothing is shown.
  void Clear();

 private:
  // Records that width columns of the line are on screen (0: none).
  void SetShown(std::size_t width);

  std::FILE* out_;
  std::size_t columns_;
  std::size_t shown_ = 0;  // width of the line on screen, 0 when none
  double last_draw_ = 0;
};

}  // namespace tarnwick::app
