// The program with -c: input from a file, a pipe or a directory, standard
// output to a pipe, a terminal, a pipe nobody reads, or nothing at all; and
// without -c, its standard output or error appended to the file it is given.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform.h"
#include "tarnwick.h"
#include "test_util.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::ScratchDir;

enum class Input { kFile, kPipe, kDash, kDirectory };  // kDash: a pipe named "-"
enum class Output { kPipe, kTerminal, kReaderGone, kClosed };

struct StdoutCase {
  const char* name;
  Input input;
  std::size_t size;
  Output output;
  int exit_code;     // -1: ended by SIGPIPE
  const char* err;  // standard error after the summary line; "%s" stands for the input's name
};

void PrintTo(const StdoutCase& c, std::ostream* os) { *os << c.name; }

// Runs in the child: standard input becomes a pipe that a grandchild fills
// with data in odd-sized pieces, so reads come back short all the time.
void FeedStandardInput(const Bytes& data) {
  int p[2];
  if (pipe(p) != 0) _exit(125);
  if (fork() == 0) {
    close(p[0]);
    constexpr std::size_t kPiece = 4099;
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
      const std::size_t n = std::min(kPiece, data.size() - at);
      for (std::size_t done = 0; done < n;) {
        const ssize_t w = write(p[1], data.data() + at + done, n - done);
        if (w < 0 && errno != EINTR) _exit(1);
        if (w > 0) done += static_cast<std::size_t>(w);
      }
    }
    _exit(0);
  }
  dup2(p[0], 0);
  close(p[0]);
  close(p[1]);
}

void RouteStandardOutput(Output output) {
  int p[2];
  switch (output) {
    case Output::kPipe:
      break;
    case Output::kTerminal: {
      termios raw{};
      cfmakeraw(&raw);
      int master, slave;
      if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) _exit(125);
      dup2(slave, 1);
      break;
    }
    case Output::kReaderGone:
      if (pipe(p) != 0) _exit(125);
      close(p[0]);
      dup2(p[1], 1);
      close(p[1]);
      break;
    case Output::kClosed:
      close(1);
      break;
  }
}

class ToStandardOutput : public testing::TestWithParam<StdoutCase> {};

TEST_P(ToStandardOutput, SameBytesAsInPlaceOrAFailure) {
  const StdoutCase& c = GetParam();
  ScratchDir dir;
  // Text encrypted: what decrypting gives is real content.
  const Bytes data = test::Chunkwise(test::Keys("pw"), test::TextBytes(c.size, 21), true);
  test::WriteFile(dir / "f", data);
  test::WriteFile(dir / "g", data);
  if (c.input == Input::kDirectory) {
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  }
  const std::string name = c.input == Input::kFile ? "f" : c.input == Input::kPipe ? "/dev/stdin"
                         : c.input == Input::kDash                     ? "-"
                                                                       : "d";

  const Output output = c.output;
  const Input input = c.input;
  const auto result = test::RunTool({"-d", "-c", "-p", "pw", name}, dir.path(), [&data, input, output] {
    signal(SIGPIPE, SIG_DFL);  // as a shell leaves it
    if (input == Input::kPipe || input == Input::kDash) FeedStandardInput(data);
    RouteStandardOutput(output);
  });

  std::string err = c.err;
  if (const auto at = err.find("%s"); at != std::string::npos) err.replace(at, 2, name);
  if (const auto at = err.find("%e"); at != std::string::npos) {
    err.replace(at, 2, platform::ErrorText(c.output == Output::kClosed ? EBADF : EPIPE));
  }
  const std::string summary =
      c.output == Output::kTerminal ? "" : "decrypting file:'" + name + "' with password:pw\n";
  EXPECT_EQ(result.err, summary + err);
  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(result.signal, c.exit_code == -1 ? SIGPIPE : 0);

  // The input is never changed, and no other file appears.
  EXPECT_TRUE(test::ReadFile(dir / "f") == data);
  EXPECT_EQ(dir.List(), c.input == Input::kDirectory ? (std::vector<std::string>{"d", "f", "g"})
                                                      : (std::vector<std::string>{"f", "g"}));
  if (c.exit_code != 0) return;
  // The result is what the run in place leaves in the file.
  const auto in_place = test::RunTool({"-d", "-p", "pw", "g"}, dir.path());
  ASSERT_EQ(in_place.exit_code, 0);
  const Bytes expected = test::ReadFile(dir / "g");
  EXPECT_TRUE(result.out == std::string(expected.begin(), expected.end()))
      << "output of " << result.out.size() << " bytes for " << expected.size();
}

constexpr std::size_t kSeveralChunks = 3 * ChunkSize + ChunkSize / 2 + 1;
const char kTerminal[] =
    "tarnwick: standard output is a terminal: not writing the result of '%s' to it; redirect it, or leave out -c\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ToStandardOutput,
    testing::Values(StdoutCase{"FileSeveralChunks", Input::kFile, kSeveralChunks, Output::kPipe, 0, ""},
                    StdoutCase{"FileLastChunkOneByte", Input::kFile, 2 * ChunkSize + 1, Output::kPipe, 0, ""},
                    StdoutCase{"EmptyFile", Input::kFile, 0, Output::kPipe, 0, ""},
                    StdoutCase{"PipeSeveralChunks", Input::kPipe, kSeveralChunks, Output::kPipe, 0, ""},
                    StdoutCase{"PipeExactChunks", Input::kPipe, 2 * ChunkSize, Output::kPipe, 0, ""},
                    StdoutCase{"PipeShort", Input::kPipe, 1000, Output::kPipe, 0, ""},
                    StdoutCase{"DashSeveralChunks", Input::kDash, kSeveralChunks, Output::kPipe, 0, ""},
                    StdoutCase{"EmptyPipe", Input::kPipe, 0, Output::kPipe, 0, ""},
                    StdoutCase{"TerminalRefused", Input::kFile, 1000, Output::kTerminal, 1, kTerminal},
                    // Quietly, as cat and gzip -c end (`| head`).
                    StdoutCase{"ReaderGone", Input::kPipe, kSeveralChunks, Output::kReaderGone, -1, ""},
                    StdoutCase{"StdoutClosed", Input::kFile, 1000, Output::kClosed, 1,
                               "tarnwick: %s: cannot write the result: %e\n"},
                    StdoutCase{"DirectoryUnreadable", Input::kDirectory, 0, Output::kPipe, 1,
                               "tarnwick: %s: is a directory; left unchanged\n"}),
    [](const testing::TestParamInfo<StdoutCase>& info) { return std::string(info.param.name); });

// Standard output appended to the very file being read would make it grow
// until the disk is full: refused, nothing written.
TEST(ToStandardOutputMistakes, OutputIsTheInputFile) {
  ScratchDir dir;
  const Bytes content = test::TextBytes(3 * ChunkSize, 6);
  const std::string f = dir / "f";
  test::WriteFile(f, content);
  const auto result = test::RunTool({"-c", "-p", "pw", "f"}, dir.path(), [f] {
    const int fd = open(f.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || dup2(fd, 1) != 1) _exit(125);
  });
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "encrypting file:'f' with password:pw\ntarnwick: f: input file is output file; nothing written\n");
  EXPECT_TRUE(test::ReadFile(f) == content);
}

// Standard output or error appended to the file itself (as in
// `tarnwick -d f >> f`, or a loop over a directory that holds its own log):
// the summary line would be read as the file's last bytes, and decrypting
// them with the rest would garble its whole last chunk. Refused before
// anything is written to the stream. Standard error that is the file gets
// nothing at all, in place or with -c: the exit status says it.
struct AppendedStream {
  const char* name;
  std::vector<std::string> args;
  int stream;
};

void PrintTo(const AppendedStream& c, std::ostream* os) { *os << c.name; }

class InPlaceStreamIsTheFile : public testing::TestWithParam<AppendedStream> {};

TEST_P(InPlaceStreamIsTheFile, Refused) {
  const AppendedStream& c = GetParam();
  ScratchDir dir;
  const Bytes content = test::TextBytes(ChunkSize + 3000, 9);
  const std::string f = dir / "f";
  test::WriteFile(f, content);
  const int stream = c.stream;
  const auto result = test::RunTool(c.args, dir.path(), [f, stream] {
    const int fd = open(f.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || dup2(fd, stream) != stream) _exit(125);
  });
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, stream == 1 ? "tarnwick: standard output goes to the file itself; f left unchanged\n" : "");
  EXPECT_TRUE(test::ReadFile(f) == content);
  EXPECT_FALSE(test::Exists(f + ".enctmp"));
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlaceStreamIsTheFile,
                         testing::Values(AppendedStream{"EncryptOutput", {"-e", "-p", "pw", "f"}, 1},
                                         AppendedStream{"DecryptOutput", {"-d", "-p", "pw", "f"}, 1},
                                         // The made-up password's line would be
                                         // encrypted with the file.
                                         AppendedStream{"MadeUpPasswordError", {"f"}, 2},
                                         AppendedStream{"EncryptError", {"-e", "-p", "pw", "f"}, 2},
                                         // The summary line would go there.
                                         AppendedStream{"ToStandardOutputError", {"-c", "-p", "pw", "f"}, 2}),
                         [](const testing::TestParamInfo<AppendedStream>& info) {
                           return std::string(info.param.name);
                         });

