// The program on a large file with standard error on a pseudo-terminal or a
// pipe: the progress line appears on the terminal only and is wiped at the end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "progress.h"
#include "tarnwick.h"
#include "test_util.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::Screen;
using test::ScratchDir;
using test::Stderr;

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
