// The progress line: its format, its redraws and its clearing. Running the
// program with standard error on a terminal is in progress_terminal_test.cc.
#include "progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "test_util.h"

namespace tarnwick {
namespace {

using test::Screen;

TEST(ProgressFormat, Bytes) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1023897, "999.9 KiB"},         // the largest that stays in KiB
      {1048575, "1.0 MiB"},           // rounds up into the next unit, never "1024.0 KiB"
      {64ull << 20, "64.0 MiB"},
      {(4ull << 30) + (1ull << 29), "4.5 GiB"},
      {UINT64_MAX, "16.0 EiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(app::FormatBytes(bytes), text) << bytes;
}

TEST(ProgressFormat, Line) {
  const std::uint64_t total = 64ull << 20;
  EXPECT_EQ(app::FormatProgress(0, total, 0), "  0%  0 B of 64.0 MiB");
  EXPECT_EQ(app::FormatProgress(total / 2, total, 0.25), " 50%  32.0 MiB of 64.0 MiB  128.0 MiB/s");
  // 100% only once everything is done.
  EXPECT_EQ(app::FormatProgress(total - 1, total, 2), " 99%  64.0 MiB of 64.0 MiB  32.0 MiB/s");
  EXPECT_EQ(app::FormatProgress(total, total, 2), "100%  64.0 MiB of 64.0 MiB  32.0 MiB/s");
  // No overflow on the largest lengths.
  EXPECT_EQ(app::FormatProgress(1ull << 62, 1ull << 63, 0), " 50%  4.0 EiB of 8.0 EiB");
}

// Draws into a scratch file and hands back everything drawn so far.
class DrawnLine {
 public:
  explicit DrawnLine(std::size_t columns = 0)
      : file_(std::fopen((dir_ / "drawn").c_str(), "w+b")), line_(file_, columns) {
    if (!file_) throw std::runtime_error("cannot create " + dir_ / "drawn");
  }
  ~DrawnLine() { std::fclose(file_); }
  app::ProgressLine& line() { return line_; }
  std::string Text() {
    std::fflush(file_);
    std::string text;
    std::rewind(file_);
    for (int ch; (ch = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(ch));
    return text;
  }

 private:
  test::ScratchDir dir_;
  std::FILE* file_;
  app::ProgressLine line_;
};

TEST(ProgressLine, RedrawsInPlaceAtMostTenTimesASecond) {
  DrawnLine drawn;
  const std::uint64_t total = 100ull << 20;
  drawn.line().Update(1 << 20, total, 0.01);  // the first update draws at once
  drawn.line().Update(2 << 20, total, 0.05);  // too soon
  drawn.line().Update(3 << 20, total, 0.10);  // too soon
  EXPECT_EQ(Screen(drawn.Text()), std::vector<std::string>{app::FormatProgress(1 << 20, total, 0.01)});
  EXPECT_EQ(drawn.Text().front(), '\r');
  drawn.line().Update(50ull << 20, total, 0.12);
  const std::string text = drawn.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 2);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 0);
  EXPECT_EQ(Screen(text), std::vector<std::string>{app::FormatProgress(50ull << 20, total, 0.12)});
}

TEST(ProgressLine, ShorterLineCoversTheLongerOne) {
  DrawnLine drawn;
  const std::uint64_t total = 100ull << 20;
  drawn.line().Update(99ull << 20, total, 1);      // "... 99.0 MiB/s"
  drawn.line().Update(100ull << 20, total, 1e6);  // "... 104 B/s", two characters shorter
  EXPECT_EQ(Screen(drawn.Text()), std::vector<std::string>{app::FormatProgress(100ull << 20, total, 1e6)});
}

TEST(ProgressLine, CutToFitANarrowTerminal) {
  DrawnLine drawn(20);
  drawn.line().Update(1 << 20, 2 << 20, 1);
  drawn.line().Update(2 << 20, 2 << 20, 2);
  // 19 characters: the line never reaches the last column, so it never wraps.
  EXPECT_EQ(Screen(drawn.Text()), std::vector<std::string>{app::FormatProgress(2 << 20, 2 << 20, 2).substr(0, 19)});
  drawn.line().Clear();
  EXPECT_EQ(Screen(drawn.Text()), std::vector<std::string>{""});
}

TEST(ProgressLine, ClearLeavesABlankLineAndTheCursorAtItsStart) {
  DrawnLine drawn;
  drawn.line().Clear();
  EXPECT_EQ(drawn.Text(), "");  // nothing shown, nothing to clear
  drawn.line().Update(70ull << 20, 80ull << 20, 0.5);
  drawn.line().Clear();
  const std::string text = drawn.Text();
  EXPECT_EQ(text.back(), '\r');
  // What comes next is written over a blank line.
  EXPECT_EQ(Screen(text + "tarnwick: x\n"), (std::vector<std::string>{"tarnwick: x", ""}));
  // After a clear, the next update draws at once.
  drawn.line().Update(75ull << 20, 80ull << 20, 0.51);
  EXPECT_EQ(Screen(drawn.Text()), std::vector<std::string>{app::FormatProgress(75ull << 20, 80ull << 20, 0.51)});
}

}  // namespace
}  // namespace tarnwick
