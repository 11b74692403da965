// The program on a large file with standard error on a pseudo-terminal or a
// pipe: the progress line appears on the terminal only and is wiped at the
// end, also when an interrupt ends the run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "progress.h"
#include "tarnwick.h"
#include "test_util.h"
#include "test_util_posix.h"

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
  int interrupt;           // a signal sent once the run is well under way, or 0
  bool shows_progress;
  const char* error;  // the line on standard error, or "" for none
};

// In the child just before it becomes the program: starts a watcher that
// sends sig to it once its temporary file holds a few chunks, so the progress
// line is on the screen by then. The watcher gives up when the program ends
// first, and holds none of its output open.
void InterruptWhenUnderWay(int sig) {
  const pid_t program = getpid();
  char here[4096];
  if (!getcwd(here, sizeof here) || fork() != 0) return;
  for (int fd = 0; fd < 256; ++fd) close(fd);
  for (int tries = 0; tries < 20000 && kill(program, 0) == 0; ++tries) {
    if (test::TemporaryWritten(program, here) >= static_cast<off_t>(4 * ChunkSize)) {
      kill(program, sig);
      break;
    }
    usleep(500);
  }
  _exit(0);
}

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
  const int interrupt = c.interrupt;
  const auto result = test::RunTool(
      {"-e", "-p", "pw", "f"}, dir.path(),
      [limit, interrupt] {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        if (interrupt) InterruptWhenUnderWay(interrupt);
      },
      c.stderr_to);

  // Standard output holds the summary line alone, whatever standard error is.
  EXPECT_EQ(result.out, "encrypting file:'f' with password:pw\n");
  const bool failed = *c.error != '\0' || c.interrupt != 0;
  if (c.interrupt) {
    EXPECT_EQ(result.signal, c.interrupt);
  } else {
    EXPECT_EQ(result.exit_code, failed ? 1 : 0);
  }
  const std::string error_line = *c.error != '\0' ? std::string(c.error) + "\n" : "";
  if (c.shows_progress) {
    EXPECT_NE(result.err.find('\r'), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("% "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" of " + app::FormatBytes(c.size)), std::string::npos) << result.err;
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
        ProgressCase{"LargeFileOnTerminal", kLarge, Stderr::kTerminal, RLIM_INFINITY, 0, true, ""},
        ProgressCase{"LargeFileOnPipe", kLarge, Stderr::kPipe, RLIM_INFINITY, 0, false, ""},
        ProgressCase{"SmallerFileOnTerminal", kLarge - ChunkSize, Stderr::kTerminal, RLIM_INFINITY, 0, false,
                     ""},
        ProgressCase{"FailureOnTerminal", kLarge, Stderr::kTerminal, 16 << 20, 0, true,
                     "tarnwick: f: File too large; left unchanged"},
        ProgressCase{"FailureOnPipe", kLarge, Stderr::kPipe, 16 << 20, 0, false,
                     "tarnwick: f: File too large; left unchanged"},
        // An interrupt ends the run with the line on the screen: the handler
        // wipes it. The file is large enough that the run is still going.
        ProgressCase{"InterruptOnTerminal", 2 * kLarge, Stderr::kTerminal, RLIM_INFINITY, SIGINT, true, ""},
        ProgressCase{"TerminationOnTerminal", 2 * kLarge, Stderr::kTerminal, RLIM_INFINITY, SIGTERM, true,
                     ""}),
    [](const testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick
