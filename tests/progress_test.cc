#include "progress.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "tarnwick.h"
#include "test_util.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::ScratchDir;
using test::Stderr;

// What a terminal shows after the bytes of out: a carriage return goes back to
// the start of the line, a line feed starts a new one, anything else is written
// over what stood there. Trailing blanks are dropped from every line.
std::vector<std::string> Screen(const std::string& out) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (char ch : out) {
    std::string& line = lines.back();
    if (ch == '\r') {
      column = 0;
    } else if (ch == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = ch;
      } else {
        line.push_back(ch);
      }
      ++column;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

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

// Draws into a temporary file and hands back everything drawn so far.
class DrawnLine {
 public:
  explicit DrawnLine(std::size_t columns = 0) : file_(std::tmpfile()), line_(file_, columns) {}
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

// The program on a zero-filled (sparse) file, with standard error on a
// terminal or on a pipe.
struct ProgressCase {
  const char* name;
  std::uint64_t size;
  Stderr stderr_to;
  rlim_t file_size_limit;  // RLIM_INFINITY, or a limit that makes writing fail part way
  bool shows_progress;
  const char* error;  // the line on standard error, or "" for none
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class ProgressOnTerminal : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressOnTerminal, ShownOnlyOnATerminalAndWipedAtTheEnd) {
  const ProgressCase& c = GetParam();
  ScratchDir dir;
  const std::string file = dir / "f";
  {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.size)), 0);
    close(fd);
  }
  const rlim_t limit = c.file_size_limit;
  const auto result = test::RunTool(
      {"-e", "-p", "pw", "f"}, dir.path(),
      [limit] {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
      },
      c.stderr_to);

  // Standard output holds the summary line alone, whatever standard error is.
  EXPECT_EQ(result.out, "encrypting file:'f' with password:pw\n");
  const bool failed = *c.error != '\0';
  EXPECT_EQ(result.exit_code, failed ? 1 : 0);
  const std::string error_line = failed ? std::string(c.error) + "\n" : "";
  if (c.shows_progress) {
    EXPECT_NE(result.err.find('\r'), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("% "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" of 64.0 MiB"), std::string::npos) << result.err;
    // Wiped before the error line, if any: nothing of it is left on screen.
    EXPECT_EQ(Screen(result.err), Screen(error_line)) << result.err;
  } else {
    EXPECT_EQ(result.err, error_line);
  }

  // The file: transformed whole, or untouched after the failure.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"f"});
  const Bytes content = test::ReadFile(file);
  ASSERT_EQ(content.size(), c.size);
  Bytes chunk(ChunkSize, 0);
  if (!failed) {
    KeyContext ctx;
    DeriveKeyTable("pw", ctx);
    EncryptChunk(ctx.table, chunk.data(), chunk.size());
  }
  for (std::size_t at = 0; at + ChunkSize <= content.size(); at += ChunkSize) {
    ASSERT_TRUE(std::equal(chunk.begin(), chunk.end(), content.begin() + static_cast<std::ptrdiff_t>(at)))
        << "chunk at " << at;
  }
}

constexpr std::uint64_t kLarge = app::kProgressMinimumSize;

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressOnTerminal,
    testing::Values(
        ProgressCase{"LargeFileOnTerminal", kLarge, Stderr::kTerminal, RLIM_INFINITY, true, ""},
        ProgressCase{"LargeFileOnPipe", kLarge, Stderr::kPipe, RLIM_INFINITY, false, ""},
        ProgressCase{"SmallerFileOnTerminal", kLarge - ChunkSize, Stderr::kTerminal, RLIM_INFINITY, false, ""},
        ProgressCase{"FailureOnTerminal", kLarge, Stderr::kTerminal, 16 << 20, true,
                     "tarnwick: f: File too large; left unchanged"},
        ProgressCase{"FailureOnPipe", kLarge, Stderr::kPipe, 16 << 20, false,
                     "tarnwick: f: File too large; left unchanged"}),
    [](const testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick
