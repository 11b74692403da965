#include "progress.h"

#include <cinttypes>

#include "platform.h"

namespace tarnwick::app {

namespace {

// Blanks a line of width columns and puts the cursor back at its start.
std::string EraseSequence(std::size_t width) {
  std::string erase(width + 2, ' ');
  erase.front() = '\r';
  erase.back() = '\r';
  return erase;
}

}  // namespace

std::string FormatBytes(std::uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%" PRIu64 " B", bytes);
    return text;
  }
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // Past 999.9 a unit would print four digits; the next one reads better.
  while (value >= 999.95 && unit + 1 < 6) {
    value /= 1024;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string FormatProgress(std::uint64_t done, std::uint64_t total, double seconds) {
  if (done > total) done = total;
  // Whole percent, rounded down, so 100% means all of it.
  const unsigned percent =
      total == 0 ? 100u : static_cast<unsigned>(static_cast<long double>(done) * 100 / total);
  char head[8];
  std::snprintf(head, sizeof head, "%3u%%", percent);
  std::string line = std::string(head) + "  " + FormatBytes(done) + " of " + FormatBytes(total);
  if (seconds > 0) {
    const double rate = static_cast<double>(done) / seconds;
    line += "  " + FormatBytes(static_cast<std::uint64_t>(rate)) + "/s";
  }
  return line;
}

void ProgressLine::Update(std::uint64_t done, std::uint64_t total, double seconds) {
  if (shown_ != 0 && seconds - last_draw_ < kProgressInterval) return;
  last_draw_ = seconds;
  std::string line = FormatProgress(done, total, seconds);
  // The last column is left free: some terminals wrap as soon as it is written.
  if (columns_ > 1 && line.size() > columns_ - 1) line.resize(columns_ - 1);
  const std::size_t width = line.size();
  // Spaces cover what is left of a longer line drawn before.
  if (width < shown_) line.append(shown_ - width, ' ');
  // Recorded before it is drawn, so that an interrupt at any moment wipes it all.
  SetShown(line.size());
  std::fputc('\r', out_);
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
}

void ProgressLine::Clear() {
  if (shown_ == 0) return;
  std::fputs(EraseSequence(shown_).c_str(), out_);
  std::fflush(out_);
  SetShown(0);
}

void ProgressLine::SetShown(std::size_t width) {
  if (width == shown_) return;
  shown_ = width;
  if (out_ == stderr) platform::SetInterruptErase(width == 0 ? std::string() : EraseSequence(width));
}

}  // namespace tarnwick::app