// The password's line and the data from one regular file on standard input:
// /dev/stdin would read the file again from its start, password included.
TEST(ToStandardOutputMistakes, PasswordAndDataBothFromStandardInput) {
  ScratchDir dir;
  const std::string combo = dir / "combo";
  test::WriteFile(combo, {'p', 'w', '\n', 1, 2, 3});
  const auto result = test::RunTool({"-c", "--password-file", "-", "/dev/stdin"}, dir.path(), [combo] {
    const int fd = open(combo.c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 0) != 0) _exit(125);
  });
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "tarnwick: standard input cannot give both the password and the data; /dev/stdin left unchanged\n");
}

// -t reads a pipe too ("-" names standard input), and writes nothing.
TEST(ToStandardOutputMistakes, TestReadsAPipe) {
  ScratchDir dir;
  const Bytes data = test::Chunkwise(test::Keys("pw"), test::TextBytes(2 * ChunkSize + 5, 4), true);
  for (const char* password : {"pw", "px"}) {
    const auto result = test::RunTool({"-t", "-p", password, "-"}, dir.path(), [&data] { FeedStandardInput(data); });
    const bool right = std::string(password) == "pw";
    EXPECT_EQ(result.exit_code, right ? 0 : 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, right ? "tarnwick: -: the password fits (text)\n"
                                : "tarnwick: -: the password does not fit (the result is random data)\n");
  }
  EXPECT_TRUE(dir.List().empty());
}

// A hostile file name (the file need not exist): on a terminal the summary
// line shows its control bytes and invalid UTF-8 as \xNN, so that it cannot
// set the window's title or forge a second line; a pipe, which scripts read,
// gets the raw bytes. Standard error escapes them always.
struct HostileName {
  const char* name;
  std::string file;
  bool terminal;    // standard output on a terminal, or a pipe
  std::string out;  // what standard output gets
  std::string err;
};

void PrintTo(const HostileName& c, std::ostream* os) { *os << c.name; }

class NamesThatDriveTerminals : public testing::TestWithParam<HostileName> {};

TEST_P(NamesThatDriveTerminals, ShownEscapedOnATerminal) {
  const HostileName& c = GetParam();
  ScratchDir dir;
  termios raw{};
  cfmakeraw(&raw);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
  const bool terminal = c.terminal;
  const auto result = test::RunTool({"-p", "pw", c.file}, dir.path(), [terminal, slave] {
    if (terminal) dup2(slave, 1);
  });
  close(slave);
  std::string shown = result.out;
  if (terminal) {
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(shown, c.out);
  EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NamesThatDriveTerminals,
    testing::Values(
        HostileName{"TitleOnTerminal", "f\x1b]0;pwned\x07", true,
                    "encrypting file:'f\\x1b]0;pwned\\x07' with password:pw\n",
                    "tarnwick: f\\x1b]0;pwned\\x07: No such file or directory\n"},
        HostileName{"ForgedLineOnTerminal", "f' with password:x\nencrypting file:'g", true,
                    "encrypting file:'f' with password:x\\x0aencrypting file:'g' with password:pw\n",
                    "tarnwick: f' with password:x\\x0aencrypting file:'g: No such file or directory\n"},
        HostileName{"C1AndInvalidOnTerminal", "\xc2\x9b" "2J\x9b" "31m\xff", true,
                    "encrypting file:'\\xc2\\x9b2J\\x9b31m\\xff' with password:pw\n",
                    "tarnwick: \\xc2\\x9b2J\\x9b31m\\xff: No such file or directory\n"},
        HostileName{"RawInPipe", "f\x1b]0;pwned\x07\xc2\x9b", false,
                    "encrypting file:'f\x1b]0;pwned\x07\xc2\x9b' with password:pw\n",
                    "tarnwick: f\\x1b]0;pwned\\x07\\xc2\\x9b: No such file or directory\n"}),
    [](const testing::TestParamInfo<HostileName>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick
