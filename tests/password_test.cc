// Where the password comes from, and what happens when it cannot be settled or
// the summary line cannot be written: the built program run on a file "f",
// checking standard output, standard error, the exit status and the file byte
// for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include "cli.h"
#include "password.h"
#include "platform.h"
#include "tarnwick.h"
#include "test_util.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::ScratchDir;

// How the program's process is set up besides its arguments (POSIX only).
enum class Setup {
  kPlain,
  kPosix,         // as kPlain, with a failure that only POSIX systems report
  kStdoutFull,    // standard output on /dev/full
  kStdoutClosed,  // no standard output at all
  kNoTerminal,    // a new session, without a controlling terminal
  kQuiet,         // standard output and error on /dev/null
  kStderrFull,    // standard error on /dev/full
};

struct SourceCase {
  const char* name;
  std::vector<std::string> args;
  Setup setup;
  const char* env;        // TARNWICK_PASSWORD, or null for none
  const char* stdin_text; // standard input, or null for /dev/null
  const char* pw_file;    // content of the file "pw", or null for no such file
  const char* out;        // exact standard output
  const char* err;        // exact standard error
  int exit_code;
  const char* password;   // the password f was transformed with; null when f must not change
  bool encrypt;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class PasswordSources : public testing::TestWithParam<SourceCase> {};

TEST_P(PasswordSources, OutputExitStatusAndFile) {
  const SourceCase& c = GetParam();
  ScratchDir dir;
  // Text, or text encrypted under the password that decrypts it: content
  // the program takes for real.
  const Bytes plain = test::TextBytes(3000, 21);
  const Bytes original = c.password && !c.encrypt ? test::Chunkwise(test::Keys(c.password), plain, true) : plain;
  test::WriteFile(dir / "f", original);
  if (c.pw_file) test::WriteFile(dir / "pw", Bytes(c.pw_file, c.pw_file + std::strlen(c.pw_file)));

  std::function<void()> before_exec;
#ifdef _WIN32
  if (c.setup != Setup::kPlain || c.env || c.stdin_text) GTEST_SKIP() << "needs a POSIX child process or message";
#else
  int in_pipe[2] = {-1, -1};
  if (c.stdin_text) {
    ASSERT_EQ(pipe(in_pipe), 0);
    const std::string text = c.stdin_text;
    ASSERT_EQ(write(in_pipe[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(in_pipe[1]);
  }
  before_exec = [&c, in_pipe] {
    if (c.env) {
      setenv("TARNWICK_PASSWORD", c.env, 1);
    } else {
      unsetenv("TARNWICK_PASSWORD");
    }
    const int in = c.stdin_text ? in_pipe[0] : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (c.setup == Setup::kStdoutFull) dup2(open("/dev/full", O_WRONLY), 1);
    if (c.setup == Setup::kStdoutClosed) close(1);
    if (c.setup == Setup::kNoTerminal) setsid();
    if (c.setup == Setup::kQuiet) {
      dup2(open("/dev/null", O_WRONLY), 1);
      dup2(1, 2);
    }
    if (c.setup == Setup::kStderrFull) dup2(open("/dev/full", O_WRONLY), 2);
  };
#endif
  const auto result = test::RunTool(c.args, dir.path(), before_exec);
#ifndef _WIN32
  if (in_pipe[0] >= 0) close(in_pipe[0]);
#endif

  EXPECT_EQ(result.out, test::ConsoleText(c.out));
  // The system's own words for a missing file.
  std::string err = c.err;
  const std::string missing = "No such file or directory";
  if (const auto at = err.find(missing); at != std::string::npos) {
    err.replace(at, missing.size(), platform::ErrorText(test::kNoSuchFile));
  }
  // A made-up password differs from run to run: "*" stands for it.
  std::string got = result.err;
  const std::string kept = "made-up password (keep it): ";
  if (const auto at = got.find(kept); at != std::string::npos) {
    const std::size_t start = at + kept.size();
    got = got.substr(0, start) + "*" + got.substr(std::min(got.size(), start + app::kMadeUpLength));
  }
  EXPECT_EQ(got, test::ConsoleText(err));
  EXPECT_EQ(result.exit_code, c.exit_code);
  const Bytes expected = c.password ? test::Chunkwise(test::Keys(c.password), original, c.encrypt) : original;
  EXPECT_EQ(test::ReadFile(dir / "f"), expected);
  EXPECT_EQ(dir.List(), c.pw_file ? (std::vector<std::string>{"f", "pw"}) : (std::vector<std::string>{"f"}));
}

constexpr Setup kPlain = Setup::kPlain;
const char kEncHidden[] = "encrypting file:'f' with password:(hidden)\n";
const char kDecHidden[] = "decrypting file:'f' with password:(hidden)\n";
const char kEncPw[] = "encrypting file:'f' with password:pw\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordSources,
    testing::Values(
        // The environment variable, when no option gives a password.
        SourceCase{"Environment", {"f"}, kPlain, "envpw", nullptr, nullptr, kEncHidden, "", 0, "envpw", true},
        SourceCase{"EnvironmentDecrypts", {"-d", "f"}, kPlain, "envpw", nullptr, nullptr, kDecHidden, "", 0, "envpw",
                   false},
        SourceCase{"EmptyEnvironmentRefused", {"f"}, kPlain, "", nullptr, nullptr, "",
                   "tarnwick: TARNWICK_PASSWORD is empty; f left unchanged\n", 1, nullptr, true},
        SourceCase{"OptionBeatsEnvironment", {"-p", "pw", "f"}, kPlain, "envpw", nullptr, nullptr, kEncPw, "", 0, "pw",
                   true},
        SourceCase{"FileBeatsEnvironment", {"--password-file", "pw", "f"}, kPlain, "envpw", nullptr, "filepw\n",
                   kEncHidden, "", 0, "filepw", true},
        // A file: its first line, without the line end.
        SourceCase{"FileCrLf", {"--password-file", "pw", "f"}, kPlain, nullptr, nullptr, "filepw\r\nsecond\r\n",
                   kEncHidden, "", 0, "filepw", true},
        SourceCase{"FileLf", {"-d", "--password-file", "pw", "f"}, kPlain, nullptr, nullptr, "file pw\nsecond\n",
                   kDecHidden, "", 0, "file pw", false},
        SourceCase{"FileWithoutLineEnd", {"--password-file", "pw", "f"}, kPlain, nullptr, nullptr, "filepw",
                   kEncHidden, "", 0, "filepw", true},
        SourceCase{"FileCrInsideKept", {"--password-file", "pw", "f"}, kPlain, nullptr, nullptr, "a\rb\n", kEncHidden,
                   "", 0, "a\rb", true},
        SourceCase{"StandardInput", {"--password-file", "-", "f"}, kPlain, nullptr, "inpw\r\nrest", nullptr,
                   kEncHidden, "", 0, "inpw", true},
        // An empty file, or nothing on standard input, is no password.
        SourceCase{"EmptyFileRefused", {"--password-file", "pw", "f"}, kPlain, nullptr, nullptr, "", "",
                   "tarnwick: no password in pw; f left unchanged\n", 1, nullptr, true},
        SourceCase{"EmptyLineRefused", {"--password-file", "pw", "f"}, kPlain, nullptr, nullptr, "\r\nsecond\n", "",
                   "tarnwick: no password in pw; f left unchanged\n", 1, nullptr, true},
        // A byte order mark is no part of a password (an editor's "empty" file).
        SourceCase{"OnlyAMarkRefused", {"--password-file", "pw", "f"}, kPlain, nullptr, nullptr, "\xef\xbb\xbf\r\n",
                   "", "tarnwick: no password in pw; f left unchanged\n", 1, nullptr, true},
        SourceCase{"NothingOnStandardInput", {"--password-file", "-", "f"}, kPlain, nullptr, "", nullptr, "",
                   "tarnwick: no password in standard input; f left unchanged\n", 1, nullptr, true},
        // Among the options the last one wins.
        SourceCase{"OptionAfterFile", {"--password-file", "pw", "-p", "pw", "f"}, kPlain, nullptr, nullptr,
                   "filepw\n", kEncPw, "", 0, "pw", true},
        SourceCase{"FileAfterOption", {"-p", "pw", "--password-file", "pw", "f"}, kPlain, nullptr, nullptr,
                   "filepw\n", kEncHidden, "", 0, "filepw", true},
        SourceCase{"FileAfterAsk", {"--ask-password", "--password-file", "pw", "f"}, kPlain, nullptr, nullptr,
                   "filepw\n", kEncHidden, "", 0, "filepw", true},
        // Failures leave the file as it was.
        SourceCase{"MissingFile", {"--password-file", "nope", "f"}, kPlain, nullptr, nullptr, nullptr, "",
                   "tarnwick: cannot read the password from nope: No such file or directory; f left unchanged\n", 1,
                   nullptr, true},
        SourceCase{"DecryptWithoutPassword", {"-d", "f"}, kPlain, nullptr, nullptr, nullptr, "",
                   "tarnwick: decrypting needs the password (-p PASSWORD); f left unchanged\n", 2, nullptr, false},
        SourceCase{"AskWithoutTerminal", {"--ask-password", "f"}, Setup::kNoTerminal, nullptr, nullptr, nullptr, "",
                   "tarnwick: --ask-password needs a terminal: No such device or address; f left unchanged\n", 1,
                   nullptr, true},
        SourceCase{"DirectoryAsFile", {"--password-file", ".", "f"}, Setup::kPosix, nullptr, nullptr, nullptr, "",
                   "tarnwick: cannot read the password from .: Is a directory; f left unchanged\n", 1, nullptr, true},
        // The summary line must reach standard output before the file changes,
        // whatever the password's source.
        SourceCase{"FullDiskMadeUp", {"f"}, Setup::kStdoutFull, nullptr, nullptr, nullptr, "",
                   "tarnwick: made-up password (keep it): *\n"
                   "tarnwick: cannot write to standard output: No space left on device; f left unchanged\n",
                   1, nullptr, true},
        SourceCase{"FullDiskOption", {"-p", "pw", "f"}, Setup::kStdoutFull, nullptr, nullptr, nullptr, "",
                   "tarnwick: cannot write to standard output: No space left on device; f left unchanged\n", 1,
                   nullptr, true},
        SourceCase{"FullDiskEnvironment", {"-d", "f"}, Setup::kStdoutFull, "envpw", nullptr, nullptr, "",
                   "tarnwick: cannot write to standard output: No space left on device; f left unchanged\n", 1,
                   nullptr, true},
        // A made-up password shown nowhere is refused.
        SourceCase{"QuietMadeUp", {"f"}, Setup::kQuiet, nullptr, nullptr, nullptr, "", "", 2, nullptr, true},
        SourceCase{"QuietOption", {"-p", "pw", "f"}, Setup::kQuiet, nullptr, nullptr, nullptr, "", "", 0, "pw", true},
        SourceCase{"StderrFullMadeUp", {"f"}, Setup::kStderrFull, nullptr, nullptr, nullptr, "", "", 1, nullptr, true},
        SourceCase{"ClosedStdoutMadeUp", {"f"}, Setup::kStdoutClosed, nullptr, nullptr, nullptr, "",
                   "tarnwick: made-up password (keep it): *\n"
                   "tarnwick: cannot write to standard output: Bad file descriptor; f left unchanged\n",
                   1, nullptr, true},
        SourceCase{"ClosedStdoutFile", {"--password-file", "-", "f"}, Setup::kStdoutClosed, nullptr, "inpw\n",
                   nullptr, "", "tarnwick: cannot write to standard output: Bad file descriptor; f left unchanged\n",
                   1, nullptr, true},
        // So must the version and the usage text that were asked for.
        SourceCase{"FullDiskVersion", {"--version", "f"}, Setup::kStdoutFull, nullptr, nullptr, nullptr, "",
                   "tarnwick: cannot write to standard output: No space left on device\n", 1, nullptr, true},
        SourceCase{"FullDiskHelp", {"-d", "--help", "f"}, Setup::kStdoutFull, nullptr, nullptr, nullptr, "",
                   "tarnwick: cannot write to standard output: No space left on device\n", 1, nullptr, true},
        SourceCase{"ClosedStdoutUsage", {}, Setup::kStdoutClosed, nullptr, nullptr, nullptr, "",
                   "tarnwick: cannot write to standard output: Bad file descriptor\n", 1, nullptr, true}),
    [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// A zero byte would end the password early: a file that holds one is refused.
TEST(PasswordFile, ZeroByteRefused) {
  ScratchDir dir;
  const Bytes original = test::RandomBytes(3000, 21);
  test::WriteFile(dir / "f", original);
  test::WriteFile(dir / "pw", {'s', 'e', 'c', 0, 'r', 'e', 't', '\n'});
  const auto result = test::RunTool({"--password-file", "pw", "f"}, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, test::ConsoleText("tarnwick: the password in pw holds a zero byte; f left unchanged\n"));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(test::ReadFile(dir / "f"), original);
}

// What a terminal is shown of a name: bytes that could drive it as \xNN,
// text (UTF-8 included) as it is.
TEST(EscapeForTerminal, ShowsOnlyWhatCannotDriveTheTerminal) {
  struct Row {
    std::string text;
    const char* shown;
  };
  const Row rows[] = {
      {"plain name.txt", "plain name.txt"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91"},  // é € 🔑
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},            // C0: sets the window's title
      {"a\nencrypting", "a\\x0aencrypting"},                 // a forged second line
      {"\x7f", "\\x7f"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                      // C1 CSI as UTF-8
      {"\xc2\x85\xc2\x9f\xc2\xa0", "\\xc2\\x85\\xc2\\x9f\xc2\xa0"},  // NEL, APC; U+00A0 is text
      {"\x9b" "31m", "\\x9b31m"},                               // a lone 8-bit CSI
      {"\xff\xfe", "\\xff\\xfe"},                             // never in UTF-8
      {"\xc3", "\\xc3"},                                        // cut short
      {"\xe2\x82", "\\xe2\\x82"},
      {"\xc0\xaf", "\\xc0\\xaf"},                             // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                   // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},         // past U+10FFFF
  };
  for (const Row& row : rows) EXPECT_EQ(app::EscapeForTerminal(row.text), row.shown) << row.shown;
}

}  // namespace
}  // namespace tarnwick
